#!/usr/bin/python3
"""An independent read of an application's accessibility tree, as a user's
own script would do it: every node of every window of the process PID with
role, name and text (the Text interface, else the Value's current value),
one JSON list. Bounded to 4000 nodes. Usage: atspi_read.py PID"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

LIMIT = 4000


def text_of(node):
    try:
        text = node.get_text_iface()
        if text is not None:
            return text.get_text(0, min(text.get_character_count(), 10000))
    except Exception:  # noqa: BLE001  (a node may vanish while it is read)
        pass
    try:
        value = node.get_value_iface()
        if value is not None:
            return str(value.get_current_value())
    except Exception:  # noqa: BLE001
        pass
    return None


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    nodes = []
    queue = [a for a in apps if a is not None and a.get_process_id() == pid]
    while queue and len(nodes) < LIMIT:
        node = queue.pop(0)
        try:
            nodes.append({"role": node.get_role_name(), "name": node.get_name(), "text": text_of(node)})
            queue.extend(c for c in (node.get_child_at_index(i) for i in range(min(node.get_child_count(), 500)))
                         if c is not None)
        except Exception:  # noqa: BLE001
            continue
    print(json.dumps(nodes))


if __name__ == "__main__":
    main()
