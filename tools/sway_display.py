"""A headless sway (one 1280x800 output, no bar, no XWayland) for the demos:
run as nobody (sway refuses root) with a runtime folder nobody owns, the
software renderer and no input devices, stopped by its own process id.
Sets WAYLAND_DISPLAY (an absolute path: this process is root), SWAYSOCK and
the toolkits' backend for this process and its children. Run inside a
private session (scripts/private-session)."""

import glob
import os
import pwd
import shutil
import subprocess
import tempfile
import time

import processes

CONFIG = ("output HEADLESS-1 resolution 1280x800 position 0 0\n"
          "default_border normal\n"
          "focus_follows_mouse no\n"
          "xwayland disable\n")


class SwayDisplay:
    def __init__(self):
        nobody = pwd.getpwnam("nobody")
        self.folder = tempfile.mkdtemp(prefix="norvale-sway-")
        os.chmod(self.folder, 0o755)
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        os.chown(runtime, nobody.pw_uid, nobody.pw_gid)
        config = os.path.join(self.folder, "config")
        with open(config, "w") as f:
            f.write(CONFIG)
        ipc = os.path.join(runtime, "sway-ipc.sock")
        environment = {"PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "HOME": runtime,
                       "XDG_RUNTIME_DIR": runtime, "SWAYSOCK": ipc, "WLR_BACKENDS": "headless",
                       "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        self.log = open(os.path.join(self.folder, "sway.log"), "wb")
        self.sway = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway",
                                      "-c", config], env=environment, stdout=self.log, stderr=self.log)
        end = time.monotonic() + 10
        sockets = []
        while not (os.path.exists(ipc) and sockets):
            if self.sway.poll() is not None or time.monotonic() > end:
                self.close()
                raise RuntimeError("headless sway did not start")
            sockets = [s for s in glob.glob(os.path.join(runtime, "wayland-*")) if not s.endswith(".lock")]
            time.sleep(0.05)
        os.environ.pop("DISPLAY", None)
        os.environ["WAYLAND_DISPLAY"] = sockets[0]
        os.environ["SWAYSOCK"] = ipc
        os.environ["GDK_BACKEND"] = "wayland"
        os.environ["QT_QPA_PLATFORM"] = "wayland"

    def close(self):
        processes.stop(self.sway)
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)
