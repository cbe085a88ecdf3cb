#!/usr/bin/python3
"""A GTK 3 window that writes what input it receives, for the sway input tests.

Usage: input_echo.py LOG

The window holds a text field (focused) above an area that takes clicks and
wheel turns. Each event appends one line to LOG:
  text JSON          the field's whole text after a change (JSON string)
  press B X Y        button B pressed at X, Y (the window's surface coordinates)
  release B X Y
  scroll DX DY       a wheel turn (smooth scrolling off: steps)
Clicks and wheel turns with Shift or Control held end in " shift" or
" control" (both, in that order).
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

log = open(sys.argv[1], "a", buffering=1, encoding="utf-8")

window = Gtk.Window(title="Input echo")
window.set_default_size(600, 400)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry()
area = Gtk.EventBox()
area.set_hexpand(True)
area.set_vexpand(True)
area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK | Gdk.EventMask.SCROLL_MASK)
box.pack_start(entry, False, False, 0)
box.pack_start(area, True, True, 0)
window.add(box)


def surface_point(widget, event):
    x, y = widget.translate_coordinates(window, event.x, event.y)
    return round(x), round(y)


def held(event):
    names = [(Gdk.ModifierType.SHIFT_MASK, " shift"), (Gdk.ModifierType.CONTROL_MASK, " control")]
    return "".join(name for mask, name in names if event.state & mask)


def on_button(widget, event, kind):
    x, y = surface_point(widget, event)
    log.write(f"{kind} {event.button} {x} {y}{held(event)}\n")
    return True


def on_scroll(widget, event):
    dx = {Gdk.ScrollDirection.LEFT: -1, Gdk.ScrollDirection.RIGHT: 1}.get(event.direction, 0)
    dy = {Gdk.ScrollDirection.UP: -1, Gdk.ScrollDirection.DOWN: 1}.get(event.direction, 0)
    if event.direction == Gdk.ScrollDirection.SMOOTH:
        _, dx, dy = event.get_scroll_deltas()
    log.write(f"scroll {round(dx)} {round(dy)}{held(event)}\n")
    return True


entry.connect("changed", lambda e: log.write("text " + json.dumps(e.get_text()) + "\n"))
area.connect("button-press-event", on_button, "press")
area.connect("button-release-event", on_button, "release")
area.connect("scroll-event", on_scroll)
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
Gtk.main()
