"""The compatibility run on sway: applications of each toolkit as native
Wayland clients of a headless sway (sway_display.py), each listed and
snapshotted by the built host as the parent drives it, the snapshot timed
against what a user would script by hand (grim of the window's rectangle
plus a Python AT-SPI dump of the same window), and each row's expected
content looked for in the element list. Prints a Markdown table; with
--readme it replaces the table in computer/platform/sway/README.md.

Run inside a private session (the `compat` script beside sway's README
does: computer/platform/sway/compat <staged norvale-mac-computer> [OUT_DIR]).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from sway_display import SwayDisplay
from measure import paired_medians_ms
from stand_in_parent import StandInParent, ToolFailed
import processes
import atspi_profile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEER_TREE = os.path.join(ROOT, "bench", "x11", "peer_tree.py")
README = os.path.join(ROOT, "computer", "platform", "sway", "README.md")
BEGIN, END = "<!-- compat table begin -->", "<!-- compat table end -->"

# (name, toolkit, argv, extra environment, what the element list must hold:
# a role, and a title that contains the text, or None).
PANEL = [
    ("Mousepad", "GTK 3", ["mousepad"], {}, ("AXTextArea", None)),
    ("GTK 3 Widget Factory", "GTK 3", ["gtk3-widget-factory"], {}, ("AXButton", None)),
    ("GNOME Calculator", "GTK 4", ["gnome-calculator"], {}, ("AXButton", None)),
    ("GNOME Text Editor", "GTK 4", ["gnome-text-editor", "--standalone"], {}, ("AXTextArea", None)),
    ("FeatherPad", "Qt 5 (qtwayland5)", ["featherpad"], {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"},
     ("AXTextArea", None)),
]



def sway_window(pid):
    """The window of sway's tree that belongs to `pid`: its rectangle."""
    tree = json.loads(subprocess.run(["swaymsg", "-t", "get_tree", "-r"], capture_output=True, text=True,
                                     check=True).stdout)
    queue = [tree]
    while queue:
        node = queue.pop()
        if node.get("pid") == pid and node.get("type") in ("con", "floating_con"):
            return node["rect"]
        queue.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return None


def wait_for(condition, seconds=30):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.1)


