"""Compatibility run of the computer host against applications from Debian.

A private X display (Xvfb, openbox drawing its decorations) with a panel of
applications of several toolkits and the failure cases seen with them; the
built host is started as the parent application starts it (lease, origin
endpoint, helper texts) and driven over its pipes. For each application:
the id "list_apps" gives it, "launch_app" with that id, "snapshot" of its
window (PNG and element list), the snapshot's time against the peer
pipeline (`xwd -id | convert` for the picture and a Python AT-SPI dump of
the same window), and notes. Writes the pictures (plain and with the listed
bounds drawn on them) to OUT_DIR and prints the compatibility table as
Markdown; with --readme it also replaces the table in
computer/platform/x11/README.md. Run inside dbus-run-session (the
computer/platform/x11/compat script does).
"""

import argparse
import base64
import ctypes
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from demo_desktop import DemoDisplay
from host_harness import META, ROOT
from measure import median_ms
from stand_in_parent import StandInParent, ToolFailed
import processes

X11 = os.path.join(ROOT, "computer", "platform", "x11")
PEER_TREE = os.path.join(ROOT, "bench", "x11", "peer_tree.py")
README = os.path.join(X11, "README.md")
TABLE_START = "<!-- compatibility table: written by computer/platform/x11/compat -->"
TABLE_END = "<!-- end of the compatibility table -->"

# Application, toolkit, the id list_apps should give, the desktop file,
# what may start it when launch_app cannot.
PANEL = [
    ("Mousepad", "GTK 3", "org.xfce.mousepad", ["mousepad"]),
    ("GNOME Calculator", "GTK 4", "org.gnome.Calculator", ["gnome-calculator"]),
    ("GNOME Text Editor", "GTK 4", "org.gnome.TextEditor", ["gnome-text-editor", "--standalone"]),
    ("FeatherPad", "Qt 5 (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)", "x11.desktop.featherpad", ["featherpad"]),
    ("Chromium", "Chromium (--force-renderer-accessibility)", "x11.desktop.chromium", None),
    ("GTK 3 Widget Factory", "GTK 3", "x11.desktop.gtk3-widget-factory", ["gtk3-widget-factory"]),
    ("Firefox", "Firefox ESR (the session's accessibility switch, which the host turns on)",
     "x11.desktop.firefox-esr", None),
]
# What must be listed of an application's window: (role, key, value), any
# value when the key is None.
CONTENT = {
    "GNOME Text Editor": [("AXTextArea", None, None)],
    "Firefox": [("AXGroup", "value", "The quick brown fox jumps over the lazy dog every morning."),
                ("AXPopUpButton", "value", "Beta")],
}
WEB_PAGE = os.path.join(X11, "testdata", "web_page.html")
PACKAGES = {"mousepad": "mousepad", "gnome-calculator": "gnome-calculator", "featherpad": "featherpad",
            "gnome-text-editor": "gnome-text-editor",
            "chromium": "chromium", "gtk3-widget-factory": "gtk-3-examples", "zenity": "zenity",
            "firefox-esr": "firefox-esr", "kcalc": "kcalc", "lowriter": "libreoffice-writer",
            "xdotool": "xdotool", "xwd": "x11-apps", "Xvfb": "xvfb", "openbox": "openbox"}


def ensure_packages():
    missing = sorted({package for program, package in PACKAGES.items() if not shutil.which(program)})
    if not missing:
        return
    if os.geteuid() != 0:
        raise SystemExit("compat: missing programs; install the packages " + " ".join(missing))
    print("compat: installing " + " ".join(missing), file=sys.stderr)
    subprocess.run(["apt-get", "update"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + missing, check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def accessibility_switch():
    """The session's accessibility switch: "on", "off" or "unknown"."""
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                          "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status", "string:IsEnabled"],
                         capture_output=True, text=True).stdout
    return "on" if "boolean true" in out else "off" if "boolean false" in out else "unknown"


