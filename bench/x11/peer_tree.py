#!/usr/bin/python3
"""What a user would script to read a window's accessibility tree: every node
of one window of an application with role, name and screen extents, as one
JSON line: the window named TITLE, else the application's first window. A
node without extents (no Component interface) is listed with none.
Usage: peer_tree.py PID [TITLE]"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    app = next(desktop.get_child_at_index(i) for i in range(desktop.get_child_count())
               if desktop.get_child_at_index(i).get_process_id() == pid)
    windows = [app.get_child_at_index(i) for i in range(app.get_child_count())]
    named = [w for w in windows if len(sys.argv) > 2 and w.get_name() == sys.argv[2]]
    nodes = []
    queue = [(named or windows)[0]]
    while queue:
        node = queue.pop(0)
        try:
            e = node.get_extents(Atspi.CoordType.SCREEN)
            extents = [e.x, e.y, e.width, e.height]
        except GLib.GError:  # no Component interface (GTK 4's plain text nodes)
            extents = None
        nodes.append({"role": node.get_role_name(), "name": node.get_name(), "extents": extents})
        queue.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
    print(json.dumps(nodes))


if __name__ == "__main__":
    main()
