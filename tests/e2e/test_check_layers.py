"""scripts/check-layers on small source trees: what it refuses and what it lets pass."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import SOURCE_DIR

CHECK_LAYERS = os.path.join(SOURCE_DIR, "scripts", "check-layers")


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.src = tempfile.mkdtemp(prefix="quillmote-layers-")

    def tearDown(self):
        shutil.rmtree(self.src, ignore_errors=True)

    def check(self, files):
        """Runs the check on a tree of {path below src/: included paths}."""
        for path, included in files.items():
            os.makedirs(os.path.join(self.src, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(self.src, path), "w") as f:
                f.writelines(f'#include "{target}"\n' for target in included)
        result = subprocess.run([sys.executable, CHECK_LAYERS, self.src], capture_output=True, text=True)
        return result.returncode, result.stderr

    def test_includes_down_the_layers_and_one_way_inside_a_folder_pass(self):
        self.assertEqual(self.check({
            "base/paths.h": [],
            "security/checks/a.h": ["base/paths.h"],
            "security/checks/a.cc": ["security/checks/a.h", "security/checks/b.h"],
            "security/checks/b.h": [],
            "security/checks/b.cc": ["security/checks/b.h"],
        }), (0, ""))

    def test_a_loop_between_the_units_of_a_folder_is_refused(self):
        # a.cc includes b.h and b.cc includes a.h: each header alone has no loop.
        code, errors = self.check({
            "security/checks/a.h": [],
            "security/checks/a.cc": ["security/checks/a.h", "security/checks/b.h"],
            "security/checks/b.h": [],
            "security/checks/b.cc": ["security/checks/b.h", "security/checks/a.h"],
            "security/checks/c.cc": ["security/checks/a.h"],
        })
        self.assertEqual(code, 1)
        self.assertEqual(errors, "src/security/checks: include loop between security/checks/a and security/checks/b: "
                                 "files of one folder include one another one way only\n")

    def test_an_include_up_the_guard_layers_is_refused(self):
        code, errors = self.check({"security/tables/a.cc": ["security/resolution/b.h"], "security/resolution/b.h": []})
        self.assertEqual(code, 1)
        self.assertIn("src/security/tables/a.cc:1: security/tables must not include security/resolution", errors)

    def test_an_upward_include_is_refused(self):
        code, errors = self.check({"base/paths.cc": ["server/hub_state.h"], "server/hub_state.h": []})
        self.assertEqual(code, 1)
        self.assertIn("src/base/paths.cc:1: base must not include server", errors)


if __name__ == "__main__":
    unittest.main()
