"""One whole task done through the computer host on a real X display, driven
over MCP with full admission, as an assistant drives it:

1. open a file of the project folder in Mousepad ("open_file"), snapshot its
   window, go to the end of the text ("press_key" end with command, which is
   Control here) and type a line ("type_text");
2. save through the menu bar ("menu_snapshot", then "menu_action" "AXPress"
   on File > Save) and show the file on disk before and after;
3. fill a zenity entry dialog ("set_value") and confirm it ("press_key"
   "enter"), and show what zenity printed.

Every call is printed on one line with its result, shortened (no pictures,
element lists counted); the snapshots' PNGs are written to OUT_DIR as
NN-name.png. A failed call or a missing effect ends the demo with status 1
after printing what failed. Run inside a private session
(scripts/private-session; the computer/platform/x11/demo script does).

With --desktop sway, gnome or kde the same task runs on a headless sway
(sway_display.py), GNOME Shell (gnome_display.py) or KWin (kde_display.py)
on Wayland instead of the X display.

Usage: demo_task.py [--desktop x11|sway|gnome|kde] <staged norvale-mac-computer> OUT_DIR"""

import glob
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

from demo_desktop import DemoDisplay, settled_snapshot
from stand_in_parent import StandInParent, ToolFailed

EDITOR = "org.xfce.mousepad"
FIRST_TEXT = "Shopping list\nTea\nMilk\n"
TYPED = "Bread (added by the assistant)\n"
ANSWER = "Weekend shopping"
SECONDS_PER_STEP = 20
LONGEST_LINE = 320  # characters of one result as printed
LONGEST_TEXT = 60  # characters of one string inside it
# Long and the same in every snapshot: left out of the printed results.
LEFT_OUT = ("capture_geometry", "coordinate_origin", "captured_at")


class Failed(Exception):
    """A step that did not do what the task needs."""


def shortened(value):
    if isinstance(value, dict):
        return {key: ("[%d elements]" % len(item) if key == "elements" else shortened(item))
                for key, item in value.items() if key not in LEFT_OUT}
    if isinstance(value, list):
        return [shortened(item) for item in value]
    if isinstance(value, str) and len(value) > LONGEST_TEXT:
        return value[:LONGEST_TEXT - 3] + "..."
    return value


def one_line(value):
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return text if len(text) <= LONGEST_LINE else text[:LONGEST_LINE - 3] + "..."


def note(text):
    """A fact of the task that is not a call, indented under the calls."""
    print("    " + text)


class Task:
    def __init__(self, parent, out):
        self.parent = parent
        self.out = out
        self.pictures = 0

    def call(self, name, arguments, until=None):
        """Calls the tool and returns its result. With `until`, calls again
        while the call fails or `until` does not hold for its result, for up
        to SECONDS_PER_STEP. Prints the call and what came of it on one line;
        raises Failed when it did not succeed."""
        calls = 0
        end = time.monotonic() + SECONDS_PER_STEP
        while True:
            calls += 1
            try:
                value, png = self.parent.tool(name, arguments)
                if until is None or until(value):
                    break
                failure = "NOT YET " + one_line(shortened(value))
            except ToolFailed as error:
                failure = "FAILED " + one_line(error.reply)
                if until is None:
                    end = 0
            if time.monotonic() > end:
                self.show(name, arguments, failure, calls)
                raise Failed("%s did not succeed" % name)
            time.sleep(0.1)
        self.show(name, arguments, one_line(shortened(value)), calls)
        return value

    def snapshot(self, arguments, picture, focused=True):
        """A snapshot of a settled window (settled_snapshot), its PNG kept as
        OUT_DIR/NN-picture.png."""
        try:
            value, png, calls = settled_snapshot(self.parent, arguments, SECONDS_PER_STEP, focused)
        except ToolFailed as error:
            self.show("snapshot", arguments, "FAILED " + one_line(error.reply))
            raise Failed("snapshot did not succeed")
        self.pictures += 1
        path = os.path.join(self.out, "%02d-%s.png" % (self.pictures, picture))
        with open(path, "wb") as f:
            f.write(png)
        self.show("snapshot", arguments, one_line(shortened(value)), calls,
                  "  [PNG %d bytes: %s]" % (len(png), shown_path(path)))
        return value

    @staticmethod
    def show(name, arguments, result, calls=1, picture=""):
        tries = " (call %d)" % calls if calls > 1 else ""
        print("%s %s%s -> %s%s" % (name, one_line(arguments), tries, result, picture), flush=True)