class Panel:
    def __init__(self, parent, out, runs, profile=False, settle=0):
        self.parent = parent
        self.out = out
        self.runs = runs
        self.profile = profile
        self.settle = settle
        self.rows = []

    def listed(self, pid):
        apps, _ = self.parent.tool("list_apps", {})
        return next((a["bundle_id"] for a in apps["apps"] if a["pid"] == pid), None)

    def snapshot(self, arguments):
        try:
            value, png = self.parent.tool("snapshot", arguments)
            return value, png
        except ToolFailed as failure:
            return failure, None

    def application(self, name, toolkit, argv, env, wanted):
        row = {"name": name, "toolkit": toolkit, "notes": []}
        self.rows.append(row)
        if not shutil.which(argv[0]):
            row["notes"].append("not installed")
            return
        process = subprocess.Popen(argv, env=dict(os.environ, **env), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            app_id = wait_for(lambda: self.listed(process.pid))
            if not app_id:
                row["notes"].append("never listed by list_apps")
                return
            row["id"] = app_id
            windows = wait_for(lambda: self.parent.tool("list_windows", {"app_bundle_id": app_id})[0]["windows"])
            if not windows:
                row["notes"].append("no window listed")
                return
            arguments = {"app_bundle_id": app_id, "window_id": windows[0]["window_id"]}
            # The first snapshots may meet the window still painting.
            def taken():
                value = self.snapshot(arguments)
                return value if isinstance(value[0], dict) else None
            value = wait_for(taken)
            if not value:
                failure, _ = self.snapshot(arguments)
                reply = failure.reply if isinstance(failure, ToolFailed) else {}
                row["notes"].append("snapshot refused: %s" % (reply.get("error", failure) if isinstance(reply, dict)
                                                              else failure))
                return
            shot, png = value
            with open(os.path.join(self.out, name.replace(" ", "-") + ".png"), "wb") as f:
                f.write(png)
            row["elements"] = len(shot["elements"])
            role, title = wanted
            row["content"] = any(e["role"] == role and (title is None or title in (e.get("title") or ""))
                                 for e in shot["elements"])
            if not row["content"]:
                row["notes"].append("no %s listed" % role)
            refused = []

            def timed():
                try:
                    self.parent.tool("snapshot", arguments)
                except ToolFailed as failure:
                    refused.append(failure.reply.get("error", "?") if isinstance(failure.reply, dict) else "?")
            rect = sway_window(process.pid)
            if rect is None:
                row["notes"].append("sway lists no window of the process")
                return
            geometry = "%d,%d %dx%d" % (rect["x"], rect["y"], rect["width"], rect["height"])
            peer = subprocess.run(["/usr/bin/python3", PEER_TREE, str(process.pid)], capture_output=True, text=True)
            if peer.returncode != 0:
                row["notes"].append("peer dump failed: %s" % peer.stderr.strip().splitlines()[-1:])
                return
            row["peer_nodes"] = len(json.loads(peer.stdout))
            # Taking turns: GTK fades its text cursor in and out for some
            # seconds after a change, redrawing all the while, and answers
            # AT-SPI more slowly then; both measures meet the same states.
            row["ours"], row["peer"] = paired_medians_ms([timed, lambda: (
                subprocess.run(["grim", "-g", geometry, "-"], stdout=subprocess.DEVNULL, check=True),
                subprocess.run(["/usr/bin/python3", PEER_TREE, str(process.pid)], stdout=subprocess.DEVNULL,
                               check=True))], self.runs, self.settle)
            if refused:
                row["notes"].append("%d of %d timed snapshots refused (%s)" % (len(refused), self.runs,
                                                                              ", ".join(sorted(set(refused)))))
            if self.profile:
                row["notes"].append("bus: " + atspi_profile.describe(atspi_profile.profile(timed, self.runs)))
        finally:
            processes.stop(process)


def table(rows):
    lines = ["| application | toolkit | listed as | elements | content | snapshot ms | peer nodes | peer ms | ratio "
             "| notes |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        ratio = "%.1fx" % (r["peer"] / r["ours"]) if r.get("ours") and r.get("peer") else ""
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            r["name"], r["toolkit"], r.get("id", ""), r.get("elements", ""),
            {True: "yes", False: "no"}.get(r.get("content"), ""),
            "%.1f" % r["ours"] if r.get("ours") else "", r.get("peer_nodes", ""),
            "%.1f" % r["peer"] if r.get("peer") else "", ratio,
            "; ".join(r["notes"])))
    return "\n".join(lines)


def write_readme(text):
    with open(README) as f:
        readme = f.read()
    if BEGIN in readme:
        readme = readme[:readme.index(BEGIN)] + BEGIN + "\n" + text + "\n" + readme[readme.index(END):]
    else:
        readme += "\n## Compatibility run\n\n" + BEGIN + "\n" + text + "\n" + END + "\n"
    with open(README, "w") as f:
        f.write(readme)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", help="the staged norvale-mac-computer")
    parser.add_argument("out", nargs="?", default=os.path.join(tempfile.gettempdir(), "norvale-sway-compat"))
    parser.add_argument("--runs", type=int, default=5, help="timed runs per measure (medians)")
    parser.add_argument("--readme", action="store_true", help="write the table into sway's README.md")
    parser.add_argument("--only", help="comma-separated application names")
    parser.add_argument("--profile", action="store_true",
                        help="also count the snapshots' requests on the accessibility bus (dbus-monitor)")
    parser.add_argument("--settle", type=float, default=0,
                        help="seconds the application is left idle before each timed round (GTK redraws a "
                             "changed window for a while and answers more slowly meanwhile)")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    texts = os.path.join(os.path.dirname(os.path.dirname(program)), "texte")
    os.makedirs(options.out, exist_ok=True)
    os.environ.pop("NO_AT_BRIDGE", None)
    display = SwayDisplay()
    parent = StandInParent(program, texts)
    try:
        parent.initialize()
        panel = Panel(parent, options.out, options.runs, options.profile, options.settle)
        for name, toolkit, argv, env, wanted in PANEL:
            if options.only and name not in options.only.split(","):
                continue
            print("compat: %s" % name, file=sys.stderr)
            panel.application(name, toolkit, argv, env, wanted)
    finally:
        parent.close()
        display.close()
    text = table(panel.rows)
    print(text)
    print("\nPictures: %s" % options.out, file=sys.stderr)
    if options.readme:
        write_readme(text)


if __name__ == "__main__":
    main()
