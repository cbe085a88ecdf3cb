"""Shows one session of the computer host: it starts the installed program the
way the parent application does (lease files, a loopback origin endpoint that
admits every call, helper texts), sends a few requests and prints each reply."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

TOKEN = "demo-token-0123456789abcdefghijklmnop"
META = {"x-codex-turn-metadata": {"thread_id": "demo-thread", "turn_id": "demo-turn"}}


def origin_endpoint():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)

    def serve():
        while True:
            try:
                client, _ = server.accept()
            except OSError:
                return
            with client:
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = client.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                body = b'{"allowed":true}'
                client.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))

    threading.Thread(target=serve, daemon=True).start()
    return server, server.getsockname()[1]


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
    folder = tempfile.mkdtemp(prefix="norvale-demo-")
    server, port = origin_endpoint()
    with open(os.path.join(folder, "prefs.json"), "w") as f:
        json.dump({"version": 1, "enabled": True}, f)
    with open(os.path.join(folder, "lease.json"), "w") as f:
        json.dump({"version": 1, "active": True, "generation": "0E4A7C2B-5D6F-4A8B-9C0D-1E2F3A4B5C6D",
                   "origin": {"url": "http://127.0.0.1:%d/computer-origin" % port, "token": TOKEN}}, f)
    env = dict(os.environ, ZORVIK_TEXTE=texts, ZORVIK_VARIANTE="en-GB")
    host = subprocess.Popen([program, "--mcp", "--preferences", os.path.join(folder, "prefs.json"),
                             "--lease", os.path.join(folder, "lease.json"), "--project-root", folder],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    for request in requests:
        if request.get("method") == "tools/call":
            request["params"].setdefault("_meta", META)
        line = json.dumps(request)
        print("> " + line)
        host.stdin.write(line.encode() + b"\n")
        host.stdin.flush()
        reply = host.stdout.readline().decode().rstrip("\n")
        print("< " + (reply if len(reply) < 600 else reply[:600] + "... (%d bytes)" % len(reply)))
    host.stdin.close()
    host.wait(10)
    server.close()
    return host.returncode


if __name__ == "__main__":
    sys.exit(main())
