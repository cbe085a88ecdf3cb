"""A real window listed and snapshotted by the computer host: a private X
display (Xvfb, openbox) with the GTK probe application, the host started as
the parent application starts it, "list_apps", "list_windows" and
"snapshot"; the snapshot's JSON and its PNG are written side by side.
Run inside a private session (the computer/platform/x11/demo script does)."""

import json
import os
import subprocess
import sys
import tempfile

from demo_desktop import PROBE_APP, PROBE_APP_ID, DemoDisplay, settled_snapshot, wait_for
from stand_in_parent import StandInParent, ToolFailed


def main():
    program = os.path.abspath(sys.argv[1])
    out = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.getcwd()
    texts = os.path.join(os.path.dirname(os.path.dirname(program)), "texte")
    os.makedirs(out, exist_ok=True)
    display = DemoDisplay(tempfile.mkdtemp(prefix="norvale-x11-demo-"))
    probe = None
    parent = None
    try:
        probe = subprocess.Popen(["/usr/bin/python3", PROBE_APP], stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
        parent = StandInParent(program, texts)
        parent.initialize()
        apps = wait_for(lambda: [a for a in parent.tool("list_apps", {})[0]["apps"] if a["bundle_id"] == PROBE_APP_ID])
        print("list_apps:", json.dumps(apps))
        windows = wait_for(lambda: parent.tool("list_windows", {"app_bundle_id": PROBE_APP_ID})[0]["windows"])
        print("list_windows:", json.dumps(windows))
        snapshot, png, _ = settled_snapshot(parent, {"app_bundle_id": PROBE_APP_ID,
                                                     "window_id": windows[0]["window_id"]})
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
    except ToolFailed as failure:
        raise SystemExit("demo: " + str(failure))
    finally:
        if parent:
            parent.close()
        if probe:
            probe.terminate()
            probe.wait(5)
        display.stop()


if __name__ == "__main__":
    main()
