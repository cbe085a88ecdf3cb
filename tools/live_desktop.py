"""A private X11 desktop for the live tests and the benchmark of the action
tools: Xvfb and openbox started by process id, desktop entries for the test
applications, the built host started as the parent application starts it
(lease, loopback origin endpoint, helper texts) and an AT-SPI reader to check
what arrived. Run inside scripts/private-session (its own session bus, HOME
and XDG_RUNTIME_DIR)."""

import json
import os
import select
import subprocess
import sys
import tempfile
import time

from host_harness import ROOT, OriginEndpoint, http_answer
from x_display import XDisplay
import processes

PROBE = os.path.join(ROOT, "computer", "act", "testdata", "action_probe.py")
PROBE_ID = "org.example.ActionProbe"
TOKEN = "live-token-0123456789abcdefghijklmnop"
META = {"x-codex-turn-metadata": {"thread_id": "live-thread", "turn_id": "live-turn"}}


def wait_for(condition, seconds=20, step=0.05):
    """The first true value of condition(), polled until `seconds` pass."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def desktop_kind():
    """The desktop the live tests run on: NORVALE_LIVE_DESKTOP, x11 unless set
    to sway, gnome or kde."""
    return os.environ.get("NORVALE_LIVE_DESKTOP", "x11")


class Display:
    """A private desktop with the test applications' entries: an X display
    (x_display.py), or a headless sway (sway_display.py) or GNOME Shell
    (gnome_display.py, allowing the host of NORVALE_COMPUTER_BIN) or KWin
    (kde_display.py, trusting that host) on Wayland, as desktop_kind() says."""

    def __init__(self, folder):
        kind = desktop_kind()
        if kind == "sway":
            from sway_display import SwayDisplay
            self.display = SwayDisplay()
        elif kind == "gnome":
            from gnome_display import GnomeDisplay
            self.display = GnomeDisplay(os.environ["NORVALE_COMPUTER_BIN"])
        elif kind == "kde":
            from kde_display import KdeDisplay
            self.display = KdeDisplay(os.environ["NORVALE_COMPUTER_BIN"])
        else:
            self.display = XDisplay()
        applications = os.path.join(folder, "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, PROBE_ID + ".desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Action Probe\nExec=/usr/bin/python3 %s\n" % PROBE)
        os.environ["XDG_DATA_HOME"] = folder

    def close(self):
        self.display.close()


class ToolFailure(Exception):
    def __init__(self, error):
        super().__init__("%s %s" % (error["error"], error["message"]))
        self.code = error["error"]
        self.message = error["message"]
        self.diagnostics = error.get("diagnostics")


class Host:
    """The built host in MCP mode, admitted as the parent admits it."""

    def __init__(self, program, folder, project_root, texts, stderr=None):
        # The parent's loopback origin endpoint, admitting every call.
        self.origin = OriginEndpoint(lambda request: http_answer(b"200 OK", '{"allowed":true}'))
        prefs, lease = os.path.join(folder, "prefs.json"), os.path.join(folder, "lease.json")
        with open(prefs, "w") as f:
            json.dump({"version": 1, "enabled": True}, f)
        with open(lease, "w") as f:
            json.dump({"version": 1, "active": True, "generation": "0E4A7C2B-5D6F-4A8B-9C0D-1E2F3A4B5C6D",
                       "origin": {"url": "http://127.0.0.1:%d/computer-origin" % self.origin.port,
                                  "token": TOKEN}}, f)
        env = dict(os.environ, ZORVIK_TEXTE=texts, ZORVIK_VARIANTE="en-GB")
        self.process = subprocess.Popen([program, "--mcp", "--preferences", prefs, "--lease", lease,
                                         "--project-root", project_root],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, env=env)
        self.next_id = 0
        self.request("initialize", {"protocolVersion": "2025-11-25"})

    def request(self, method, params, timeout=None):
        """The reply; with `timeout`, a RuntimeError when none has begun by
        then (a host that hangs)."""
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}
        self.process.stdin.write(json.dumps(message).encode() + b"\n")
        self.process.stdin.flush()
        if timeout is not None and not select.select([self.process.stdout], [], [], timeout)[0]:
            raise RuntimeError("no reply within %s s" % timeout)
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("the host ended")
        return json.loads(line)

    def call(self, name, arguments, timeout=None):
        """The tool's result object; raises ToolFailure with the error object."""
        result = self.request("tools/call", {"name": name, "arguments": arguments, "_meta": META}, timeout)["result"]
        value = json.loads(result["content"][0]["text"])
        if result.get("isError"):
            raise ToolFailure(value)
        return value

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.origin.close()