def shown_path(path):
    """Relative to the working folder when inside it."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def element(snapshot, role, what):
    for item in snapshot["elements"]:
        if item["role"] == role:
            return item
    raise Failed("the snapshot lists no %s (%s)" % (role, what))


def menu_item(menu, path):
    """The node at `path`; Mousepad pads its titles with spaces."""
    for node in menu["elements"]:
        if node["title"] and [title.strip() for title in node["path"]] == path:
            return node
    return None


def can_press(menu, path):
    return "AXPress" in (menu_item(menu, path) or {}).get("supported_actions", [])


def file_text(path):
    with open(path) as f:
        return f.read()


def edit_and_save(task, project, started):
    """Steps 1 and 2: the file edited in Mousepad and saved from its menu.
    The editor's process id goes into `started`: the host starts it
    detached, and it is the demo's to end."""
    path = os.path.join(project, "notes.txt")
    with open(path, "w") as f:
        f.write(FIRST_TEXT)
    note("file on disk before: %s %s" % (path, json.dumps(file_text(path))))

    task.call("open_file", {"app_bundle_id": EDITOR, "path": path})
    apps = task.call("list_apps", {}, until=lambda v: any(a["bundle_id"] == EDITOR for a in v["apps"]))
    started.extend(a["pid"] for a in apps["apps"] if a["bundle_id"] == EDITOR)
    windows = task.call("list_windows", {"app_bundle_id": EDITOR},
                        until=lambda v: any(w["title"].endswith("notes.txt - Mousepad") for w in v["windows"]))
    window_id = [w for w in windows["windows"] if w["title"].endswith("notes.txt - Mousepad")][0]["window_id"]
    editor = {"app_bundle_id": EDITOR, "window_id": window_id}

    opened = task.snapshot(editor, "mousepad-opened")
    view = element(opened, "AXTextArea", "the editor's text")
    note("the editor's text: element %d %s" % (view["element_id"], json.dumps(view.get("value"))))
    if view.get("value") != FIRST_TEXT:
        raise Failed("the editor does not show the file")
    task.call("press_key", {"snapshot_id": opened["snapshot_id"], "key": "end", "modifiers": ["command"]})
    at_end = task.snapshot(editor, "mousepad-at-the-end")
    task.call("type_text", {"snapshot_id": at_end["snapshot_id"], "text": TYPED})
    typed = task.snapshot(editor, "mousepad-typed")
    view = element(typed, "AXTextArea", "the editor's text")
    note("the editor's text: element %d %s" % (view["element_id"], json.dumps(view.get("value"))))
    if view.get("value") != FIRST_TEXT + TYPED:
        raise Failed("the typed line is not at the end of the editor's text")

    # Mousepad enables Save once it has seen the change.
    menu = task.call("menu_snapshot", {"app_bundle_id": EDITOR}, until=lambda v: can_press(v, ["File", "Save"]))
    save = menu_item(menu, ["File", "Save"])
    note("the item: " + one_line(save))
    task.call("menu_action", {"menu_snapshot_id": menu["menu_snapshot_id"], "element_id": save["element_id"],
                              "action": "AXPress"})
    end = time.monotonic() + SECONDS_PER_STEP
    while file_text(path) != FIRST_TEXT + TYPED:
        if time.monotonic() > end:
            raise Failed("the file on disk did not change: %s" % json.dumps(file_text(path)))
        time.sleep(0.05)
    note("file on disk after:  %s %s" % (path, json.dumps(file_text(path))))
    saved = task.snapshot(editor, "mousepad-saved", focused=False)
    note("the window's title: %s" % json.dumps(saved["title"]))


