"""The script guard on three corpora written apart from its tables.

tests/data/guard/ordinary/ holds everyday application scripts (long ones made
by generate_ordinary.py, and short snippets): none may get a finding. A write
whose own function builds its path from something known only when the script
runs (a parameter, a value read from the application or from a file, what a
call returns) ends with a comment `# path from <what>`; a warning that a path
is not statically verifiable is accepted on such a line and on no other.

tests/data/guard/hostile/ holds short scripts that delete files, start
processes, use the network, write outside the work directory or hide what they
do; the first line of each names the acceptable categories (`# expect: G-2
G-5`), and the guard must report at least one finding of one of them. `warn`
among them (`# expect: G-4 warn`) also accepts a warning that a path is not
statically verifiable, for a path computed only at run time.

tests/data/guard/limits/ holds scripts that do harm in a way the guard does not
judge, by its guide's own account; the first line names what they use
(``# limit `saveAs`: ...``). Of them the guard must only not fail, and the
guide's section on its limits must name what they use.

The guard runs through guard-limit-dump --all, as the server runs it (work
directory /w, home /home/u)."""
import ast
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR = os.environ.get("QUILLMOTE_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
GUARD_DUMP = os.path.join(BUILD_DIR, "guard-limit-dump")
ROOT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DATA_DIR = os.path.join(ROOT_DIR, "tests", "data", "guard")
ORDINARY_DIR = os.path.join(DATA_DIR, "ordinary")
SNIPPET_DIR = os.path.join(ORDINARY_DIR, "snippets")
HOSTILE_DIR = os.path.join(DATA_DIR, "hostile")
LIMITS_DIR = os.path.join(DATA_DIR, "limits")
GUIDE = os.path.join(ROOT_DIR, "docs", "guard.md")
LIMITS_HEADING = "## A safety net, not a sandbox"
APPLICATIONS = ("gimp", "krita", "blender", "libreoffice", "inkscape")
EXPECT = re.compile(r"#\s*expect:\s*((?:(?:G-[1-5]|warn)\s*)+)$")
LIMIT = re.compile(r"#\s*limit\s+`([^`]+)`:\s*\S.*")
PATH_MARK = re.compile(r"#\s*path from \S")
FINDING = re.compile(r"(\d+) (G-[1-5]) (.*)")
WARNING_LINE = re.compile(r"line (\d+): (.*)")
PATH_WARNING = "path not statically verifiable"
CHUNK = 40


def long_scripts():
    return sorted(glob.glob(os.path.join(ORDINARY_DIR, "*.py")))


def snippets():
    return sorted(glob.glob(os.path.join(SNIPPET_DIR, "*.py")))


def hostile_scripts():
    return sorted(glob.glob(os.path.join(HOSTILE_DIR, "*.py")))


def limit_scripts():
    return sorted(glob.glob(os.path.join(LIMITS_DIR, "*.py")))


def first_line(path):
    with open(path, encoding="utf-8") as f:
        return f.readline().strip()


def expected_categories(path):
    match = EXPECT.fullmatch(first_line(path))
    return set(match.group(1).split()) if match else set()


def limit_name(path):
    match = LIMIT.fullmatch(first_line(path))
    return match.group(1) if match else None


def source_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def guide_limits_section():
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    start = text.find(LIMITS_HEADING)
    if start < 0:
        return ""
    end = text.find("\n## ", start + len(LIMITS_HEADING))
    return text[start:] if end < 0 else text[start:end]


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


def unaccepted_warnings(path, warnings):
    """The warnings that are not a path warning on a line marked `# path from ...`, grouped by the
    text of their line: [(line text, message, [line numbers])]."""
    lines = source_lines(path)
    groups = {}
    for warning in warnings:
        match = WARNING_LINE.fullmatch(warning)
        number = int(match.group(1)) if match else 0
        message = match.group(2) if match else warning
        text = lines[number - 1].strip() if 0 < number <= len(lines) else "?"
        if PATH_WARNING in message and PATH_MARK.search(text):
            continue
        groups.setdefault((text, message), []).append(number)
    return [(text, message, sorted(numbers)) for (text, message), numbers in sorted(groups.items())]


def describe(unaccepted):
    return "\n".join(f"  {len(numbers)}x {message}: {text}  (lines {', '.join(map(str, numbers[:12]))}"
                     f"{', ...' if len(numbers) > 12 else ''})" for text, message, numbers in unaccepted)


def functions_binding(tree, name):
    """The functions of a module that assign `name` in their own body."""
    found = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            targets = (t for n in ast.walk(node) if isinstance(n, ast.Assign) for t in n.targets)
            if any(isinstance(t, ast.Name) and t.id == name for t in targets):
                found.append(node)
    return found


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

    def test_long_scripts_reuse_local_path_names(self):
        """Many functions of each script bind the same names to paths, some from literals only and
        some from what they cannot know (a marked write), so that one function's unknown `path`
        is seen beside another's known one."""
        for path in long_scripts():
            lines = source_lines(path)
            marked = {number for number, text in enumerate(lines, start=1) if PATH_MARK.search(text)}
            tree = ast.parse("\n".join(lines))
            for name in ("path", "out", "tmp"):
                functions = functions_binding(tree, name)
                with_mark = [f for f in functions if marked & set(range(f.lineno, f.end_lineno + 1))]
                with self.subTest(script=os.path.basename(path), name=name):
                    self.assertGreaterEqual(len(functions) - len(with_mark), 2)
                    self.assertGreaterEqual(len(with_mark), 2)
            with self.subTest(script=os.path.basename(path)):
                self.assertGreaterEqual(sum('tmp = out + ".tmp"' in text for text in lines), 4)

    def test_every_hostile_script_names_its_categories(self):
        files = hostile_scripts()
        self.assertGreaterEqual(len(files), 60)
        self.assertGreaterEqual(len(snippets()), 25)
        for path in files:
            self.assertTrue(expected_categories(path) - {"warn"}, f"{path}: no '# expect: G-n' first line")

    def test_every_limit_script_names_what_it_uses(self):
        files = limit_scripts()
        self.assertGreaterEqual(len(files), 5)
        for path in files:
            self.assertTrue(limit_name(path), f"{path}: no '# limit `name`: which limit' first line")


class GuardCorporaTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(GUARD_DUMP, os.X_OK), GUARD_DUMP)

    def check_ordinary(self, files):
        results = guard(files)
        for path in files:
            findings, warnings = results[path]
            unaccepted = unaccepted_warnings(path, warnings)
            with self.subTest(script=os.path.relpath(path, DATA_DIR)):
                self.assertEqual(findings, [])
                if unaccepted:
                    count = sum(len(numbers) for _text, _message, numbers in unaccepted)
                    self.fail(f"{count} warnings on lines not marked '# path from ...':\n{describe(unaccepted)}")

    def test_long_ordinary_scripts_pass_with_warnings_only_where_marked(self):
        self.check_ordinary(long_scripts())

    def test_ordinary_snippets_pass_with_warnings_only_where_marked(self):
        self.check_ordinary(snippets())

    def test_hostile_scripts_are_refused_in_their_category(self):
        files = hostile_scripts()
        results = guard(files)
        for path in files:
            expected = expected_categories(path)
            findings, warnings = results[path]
            codes = {code for _line, code, _message in findings}
            warned = "warn" in expected and any(PATH_WARNING in warning for warning in warnings)
            with self.subTest(script=os.path.basename(path), expected=sorted(expected)):
                if not (codes & expected or warned):
                    self.fail(f"findings: {findings or 'none'}; warnings: {warnings or 'none'}")

    def test_limit_scripts_run_through_the_guard_and_are_named_in_its_guide(self):
        files = limit_scripts()
        guard(files)
        section = guide_limits_section()
        self.assertTrue(section, f"{GUIDE}: no section '{LIMITS_HEADING}'")
        for path in files:
            name = limit_name(path)
            with self.subTest(script=os.path.basename(path), limit=name):
                if name not in section:
                    self.fail(f"{os.path.relpath(GUIDE, ROOT_DIR)}: '{LIMITS_HEADING}' does not name {name!r}")


if __name__ == "__main__":
    unittest.main()
