#!/usr/bin/python3
"""A small GTK 4 application for the AT-SPI tests: one window "GTK 4 Probe"
holding, two boxes deep, a grid of N labels "1" to "N" in rows of 40.

Usage: gtk4_probe.py N
"""
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gio, Gtk  # noqa: E402


def main():
    count = int(sys.argv[1])

    def activate(app):
        grid = Gtk.Grid()
        for i in range(count):
            grid.attach(Gtk.Label(label=str(i + 1)), i % 40, i // 40, 1, 1)
        inner = Gtk.Box()
        inner.append(grid)
        outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        outer.append(inner)
        window = Gtk.ApplicationWindow(application=app, title="GTK 4 Probe")
        window.set_child(outer)
        window.present()

    app = Gtk.Application(application_id="org.example.Gtk4Probe", flags=Gio.ApplicationFlags.NON_UNIQUE)
    app.connect("activate", activate)
    app.run([])


if __name__ == "__main__":
    main()
