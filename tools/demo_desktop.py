"""The private X display of the X11 demos (x_display.py) and the probe
application's desktop entry in a data folder of the demo's own. Run inside a
private session bus (scripts/private-session)."""

import os
import time

from host_harness import ROOT
from stand_in_parent import ToolFailed
from x_display import XDisplay

PROBE_APP_ID = "org.example.ProbeApp"
PROBE_APP = os.path.join(ROOT, "computer", "platform", "x11", "testdata", "probe_app.py")


def wait_for(condition, seconds=15, what="a condition"):
    """The first true value of `condition`, polled every 50 ms."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise SystemExit("demo: timed out waiting for %s" % what)
        time.sleep(0.05)


class DemoDisplay:
    """Sets DISPLAY and XDG_DATA_HOME for this process and its children."""

    def __init__(self, folder):
        # GTK asks no settings daemon.
        os.environ["GSETTINGS_BACKEND"] = "memory"
        os.environ.pop("NO_AT_BRIDGE", None)
        try:
            self.display = XDisplay()
        except RuntimeError as e:
            raise SystemExit("demo: %s" % e)
        applications = os.path.join(folder, "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, PROBE_APP_ID + ".desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Probe\nExec=/usr/bin/python3 %s\n" % PROBE_APP)
        os.environ["XDG_DATA_HOME"] = folder

    def stop(self):
        self.display.close()


def settled_snapshot(parent, arguments, seconds=15, focused=True):
    """A window that just appeared or changed is still being focused, painted
    and made accessible: snapshots until a call succeeds with an element in
    focus and the same picture as the call before. Returns the last
    snapshot, its PNG and the number of calls; raises the last ToolFailed
    (or one saying that the window did not settle) after `seconds`. With
    `focused` false, no element need be in focus (on GNOME a window shows
    no focus after a menu was used through accessibility, until its next
    key)."""
    end = time.monotonic() + seconds
    previous = None
    calls = 0
    while True:
        calls += 1
        try:
            value, png = parent.tool("snapshot", arguments)
            if png is not None and png == previous and (not focused or any(e.get("focused") for e in value["elements"])):
                return value, png, calls
            previous = png
            failure = ToolFailed("snapshot", {"unsettled": "no element in focus, or the picture still changes"})
        except ToolFailed as error:
            previous = None
            failure = error
        if time.monotonic() > end:
            raise failure
        time.sleep(0.05)
