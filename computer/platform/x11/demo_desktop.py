"""The private X display of the X11 demos: Xvfb on a free display number
and openbox, started and stopped by their own process ids; the probe
application's desktop entry in a data folder of the demo's own. Run inside a
private session bus (scripts/private-session)."""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(os.path.dirname(HERE)))  # computer/: the stand-in parent
from stand_in_parent import ToolFailed  # noqa: E402

PROBE_APP_ID = "org.example.ProbeApp"
PROBE_APP = os.path.join(HERE, "testdata", "probe_app.py")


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
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write,), stderr=subprocess.DEVNULL)
        self.window_manager = None
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            self.stop()
            raise SystemExit("demo: Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        # GTK asks no settings daemon.
        os.environ["GSETTINGS_BACKEND"] = "memory"
        os.environ.pop("NO_AT_BRIDGE", None)
        self.window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
        wait_for(lambda: b"_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True).stdout, what="openbox")
        applications = os.path.join(folder, "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, PROBE_APP_ID + ".desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Probe\nExec=/usr/bin/python3 %s\n" % PROBE_APP)
        os.environ["XDG_DATA_HOME"] = folder

    def stop(self):
        for process in (self.window_manager, self.xvfb):
            if process and process.poll() is None:
                process.terminate()
                process.wait(5)


def settled_snapshot(parent, arguments, seconds=15):
    """A window that just appeared or changed is still being focused, painted
    and made accessible: snapshots until a call succeeds with an element in
    focus and the same picture as the call before. Returns the last
    snapshot, its PNG and the number of calls; raises the last ToolFailed
    (or one saying that the window did not settle) after `seconds`."""
    end = time.monotonic() + seconds
    previous = None
    calls = 0
    while True:
        calls += 1
        try:
            value, png = parent.tool("snapshot", arguments)
            if png is not None and png == previous and any(e.get("focused") for e in value["elements"]):
                return value, png, calls
            previous = png
            failure = ToolFailed("snapshot", {"unsettled": "no element in focus, or the picture still changes"})
        except ToolFailed as error:
            previous = None
            failure = error
        if time.monotonic() > end:
            raise failure
        time.sleep(0.05)
