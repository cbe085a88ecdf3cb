#!/usr/bin/python3
"""What a user would script for one window's picture on GNOME: a screen cast
of the window from mutter (org.gnome.Mutter.ScreenCast RecordWindow, through
Gio), its first frame taken by gst-launch-1.0 with pipewiresrc and written
as PNG. The session lives until gst-launch has ended.
Usage: peer_cast.py MUTTER_WINDOW_ID OUT.png"""
import subprocess
import sys

from gi.repository import Gio, GLib

BUS_NAME = "org.gnome.Mutter.ScreenCast"


def call(bus, path, interface, method, parameters, reply):
    return bus.call_sync(BUS_NAME, path, interface, method, parameters, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 5000, None)


def main():
    window, out = int(sys.argv[1]), sys.argv[2]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    session = call(bus, "/org/gnome/Mutter/ScreenCast", BUS_NAME, "CreateSession",
                   GLib.Variant("(a{sv})", ({},)), "(o)")[0]
    stream = call(bus, session, BUS_NAME + ".Session", "RecordWindow",
                  GLib.Variant("(a{sv})", ({"window-id": GLib.Variant("t", window)},)), "(o)")[0]
    loop = GLib.MainLoop()
    node = []

    def added(_bus, _sender, _path, _interface, _signal, parameters):
        node.append(parameters[0])
        loop.quit()

    bus.signal_subscribe(None, BUS_NAME + ".Stream", "PipeWireStreamAdded", stream, None,
                         Gio.DBusSignalFlags.NONE, added)
    call(bus, session, BUS_NAME + ".Session", "Start", None, "()")
    GLib.timeout_add(5000, loop.quit)
    loop.run()
    if not node:
        sys.exit("no stream")
    try:
        subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % node[0], "num-buffers=1", "!",
                        "videoconvert", "!", "pngenc", "!", "filesink", "location=" + out], check=True, timeout=10)
    finally:
        call(bus, session, BUS_NAME + ".Session", "Stop", None, "()")


if __name__ == "__main__":
    main()
