#!/usr/bin/env python3
"""scripts/package refuses, before making anything, a folder it must not
package: one that is no configured build tree, a build of another source
tree (the version would describe this tree, not the programs), and a
sanitizer or fuzzing build (never shipped)."""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "scripts", "package")


class Refusals(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="norvale-package-refusal-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.build = os.path.join(self.dir, "build")
        self.out = os.path.join(self.dir, "out")
        os.makedirs(self.build)

    def package(self):
        result = subprocess.run([SCRIPT, "--build-dir", self.build, "--output", self.out], capture_output=True,
                                text=True, timeout=60)
        return result.returncode, result.stdout, result.stderr

    def test_folders_that_are_not_this_trees_release_build_are_refused(self):
        this_tree = "CMAKE_HOME_DIRECTORY:INTERNAL=%s\n" % ROOT
        cases = [
            ("no build tree", None, "is not a configured build tree"),
            ("a cache naming no source tree", "NORVALE_SANITIZE:BOOL=OFF\n", "an unknown tree"),
            ("a build of another tree", "CMAKE_HOME_DIRECTORY:INTERNAL=%s\n" % self.dir, "not from " + ROOT),
            ("a sanitizer build", this_tree + "NORVALE_SANITIZE:BOOL=ON\n", "sanitizer or fuzzing build"),
            ("a fuzzing build", this_tree + "NORVALE_FUZZ:BOOL=ON\n", "sanitizer or fuzzing build"),
        ]
        for name, cache, message in cases:
            with self.subTest(name):
                path = os.path.join(self.build, "CMakeCache.txt")
                if cache is None:
                    if os.path.exists(path):
                        os.remove(path)
                else:
                    with open(path, "w") as f:
                        f.write(cache)
                status, output, error = self.package()
                self.assertEqual((status, output), (1, ""))
                self.assertTrue(error.startswith("package: ") and message in error, error)
                self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()