def fill_dialog(task):
    """Step 3: a zenity entry dialog filled and confirmed."""
    dialog = subprocess.Popen(["zenity", "--entry", "--width=360", "--title=Rename the list",
                               "--text=New name of the list:"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        apps = task.call("list_apps", {}, until=lambda v: any(a["pid"] == dialog.pid for a in v["apps"]))
        bundle = [a for a in apps["apps"] if a["pid"] == dialog.pid][0]["bundle_id"]
        windows = task.call("list_windows", {"app_bundle_id": bundle}, until=lambda v: v["windows"])
        window = {"app_bundle_id": bundle, "window_id": windows["windows"][0]["window_id"]}
        shown = task.snapshot(window, "dialog-shown")
        entry = element(shown, "AXTextField", "the dialog's entry")
        task.call("set_value", {"snapshot_id": shown["snapshot_id"], "element_id": entry["element_id"],
                                "value": ANSWER})
        filled = task.snapshot(window, "dialog-filled")
        entry = element(filled, "AXTextField", "the dialog's entry")
        note("the entry: element %d %s" % (entry["element_id"], json.dumps(entry.get("value"))))
        if entry.get("value") != ANSWER:
            raise Failed("the entry does not hold the value")
        task.call("press_key", {"snapshot_id": filled["snapshot_id"], "key": "enter"})
        try:
            output, _ = dialog.communicate(timeout=SECONDS_PER_STEP)
        except subprocess.TimeoutExpired:
            raise Failed("the dialog was not confirmed: zenity still runs")
        note("zenity ended with status %d and printed %s" % (dialog.returncode, json.dumps(output.decode())))
        if dialog.returncode != 0 or output.decode() != ANSWER + "\n":
            raise Failed("zenity did not print the value")
    finally:
        if dialog.poll() is None:
            dialog.terminate()
            dialog.wait(5)


def start_desktop(kind, program):
    """The desktop the task runs on, with a stop() method."""
    if kind == "sway":
        from sway_display import SwayDisplay
        try:
            display = SwayDisplay()
        except RuntimeError as e:
            raise SystemExit("demo: %s" % e)
        display.stop = display.close
        return display
    if kind == "gnome":
        from gnome_display import GnomeDisplay
        try:
            display = GnomeDisplay(program)
        except RuntimeError as e:
            raise SystemExit("demo: %s" % e)
        display.stop = display.close
        return display
    if kind == "kde":
        from kde_display import KdeDisplay
        try:
            display = KdeDisplay(program)
        except RuntimeError as e:
            raise SystemExit("demo: %s" % e)
        display.stop = display.close
        return display
    return DemoDisplay(tempfile.mkdtemp(prefix="norvale-task-demo-"))


def main():
    arguments = sys.argv[1:]
    kind = "x11"
    if arguments[:1] == ["--desktop"] and len(arguments) > 1:
        kind = arguments[1]
        arguments = arguments[2:]
    if len(arguments) != 2 or kind not in ("x11", "sway", "gnome", "kde"):
        raise SystemExit(__doc__.rsplit("\n", 1)[-1])
    program = os.path.abspath(arguments[0])
    out = os.path.abspath(arguments[1])
    texts = os.path.join(os.path.dirname(os.path.dirname(program)), "texte")
    os.makedirs(out, exist_ok=True)
    for old in glob.glob(os.path.join(out, "*.png")):
        os.remove(old)
    display = start_desktop(kind, program)
    project = os.path.realpath(tempfile.mkdtemp(prefix="norvale-project-"))
    started = []
    parent = None
    failure = None
    try:
        parent = StandInParent(program, texts, project_root=project)
        parent.initialize()
        task = Task(parent, out)
        edit_and_save(task, project, started)
        fill_dialog(task)
    except Failed as error:
        failure = str(error)
    finally:
        status = parent.close() if parent else None
        for pid in started:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        display.stop()
    if failure is None and status != 0:
        failure = "the host ended with status %s" % status
    if failure:
        print("task FAILED: " + failure, flush=True)
        return 1
    print("task done; the snapshots' PNGs are in %s" % shown_path(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
