#!/usr/bin/env python3
"""The three Debian packages, built from the already built tree
($NORVALE_BUILD_DIR), pass lintian without an error, install with apt-get
into this machine, work from their installed paths (version, help, helper
texts beside the programs, one MCP session on the simulated desktop), carry
the host's desktop integration where GNOME Shell and KWin look for it, naming
the installed host (a headless GNOME Shell with only the packaged extension
answers the installed host alone), and leave no file behind once removed.

Installs into the real system, so it needs root. Packages a previous run left
installed are removed first; the install-and-remove part holds a lock, so two
runs on one machine never meet."""
import fcntl
import glob
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True
from stand_in_parent import StandInParent

BUILD = os.environ["NORVALE_BUILD_DIR"]
PACKAGES = {"norvale-mac-computer": "mac-computer", "norvale-mac-audio": "mac-audio", "norvale-mac-ocr": "mac-ocr"}
DATA = {"norvale-mac-computer": [], "norvale-mac-audio": ["espeak-ng-data", "pocketsphinx-en-us"],
        "norvale-mac-ocr": ["tesseract-ocr-eng", "tesseract-ocr-deu"]}
VARIANTS = ["de-CH.json", "de-DE.json", "en-GB.json"]
LOCK = "/run/lock/norvale-package-test.lock"
APT = ["apt-get", "-y", "-qq", "-o", "DPkg::Lock::Timeout=120", "--no-install-recommends"]
SCENE = os.path.join(ROOT, "computer", "platform", "sim", "demo_scene.json")
WAYLAND = os.path.join(ROOT, "computer", "platform", "wayland")
EXTENSION = "/usr/share/gnome-shell/extensions/computer-host@norvale"
# A KDE desktop file beside the tree's own (if any), as the packaging picks
# them up: KWin finds it by the installed path its Exec line starts.
TEST_DESKTOP = "norvale-package-test.desktop"
DESKTOP_TEXT = """[Desktop Entry]
Type=Application
Name=Norvale computer host (package test)
Exec=@EXECUTABLE@ --mcp
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_plasma_window_management,zkde_screencast_unstable_v1
"""


def run(args, timeout=120, text=True, **kwargs):
    return subprocess.run(args, capture_output=True, text=text, timeout=timeout, **kwargs)


def installed():
    """The names of our packages dpkg knows in any state but "not installed"."""
    status = run(["dpkg-query", "-W", "-f=${Package} ${db:Status-Status}\n", *PACKAGES])
    return [name for name, state in (line.split() for line in status.stdout.splitlines())
            if state != "not-installed"]


def remove_leftovers():
    left = installed()
    if left:
        run(["apt-get", "-y", "-qq", "-o", "DPkg::Lock::Timeout=120", "purge", *left], check=True)


def lock_machine():
    """Holds the machine-wide lock of this test until release_machine(lock):
    a lock file that the holder deletes on release, so none is left behind.
    Whoever got the lock on a file deleted meanwhile tries again."""
    while True:
        lock = open(LOCK, "a")
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            if os.stat(LOCK).st_ino == os.fstat(lock.fileno()).st_ino:
                return lock
        except FileNotFoundError:
            pass
        lock.close()


def release_machine(lock):
    os.unlink(LOCK)
    lock.close()


def names(text):
    """The options (--name) and environment variables (NAME_NAME) a text mentions."""
    return sorted(set(re.findall(r"--[a-z][a-z-]*[a-z]|\b[A-Z]+(?:_[A-Z]+)+\b", text)))


def executable(package):
    return "/usr/lib/norvale/%s/bin/%s" % (PACKAGES[package], package)


class InstalledPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise AssertionError("installs into the system, so it needs root (as scripts/test and CI run)")
        # Cleanups run last to first: packages removed, lock released, folder gone.
        cls.out = tempfile.mkdtemp(prefix="norvale-debs-")
        cls.addClassCleanup(shutil.rmtree, cls.out, ignore_errors=True)
        cls.addClassCleanup(release_machine, lock_machine())
        cls.addClassCleanup(remove_leftovers)
        remove_leftovers()
        desktop_files = os.path.join(cls.out, "wayland")
        shutil.copytree(WAYLAND, desktop_files)
        os.makedirs(os.path.join(desktop_files, "kde"), exist_ok=True)
        with open(os.path.join(desktop_files, "kde", TEST_DESKTOP), "w") as f:
            f.write(DESKTOP_TEXT)
        built = run([os.path.join(ROOT, "scripts", "package"), "--build-dir", BUILD, "--output", cls.out,
                     "--desktop-files", desktop_files], timeout=300)
        if built.returncode != 0:
            raise AssertionError("scripts/package failed:\n" + built.stderr)
        cls.debs = {os.path.basename(deb).split("_")[0]: deb for deb in built.stdout.split()}
        cls.files = {}
        for package, deb in cls.debs.items():
            listing = run(["dpkg-deb", "--fsys-tarfile", deb], text=False)
            names = run(["tar", "-t"], input=listing.stdout, text=False).stdout.decode().split()
            cls.files[package] = [name[1:].rstrip("/") for name in names if name != "./"]

    def control(self, package, field):
        return run(["dpkg-deb", "-f", self.debs[package], field], check=True).stdout.strip()

    def test_1_packages_are_named_built_and_described(self):
        self.assertEqual(sorted(self.debs), sorted(PACKAGES))
        version = None
        for package, deb in self.debs.items():
            with self.subTest(package):
                self.assertEqual(self.control(package, "Package"), package)
                version = version or self.control(package, "Version")
                self.assertEqual(self.control(package, "Version"), version)
                self.assertEqual(os.path.basename(deb), "%s_%s_%s.deb" % (
                    package, version, run(["dpkg", "--print-architecture"]).stdout.strip()))
                depends = [d.strip().split()[0] for d in self.control(package, "Depends").split(",")]
                self.assertIn("libc6", depends)  # taken from the binary
                self.assertIn("libboost-json1.81.0", depends)
                for data in DATA[package]:
                    self.assertIn(data, depends)
                folder = "/usr/lib/norvale/%s/" % PACKAGES[package]
                expected = [executable(package), "/usr/share/doc/%s/copyright" % package,
                            "/usr/share/doc/%s/changelog.gz" % package, "/usr/share/man/man1/%s.1.gz" % package]
                expected += [folder + "texte/" + name for name in VARIANTS]
                if package == "norvale-mac-computer":
                    expected += [EXTENSION + "/" + name for name in os.listdir(glob.glob(WAYLAND + "/gnome-shell/*")[0])]
                    expected += ["/usr/share/applications/" + os.path.basename(name)
                                 for name in glob.glob(WAYLAND + "/kde/*.desktop") + [TEST_DESKTOP]]
                for path in expected:
                    self.assertIn(path, self.files[package])
        # The state of this tree decides (debian_version_test.py covers the rule).
        expected = run([os.path.join(HERE, "debian-version"), version.split("~")[0]], cwd=ROOT).stdout.strip()
        self.assertEqual(version, expected)

    def test_2_lintian_reports_no_error(self):
        result = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", *self.debs.values()], timeout=300)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual((result.returncode, errors), (0, []), result.stdout + result.stderr)

    def test_3_installed_programs_work_and_removal_leaves_nothing(self):
        result = run(APT + ["install", *("./" + os.path.relpath(d, self.out) for d in self.debs.values())],
                     cwd=self.out, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(sorted(installed()), sorted(PACKAGES))

        upstream = self.control("norvale-mac-computer", "Version").split("~")[0]
        for package, folder in PACKAGES.items():
            with self.subTest(package):
                built = os.path.join(BUILD, "stage", folder, "bin", package)
                version = run([executable(package), "--version"], env={})
                self.assertEqual((version.returncode, version.stdout, version.stderr),
                                 (0, run([built, "--version"], env={}).stdout, ""))
                self.assertEqual("%d.0" % json.loads(version.stdout)["version"], upstream)
                usage = run([executable(package), "--help"], env={})
                self.assertEqual((usage.returncode, usage.stderr), (0, ""))
                self.assertTrue(usage.stdout.startswith("Usage: " + package), usage.stdout)
                self.assertEqual(run(["man", "-w", package]).stdout.strip(), "/usr/share/man/man1/%s.1.gz" % package)
                # The man page and the usage name the same options and variables.
                with gzip.open("/usr/share/man/man1/%s.1.gz" % package, "rt") as f:
                    page = f.read().replace("\\-", "-")
                self.assertEqual(names(page), names(usage.stdout))

        self.desktop_integration()

        # The OCR helper finds its texts beside its own folder: a refusal in
        # the default variant, not the document for missing texts.
        refusal = run([executable("norvale-mac-ocr")], env={})
        self.assertEqual(refusal.returncode, 2)
        self.assertEqual(json.loads(refusal.stderr)["code"], "invalid_input")

        self.mcp_session()

        result = run(["apt-get", "-y", "-qq", "-o", "DPkg::Lock::Timeout=120", "remove", *PACKAGES])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(installed(), [])
        # What stays is only a folder another package owns as well (/usr, the man folders).
        left = [path for files in self.files.values() for path in files
                if os.path.lexists(path) and not (os.path.isdir(path) and run(["dpkg", "-S", path]).returncode == 0)]
        self.assertEqual(left, [])
        self.assertFalse(os.path.lexists("/usr/lib/norvale"))

    def desktop_integration(self):
        host = executable("norvale-mac-computer")
        # The extension answers only the caller whose /proc/<pid>/exe is its
        # "host-executable": the path the running installed host shows there.
        with open(EXTENSION + "/metadata.json") as f:
            named = json.load(f)["host-executable"]
        status_mode = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, env={})
        try:
            shown = os.readlink("/proc/%d/exe" % status_mode.pid)
        finally:
            status_mode.stdin.close()
            status_mode.wait(timeout=30)
        self.assertEqual(named, shown)
        self.assertEqual(shown, host)
        # GNOME Shell loads the system-wide copy and gives the installed host,
        # and no other program, its window list and screen casts.
        session = run([os.path.join(ROOT, "scripts", "private-session"), "/usr/bin/python3",
                       os.path.join(HERE, "installed_extension_session.py"), host], timeout=120)
        self.assertEqual(session.returncode, 0, session.stderr[-3000:])
        answers = json.loads(session.stdout.splitlines()[-1])
        granted = {"accessibility": True, "screenRecording": True}
        self.assertEqual({key: answers["installed"][key] for key in granted}, granted)
        self.assertEqual({key: answers["copy"][key] for key in granted}, {key: False for key in granted})
        with open("/usr/share/applications/" + TEST_DESKTOP) as f:
            self.assertEqual(f.read(), DESKTOP_TEXT.replace("@EXECUTABLE@", host))

    def mcp_session(self):
        texts = "/usr/lib/norvale/mac-computer/texte"
        parent = StandInParent(executable("norvale-mac-computer"), texts,
                               env={"PATH": "/usr/bin:/bin", "NORVALE_SIM_SCENE": SCENE})
        try:
            self.assertIn("tools", parent.initialize()["result"]["capabilities"])
            apps, _ = parent.tool("list_apps", {})
            self.assertIn("com.example.notes", json.dumps(apps))
            snapshot, picture = parent.tool("snapshot", {"app_bundle_id": "com.example.notes", "window_id": 11})
            self.assertTrue(picture.startswith(b"\x89PNG\r\n\x1a\n"))
            self.assertTrue(snapshot["elements"])
            # The scene's "New note" button, at screen point (155, 98) of a window framed (100, 50, 1000, 800).
            point = {"x": 55 * snapshot["width"] / 1000, "y": 48 * snapshot["height"] / 800}
            clicked, _ = parent.tool("click", dict(point, snapshot_id=snapshot["snapshot_id"]))
            self.assertIs(clicked["event_sent"], True)
        finally:
            status = parent.close()
            shutil.rmtree(parent.folder, ignore_errors=True)
            shutil.rmtree(parent.host.folder, ignore_errors=True)
        self.assertEqual(status, 0)


if __name__ == "__main__":
    unittest.main()
