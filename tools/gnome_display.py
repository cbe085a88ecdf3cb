"""A headless GNOME Shell (Wayland, one 1280x800 virtual monitor) for the
demos and the compatibility run: a stand-in system bus, PipeWire with
WirePlumber for screen casts, the host's shell extension installed for this
user (allowing one host executable) and enabled before the shell starts,
each process stopped by its own process id. Without the user's copy
(user_extension=False) the shell loads the copy installed system-wide, as
the Debian package puts it. Sets WAYLAND_DISPLAY,
XDG_CURRENT_DESKTOP and the toolkits' backend for this process and its
children. Run inside a private session (scripts/private-session)."""

import json
import os
import shutil
import subprocess
import tempfile
import time

from host_harness import ROOT
import processes

EXTENSION = os.path.join(ROOT, "computer", "platform", "wayland", "gnome-shell", "computer-host@norvale")
UUID = "computer-host@norvale"

SYSTEM_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <policy context="default">
    <allow user="*"/><allow own="*"/>
    <allow send_type="method_call"/><allow send_type="signal"/>
    <allow send_type="method_return"/><allow send_type="error"/>
    <allow receive_type="method_call"/><allow receive_type="signal"/>
    <allow receive_type="method_return"/><allow receive_type="error"/>
  </policy>
</busconfig>
"""


def _wait(condition, seconds, what):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise RuntimeError("%s did not start" % what)
        time.sleep(0.05)


def install_extension(host_executable):
    """The extension in the user's extensions folder, in the script form
    GNOME Shell 43 and 44 load, allowing `host_executable` alone."""
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.environ["HOME"], ".local", "share")
    target = os.path.join(data, "gnome-shell", "extensions", UUID)
    os.makedirs(target, exist_ok=True)
    for name in ("extension.js", "window_service.js"):
        shutil.copy(os.path.join(EXTENSION, name), target)
    with open(os.path.join(EXTENSION, "metadata.json")) as f:
        metadata = json.load(f)
    metadata["host-executable"] = os.path.realpath(host_executable)
    with open(os.path.join(target, "metadata.json"), "w") as f:
        json.dump(metadata, f)


class GnomeDisplay:
    def __init__(self, host_executable, user_extension=True):
        self.folder = tempfile.mkdtemp(prefix="norvale-gnome-")
        self.processes = []
        runtime = os.environ["XDG_RUNTIME_DIR"]
        settings = dict(os.environ, GSETTINGS_BACKEND="dconf")
        try:
            socket = os.path.join(self.folder, "system_bus_socket")
            with open(os.path.join(self.folder, "system.conf"), "w") as f:
                f.write(SYSTEM_BUS % socket)
            self._start(["dbus-daemon", "--nofork", "--config-file=" + os.path.join(self.folder, "system.conf")])
            _wait(lambda: os.path.exists(socket), 30, "the stand-in system bus")
            self._start(["pipewire"])
            _wait(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")), 30, "PipeWire")
            self._start(["wireplumber"])
            if user_extension:
                install_extension(host_executable)
            for key, value in (("enabled-extensions", "['%s']" % UUID), ("disable-user-extensions", "false")):
                subprocess.run(["gsettings", "set", "org.gnome.shell", key, value], env=settings, check=True,
                               timeout=10)
            display = os.path.join(runtime, "wayland-norvale-%d" % os.getpid())
            shell_env = dict(settings, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + socket, XDG_SESSION_TYPE="wayland",
                             XDG_CURRENT_DESKTOP="GNOME")
            shell_env.pop("DISPLAY", None)
            shell_env.pop("WAYLAND_DISPLAY", None)
            self.shell = self._start(["gnome-shell", "--headless", "--wayland", "--wayland-display", display,
                                      "--virtual-monitor", "1280x800"], shell_env, "shell.log")
            _wait(lambda: self._extension_answers(), 30, "GNOME Shell with the extension")
        except Exception:
            self.close()
            raise
        os.environ.pop("DISPLAY", None)
        os.environ["WAYLAND_DISPLAY"] = display
        os.environ["XDG_CURRENT_DESKTOP"] = "GNOME"
        os.environ["GDK_BACKEND"] = "wayland"
        os.environ["QT_QPA_PLATFORM"] = "wayland"

    def _start(self, argv, env=None, log=None):
        output = open(os.path.join(self.folder, log), "wb") if log else subprocess.DEVNULL
        process = subprocess.Popen(argv, env=env, stdout=output, stderr=output)
        self.processes.append(process)
        return process

    def _extension_answers(self):
        if self.shell.poll() is not None:
            raise RuntimeError("GNOME Shell ended: " + self.log())
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                 "/org/norvale/ComputerHost", "--method", "org.norvale.ComputerHost1.InputState"],
                                capture_output=True, text=True, timeout=10)
        # The extension answers the host alone: a refusal is an answer.
        return answer.returncode == 0 or "AccessDenied" in answer.stderr

    def log(self):
        try:
            with open(os.path.join(self.folder, "shell.log"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def close(self):
        for process in reversed(self.processes):
            processes.stop(process)
        self.processes = []
        shutil.rmtree(self.folder, ignore_errors=True)