def write_entries(folder, profile):
    """Chromium's entry, as the user would adjust it here: accessibility on,
    no sandbox for root, a profile of its own and no network chatter."""
    flags = ["--force-renderer-accessibility", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        flags.insert(0, "--no-sandbox")
    with open(os.path.join(folder, "applications", "chromium.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Chromium Web Browser\nExec=/usr/bin/chromium %s %%U\n"
                "StartupWMClass=chromium\n" % " ".join(flags))
    # Firefox with a profile of its own that skips its first-run pages,
    # opening the test page. Nothing in its environment asks for
    # accessibility (GNOME_ACCESSIBILITY): only the session's switch does.
    firefox = os.path.join(os.path.dirname(profile), "firefox-profile")
    os.makedirs(firefox, exist_ok=True)
    with open(os.path.join(firefox, "user.js"), "w") as f:
        for pref in ('"browser.shell.checkDefaultBrowser", false', '"browser.aboutwelcome.enabled", false',
                     '"browser.startup.homepage_override.mstone", "ignore"',
                     '"datareporting.policy.dataSubmissionEnabled", false',
                     '"toolkit.telemetry.reportingpolicy.firstRun", false', '"app.update.auto", false',
                     '"browser.tabs.warnOnClose", false', '"browser.sessionstore.resume_from_crash", false'):
            f.write("user_pref(%s);\n" % pref)
    with open(os.path.join(folder, "applications", "firefox-esr.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Firefox ESR\nExec=/usr/bin/firefox-esr --no-remote "
                "--profile %s file://%s\nStartupWMClass=firefox-esr\n" % (firefox, WEB_PAGE))


class Host(StandInParent):
    def call(self, name, arguments, timeout=30):
        """(result, None), the picture under "png_base64", or (None, the
        failure: {"error": CODE, ...})."""
        try:
            value, png = self.tool(name, arguments, timeout)
        except ToolFailed as failure:
            reply = failure.reply if isinstance(failure.reply, dict) else {}
            return None, dict(reply, error=reply.get("error", "no reply"))
        if png is not None:
            value["png_base64"] = base64.b64encode(png).decode()
        return value, None

    def timed(self, name, arguments):
        start = time.monotonic()
        value, error = self.call(name, arguments)
        return value, error, (time.monotonic() - start) * 1000

    def post(self, method, params):
        """Sends a request without waiting for its reply; returns its id."""
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}
        self.next_id += 1
        self.host.send(message)
        return message["id"]

    def next_reply(self, timeout=30):
        return json.loads(self.host.line(timeout))


# --- X helpers (ctypes, so no extra package is needed) --------------------------

class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def keep_above(window):
    """Asks the window manager to keep `window` above the others."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    d = x.XOpenDisplay(None)
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x.XInternAtom(d, b"_NET_WM_STATE", 0)
    event.xclient.format = 32
    event.xclient.data[0] = 1  # add
    event.xclient.data[1] = x.XInternAtom(d, b"_NET_WM_STATE_ABOVE", 0)
    event.xclient.data[3] = 2
    x.XSendEvent(d, x.XDefaultRootWindow(d), 0, (1 << 19) | (1 << 20), ctypes.byref(event))
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay(d)


def xdotool(*arguments):
    return subprocess.run(["xdotool"] + [str(a) for a in arguments], capture_output=True, text=True).stdout.strip()


def end(pid):
    """Ends a process this run started and waits until it is gone."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    if not wait_for(lambda: not os.path.exists("/proc/%d" % pid) or process_state(pid) == "Z", 10):
        os.kill(pid, signal.SIGKILL)


def process_state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "Z"


def geometry(window):
    """x, y, width, height of a client window in pixels of the root window."""
    out = xdotool("getwindowgeometry", window)
    position = out.split("Position:")[1].split()[0].split(",")
    size = out.split("Geometry:")[1].split()[0].split("x")
    return int(position[0]), int(position[1]), int(size[0]), int(size[1])


def overlap(a, b):
    width = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    height = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    return max(width, 0), max(height, 0)


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.1)


# --- Measures ------------------------------------------------------------------


def peer_image(window):
    subprocess.run("xwd -silent -id %d | /usr/bin/convert xwd:- png:- > /dev/null" % window, shell=True, check=True)


def peer_dump(pid, title):
    out = subprocess.run(["/usr/bin/python3", PEER_TREE, str(pid), title], capture_output=True, text=True)
    return out.stdout.count('"role"')


def rgba(png):
    return subprocess.run(["/usr/bin/convert", "png:-", "rgba:-"], input=png, capture_output=True, check=True).stdout


def differing_pixels(a, b):
    """How many pixels of two pictures of one size differ."""
    x, y = rgba(base64.b64decode(a)), rgba(base64.b64decode(b))
    if len(x) != len(y):
        return None
    return sum(1 for i in range(0, len(x), 4) if x[i:i + 3] != y[i:i + 3])


def compared(value, before):
    differing = differing_pixels(value["png_base64"], before["png_base64"])
    if differing == 0:
        return "the picture equals the one taken before"
    if differing is None:
        return "the picture has another size than the one taken before"
    return "the picture differs from the one taken before in %d pixels" % differing


def draw_bounds(png, elements, path):
    """The picture with each listed element's bounds drawn on it."""
    shapes = []
    for e in elements:
        b = e.get("bounds")
        if not b or e["depth"] == 0:
            continue
        shapes.append("rectangle %.1f,%.1f %.1f,%.1f" % (b["x"], b["y"], b["x"] + b["width"] - 1,
                                                          b["y"] + b["height"] - 1))
    with tempfile.NamedTemporaryFile(suffix=".png") as plain:
        plain.write(png)
        plain.flush()
        subprocess.run(["/usr/bin/convert", plain.name, "-fill", "none", "-stroke", "red", "-strokewidth", "1"]
                       + sum((["-draw", s] for s in shapes), []) + [path], check=True)


class Panel:
    def __init__(self, host, out, runs):
        self.host = host
        self.out = out
        self.runs = runs
        self.rows = []
        self.timings = []  # (application, ours, peer)
        self.started = []  # processes this run started itself

    def listed_id(self, pid):
        apps, _ = self.host.call("list_apps", {})
        for app in apps["apps"] if apps else []:
            if app["pid"] == pid:
                return app["bundle_id"]
        return None

    def main_window(self, app_id, title=None):
        listed, _ = self.host.call("list_windows", {"app_bundle_id": app_id})
        windows = [w for w in (listed or {}).get("windows", []) if w["on_screen"]]
        if title is not None:
            windows = [w for w in windows if w["title"] == title]
        # The biggest shown window is the main one.
        return max(windows, key=lambda w: w["width"] * w["height"]) if windows else None

    def settled_snapshot(self, app_id, window_id, seconds=25):
        """A snapshot once the window has stopped changing (the same picture
        for 1.5 s: Chromium shows an empty window for a while before its
        first paint), else the last outcome."""
        arguments = {"app_bundle_id": app_id, "window_id": window_id}
        last = {"value": None, "error": None, "since": time.monotonic()}

        def attempt():
            value, error = self.host.call("snapshot", arguments)
            previous = last["value"]
            if value is None or previous is None or previous["png_base64"] != value["png_base64"]:
                last["since"] = time.monotonic()
            last.update(value=value, error=error)
            time.sleep(0.2)
            return value is not None and time.monotonic() - last["since"] >= 1.5

        wait_for(attempt, seconds)
        return last["value"], last["error"]

    def save(self, name, snapshot):
        png = base64.b64decode(snapshot["png_base64"])
        stem = os.path.join(self.out, name)
        with open(stem + ".png", "wb") as f:
            f.write(png)
        draw_bounds(png, snapshot["elements"], stem + "-bounds.png")
        plain = {k: v for k, v in snapshot.items() if k != "png_base64"}
        with open(stem + ".json", "w") as f:
            json.dump(plain, f, indent=1, sort_keys=True)

    def launch(self, app_id, fallback):
        """(pid, launch note): launch_app by the id, else the program itself."""
        value, error = self.host.call("launch_app", {"app_bundle_id": app_id})
        if value:
            return value["pid"], "yes"
        if not fallback:
            return None, error["error"]
        process = subprocess.Popen(fallback, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(process)
        return process.pid, error["error"]

    def application(self, name, toolkit, app_id, fallback):
        notes = []
        pid, launched = self.launch(app_id, fallback)
        row = {"application": name, "toolkit": toolkit, "id": "–", "launch": launched, "snapshot": "–",
               "elements": "–", "ours": None, "peer": None, "notes": notes}
        self.rows.append(row)
        row["pid"] = pid
        if pid is None:
            notes.append("not started")
            return None
        # Listed once its window shows.
        listed = wait_for(lambda: self.listed_id(pid), 30)
        if not listed:
            notes.append("no window within 30 s")
            return None
        row["id"] = "`%s`" % listed
        if listed != app_id:
            notes.append("listed id differs from the expected `%s`" % app_id)
        window = wait_for(lambda: self.main_window(listed), 30)
        if not window:
            notes.append("no shown window")
            return None
        snapshot, error = self.settled_snapshot(listed, window["window_id"])
        if not snapshot and name == "FeatherPad":
            # Qt 5.15 often loses its accessibility connection when it starts
            # while the accessibility bus runs (see the README): started
            # again, as a user would.
            for attempt in range(10):
                end(pid)
                pid, launched = self.launch(app_id, fallback)
                if pid is None:
                    break
                window = wait_for(lambda: self.main_window(listed), 30)
                snapshot, error = self.settled_snapshot(listed, window["window_id"], 6) if window else (None, error)
                if snapshot:
                    break
            notes.append("Qt's bridge lost its accessibility connection at start: %s" % (
                "accessible after %d restart%s" % (attempt + 1, "s" if attempt else "") if snapshot
                else "still after %d restarts" % (attempt + 1)))
        row["pid"] = pid
        if not snapshot:
            row["snapshot"] = error["error"] if error else "no snapshot"
            if error and error.get("diagnostics"):
                notes.append("diagnostics: `%s`" % json.dumps(error["diagnostics"])[:300])
            return None
        wanted = CONTENT.get(name, [])

        def content_listed(value):
            return all(any(e["role"] == role and (key is None or e.get(key) == text) for e in value["elements"])
                       for role, key, text in wanted)

        if wanted and not content_listed(snapshot):
            # A browser builds the page's tree a while after it shows it.
            started = time.monotonic()
            again = {"value": snapshot}
            arguments = {"app_bundle_id": listed, "window_id": window["window_id"]}

            def content_appeared():
                value, _ = self.host.call("snapshot", arguments)
                if value:
                    again["value"] = value
                time.sleep(0.5)
                return value is not None and content_listed(value)

            if wait_for(content_appeared, 30):
                notes.append("the page's content was listed %.1f s after the picture had settled"
                             % (time.monotonic() - started))
            snapshot = again["value"]
        elements = snapshot["elements"]
        stem = name.lower().replace(" 3 ", "3-").replace(" ", "-")
        self.save(stem, snapshot)
        # What the screen shows of the window (its client area), to compare.
        subprocess.run("xwd -silent -id %d | /usr/bin/convert xwd:- png:%s" % (
            window["window_id"], os.path.join(self.out, stem + "-screen.png")), shell=True)
        bounded = sum(1 for e in elements if "bounds" in e)
        row["snapshot"] = "%s %d×%d" % (snapshot["surface_role"], snapshot["width"], snapshot["height"])
        for role, key, text in wanted:
            found = any(e["role"] == role and (key is None or e.get(key) == text) for e in elements)
            what = role if key is None else "%s %s %s" % (role, key, json.dumps(text, ensure_ascii=False))
            notes.append("%s: %s" % (what, "listed" if found else "MISSING"))
        row["elements"] = "%d of %d%s" % (bounded, len(elements), " (truncated)" if snapshot["elements_truncated"]
                                          else "")
        # Times: the host's snapshot over its pipe against the peer pipeline.
        arguments = {"app_bundle_id": listed, "window_id": window["window_id"]}
        failures = []

        def ours():
            value, error = self.host.call("snapshot", arguments)
            if error:
                failures.append("%s: %s" % (error["error"], error.get("message", "")))

        # Taken in turns, so that both see the application alike (busy
        # after its start, quiet later).
        nodes = []
        times = {"ours": [], "image": [], "tree": []}
        for _ in range(self.runs):
            times["ours"].append(median_ms(ours, 1))
            times["image"].append(median_ms(lambda: peer_image(window["window_id"]), 1))
            times["tree"].append(median_ms(lambda: nodes.append(peer_dump(pid, window["title"])), 1))
        row["ours"] = statistics.median(times["ours"])
        if failures:
            notes.append("%d of %d timed snapshots failed (%s)" % (len(failures), self.runs, failures[0]))
        image, tree = statistics.median(times["image"]), statistics.median(times["tree"])
        row["peer"] = (image, tree)
        self.timings.append((name, row["ours"], image + tree))
        notes.append("peer dump: %d nodes" % (nodes[-1] if nodes else 0))
        return {"pid": pid, "id": listed, "window": window, "snapshot": snapshot}

    # --- Failure cases -------------------------------------------------------------

    def case(self, name, toolkit):
        row = {"application": name, "toolkit": toolkit, "id": "–", "launch": "–", "snapshot": "–",
               "elements": "–", "ours": None, "peer": None, "notes": []}
        self.rows.append(row)
        return row

    def minimised(self, editor):
        row = self.case("Mousepad, minimised", "GTK 3")
        row["id"] = "`%s`" % editor["id"]
        window = editor["window"]["window_id"]
        xdotool("windowminimize", window)
        wait_for(lambda: not self.main_window(editor["id"]), 5)
        value, error, ms = self.host.timed("snapshot", {"app_bundle_id": editor["id"], "window_id": window})
        if error:
            row["snapshot"] = error["error"]
            return
        row["snapshot"] = "%s %d×%d" % (value["surface_role"], value["width"], value["height"])
        row["ours"] = ms
        self.save("mousepad-minimised", value)
        row["notes"].append("restored and captured in %.0f ms; %s" % (ms, compared(value, editor["snapshot"])))

    def covered(self, editor):
        row = self.case("Mousepad under a window kept above", "GTK 3 + zenity")
        row["id"] = "`%s`" % editor["id"]
        cover = subprocess.Popen(["zenity", "--info", "--text", "I am on top", "--title", "Cover"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(cover)
        top = wait_for(lambda: xdotool("search", "--sync", "--onlyvisible", "--name", "^Cover$").split(), 15)
        if not top:
            row["notes"].append("the covering window did not show")
            return
        keep_above(int(top[0]))
        window = editor["window"]["window_id"]
        x, y = geometry(window)[:2]
        xdotool("windowmove", "--sync", top[0], x + 60, y + 40)
        time.sleep(0.5)
        over = overlap(geometry(int(top[0])), geometry(window))
        row["notes"].append("zenity's window covers %d × %d pixels of it" % over)
        value, error, ms = self.host.timed("snapshot", {"app_bundle_id": editor["id"], "window_id": window})
        if error:
            row["snapshot"] = error["error"]
        else:
            row["snapshot"] = "%s %d×%d" % (value["surface_role"], value["width"], value["height"])
            row["ours"] = ms
            self.save("mousepad-covered", value)
            row["notes"].append(compared(value, editor["snapshot"]))
        cover.terminate()
        cover.wait(5)

    def open_dialog(self, editor):
        row = self.case("Mousepad's Open File dialog", "GTK 3")
        row["id"] = "`%s`" % editor["id"]
        main = editor["window"]["window_id"]
        # The dialog is bigger than Mousepad's first window: only an owner
        # it fits in makes it a sheet.
        xdotool("windowmove", "--sync", main, 0, 0)
        xdotool("windowsize", "--sync", main, 1240, 960)
        wait_for(lambda: self.main_window(editor["id"])["height"] > 900, 5)
        xdotool("windowactivate", "--sync", main)
        xdotool("key", "--clearmodifiers", "ctrl+o")
        dialog = wait_for(lambda: next((w for w in self.host.call("list_windows", {"app_bundle_id": editor["id"]})[0]
                                        ["windows"] if w["window_id"] != main and w["on_screen"]), None), 15)
        if not dialog:
            row["notes"].append("the dialog did not open")
            return
        row["launch"] = "ctrl+O"
        value, error = self.settled_snapshot(editor["id"], dialog["window_id"])
        if error or not value:
            row["snapshot"] = error["error"] if error else "no snapshot"
            if error and error.get("diagnostics"):
                row["notes"].append("diagnostics: `%s`" % json.dumps(error["diagnostics"])[:300])
        else:
            row["snapshot"] = "%s %d×%d" % (value["surface_role"], value["width"], value["height"])
            elements = value["elements"]
            row["elements"] = "%d of %d%s" % (sum(1 for e in elements if "bounds" in e), len(elements),
                                              " (truncated)" if value["elements_truncated"] else "")
            self.save("mousepad-open-dialog", value)
            captured = value["capture_geometry"]["capture_window_id"]
            row["notes"].append("\"%s\", captured through %s" % (
                dialog["title"], "its owner's window" if captured == main else "window %d" % captured))
            arguments = {"app_bundle_id": editor["id"], "window_id": dialog["window_id"]}
            row["ours"] = median_ms(lambda: self.host.call("snapshot", arguments), self.runs)
        xdotool("key", "Escape")
        wait_for(lambda: len(self.host.call("list_windows", {"app_bundle_id": editor["id"]})[0]["windows"]) == 1, 5)

    def stopped(self, editor):
        row = self.case("Mousepad, stopped (SIGSTOP)", "GTK 3")
        row["id"] = "`%s`" % editor["id"]
        os.kill(editor["pid"], signal.SIGSTOP)
        try:
            start = time.monotonic()
            snapshot_id = self.host.post("tools/call", {
                "name": "snapshot", "_meta": META,
                "arguments": {"app_bundle_id": editor["id"], "window_id": editor["window"]["window_id"]}})
            ping_id = self.host.post("ping", {})
            answered = {}
            while len(answered) < 2:
                reply = self.host.next_reply()
                answered[reply["id"]] = (reply, (time.monotonic() - start) * 1000)
        finally:
            os.kill(editor["pid"], signal.SIGCONT)
        reply, ms = answered[snapshot_id]
        result = reply["result"]
        text = json.loads(result["content"][0]["text"])
        row["snapshot"] = text["error"] if result.get("isError") else "a snapshot"
        row["ours"] = ms
        row["notes"].append("answered in %.0f ms; a ping sent right after it answered in %.0f ms" % (
            ms, answered[ping_id][1]))

    def stop(self):
        for process in self.started:
            processes.stop(process)


def table(rows):
    lines = ["| application | toolkit | list_apps id | launch_app | snapshot | elements with bounds | "
             "snapshot ms | peer ms (xwd \\| convert + AT-SPI dump) | notes |",
             "|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        ours = "%.0f" % r["ours"] if r["ours"] is not None else "–"
        peer = "%.0f (%.0f + %.0f)" % (sum(r["peer"]), *r["peer"]) if r["peer"] else "–"
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            r["application"], r["toolkit"], r["id"], r["launch"], r["snapshot"], r["elements"], ours, peer,
            "; ".join(r["notes"]) or ""))
    return "\n".join(lines)


def summary(timings):
    if not timings:
        return "No application was snapshotted."
    ours = statistics.median(t[1] for t in timings)
    peer = statistics.median(t[2] for t in timings)
    return ("Across the %d applications: median snapshot %.0f ms, median peer pipeline %.0f ms, %.1f x "
            "(per application: %s)." % (len(timings), ours, peer, peer / ours,
                                        ", ".join("%s %.1f x" % (n, p / o) for n, o, p in timings)))


def write_readme(text):
    with open(README) as f:
        content = f.read()
    start, end = content.find(TABLE_START), content.find(TABLE_END)
    if start < 0 or end < 0:
        raise SystemExit("compat: README.md has no compatibility table to replace")
    content = content[:start + len(TABLE_START)] + "\n" + text + "\n" + content[end:]
    with open(README, "w") as f:
        f.write(content)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", help="the staged norvale-mac-computer")
    parser.add_argument("out", nargs="?", default=os.path.join(tempfile.gettempdir(), "norvale-x11-compat"))
    parser.add_argument("--runs", type=int, default=5, help="timed runs per measure (medians)")
    parser.add_argument("--readme", action="store_true", help="write the table into README.md")
    parser.add_argument("--only", help="comma-separated application names (failure cases need Mousepad)")
    parser.add_argument("--tasks", action="store_true",
                        help="an assistant's tasks in Firefox, GNOME Text Editor, KCalc and LibreOffice Writer "
                             "(compat_tasks.py) instead of the panel; --only names tasks")
    options = parser.parse_args()
    ensure_packages()
    program = os.path.abspath(options.program)
    if options.tasks:
        from compat_tasks import run_tasks
        print(run_tasks(program, options.out, options.only.split(",") if options.only else None))
        return
    texts = os.path.join(os.path.dirname(os.path.dirname(program)), "texte")
    os.makedirs(options.out, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="norvale-x11-compat-")
    # What the toolkits need to talk to assistive technology.
    os.environ.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", ACCESSIBILITY_ENABLED="1")
    os.environ.pop("NO_AT_BRIDGE", None)
    # A blinking caret would make two pictures of one window differ.
    if "XDG_CONFIG_HOME" in os.environ:  # the private session's
        for version in ("gtk-3.0", "gtk-4.0"):
            os.makedirs(os.path.join(os.environ["XDG_CONFIG_HOME"], version), exist_ok=True)
            with open(os.path.join(os.environ["XDG_CONFIG_HOME"], version, "settings.ini"), "w") as f:
                f.write("[Settings]\ngtk-cursor-blink=false\n")
    display = DemoDisplay(folder)
    write_entries(folder, os.path.join(folder, "chromium-profile"))
    switch_before = accessibility_switch()
    host = Host(program, texts)
    host.initialize()
    switch_notes = "the session's accessibility switch was %s before the host started, %s after" % (
        switch_before, accessibility_switch())
    panel = Panel(host, options.out, options.runs)
    launched = []
    try:
        editor = None
        for name, toolkit, app_id, fallback in PANEL:
            if options.only and name not in options.only.split(","):
                continue
            print("compat: %s" % name, file=sys.stderr)
            result = panel.application(name, toolkit, app_id, fallback)
            if name == "Firefox":
                panel.rows[-1]["notes"].insert(0, switch_notes)
            pid = panel.rows[-1].get("pid")
            if name == "Mousepad" and result:
                editor = result
                launched.append(pid)
            elif pid:
                end(pid)  # one application at a time, as measured
        if editor:
            for case in (panel.covered, panel.minimised, panel.open_dialog, panel.stopped):
                print("compat: %s" % case.__name__, file=sys.stderr)
                case(editor)
    finally:
        for pid in launched:
            end(pid)
        panel.stop()
        host.close()
        display.stop()
    text = table(panel.rows) + "\n\n" + summary(panel.timings)
    print(text)
    print("\nPictures: %s" % options.out, file=sys.stderr)
    if options.readme:
        write_readme(text)


if __name__ == "__main__":
    main()
