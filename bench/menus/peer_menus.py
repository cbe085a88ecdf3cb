#!/usr/bin/python3
"""What a user would script to read an application's menu bar: every node
below the menu bar of its active window, breadth first, with role, name,
enabled state and action names, through python3-gi's AT-SPI binding.
Prints one JSON line: the node count and the time of the walk alone (after
the interpreter started and the binding was imported).
Usage: peer_menus.py PID"""
import json
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)


def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]


def menu_bar(app):
    """The menu bar of the active window, else of the first window with one."""
    windows = children(app)
    windows.sort(key=lambda w: not w.get_state_set().contains(Atspi.StateType.ACTIVE))
    for window in windows:
        queue = [window]
        while queue:
            node = queue.pop(0)
            if node.get_role() == Atspi.Role.MENU_BAR:
                return node
            queue.extend(children(node))
    return None


def main():
    pid = int(sys.argv[1])
    start = time.perf_counter()
    desktop = Atspi.get_desktop(0)
    app = next(a for a in children(desktop) if a.get_process_id() == pid)
    bar = menu_bar(app)
    nodes = []
    queue = [bar]
    while queue:
        node = queue.pop(0)
        action = node.get_action_iface()
        names = [action.get_action_name(i) for i in range(action.get_n_actions())] if action else []
        nodes.append({"role": node.get_role_name(), "name": node.get_name(),
                      "enabled": node.get_state_set().contains(Atspi.StateType.SENSITIVE), "actions": names})
        queue.extend(children(node))
    walk = (time.perf_counter() - start) * 1000
    print(json.dumps({"nodes": len(nodes), "walk_ms": walk}))


if __name__ == "__main__":
    main()