class Application:
    """A GUI application started for a test, ended by its process id."""

    def __init__(self, argv, env=None):
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, env=dict(os.environ, **(env or {})))

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def close(self):
        processes.stop(self.process)


class Accessibility:
    """Reads what the applications show through AT-SPI, as a screen reader
    would: the check that typed text arrived, independent of the host."""

    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.atspi = Atspi

    def application(self, pid):
        desktop = self.atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            if app is not None and app.get_process_id() == pid:
                return app
        return None

    def find(self, pid, predicate, limit=5000):
        """The first element of the application (breadth first) that matches."""
        app = self.application(pid)
        if app is None:
            return None
        queue = [app]
        seen = 0
        while queue and seen < limit:
            node = queue.pop(0)
            seen += 1
            try:
                if node is not app and predicate(node):
                    return node
                queue.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
            except Exception:  # an element that went away meanwhile
                continue
        return None

    def named(self, pid, name, role=None):
        return self.find(pid, lambda n: n.get_name() == name and (role is None or n.get_role_name() == role))

    def text(self, element):
        text = element.get_text_iface()
        return text.get_text(0, text.get_character_count())

    def value(self, element):
        return element.get_value_iface().get_current_value()


def snapshot_of(host, app_id, title=None, focused=None, seconds=20):
    """A snapshot of the application's (titled) window once it is settled:
    two snapshots in a row list the same elements and, when asked, the
    element described by `focused` holds focus."""
    previous = [None]

    def settled():
        try:
            windows = host.call("list_windows", {"app_bundle_id": app_id})["windows"]
        except ToolFailure:
            return None
        chosen = [w for w in windows if w["on_screen"] and (title is None or w["title"] == title)]
        if not chosen:
            return None
        try:
            shot = host.call("snapshot", {"app_bundle_id": app_id, "window_id": chosen[0]["window_id"]})
        except ToolFailure:
            return None
        elements = json.dumps(shot["elements"], sort_keys=True)
        same = previous[0] == elements
        previous[0] = elements
        if focused is not None and not any(e.get("focused") and focused(e) for e in shot["elements"]):
            return None
        return shot if same else None

    shot = wait_for(settled, seconds)
    if not shot:
        raise RuntimeError("no settled snapshot of " + app_id)
    return shot


def element(shot, predicate):
    for node in shot["elements"]:
        if predicate(node):
            return node
    raise LookupError("no such element in the snapshot")


def centre(shot, node):
    """The image point at the centre of an element's bounds."""
    b = node["bounds"]
    return {"x": b["x"] + b["width"] / 2, "y": b["y"] + b["height"] / 2}


def window_frame(shot):
    x, y, width, height = shot["capture_geometry"]["image_frame_xywh"]
    return x, y, width, height


def image_point(shot, screen_x, screen_y):
    """The image point of a screen point."""
    x, y, width, height = window_frame(shot)
    return {"x": (screen_x - x) * shot["width"] / width, "y": (screen_y - y) * shot["height"] / height}


def staged_texts(program):
    return os.path.join(os.path.dirname(os.path.dirname(program)), "texte")


def new_folder(prefix):
    return os.path.realpath(tempfile.mkdtemp(prefix=prefix))


if __name__ == "__main__":
    sys.exit("a helper module; see x11_actions_test.py")
