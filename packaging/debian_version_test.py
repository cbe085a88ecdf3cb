#!/usr/bin/env python3
"""The package version of a build: a release only from a clean tree tagged
with the programs' version, otherwise the commit it came from, marked dirty
when the tree had changes. Runs debian-version in a scratch repository."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "debian-version")


class DebianVersion(unittest.TestCase):
    def setUp(self):
        self.repo = tempfile.mkdtemp(prefix="norvale-version-")
        self.addCleanup(shutil.rmtree, self.repo, ignore_errors=True)
        self.git("init", "-q")
        self.write("a.txt", "one\n")
        self.write(".gitignore", "build/\n")
        self.git("add", "a.txt", ".gitignore")
        # A commit made just before midnight UTC, from a zone already in the next day.
        env = {"GIT_AUTHOR_DATE": "2026-03-04T23:30:00+0000", "GIT_COMMITTER_DATE": "2026-03-04T23:30:00+0000",
               "TZ": "Asia/Tokyo"}
        self.git("commit", "-q", "-m", "first", env=env)
        self.hash = self.git("rev-parse", "--short=7", "HEAD").strip()

    def git(self, *args, env=None):
        return subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@example.org", *args], cwd=self.repo,
                              check=True, capture_output=True, text=True,
                              env=dict(os.environ, **(env or {}))).stdout

    def write(self, name, text):
        with open(os.path.join(self.repo, name), "w") as f:
            f.write(text)

    def version(self, upstream="1.0"):
        result = subprocess.run([SCRIPT, upstream], cwd=self.repo, capture_output=True, text=True, timeout=30)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        return result.stdout

    def test_version_by_state_of_the_tree(self):
        git = "1.0~git20260304.%s" % self.hash
        cases = [
            ("untagged", lambda: None, git),
            ("tagged v1.0", lambda: self.git("tag", "v1.0"), "1.0"),
            ("an ignored file", lambda: (os.mkdir(os.path.join(self.repo, "build")), self.write("build/x", "")), "1.0"),
            ("an untracked file", lambda: self.write("new.txt", ""), None),
            ("a changed file", lambda: (os.remove(os.path.join(self.repo, "new.txt")), self.write("a.txt", "two\n")),
             None),
            ("a staged change", lambda: self.git("add", "a.txt"), None),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                change()
                self.assertEqual(self.version(), (expected or git + ".dirty") + "\n")

    def test_a_tag_of_another_version_is_no_release(self):
        self.git("tag", "v0.9")
        self.git("tag", "1.0")
        self.assertEqual(self.version(), "1.0~git20260304.%s\n" % self.hash)
        self.assertEqual(self.version("0.9"), "0.9\n")

    def test_a_release_sorts_after_every_build_before_it(self):
        built = self.version().strip()
        self.write("a.txt", "changed\n")
        dirty = self.version().strip()
        for earlier in (built, dirty):
            subprocess.run(["dpkg", "--compare-versions", earlier, "lt", "1.0"], check=True)
        self.assertTrue(re.fullmatch(r"1\.0~git\d{8}\.[0-9a-f]{7}\.dirty", dirty), dirty)

    def test_refusals(self):
        for upstream in ("", "1.0-1", "v1.0", "1.0 2"):
            result = subprocess.run([SCRIPT, upstream], cwd=self.repo, capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 2, upstream)
        outside = tempfile.mkdtemp(prefix="norvale-nogit-")
        self.addCleanup(shutil.rmtree, outside, ignore_errors=True)
        result = subprocess.run([SCRIPT, "1.0"], cwd=outside, capture_output=True, text=True, timeout=30,
                                env=dict(os.environ, GIT_CEILING_DIRECTORIES=os.path.dirname(outside)))
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
