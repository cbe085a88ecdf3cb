#!/usr/bin/python3
"""What a user would script to read a window's accessibility tree: every node
of the application's first window with role, name and screen extents, as one
JSON line. Usage: peer_tree.py PID"""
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
    nodes = []
    queue = [app.get_child_at_index(0)]
    while queue:
        node = queue.pop(0)
        e = node.get_extents(Atspi.CoordType.SCREEN)
        nodes.append({"role": node.get_role_name(), "name": node.get_name(),
                      "extents": [e.x, e.y, e.width, e.height]})
        queue.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
    print(json.dumps(nodes))


if __name__ == "__main__":
    main()
