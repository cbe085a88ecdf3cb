"""The compatibility run's tasks: what an assistant does in applications
nobody on the project wrote, through the built host over MCP with full
admission, each effect checked outside the host (a file on disk, what a
local web server received, an AT-SPI read of the application's own tree, a
screenshot of the window through xwd).

- Firefox ESR: a local order form (two text fields, a select, a checkbox)
  filled and sent; the server must receive exactly the values.
- GNOME Text Editor (GTK 4): a project file opened, edited and saved, a
  second one opened through the editor's Open dialog, edited and saved; a
  key aimed at the document while the dialog is up must be refused.
- KCalc (Qt 5): 12*34= computed, the display must read 408.
- LibreOffice Writer: text typed into a new document and saved as an .odt
  file into the project folder through its Save As dialog.

For each: the task, the calls made, whether it finished end to end without
a workaround, and what failed, as a Markdown table. Every call is printed as
it is made (demo_task's format). Run inside a private session (the
computer/platform/x11/compat script runs it with --tasks).
"""

import glob
import http.server
import json
import os
import signal
import subprocess
import tempfile
import threading
import time
import urllib.parse
import zipfile

from demo_desktop import DemoDisplay
from demo_task import Failed, Task, note, one_line, shortened
from host_harness import ROOT
from stand_in_parent import StandInParent, ToolFailed

TESTDATA = os.path.join(ROOT, "computer", "platform", "x11", "testdata")
ATSPI_READ = os.path.join(TESTDATA, "atspi_read.py")
FORM_PAGE = os.path.join(TESTDATA, "form_page.html")
STEP_SECONDS = 30


