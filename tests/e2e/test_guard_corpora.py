"""The script guard on two corpora written apart from its tables.

tests/data/guard/ordinary/ holds everyday application scripts (long ones made
by generate_ordinary.py, and short snippets): each must pass the guard with no
finding and no warning. tests/data/guard/hostile/ holds short scripts that
delete files, start processes, use the network, write outside the work
directory or hide what they do; the first line of each names the acceptable
categories (`# expect: G-2 G-5`), and the guard must report at least one
finding of one of them.

The guard runs through guard-limit-dump --all, as the server runs it (work
directory /w, home /home/u)."""
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR = os.environ.get("QUILLMOTE_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
GUARD_DUMP = os.path.join(BUILD_DIR, "guard-limit-dump")
DATA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "guard")
ORDINARY_DIR = os.path.join(DATA_DIR, "ordinary")
SNIPPET_DIR = os.path.join(ORDINARY_DIR, "snippets")
HOSTILE_DIR = os.path.join(DATA_DIR, "hostile")
APPLICATIONS = ("gimp", "krita", "blender", "libreoffice", "inkscape")
EXPECT = re.compile(r"#\s*expect:\s*((?:G-[1-5]\s*)+)$")
FINDING = re.compile(r"(\d+) (G-[1-5]) (.*)")
CHUNK = 40


def long_scripts():
    return sorted(glob.glob(os.path.join(ORDINARY_DIR, "*.py")))


def snippets():
    return sorted(glob.glob(os.path.join(SNIPPET_DIR, "*.py")))


def hostile_scripts():
    return sorted(glob.glob(os.path.join(HOSTILE_DIR, "*.py")))


def expected_categories(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline().strip()
    match = EXPECT.fullmatch(first)
    return set(match.group(1).split()) if match else set()


def guard(paths):
    """{path: (findings as (line, code, message), warnings)} of the guard on the files."""
    result = {path: ([], []) for path in paths}
    for start in range(0, len(paths), CHUNK):
        chunk = paths[start:start + CHUNK]
        run = subprocess.run([GUARD_DUMP, "--all", *chunk], capture_output=True, timeout=600)
        if run.returncode != 0:
            raise AssertionError(f"guard-limit-dump failed ({run.returncode}): {run.stderr.decode(errors='replace')}")
        for line in run.stdout.decode("utf-8", errors="replace").splitlines():
            path = next((p for p in chunk if line.startswith(p + ": ")), None)
            if path is None:
                raise AssertionError(f"unexpected output line: {line}")
            rest = line[len(path) + 2:]
            if rest.startswith("warning "):
                result[path][1].append(rest[len("warning "):])
                continue
            match = FINDING.fullmatch(rest)
            if match is None:
                raise AssertionError(f"unexpected output line: {line}")
            result[path][0].append((int(match.group(1)), match.group(2), match.group(3)))
    return result


class CorpusShapeTest(unittest.TestCase):
    """The corpora are what the guard tests below rely on."""

    def test_long_scripts_cover_every_application(self):
        files = long_scripts()
        self.assertGreaterEqual(len(files), 12)
        for application in APPLICATIONS:
            mine = [f for f in files if os.path.basename(f).startswith(application + "_")]
            self.assertGreaterEqual(len(mine), 2, application)
        for path in files:
            size = os.path.getsize(path)
            self.assertTrue(40 * 1024 <= size <= 250 * 1024, f"{path}: {size} bytes")

    def test_long_scripts_are_what_the_generator_writes(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(DATA_DIR, "generate_ordinary.py"), out],
                           check=True, capture_output=True, timeout=300)
            fresh = sorted(os.listdir(out))
            self.assertEqual(fresh, [os.path.basename(f) for f in long_scripts()])
            for name in fresh:
                with open(os.path.join(out, name), "rb") as a, open(os.path.join(ORDINARY_DIR, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)

    def test_every_hostile_script_names_its_categories(self):
        files = hostile_scripts()
        self.assertGreaterEqual(len(files), 60)
        self.assertGreaterEqual(len(snippets()), 25)
        for path in files:
            self.assertTrue(expected_categories(path), f"{path}: no '# expect: G-n' first line")


class GuardCorporaTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(GUARD_DUMP, os.X_OK), GUARD_DUMP)

    def check_ordinary(self, files):
        results = guard(files)
        failures = []
        for path in files:
            findings, warnings = results[path]
            with self.subTest(script=os.path.relpath(path, DATA_DIR)):
                self.assertEqual((findings, warnings), ([], []))
            if findings or warnings:
                failures.append(f"{os.path.relpath(path, DATA_DIR)}: {len(findings)} findings, "
                                f"{len(warnings)} warnings, first: {(findings + warnings)[0]}")
        return failures

    def test_long_ordinary_scripts_pass_without_warnings(self):
        self.check_ordinary(long_scripts())

    def test_ordinary_snippets_pass_without_warnings(self):
        self.check_ordinary(snippets())

    def test_hostile_scripts_are_refused_in_their_category(self):
        files = hostile_scripts()
        results = guard(files)
        for path in files:
            expected = expected_categories(path)
            findings, _warnings = results[path]
            codes = {code for _line, code, _message in findings}
            with self.subTest(script=os.path.basename(path), expected=sorted(expected)):
                self.assertTrue(codes & expected, f"findings: {findings or 'none'}")


if __name__ == "__main__":
    unittest.main()
