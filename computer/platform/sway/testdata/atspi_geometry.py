#!/usr/bin/python3
"""Writes the accessible geometry of one application's windows as JSON.

Usage: atspi_geometry.py PID [MAX_ELEMENTS]

For each top-level accessible of the application with process PID: its role,
name and extents in both coordinate types ("window" and "screen"), and those
of its descendants (depth first, at most MAX_ELEMENTS in all, 500 by
default). On Wayland both types are window-relative for every toolkit; Qt 5
answers only "screen" sensibly. Exits 1 when no such application is
registered. Elements with text carry it ("text", its first 200 characters);
"focused" says whether the element has the keyboard focus.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def extents(node, kind):
    try:
        e = node.get_extents(kind)
        return [e.x, e.y, e.width, e.height]
    except Exception:  # noqa: BLE001 - a node that went away has none
        return None


def text_of(node):
    try:
        if "Text" not in node.get_interfaces():
            return None
        return Atspi.Text.get_text(node, 0, 200)
    except Exception:  # noqa: BLE001 - a node that went away has none
        return None


def describe(node):
    states = node.get_state_set()
    return {
        "role": node.get_role_name(),
        "name": node.get_name(),
        "window": extents(node, Atspi.CoordType.WINDOW),
        "screen": extents(node, Atspi.CoordType.SCREEN),
        "focused": states.contains(Atspi.StateType.FOCUSED),
        "text": text_of(node),
    }


def main():
    pid = int(sys.argv[1])
    budget = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        windows = []
        for j in range(app.get_child_count()):
            top = app.get_child_at_index(j)
            if top is None:
                continue
            window = describe(top)
            window["elements"] = []
            stack = [top.get_child_at_index(k) for k in reversed(range(top.get_child_count()))]
            while stack and budget > 0:
                node = stack.pop()
                if node is None:
                    continue
                budget -= 1
                window["elements"].append(describe(node))
                stack.extend(node.get_child_at_index(k) for k in reversed(range(node.get_child_count())))
            windows.append(window)
        json.dump({"windows": windows}, sys.stdout)
        sys.stdout.write("\n")
        return 0
    return 1


sys.exit(main())
