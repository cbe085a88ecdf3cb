"""A private X display: Xvfb on a display number it picks itself and
openbox, started and stopped by their own process ids, with DISPLAY set for
this process and its children. The demos, the live tests of the action
tools and their benchmarks start theirs with it."""

import os
import subprocess
import tempfile
import time

import processes


class XDisplay:
    def __init__(self):
        self.window_manager = None
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            self.close()
            raise RuntimeError("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        # openbox has been seen to end at once on a loaded machine: a window
        # manager that exits is started again, and one that never answers is
        # reported with what it printed.
        self.log = tempfile.TemporaryFile()
        starts = 0
        end = time.monotonic() + 30
        while b"_NET_SUPPORTING_WM_CHECK(WINDOW)" not in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True).stdout:
            if self.window_manager is None or self.window_manager.poll() is not None:
                if starts == 3:
                    break
                starts += 1
                self.window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                                       stderr=self.log)
            if time.monotonic() > end:
                break
            time.sleep(0.05)
        else:
            return
        self.log.seek(0)
        printed = self.log.read().decode(errors="replace")
        self.close()
        raise RuntimeError("openbox did not start (%d starts): %s" % (starts, printed[-2000:]))

    def close(self):
        for process in (self.window_manager, self.xvfb):
            processes.stop(process)