class Recorder(Task):
    """A Task that keeps the calls made and the failures it answered."""

    def __init__(self, parent, out):
        super().__init__(parent, out)
        self.calls = []
        self.errors = []
        self.notes = []
        self.last = None  # the latest snapshot
        self.observed = []  # what is worth saying but took no workaround
        self.changes = None  # what differed after the last CONTENT_CHANGED

    def show(self, name, arguments, result, calls=1, picture=""):
        self.calls.append(name if calls == 1 else "%s ×%d" % (name, calls))
        if result.startswith("FAILED"):
            self.errors.append("%s: %s" % (name, result[7:120]))
        Task.show(name, arguments, result, calls, picture)
        if "CONTENT_CHANGED" in result and self.last is not None:
            self.what_changed(arguments)

    def what_changed(self, arguments):
        """After a CONTENT_CHANGED: the elements that differ between the
        snapshot the call named and one taken now."""
        for attempt in range(10):
            try:
                now, _ = self.parent.tool("snapshot", {"app_bundle_id": self.last["app_bundle_id"],
                                                       "window_id": self.last["window_id"]})
                break
            except ToolFailed as error:
                print("    (no snapshot after it: %s)" % one_line(error.reply)[:200])
                time.sleep(0.5)
        else:
            return
        keyed = lambda s: [json.dumps({k: v for k, v in e.items() if k not in ("element_id", "focused")},
                                      ensure_ascii=False, sort_keys=True) for e in s["elements"]]
        before, after = keyed(self.last), keyed(now)
        gone, new = [e for e in before if e not in after], [e for e in after if e not in before]
        self.changes = "gone %s; new %s" % (gone, new)
        print("    changed since the snapshot: " + self.changes)

    @staticmethod
    def note(text):
        note(text)

    def call(self, name, arguments, until=None):
        """As Task.call; a key or text refused as CONTENT_CHANGED is sent
        again on a new snapshot of the same window, as the answer says."""
        for attempt in range(3):
            try:
                return super().call(name, arguments, until)
            except Failed:
                changed = self.errors and "CONTENT_CHANGED" in self.errors[-1]
                if not (changed and name in ("press_key", "type_text") and self.last is not None and attempt < 2):
                    raise
                self.observed.append("%s answered CONTENT_CHANGED once (%s): sent again on a new snapshot" % (
                    name, self.changes or "no difference listed"))
                self.errors.pop()
                again = self.look({"app_bundle_id": self.last["app_bundle_id"], "window_id": self.last["window_id"]},
                                  "again-%d" % self.pictures)
                arguments = dict(arguments, snapshot_id=again["snapshot_id"])

    def expect_error(self, name, arguments):
        """A call that must be refused: returns the failure's code."""
        try:
            value, _ = self.parent.tool(name, arguments)
        except ToolFailed as error:
            code = error.reply.get("error") if isinstance(error.reply, dict) else str(error.reply)
            self.calls.append(name)
            Task.show(name, arguments, "refused as it must be: " + one_line(error.reply))
            return code
        self.calls.append(name)
        Task.show(name, arguments, "NOT REFUSED " + one_line(shortened(value)))
        raise Failed("%s was not refused" % name)

    def look(self, arguments, picture, until=None, seconds=STEP_SECONDS):
        """A snapshot once the window has settled (the same picture twice in
        a row) and `until` holds for it; its PNG kept as OUT/NN-picture.png."""
        end = time.monotonic() + seconds
        previous, calls, failure, last = None, 0, None, None
        while True:
            calls += 1
            try:
                value, png = self.parent.tool("snapshot", arguments)
                if png == previous and (until is None or until(value)):
                    break
                previous, failure, last = png, "NOT YET " + one_line(shortened(value)), value
            except ToolFailed as error:
                previous, failure = None, "FAILED " + one_line(error.reply)
            if time.monotonic() > end:
                self.show("snapshot", arguments, failure, calls)
                subprocess.run("xwd -silent -id %d | /usr/bin/convert xwd:- png:%s" % (
                    arguments["window_id"], os.path.join(self.out, "unsettled-%s-xwd.png" % picture)), shell=True)
                if last is not None:
                    with open(os.path.join(self.out, "unsettled-%s.json" % picture), "w") as f:
                        json.dump(last["elements"], f, indent=1, ensure_ascii=False)
                raise Failed("no settled snapshot of %s" % picture)
            time.sleep(0.2)
        self.pictures += 1
        path = os.path.join(self.out, "%02d-%s.png" % (self.pictures, picture))
        with open(path, "wb") as f:
            f.write(png)
        self.show("snapshot", arguments, one_line(shortened(value)), calls, "  [%s]" % path)
        focused = [e["element_id"] for e in value["elements"] if e.get("focused") and e["role"] != "AXWindow"]
        if len(focused) > 1:
            self.notes.append("snapshot %s lists %d elements as focused: %s" % (picture, len(focused), focused))
        self.last = value
        return value


def find(snapshot, role, name=None, value=None):
    """The first listed element of `role` (and title or description
    `name`, value `value`), else None."""
    for e in snapshot["elements"]:
        if e["role"] != role:
            continue
        if name is not None and name not in (e.get("title"), e.get("description"), e.get("help")):
            continue
        if value is not None and e.get("value") != value:
            continue
        return e
    return None


def need(snapshot, role, name=None, value=None):
    e = find(snapshot, role, name, value)
    if e is None:
        raise Failed("the snapshot lists no %s%s%s" % (role, " named %r" % name if name else "",
                                                       " of value %r" % value if value is not None else ""))
    return e


def centre(e):
    b = e["bounds"]
    return {"x": round(b["x"] + b["width"] / 2, 1), "y": round(b["y"] + b["height"] / 2, 1)}


def wait(condition, seconds, what):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Failed("timed out waiting for " + what)
        time.sleep(0.1)


def atspi_texts(pid):
    """The application's own accessibility tree read by a script of the
    user's (testdata/atspi_read.py): [(role, name, text)]."""
    out = subprocess.run(["/usr/bin/python3", ATSPI_READ, str(pid)], capture_output=True, text=True, timeout=60)
    return [(n["role"], n["name"], n["text"]) for n in json.loads(out.stdout or "[]")]


