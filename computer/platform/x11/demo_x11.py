"""A real window listed and snapshotted by the computer host: a private X
display (Xvfb, openbox) with the GTK probe application, the host started as
the parent application starts it, "list_apps", "list_windows" and
"snapshot"; the snapshot's JSON and its PNG are written side by side.
Run inside dbus-run-session (the demo script beside this file does)."""

import base64
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
APP_ID = "org.example.ProbeApp"


def load_session_helpers():
    spec = importlib.util.spec_from_file_location("demo_session", os.path.join(ROOT, "computer", "demo_session.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def wait_for(condition, seconds=15):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise SystemExit("demo: timed out")


def start_display(folder):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    wm = subprocess.Popen(["openbox", "--sm-disable"], stderr=subprocess.DEVNULL)
    wait_for(lambda: b"_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True).stdout)
    applications = os.path.join(folder, "applications")
    os.makedirs(applications)
    with open(os.path.join(applications, APP_ID + ".desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Probe\nExec=/usr/bin/python3 %s\n"
                % os.path.join(HERE, "testdata", "probe_app.py"))
    os.environ["XDG_DATA_HOME"] = folder
    return [xvfb, wm]


class Host:
    def __init__(self, program, texts, folder, helpers):
        self.server, port = helpers.origin_endpoint()
        self.meta = helpers.META
        with open(os.path.join(folder, "prefs.json"), "w") as f:
            json.dump({"version": 1, "enabled": True}, f)
        with open(os.path.join(folder, "lease.json"), "w") as f:
            json.dump({"version": 1, "active": True, "generation": "0E4A7C2B-5D6F-4A8B-9C0D-1E2F3A4B5C6D",
                       "origin": {"url": "http://127.0.0.1:%d/computer-origin" % port, "token": helpers.TOKEN}}, f)
        env = dict(os.environ, ZORVIK_TEXTE=texts, ZORVIK_VARIANTE="en-GB")
        self.process = subprocess.Popen(
            [program, "--mcp", "--preferences", os.path.join(folder, "prefs.json"), "--lease",
             os.path.join(folder, "lease.json"), "--project-root", folder],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.next_id = 1
        self.send("initialize", {"protocolVersion": "2025-11-25"})

    def send(self, method, params):
        request = {"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}
        self.next_id += 1
        self.process.stdin.write(json.dumps(request).encode() + b"\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def tool(self, name, arguments):
        """The tool's result object; its picture, if any, under "png_base64"."""
        reply = self.send("tools/call", {"name": name, "arguments": arguments, "_meta": self.meta})
        result = reply["result"]
        if result.get("isError"):
            raise SystemExit("demo: %s failed: %s" % (name, result["content"][0]["text"]))
        value = json.loads(result["content"][0]["text"])
        for part in result["content"][1:]:
            if part.get("type") == "image":
                value["png_base64"] = part["data"]
        return value

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)
        self.server.close()


def main():
    program = os.path.abspath(sys.argv[1])
    out = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.getcwd()
    texts = os.path.join(os.path.dirname(os.path.dirname(program)), "texte")
    os.makedirs(out, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="norvale-x11-demo-")
    services = start_display(folder)
    probe = None
    host = None
    try:
        probe = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "testdata", "probe_app.py")],
                                 stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
        host = Host(program, texts, folder, load_session_helpers())
        apps = wait_for(lambda: [a for a in host.tool("list_apps", {})["apps"] if a["bundle_id"] == APP_ID])
        print("list_apps:", json.dumps(apps))
        windows = wait_for(lambda: host.tool("list_windows", {"app_bundle_id": APP_ID})["windows"])
        print("list_windows:", json.dumps(windows))
        arguments = {"app_bundle_id": APP_ID, "window_id": windows[0]["window_id"]}
        # A window that just appeared is still being focused and painted:
        # snapshot until its field has focus and two pictures agree.
        previous = None

        def settled():
            nonlocal previous
            shot = host.tool("snapshot", arguments)
            focused = any(e.get("focused") for e in shot["elements"])
            same = previous is not None and previous["png_base64"] == shot["png_base64"]
            previous = shot
            return shot if focused and same else None

        snapshot = wait_for(settled)
        png = base64.b64decode(snapshot.pop("png_base64"))
        snapshot["png_file"] = "snapshot.png"
        with open(os.path.join(out, "snapshot.png"), "wb") as f:
            f.write(png)
        with open(os.path.join(out, "snapshot.json"), "w") as f:
            json.dump(snapshot, f, indent=2, sort_keys=True)
        print("snapshot: %d x %d, %d elements, surface %s -> %s and %s" % (
            snapshot["width"], snapshot["height"], len(snapshot["elements"]), snapshot["surface_role"],
            os.path.join(out, "snapshot.json"), os.path.join(out, "snapshot.png")))
        for element in snapshot["elements"]:
            print("  %(element_id)3d %(role)-16s" % element, element.get("title", ""), element.get("value", ""),
                  "protected" if element.get("protected") else "")
    finally:
        if host:
            host.close()
        for process in [probe] + services[::-1]:
            if process:
                process.terminate()
                process.wait(5)


if __name__ == "__main__":
    main()
