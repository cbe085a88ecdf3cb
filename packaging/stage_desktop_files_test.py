#!/usr/bin/env python3
"""The computer host's desktop integration files are picked up from the tree
when present and land where GNOME Shell and KWin look for them; files the
desktops would not accept stop the packaging."""
import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stage-desktop-files")
EXE = "/usr/lib/norvale/mac-computer/bin/norvale-mac-computer"
UUID = "computer@norvale.example"
DESKTOP = "[Desktop Entry]\nType=Application\nName=Norvale\nExec=@EXECUTABLE@ --mcp\nNoDisplay=true\n"


class StageDesktopFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="norvale-desktop-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.source = os.path.join(self.dir, "wayland")
        self.root = os.path.join(self.dir, "root")
        os.makedirs(self.root)

    def write(self, name, text):
        path = os.path.join(self.source, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def stage(self):
        result = subprocess.run([SCRIPT, self.source, self.root, EXE], capture_output=True, text=True, timeout=30)
        return result.returncode, result.stderr

    def staged(self):
        found = {}
        for top, _, files in os.walk(self.root):
            for name in files:
                path = os.path.join(top, name)
                with open(path) as f:
                    found[os.path.relpath(path, self.root)] = (f.read(), stat.S_IMODE(os.stat(path).st_mode))
        return found

    def test_nothing_in_the_tree_stages_nothing(self):
        self.assertEqual(self.stage(), (0, ""))
        os.makedirs(os.path.join(self.source, "gnome-shell"))
        os.makedirs(os.path.join(self.source, "kde"))
        self.assertEqual(self.stage(), (0, ""))
        self.assertEqual(self.staged(), {})

    def test_files_land_where_the_desktops_look(self):
        # The extension answers only the installed host: its metadata names
        # that path, whatever the tree's copy said (a build's path, or none).
        cases = [
            ("no host named", {}),
            ("another host named", {"host-executable": "/work/install/mac-computer/bin/norvale-mac-computer"}),
        ]
        for name, named in cases:
            with self.subTest(name):
                shutil.rmtree(self.source, ignore_errors=True)
                shutil.rmtree(self.root)
                os.makedirs(self.root)
                metadata = dict({"uuid": UUID, "name": "Norvälé", "shell-version": ["44"]}, **named)
                self.write("gnome-shell/%s/metadata.json" % UUID, json.dumps(metadata))
                self.write("gnome-shell/%s/extension.js" % UUID, "// js\n")
                self.write("kde/norvale-mac-computer.desktop", DESKTOP)
                self.write("kde/README.md", "not a desktop file\n")
                self.assertEqual(self.stage(), (0, ""))
                extension = "usr/share/gnome-shell/extensions/%s/" % UUID
                staged = self.staged()
                text, mode = staged.pop(extension + "metadata.json")
                self.assertEqual((json.loads(text), mode), (dict(metadata, **{"host-executable": EXE}), 0o644))
                self.assertEqual(staged, {
                    extension + "extension.js": ("// js\n", 0o644),
                    "usr/share/applications/norvale-mac-computer.desktop":
                        (DESKTOP.replace("@EXECUTABLE@", EXE), 0o644),
                })

    def test_a_relative_executable_is_refused(self):
        self.write("gnome-shell/%s/metadata.json" % UUID, json.dumps({"uuid": UUID}))
        result = subprocess.run([SCRIPT, self.source, self.root, "bin/norvale-mac-computer"], capture_output=True,
                                text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.staged(), {})

    def test_files_the_desktops_would_not_accept_are_refused(self):
        cases = [
            ("extension folder not named by its uuid",
             {"gnome-shell/other@norvale.example/metadata.json": json.dumps({"uuid": UUID})}),
            ("extension without metadata", {"gnome-shell/%s/extension.js" % UUID: ""}),
            ("metadata not JSON", {"gnome-shell/%s/metadata.json" % UUID: "{"}),
            ("metadata not an object", {"gnome-shell/%s/metadata.json" % UUID: "[]"}),
            ("a file where an extension folder belongs", {"gnome-shell/stray.js": ""}),
            ("desktop file naming another program",
             {"kde/a.desktop": DESKTOP.replace("@EXECUTABLE@", "/usr/bin/norvale-mac-computer")}),
            ("desktop file without Exec", {"kde/a.desktop": "[Desktop Entry]\nType=Application\n"}),
            ("Exec only in another group",
             {"kde/a.desktop": "[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=@EXECUTABLE@\n"}),
        ]
        for name, files in cases:
            with self.subTest(name):
                shutil.rmtree(self.source, ignore_errors=True)
                for path, text in files.items():
                    self.write(path, text)
                status, error = self.stage()
                self.assertEqual(status, 1)
                self.assertTrue(error.startswith("stage-desktop-files: "), error)

    def test_a_linked_file_is_not_followed(self):
        secret = os.path.join(self.dir, "secret")
        with open(secret, "w") as f:
            f.write(DESKTOP)
        os.makedirs(os.path.join(self.source, "kde"))
        os.symlink(secret, os.path.join(self.source, "kde", "a.desktop"))
        self.assertEqual(self.stage()[0], 1)


if __name__ == "__main__":
    unittest.main()