def registered():
    """(name, pid) of each application the accessibility registry lists."""
    out = subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('Atspi', '2.0'); "
                          "from gi.repository import Atspi; d = Atspi.get_desktop(0); "
                          "print([(a.get_name(), a.get_process_id()) for a in "
                          "(d.get_child_at_index(i) for i in range(d.get_child_count())) if a])"],
                         capture_output=True, text=True, timeout=30)
    return out.stdout.strip() or out.stderr[-300:]


def screenshot(window, path):
    """The window's pixels as the X server has them, through xwd."""
    subprocess.run("xwd -silent -id %d | /usr/bin/convert xwd:- png:%s" % (window, path), shell=True, check=True)
    return path


def file_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


class Tasks:
    def __init__(self, parent, project, out):
        self.parent = parent
        self.project = project
        self.out = out
        self.rows = []
        self.pids = []  # processes the host started for the tasks: ended at the end

    def run(self, name, task_text, work):
        print("\n== %s: %s" % (name, task_text), flush=True)
        task = Recorder(self.parent, os.path.join(self.out, name.lower().replace(" ", "-")))
        os.makedirs(task.out, exist_ok=True)
        failure = None
        try:
            work(task)
        except Failed as error:
            failure = str(error)
        except Exception as error:  # noqa: BLE001  (a broken step is a row, not the end of the run)
            failure = "%s: %s" % (type(error).__name__, error)
        self.end()
        end_to_end = failure is None and not task.errors and not task.notes
        if failure:
            print("   FAILED: " + failure, flush=True)
            print("   the accessibility registry's applications: %s" % registered(), flush=True)
        self.rows.append({"application": name, "task": task_text, "calls": task.calls,
                          "finished": "yes" if end_to_end else "no",
                          "failed": "; ".join(([failure] if failure else []) + task.errors + task.notes
                                              + task.observed) or "–"})

    def app_pid(self, task, app_id):
        apps = task.call("list_apps", {}, until=lambda v: any(a["bundle_id"] == app_id for a in v["apps"]))
        pid = [a["pid"] for a in apps["apps"] if a["bundle_id"] == app_id][0]
        self.pids.append(pid)
        return pid

    def window(self, task, app_id, title_part):
        listed = task.call("list_windows", {"app_bundle_id": app_id},
                           until=lambda v: any(title_part in w["title"] and w["on_screen"] for w in v["windows"]))
        return [w for w in listed["windows"] if title_part in w["title"] and w["on_screen"]][0]

    def minimised(self, task, target):
        """The window minimised by its user: a key on a snapshot taken
        before, then the first snapshot of it minimised (each one call)."""
        before = task.look(target, "before-minimising")
        subprocess.run(["xdotool", "windowminimize", "--sync", str(target["window_id"])], timeout=10)
        task.calls.append("press_key")
        try:
            self.parent.tool("press_key", {"snapshot_id": before["snapshot_id"], "key": "escape"})
            task.note("a key on a snapshot taken before the window was minimised: sent")
        except ToolFailed as error:
            task.note("a key on a snapshot taken before the window was minimised: %s" % one_line(error.reply)[:200])
            if error.reply.get("error") == "WINDOW_CHANGED":
                task.notes.append("a key on a snapshot of a window minimised since: %s" % error.reply.get("message"))
        subprocess.run(["xdotool", "windowminimize", "--sync", str(target["window_id"])], timeout=10)
        task.calls.append("snapshot")
        started = time.monotonic()
        try:
            self.parent.tool("snapshot", target)
            task.note("first snapshot of the minimised window: taken in %.0f ms" % ((time.monotonic() - started) * 1000))
        except ToolFailed as error:
            task.notes.append("first snapshot of the minimised window: %s after %.0f ms" % (
                error.reply.get("error"), (time.monotonic() - started) * 1000))

    def behind_dialog(self, task, target, what):
        """Keys for the window behind a dialog go nowhere: its snapshot is
        refused (ACTIVATION_FAILED), or typing on it is."""
        task.calls.append("snapshot")
        try:
            behind, _ = self.parent.tool("snapshot", target)
        except ToolFailed as error:
            code = error.reply.get("error") if isinstance(error.reply, dict) else str(error.reply)
            task.note("snapshot of the window behind %s refused: %s" % (what, code))
            if code != "ACTIVATION_FAILED":
                task.observed.append("the snapshot behind %s was refused as %s (%s), not ACTIVATION_FAILED" % (
                    what, code, error.reply.get("message", "")[:80]))
            return
        task.note("the window behind %s was snapshotted" % what)
        try:
            code = task.expect_error("type_text", {"snapshot_id": behind["snapshot_id"], "text": "QQQ"})
            task.note("typing into the window behind %s: %s" % (what, code))
        except Failed:
            task.notes.append("QQQ for the window behind %s was sent" % what)

    # --- Firefox ------------------------------------------------------------------

    def firefox(self, task):
        received = []

        class Form(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                with open(FORM_PAGE, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):  # noqa: N802
                length = min(int(self.headers.get("Content-Length", "0")), 10000)
                received.append(urllib.parse.parse_qs(self.rfile.read(length).decode(), keep_blank_values=True))
                body = (b"<!DOCTYPE html><title>Order received</title><h1>Order received</h1>"
                        b"<p><label for='rate'>Rate us</label> <select id='rate'><option>Good</option>"
                        b"<option>Fine</option></select></p>")
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Form)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            self.firefox_form(task, "http://127.0.0.1:%d/" % server.server_port, received)
        finally:
            server.shutdown()
            server.server_close()

    def firefox_form(self, task, url, received):
        profile = os.path.join(self.project, "..", "firefox-task-profile")
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "user.js"), "w") as f:
            for pref in ('"browser.shell.checkDefaultBrowser", false', '"browser.aboutwelcome.enabled", false',
                         '"browser.startup.homepage_override.mstone", "ignore"',
                         '"datareporting.policy.dataSubmissionEnabled", false',
                         '"toolkit.telemetry.reportingpolicy.firstRun", false', '"app.update.auto", false',
                         '"browser.formfill.enable", false', '"signon.rememberSignons", false',
                         '"browser.sessionstore.resume_from_crash", false'):
                f.write("user_pref(%s);\n" % pref)
        with open(os.path.join(os.environ["XDG_DATA_HOME"], "applications", "firefox-esr.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Firefox ESR\nExec=/usr/bin/firefox-esr --no-remote "
                    "--profile %s %s\nStartupWMClass=firefox-esr\n" % (os.path.realpath(profile), url))
        app = "x11.desktop.firefox-esr"
        launched = task.call("launch_app", {"app_bundle_id": app})
        self.pids.append(launched["pid"])
        window = self.window(task, app, "Order Form")
        target = {"app_bundle_id": app, "window_id": window["window_id"]}
        page = task.look(target, "form", until=lambda s: find(s, "AXButton", "Send order") is not None
                         and find(s, "AXPopUpButton") is not None, seconds=60)
        fields = [e for e in page["elements"] if e["role"] == "AXTextField"]
        named = {e.get("title") or e.get("description"): e for e in fields}
        task.note("text fields: %s" % sorted(str(k) for k in named))
        name = named.get("Name") or (fields[0] if fields else None)
        city = named.get("City") or (fields[1] if len(fields) > 1 else None)
        if name is None or city is None:
            raise Failed("the form's two text fields are not listed")
        task.call("click", dict(centre(name), snapshot_id=page["snapshot_id"]))
        page = task.look(target, "name-focused", until=lambda s: (find(s, "AXTextField", value="") or {}).get(
            "focused"))
        task.call("type_text", {"snapshot_id": page["snapshot_id"], "text": "Zoë Quinn"})
        page = task.look(target, "name-typed", until=lambda s: find(s, "AXTextField", value="Zoë Quinn"))
        city = [e for e in page["elements"] if e["role"] == "AXTextField" and e.get("value") != "Zoë Quinn"][0]
        task.call("click", dict(centre(city), snapshot_id=page["snapshot_id"]))
        page = task.look(target, "city-focused", until=lambda s: any(
            e["role"] == "AXTextField" and e.get("focused") and e.get("value") == "" for e in s["elements"]))
        task.call("type_text", {"snapshot_id": page["snapshot_id"], "text": "Bergen"})
        page = task.look(target, "city-typed", until=lambda s: find(s, "AXTextField", value="Bergen"))
        select = need(page, "AXPopUpButton")
        task.note("the select: %s" % one_line(select))
        if select.get("value") != "Medium":
            task.notes.append("the select's value is listed as %r, not 'Medium'" % select.get("value"))
        # A click opens the select's list in a popup window that the host
        # does not list, and the window's snapshot then fails its focus
        # check: the select is chosen from the keyboard, as without a mouse.
        task.notes.append("the select is set by Tab and Down: a click opens its list in a popup that is not "
                          "listed, and snapshots of the page then answer ACTIVATION_FAILED")
        task.call("press_key", {"snapshot_id": page["snapshot_id"], "key": "tab"})
        # (a list gives "focused" for text fields only)
        page = task.look(target, "select-focused", until=lambda s: not any(
            e.get("focused") for e in s["elements"] if e["role"] == "AXTextField"))
        task.call("press_key", {"snapshot_id": page["snapshot_id"], "key": "down"})
        page = task.look(target, "select-chosen", until=lambda s: (find(s, "AXPopUpButton") or {}).get(
            "value") == "Large")
        box = need(page, "AXCheckBox", "Gift wrap")
        task.call("click", dict(centre(box), snapshot_id=page["snapshot_id"]))
        page = task.look(target, "gift-checked", until=lambda s: (find(s, "AXCheckBox", "Gift wrap") or {}).get(
            "value") in (1, "1", True))
        send = need(page, "AXButton", "Send order")
        task.call("click", dict(centre(send), snapshot_id=page["snapshot_id"]))
        wait(lambda: received, 15, "the server to receive the form")
        task.note("the server received %s" % json.dumps(received))
        wanted = {"name": ["Zoë Quinn"], "city": ["Bergen"], "size": ["Large"], "gift": ["yes"]}
        if received[0] != wanted:
            raise Failed("the server received %s, not %s" % (json.dumps(received[0]), json.dumps(wanted)))
        done = self.window(task, app, "Order received")
        task.note("screenshot: " + screenshot(done["window_id"], os.path.join(task.out, "received-xwd.png")))
        # The last step, since the list it opens ends what the host can see:
        # a click on a select reaches it (Firefox answers a point on a closed
        # select with its list).
        page = task.look(target, "received", until=lambda s: find(s, "AXPopUpButton", "Rate us"))
        task.call("click", dict(centre(need(page, "AXPopUpButton", "Rate us")), snapshot_id=page["snapshot_id"]))

    # --- GNOME Text Editor --------------------------------------------------------

    def text_editor(self, task):
        app = "org.gnome.TextEditor"
        notes = os.path.join(self.project, "notes.txt")
        other = os.path.join(self.project, "other.txt")
        with open(notes, "w") as f:
            f.write("Shopping list\nTea\n")
        with open(other, "w") as f:
            f.write("Second file\n")
        task.call("open_file", {"app_bundle_id": app, "path": notes})
        pid = self.app_pid(task, app)
        window = self.window(task, app, "notes.txt")
        target = {"app_bundle_id": app, "window_id": window["window_id"]}
        # The editor keeps a file's last line feed out of its text and writes it back on saving.
        doc = task.look(target, "opened", until=lambda s: find(s, "AXTextArea", value="Shopping list\nTea"))
        task.call("press_key", {"snapshot_id": doc["snapshot_id"], "key": "end", "modifiers": ["command"]})
        doc = task.look(target, "at-end")
        task.call("type_text", {"snapshot_id": doc["snapshot_id"], "text": "\nMilk"})
        doc = task.look(target, "typed", until=lambda s: find(s, "AXTextArea", value="Shopping list\nTea\nMilk"))
        task.call("press_key", {"snapshot_id": doc["snapshot_id"], "key": "s", "modifiers": ["command"]})
        wait(lambda: file_text(notes) == "Shopping list\nTea\nMilk\n", 15, "notes.txt to be saved")
        task.note("notes.txt on disk: %s" % json.dumps(file_text(notes)))
        self.minimised(task, target)
        # The Open dialog: command+O, then the path typed into its location field.
        doc = task.look(target, "saved", until=lambda s: not s["title"].startswith("•"))
        task.call("press_key", {"snapshot_id": doc["snapshot_id"], "key": "o", "modifiers": ["command"]})
        listed = task.call("list_windows", {"app_bundle_id": app}, until=lambda v: any(
            w["window_id"] != window["window_id"] and w["on_screen"] for w in v["windows"]))
        dialog = [w for w in listed["windows"] if w["window_id"] != window["window_id"] and w["on_screen"]][0]
        task.note("the dialog: %s" % one_line(dialog))
        self.behind_dialog(task, target, "the Open dialog")
        chooser = {"app_bundle_id": app, "window_id": dialog["window_id"]}
        shown = task.look(chooser, "open-dialog")
        task.call("press_key", {"snapshot_id": shown["snapshot_id"], "key": "l", "modifiers": ["command"]})
        shown = task.look(chooser, "location", until=lambda s: any(
            e["role"] == "AXTextField" and e.get("focused") for e in s["elements"]))
        task.call("type_text", {"snapshot_id": shown["snapshot_id"], "text": other})
        # GTK 4.8 answers the location field's text as empty, to any reader:
        # the typed path shows in the picture only.
        shown = task.look(chooser, "location-typed")
        if find(shown, "AXTextField", value=other) is None:
            task.observed.append("the Open dialog's location field is listed empty after typing (GTK 4.8 reports "
                              "it so: an AT-SPI read of its own gets '' too)")
        task.call("press_key", {"snapshot_id": shown["snapshot_id"], "key": "enter"})
        window = self.window(task, app, "other.txt")
        target = {"app_bundle_id": app, "window_id": window["window_id"]}
        doc = task.look(target, "other-opened", until=lambda s: find(s, "AXTextArea", value="Second file"))
        task.call("press_key", {"snapshot_id": doc["snapshot_id"], "key": "end", "modifiers": ["command"]})
        doc = task.look(target, "other-at-end")
        task.call("type_text", {"snapshot_id": doc["snapshot_id"], "text": "\nEdited: ÆØÅ ß €"})
        doc = task.look(target, "other-typed", until=lambda s: find(s, "AXTextArea",
                                                                  value="Second file\nEdited: ÆØÅ ß €"))
        task.call("press_key", {"snapshot_id": doc["snapshot_id"], "key": "s", "modifiers": ["command"]})
        wait(lambda: file_text(other) == "Second file\nEdited: ÆØÅ ß €\n", 15, "other.txt to be saved")
        task.note("other.txt on disk: %s" % json.dumps(file_text(other)))
        if file_text(notes) != "Shopping list\nTea\nMilk\n":
            raise Failed("notes.txt changed behind the dialog: %s" % json.dumps(file_text(notes)))
        behind = [t for role, _, t in atspi_texts(pid) if t and "QQQ" in t]
        if behind:
            task.notes.append("QQQ typed for the document while the Open dialog was up reached the document: %s"
                              % json.dumps(behind[:1]))
        texts = [t for role, _, t in atspi_texts(pid) if t and "Edited" in t]
        task.note("AT-SPI read of the editor: %s" % json.dumps(texts[:1]))
        if not texts:
            raise Failed("the editor's own tree does not show the edited text")
        task.note("screenshot: " + screenshot(window["window_id"], os.path.join(task.out, "saved-xwd.png")))

    # --- KCalc --------------------------------------------------------------------

    def kcalc(self, task):
        apps = task.call("list_apps", {})
        task.note("already running: %s" % [a["bundle_id"] for a in apps["apps"]])
        app = "org.kde.kcalc"
        # Qt 5.15's bridge often never joins the accessibility bus when the
        # application starts while that bus runs (see the README): started
        # again until it does, which a user would have to do too.
        for start in range(1, 11):
            launched = task.call("launch_app", {"app_bundle_id": app})
            self.pids.append(launched["pid"])
            window = self.window(task, app, "KCalc")
            target = {"app_bundle_id": app, "window_id": window["window_id"]}
            try:
                calc = task.look(target, "started", until=lambda s: find(s, "AXButton", "="), seconds=20)
                break
            except Failed:
                os.kill(launched["pid"], signal.SIGTERM)
                wait(lambda: not any(a["bundle_id"] == app for a in self.parent.tool("list_apps", {})[0]["apps"]),
                     20, "KCalc to end")
        else:
            raise Failed("KCalc never became accessible in 10 starts (Qt's bridge never joined the bus)")
        if start > 1:
            task.notes.append("Qt's bridge joined the accessibility bus only at start %d (KCalc ended and started "
                              "again in between)" % start)
        for key in ("1", "2", "×", "3", "4", "="):
            button = find(calc, "AXButton", key) or (find(calc, "AXButton", "*") if key == "×" else None)
            if button is None:
                raise Failed("no button %s is listed" % key)
            task.call("click", dict(centre(button), snapshot_id=calc["snapshot_id"]))
            calc = task.look(target, "pressed-" + {"×": "times", "=": "equals"}.get(key, key))
        shown = [e for e in calc["elements"] if "408" in str(e.get("value", "")) + str(e.get("title", ""))]
        task.note("elements showing 408: %s" % one_line(shown))
        if not shown:
            raise Failed("the snapshot does not show 408")
        texts = [(role, name, t) for role, name, t in atspi_texts(launched["pid"]) if "408" in (t or "") + (name or "")]
        task.note("AT-SPI read of KCalc: %s" % json.dumps(texts[:2], ensure_ascii=False))
        if not texts:
            raise Failed("KCalc's own tree does not show 408")
        task.note("screenshot: " + screenshot(window["window_id"], os.path.join(task.out, "result-xwd.png")))

    # --- LibreOffice Writer -------------------------------------------------------

    def writer(self, task):
        app = "x11.desktop.libreoffice-writer"
        saved = os.path.join(self.project, "letter.odt")
        launched = task.call("launch_app", {"app_bundle_id": app})
        self.pids.append(launched["pid"])
        window = self.window(task, app, "Writer")
        target = {"app_bundle_id": app, "window_id": window["window_id"]}
        # A first start shows the Tip of the Day over the document, which
        # keeps the keyboard: what is typed for the document must not go
        # anywhere, and the dialog is closed by its button as a user would.
        time.sleep(5)
        listed = task.call("list_windows", {"app_bundle_id": app})
        tips = [w for w in listed["windows"] if w["title"].startswith("Tip of the Day") and w["on_screen"]]
        if tips:
            self.behind_dialog(task, target, "Tip of the Day")
            tip = {"app_bundle_id": app, "window_id": tips[0]["window_id"]}
            shown = task.look(tip, "tip-of-the-day", until=lambda s: find(s, "AXButton", "OK"), seconds=60)
            task.call("click", dict(centre(need(shown, "AXButton", "OK")), snapshot_id=shown["snapshot_id"]))
            task.call("list_windows", {"app_bundle_id": app}, until=lambda v: not any(
                w["title"].startswith("Tip of the Day") for w in v["windows"]))
        doc = task.look(target, "started", until=lambda s: find(s, "AXTextArea"), seconds=90)
        if any("QQQ" in str(e.get("value", "")) for e in doc["elements"]):
            task.notes.append("QQQ typed for the document behind Tip of the Day reached it")
        text = "Dear Ådne, the order ships on Monday."
        task.call("type_text", {"snapshot_id": doc["snapshot_id"], "text": text})
        doc = task.look(target, "typed", until=lambda s: any(text in str(e.get("value", "")) for e in s["elements"]))
        task.call("press_key", {"snapshot_id": doc["snapshot_id"], "key": "s", "modifiers": ["command", "shift"]})
        listed = task.call("list_windows", {"app_bundle_id": app}, until=lambda v: any(
            w["window_id"] != window["window_id"] and w["on_screen"] for w in v["windows"]))
        dialog = [w for w in listed["windows"] if w["window_id"] != window["window_id"] and w["on_screen"]][0]
        task.note("the dialog: %s" % one_line(dialog))
        chooser = {"app_bundle_id": app, "window_id": dialog["window_id"]}
        shown = task.look(chooser, "save-as", until=lambda s: any(
            e["role"] == "AXTextField" and e.get("focused") for e in s["elements"]))
        field = [e for e in shown["elements"] if e["role"] == "AXTextField" and e.get("focused")][0]
        task.call("set_value", {"snapshot_id": shown["snapshot_id"], "element_id": field["element_id"],
                                "value": saved})
        shown = task.look(chooser, "name-set", until=lambda s: find(s, "AXTextField", value=saved))
        task.call("press_key", {"snapshot_id": shown["snapshot_id"], "key": "enter"})
        wait(lambda: os.path.exists(saved) and zipfile.is_zipfile(saved), 30, "letter.odt to be written")
        with zipfile.ZipFile(saved) as odt:
            content = odt.read("content.xml").decode()
        task.note("letter.odt on disk: %d bytes, content.xml holds the text: %s" % (
            os.path.getsize(saved), text in content))
        if text not in content:
            raise Failed("the saved document lacks the text")
        window = self.window(task, app, "letter.odt")
        task.note("screenshot: " + screenshot(window["window_id"], os.path.join(task.out, "saved-xwd.png")))

    def end(self):
        """Ends what the tasks started, and waits until it is gone."""
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            try:
                wait(lambda: not os.path.exists("/proc/%d" % pid) or open("/proc/%d/stat" % pid).read().rsplit(
                    ")", 1)[1].split()[0] == "Z", 10, "process %d to end" % pid)
            except (Failed, OSError):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.pids = []


TASKS = [
    ("Firefox", "fill a local order form (2 text fields, a select, a checkbox) and send it; "
                "the server must receive the values", "firefox"),
    ("GNOME Text Editor", "edit and save a project file, open a second one through the Open dialog, "
                          "edit and save it; a key aimed behind the dialog refused", "text_editor"),
    ("KCalc", "compute 12×34= by its buttons and read 408 from the display", "kcalc"),
    ("LibreOffice Writer", "type a line into a new document and save it as letter.odt in the project "
                           "folder through Save As", "writer"),
]


def table(rows):
    lines = ["| application | task | calls | finished end to end without workarounds | what failed |",
             "|---|---|---|---|---|"]
    for r in rows:
        lines.append("| %s | %s | %s | %s | %s |" % (r["application"], r["task"], ", ".join(r["calls"]),
                                                    r["finished"], r["failed"].replace("|", "\\|")))
    return "\n".join(lines)


def run_tasks(program, out, only=None):
    """Runs the tasks (those named in `only`, else all) on a display of their
    own; returns the table."""
    texts = os.path.join(os.path.dirname(os.path.dirname(program)), "texte")
    os.makedirs(out, exist_ok=True)
    for old in glob.glob(os.path.join(out, "*", "*.png")):
        os.remove(old)
    folder = tempfile.mkdtemp(prefix="norvale-x11-tasks-")
    os.environ.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    display = DemoDisplay(folder)
    project = os.path.realpath(os.path.join(folder, "project"))
    os.makedirs(project)
    parent = StandInParent(program, texts, project_root=project)
    parent.initialize()
    tasks = Tasks(parent, project, out)
    try:
        for name, text, method in TASKS:
            if only and name not in only:
                continue
            tasks.run(name, text, getattr(tasks, method))
    finally:
        tasks.end()
        parent.close()
        display.stop()
    return table(tasks.rows)


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("out", nargs="?", default=os.path.join(tempfile.gettempdir(), "norvale-x11-tasks"))
    parser.add_argument("--only")
    options = parser.parse_args()
    print(run_tasks(os.path.abspath(options.program), options.out,
                    options.only.split(",") if options.only else None))


if __name__ == "__main__":
    main()
