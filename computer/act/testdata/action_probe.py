#!/usr/bin/python3
"""A GTK 3 window for the live tests of the action tools.

Usage: action_probe.py [--title T] [--app-id ID] [--editor | --cover X Y W H]

It holds, top to bottom: a "Count" button that counts its clicks into the
label beside it, a "Name" entry, a "Secret" password entry, a multi-line
"Notes" text view, and a scrolled "Items" list of 200 rows. With --editor
the window holds only the "Notes" text view (the benchmark's). With --cover
it is an undecorated window kept above the others at X, Y (W x H points)
with one "Covered" button that counts its clicks. Lines on standard input:
  focus name|secret|notes|count   give that widget keyboard focus
  quit                            end the application
"""
import argparse
import os
import stat
import sys
import warnings

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="Actions")
    parser.add_argument("--app-id", default="org.example.ActionProbe")
    parser.add_argument("--editor", action="store_true")
    parser.add_argument("--cover", type=int, nargs=4)
    args = parser.parse_args()

    GLib.set_prgname(args.app_id)
    settings = Gtk.Settings.get_default()
    settings.set_property("gtk-cursor-blink", False)
    settings.set_property("gtk-enable-animations", False)
    window = Gtk.Window(title=args.title)
    window.set_wmclass(args.app_id, args.app_id)
    window.set_default_size(600, 560)

    widgets = {}
    if args.cover:
        x, y, width, height = args.cover
        window.set_decorated(False)
        window.set_keep_above(True)
        window.set_accept_focus(False)
        window.set_default_size(width, height)
        window.move(x, y)
        covered = Gtk.Button(label="Covered 0")
        covered.connect("clicked", lambda b: b.set_label("Covered %d" % (int(b.get_label().split()[1]) + 1)))
        window.add(covered)
        widgets["count"] = covered
        run(window, widgets)
        return
    if args.editor:
        notes = Gtk.TextView()
        notes.get_accessible().set_name("Notes")
        scroll = Gtk.ScrolledWindow()
        scroll.add(notes)
        window.add(scroll)
        widgets["notes"] = notes
        run(window, widgets)
        return

    grid = Gtk.Grid(column_spacing=8, row_spacing=8, margin=12)
    window.add(grid)

    count = Gtk.Button(label="Count")
    clicks = Gtk.Label(label="Clicked 0")
    count.connect("clicked", lambda _b: clicks.set_text("Clicked %d" % (int(clicks.get_text().split()[1]) + 1)))
    grid.attach(count, 0, 0, 1, 1)
    grid.attach(clicks, 1, 0, 1, 1)
    widgets["count"] = count

    for row, (key, label, visible) in enumerate((("name", "Name", True), ("secret", "Secret", False)), start=1):
        caption = Gtk.Label(label=label)
        entry = Gtk.Entry(hexpand=True)
        entry.set_visibility(visible)
        entry.get_accessible().set_name(label)
        caption.set_mnemonic_widget(entry)
        grid.attach(caption, 0, row, 1, 1)
        grid.attach(entry, 1, row, 1, 1)
        widgets[key] = entry

    notes = Gtk.TextView()
    notes.set_wrap_mode(Gtk.WrapMode.CHAR)
    notes.get_accessible().set_name("Notes")
    notes_scroll = Gtk.ScrolledWindow(hexpand=True)
    notes_scroll.set_size_request(-1, 160)
    notes_scroll.add(notes)
    grid.attach(Gtk.Label(label="Notes"), 0, 3, 1, 1)
    grid.attach(notes_scroll, 1, 3, 1, 1)
    widgets["notes"] = notes

    items = Gtk.ListBox()
    for number in range(200):
        items.add(Gtk.Label(label="Item %d" % number, xalign=0))
    items.get_accessible().set_name("Items")
    items_scroll = Gtk.ScrolledWindow(hexpand=True, vexpand=True)
    items_scroll.set_size_request(-1, 160)
    items_scroll.add(items)
    grid.attach(Gtk.Label(label="Items"), 0, 4, 1, 1)
    grid.attach(items_scroll, 1, 4, 1, 1)
    run(window, widgets)


def run(window, widgets):
    def on_line(source, _condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        command, _, argument = line.rstrip("\n").partition(" ")
        if command == "focus" and argument in widgets:
            widgets[argument].grab_focus()
        elif command == "quit":
            Gtk.main_quit()
            return False
        return True

    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    # Commands come from a test's pipe, whose end ends the probe; started from
    # its desktop entry, standard input is /dev/null, which ends nothing.
    if stat.S_ISFIFO(os.fstat(sys.stdin.fileno()).st_mode):
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP,
                          lambda ch, cond: on_line(sys.stdin, cond))
    Gtk.main()


if __name__ == "__main__":
    main()
