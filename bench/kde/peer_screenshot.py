#!/usr/bin/python3
"""What a user would script to take the active window's picture on KDE
Plasma: one D-Bus call of KWin's ScreenShot2 (CaptureActiveWindow) with a
pipe, the raw image read to its end. Prints the image's size and byte
count. KWin answers only a program its desktop file names (the benchmark
writes one for this Python).
Usage: peer_screenshot.py"""
import os

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new_from_array([os.dup(write_end)])
    os.close(write_end)
    options = {"include-decoration": GLib.Variant("b", True), "include-cursor": GLib.Variant("b", False)}
    reply, _ = bus.call_with_unix_fd_list_sync(
        "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureActiveWindow",
        GLib.Variant("(a{sv}h)", (options, 0)), GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 5000, fds,
        None)
    del fds
    results = reply.unpack()[0]
    data = bytearray()
    with os.fdopen(read_end, "rb") as pipe:
        while True:
            chunk = pipe.read(1 << 20)
            if not chunk:
                break
            data += chunk
    print(results.get("width"), results.get("height"), len(data))


if __name__ == "__main__":
    main()
