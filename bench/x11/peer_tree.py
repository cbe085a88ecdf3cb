#!/usr/bin/python3
"""What a user would script to read a window's accessibility tree: every node
of one window of an application with role, name and screen extents, as one
JSON line: the window named TITLE, else the application's first window.
Usage: peer_tree.py PID [TITLE]"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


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
        e = node.get_extents(Atspi.CoordType.SCREEN)
        nodes.append({"role": node.get_role_name(), "name": node.get_name(),
                      "extents": [e.x, e.y, e.width, e.height]})
        queue.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
    print(json.dumps(nodes))


if __name__ == "__main__":
    main()
