"""Differential test of the Python parser against the machine's CPython.

Every .py file under /usr/lib/python3* is parsed by our parser (through the
python-syntax-dump tool) and by `ast`; a file CPython accepts must parse
without errors into the same node kinds, contexts and start offsets (after
the mapping of python_tree_mapping), and a file CPython refuses must give
errors."""
import glob
import os
import subprocess
import unittest
from concurrent.futures import ProcessPoolExecutor

import python_tree_mapping as mapping

BUILD_DIR = os.environ.get("QUILLMOTE_BUILD_DIR", "")
DUMP = os.path.join(BUILD_DIR, "python-syntax-dump")
CHUNK = 40


def corpus():
    files = set()
    for root in glob.glob("/usr/lib/python3*"):
        files.update(os.path.realpath(f) for f in glob.glob(os.path.join(root, "**", "*.py"), recursive=True))
    return sorted(f for f in files if os.path.isfile(f))


def parse_dump(text):
    """file -> (errors, node lines)."""
    result = {}
    current = None
    for line in text.splitlines():
        if line.startswith("file "):
            current = line[5:]
            result[current] = ([], [])
        elif line.startswith("error "):
            result[current][0].append(line)
        else:
            result[current][1].append(line)
    return result


def range_problem(lines, size):
    """The first node whose range is not ordered, inside the source and inside
    its parent's (the decorators of a definition stand before it)."""
    stack = []  # (depth, kind, start, end)
    for line in lines:
        depth_text, kind, start_text, end_text = line.split(" ")
        depth, start, end = int(depth_text), int(start_text), int(end_text)
        while stack and stack[-1][0] >= depth:
            stack.pop()
        if not 0 <= start <= end <= size:
            return f"{line}: range out of order or bounds"
        outside = stack and not (stack[-1][2] <= start and end <= stack[-1][3])
        decorator = kind == "Decorator" or any(entry[1] == "Decorator" for entry in stack)
        if outside and not decorator:
            return f"{line}: outside its parent {stack[-1]}"
        stack.append((depth, kind, start, end))
    return None


def first_difference(ours, theirs):
    for i, (a, b) in enumerate(zip(ours, theirs)):
        if a != b:
            return f"node {i}: ours {a}, CPython {b}"
    return f"node counts differ: ours {len(ours)}, CPython {len(theirs)}"


def check_chunk(paths):
    """Problems found in a list of files, as texts."""
    run = subprocess.run([DUMP, *paths], capture_output=True, timeout=600)
    if run.returncode != 0:
        return [f"dump failed ({run.returncode}) on {paths[0]}..: {run.stderr.decode(errors='replace')}"]
    dumps = parse_dump(run.stdout.decode("utf-8", errors="replace"))
    problems = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        errors, lines = dumps.get(path, (["missing from dump"], []))
        try:
            theirs = mapping.cpython_flat(data)
        except (SyntaxError, ValueError, RecursionError):
            if not errors:
                problems.append(f"{path}: CPython refuses it, we accept it")
            continue
        if errors:
            problems.append(f"{path}: {errors[0]}")
            continue
        problem = range_problem(lines, len(data))
        if problem:
            problems.append(f"{path}: {problem}")
            continue
        ours = mapping.ours_flat(lines)
        if ours != theirs:
            problems.append(f"{path}: {first_difference(ours, theirs)}")
    return problems


class ParserCorpusTest(unittest.TestCase):
    def test_standard_library_matches_cpython(self):
        self.assertTrue(os.access(DUMP, os.X_OK), DUMP)
        files = corpus()
        self.assertGreater(len(files), 600)
        chunks = [files[i:i + CHUNK] for i in range(0, len(files), CHUNK)]
        problems = []
        with ProcessPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for found in pool.map(check_chunk, chunks):
                problems.extend(found)
        self.assertEqual(problems[:20], [], f"{len(problems)} of {len(files)} files differ")


if __name__ == "__main__":
    unittest.main()
