"""A headless KWin (KDE Plasma 5.27, Wayland, one 1280x800 virtual output)
for the live tests, the demos and the benchmark: started from a plain copy
of its binary (the installed one carries a file capability the sandbox
refuses to run), with the host's desktop file for one host executable
installed for this user and KDE's service cache built before KWin starts,
so that KWin grants that host its window list, fake input and ScreenShot2.
The keyboard layout is German without dead keys, so that umlauts can be
typed and a text with characters outside it is refused. Stopped by its own
process id. Sets WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP and the toolkits'
backend for this process and its children. Run inside a private session
(scripts/private-session)."""

import json
import os
import shutil
import subprocess
import tempfile
import time

from host_harness import ROOT
import processes

DESKTOP_FILE = os.path.join(ROOT, "computer", "platform", "wayland", "kde", "norvale-mac-computer.desktop")
KEYBOARD = "[Layout]\nLayoutList=de\nVariantList=nodeadkeys\nUse=true\n"


def install_desktop_file(host_executable):
    """The host's desktop file in the user's applications folder, naming
    `host_executable`, and KDE's service cache rebuilt."""
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.environ["HOME"], ".local", "share")
    applications = os.path.join(data, "applications")
    os.makedirs(applications, exist_ok=True)
    with open(DESKTOP_FILE) as f:
        text = f.read().replace("@EXECUTABLE@", os.path.realpath(host_executable))
    with open(os.path.join(applications, os.path.basename(DESKTOP_FILE)), "w") as f:
        f.write(text)
    subprocess.run(["kbuildsycoca5"], check=True, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class KdeDisplay:
    def __init__(self, host_executable, width=1280, height=800):
        self.folder = tempfile.mkdtemp(prefix="norvale-kde-")
        self.kwin = None
        self.log = open(os.path.join(self.folder, "kwin.log"), "wb")
        try:
            if "XDG_DATA_HOME" not in os.environ:
                os.environ["XDG_DATA_HOME"] = os.path.join(os.environ["HOME"], ".local", "share")
            config = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"], ".config")
            os.makedirs(config, exist_ok=True)
            with open(os.path.join(config, "kxkbrc"), "w") as f:
                f.write(KEYBOARD)
            install_desktop_file(host_executable)
            self.binary = os.path.join(self.folder, "kwin_wayland")
            shutil.copy("/usr/bin/kwin_wayland", self.binary)  # a copy drops the file capability
            self.name = "wayland-kde-%d" % os.getpid()
            self.size = (width, height)
            # Kept for a KWin started again: the service cache it reads is
            # the one of these data folders.
            self.environment = dict(os.environ, XDG_SESSION_TYPE="wayland", QT_QPA_PLATFORM="offscreen",
                                    XDG_CURRENT_DESKTOP="KDE")
            for variable in ("DISPLAY", "WAYLAND_DISPLAY"):
                self.environment.pop(variable, None)
            self._start_kwin()
        except Exception:
            self.close()
            raise
        os.environ.pop("DISPLAY", None)
        os.environ["WAYLAND_DISPLAY"] = self.name
        os.environ["XDG_CURRENT_DESKTOP"] = "KDE"
        os.environ["GDK_BACKEND"] = "wayland"
        os.environ["QT_QPA_PLATFORM"] = "wayland"

    def _start_kwin(self):
        width, height = self.size
        self.kwin = subprocess.Popen([self.binary, "--virtual", "--width", str(width), "--height", str(height),
                                      "--socket", self.name, "--no-lockscreen", "--no-global-shortcuts",
                                      "--no-kactivities"], env=self.environment, stdout=self.log, stderr=self.log)
        socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], self.name)
        end = time.monotonic() + 30
        while not (os.path.exists(socket) and self._screenshot_answers()):
            if self.kwin.poll() is not None or time.monotonic() > end:
                raise RuntimeError("KWin did not start: " + self.tail())
            time.sleep(0.05)

    def kill(self):
        """Ends KWin as a crash would (SIGKILL), its clients with it."""
        self.kwin.kill()
        self.kwin.wait()

    def start_again(self):
        """A new KWin in place of a killed one: the same socket, the same
        trusted host."""
        self._start_kwin()

    def _screenshot_answers(self):
        answer = subprocess.run(["gdbus", "introspect", "--session", "--dest", "org.kde.KWin", "--object-path",
                                 "/org/kde/KWin/ScreenShot2"], capture_output=True, text=True, timeout=10)
        return answer.returncode == 0 and "CaptureWindow" in answer.stdout

    def move(self, pid, x, y, width, height, seconds=10):
        """Places the windows of a process (Wayland clients cannot place
        themselves) above all others, through a KWin script; True once KWin
        reports them at the asked frame geometry. A window KWin does not
        have yet (its client may be on the accessibility bus before it is
        mapped) is not there for the script: it runs again until the
        geometry is as asked, at most `seconds`."""
        asked = "%d %d %d %d" % (x, y, width, height)
        end = time.monotonic() + seconds
        while True:
            if asked in self._run_move_script(pid, x, y, width, height):
                return True
            if time.monotonic() > end:
                return False
            time.sleep(0.05)

    def _run_move_script(self, pid, x, y, width, height):
        """The frame geometries ("x y width height") KWin reports for the
        process's windows once the script placed them; none for a process
        without windows in KWin, or a script that did not run."""
        tag = "norvale-move-%d-%d" % (pid, time.monotonic_ns())
        script = os.path.join(self.folder, tag + ".js")
        with open(script, "w") as f:
            # A geometry object of KWin's own, changed: a plain object is
            # ignored. print() writes to KWin's standard error, the log.
            f.write("var found = [];\n"
                    "workspace.clientList().forEach(function (c) { if (c.pid == %d) { c.keepAbove = true; "
                    "var g = c.frameGeometry; g.x = %d; g.y = %d; g.width = %d; g.height = %d; "
                    "c.frameGeometry = g; var h = c.frameGeometry; found.push([h.x, h.y, h.width, h.height].join(' ')); "
                    "} });\nprint('%s ' + JSON.stringify(found));\n" % (pid, x, y, width, height, tag))
        def kwin(method, *arguments):
            return subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                                   "/Scripting", "--method", "org.kde.kwin.Scripting." + method] + list(arguments),
                                  capture_output=True, text=True, timeout=10).returncode == 0
        # Loaded scripts run once the scripting interface is started (again).
        if not (kwin("loadScript", script, tag) and kwin("start")):
            return []
        try:
            end = time.monotonic() + 2
            while time.monotonic() < end:
                for line in self.tail(20000).splitlines():
                    if line.startswith("js: " + tag + " "):
                        return json.loads(line[len("js: " + tag + " "):])
                time.sleep(0.02)
            return []
        finally:
            kwin("unloadScript", tag)

    def tail(self, size=2000):
        try:
            with open(os.path.join(self.folder, "kwin.log"), errors="replace") as f:
                return f.read()[-size:]
        except OSError:
            return ""

    def close(self):
        processes.stop(self.kwin)
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)
