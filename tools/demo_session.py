"""Shows one session of the computer host: it starts the installed program the
way the parent application does (lease files, a loopback origin endpoint that
admits every call, helper texts), sends a few requests and prints each reply."""

import json
import sys

from stand_in_parent import StandInParent


def main():
    program, texts = sys.argv[1], sys.argv[2]
    requests = [json.loads(line) for line in sys.argv[3:]] or [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-11-25"}},
        {"jsonrpc": "2.0", "id": 2, "method": "ping"},
        {"jsonrpc": "2.0", "id": 3, "method": "tools/call", "params": {"name": "list_apps", "arguments": {}}},
        {"jsonrpc": "2.0", "id": 4, "method": "tools/call",
         "params": {"name": "list_windows", "arguments": {"app_bundle_id": "com.example.notes"}}},
        {"jsonrpc": "2.0", "id": 5, "method": "tools/call",
         "params": {"name": "snapshot", "arguments": {"app_bundle_id": "com.example.notes", "window_id": 11}}},
    ]
    parent = StandInParent(program, texts)
    for request in requests:
        line = parent.exchange(request)
        print("> " + json.dumps(request))
        reply = line.decode()
        print("< " + (reply if len(reply) < 600 else reply[:600] + "... (%d bytes)" % len(reply)))
    return parent.close()


if __name__ == "__main__":
    sys.exit(main())
