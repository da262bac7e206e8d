"""Differential test of the Python parser against the machine's CPython.

Every .py file under /usr/lib/python3* is parsed by our parser (through the
python-syntax-dump tool) and by `ast`; a file CPython accepts must parse
without errors into the same node kinds, contexts and start offsets (after
the mapping of python_tree_mapping), and a file CPython refuses must give
errors.

Named escapes \\N{...} are compared by value: every character name and alias
that both CPython's unicodedata and the Unicode data of the build know, in
upper and lower case, must decode to CPython's value. A name CPython does not
know is no syntax error to our parser (a newer Python may know it): its escape
decodes to U+FFFD and the rest of the literal as CPython decodes it. A
malformed escape (no braces, no closing brace, no name) is a syntax error to
both."""
import ast
import glob
import os
import re
import subprocess
import sys
import tempfile
import unicodedata
import unittest
import warnings
from concurrent.futures import ProcessPoolExecutor

import python_tree_mapping as mapping

BUILD_DIR = os.environ.get("QUILLMOTE_BUILD_DIR", "")
DUMP = os.path.join(BUILD_DIR, "python-syntax-dump")
GUARD_DUMP = os.path.join(BUILD_DIR, "guard-limit-dump")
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


def guard_limits(paths):
    """The limit findings of the script guard on a list of files, as texts."""
    run = subprocess.run([GUARD_DUMP, *paths], capture_output=True, timeout=600)
    if run.returncode != 0:
        return [f"guard dump failed ({run.returncode}) on {paths[0]}..: {run.stderr.decode(errors='replace')}"]
    return run.stdout.decode("utf-8", errors="replace").splitlines()


UNICODE_DIR = "/usr/share/unicode"
RULE_PREFIXES = ("CJK UNIFIED IDEOGRAPH-", "HANGUL SYLLABLE ")


def data_names(file_name, field):
    """The names of a file of the Unicode Character Database (`field` of each
    semicolon-separated line, comments skipped)."""
    names = []
    with open(os.path.join(UNICODE_DIR, file_name), encoding="utf-8") as data:
        for line in data:
            line = line.split("#", 1)[0].strip()
            if line:
                names.append(line.split(";")[field])
    return names


def accepted_literals():
    """Literals with named escapes that CPython decodes: every name of its
    unicodedata in upper case (rule-named ideographs and syllables too), the
    listed ones also in lower case, the aliases, and escapes in f-strings,
    beside bytes and raw literals where \\N is no escape."""
    literals = []
    for code in range(sys.maxunicode + 1):
        name = unicodedata.name(chr(code), None)
        if name is None:
            continue
        literals.append(f"'\\N{{{name}}}'")
        if not name.startswith(RULE_PREFIXES):
            literals.append(f"'x\\N{{{name.lower()}}}y'")
    for alias in data_names("NameAliases.txt", 1):
        try:
            unicodedata.lookup(alias)
        except KeyError:
            continue  # newer than CPython's unicodedata
        literals.append(f"'\\N{{{alias}}}'")
        literals.append(f"'\\N{{{alias.title()}}}'")
    literals += [
        "f'\\N{SOLIDUS}{x}\\N{latin small letter e}'",
        "f'{x:\\N{SP}>5}'",
        "b'\\N{SP}'",
        "r'\\N{SP}'",
        "rb'\\N{no such name}'",
        "'\\N{SP}' '\\N{SOLIDUS}'",
    ]
    return literals


def unknown_name_literals():
    """Literals with named escapes whose name CPython does not know: rule
    names in lower case or with bad digits, named sequences, misspelled
    names, and a name of Unicode 15.1, newer than the data of both."""
    return [
        "'\\N{cjk unified ideograph-4e00}'",
        "'\\N{CJK UNIFIED IDEOGRAPH-4e00}'",
        "'\\N{CJK UNIFIED IDEOGRAPH-4E0}'",
        "'\\N{CJK UNIFIED IDEOGRAPH-004E00}'",
        "'\\N{CJK UNIFIED IDEOGRAPH-E000}'",
        "'\\N{CJK UNIFIED IDEOGRAPH-2EBF0}'",
        "'\\N{hangul syllable ga}'",
        "'\\N{HANGUL SYLLABLE Ga}'",
        "'\\N{HANGUL SYLLABLE GX}'",
        "'\\N{HANGUL SYLLABLE }'",
        "'\\N{ LATIN SMALL LETTER A}'",
        "'\\N{LATIN SMALL LETTER A }'",
        "'\\N{LATIN SMALL  LETTER A}'",
        "'\\N{LATIN SMALL LETTER \\x41}'",
        "'\\N{LINE FEED (LF)}'",
        "'a\\N{NO SUCH CHARACTER}b\\N{SP}c\\N{NOR THIS}\\x41'",
        "f'\\N{NO SUCH CHARACTER}{x}\\N{SOLIDUS}'",
        "'\\N{SP}' '\\N{NO SUCH CHARACTER}'",
    ] + [f"'\\N{{{name}}}'" for name in data_names("NamedSequences.txt", 0)]


def malformed_literals():
    """Literals with a named escape that is malformed in every Python."""
    return ["'\\N{}'", "'\\N{SP'", "'\\N'", "'\\NSP'", "f'\\N{SP'"]


def cpython_knows(name):
    try:
        ast.literal_eval(f"'\\N{{{name}}}'")
    except SyntaxError:
        return False
    return True


def replaced_unknown_names(literal):
    """The literal with every named escape whose name CPython does not know
    written as \\uFFFD instead (the test's literals hold no escaped
    backslash)."""
    return re.sub(r"\\N\{([^}]*)\}", lambda m: m.group(0) if cpython_knows(m.group(1)) else r"\uFFFD", literal)


def dump_with_strings(source):
    """(error lines, {line number: decoded value as hex}) of our parser."""
    with tempfile.NamedTemporaryFile("wb", suffix=".py") as file:
        file.write(source.encode("utf-8"))
        file.flush()
        run = subprocess.run([DUMP, "--strings", file.name], capture_output=True, timeout=600, check=True)
    starts = mapping.line_starts(source.encode("utf-8"))
    errors = set()
    values = {}
    for line in run.stdout.decode("utf-8").splitlines():
        fields = line.split(" ")
        if fields[0] == "error":
            errors.add(line_of(starts, int(fields[1])))
        elif fields[0] == "string":
            number = line_of(starts, int(fields[1]))
            values[number] = values.get(number, "") + (fields[2] if len(fields) > 2 else "")
    return errors, values


def line_of(starts, offset):
    low, high = 0, len(starts)
    while low < high:
        middle = (low + high) // 2
        if starts[middle] <= offset:
            low = middle + 1
        else:
            high = middle
    return low


def cpython_value(node):
    """The value of a literal statement as hex of its UTF-8 (or bytes)."""
    if isinstance(node, ast.Constant):
        value = node.value
    else:  # an f-string: its literal text only, as our parts hold it
        value = "".join(part.value for part in ast.walk(node)
                        if isinstance(part, ast.Constant) and isinstance(part.value, str))
    return (value if isinstance(value, bytes) else value.encode("utf-8")).hex()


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

    def test_standard_library_is_analysed_within_the_guard_limits(self):
        """Ordinary code never meets a limit of the guard: files the parser
        accepts are analysed, never refused as too complex."""
        self.assertTrue(os.access(GUARD_DUMP, os.X_OK), GUARD_DUMP)
        files = corpus()
        chunks = [files[i:i + CHUNK] for i in range(0, len(files), CHUNK)]
        limits = []
        with ProcessPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for found in pool.map(guard_limits, chunks):
                limits.extend(found)
        self.assertEqual(limits[:20], [], f"{len(limits)} of {len(files)} files meet a limit")

    def test_named_escapes_decode_as_cpython_does(self):
        literals = accepted_literals()
        self.assertGreater(len(literals), 100000)
        source = "".join(literal + "\n" for literal in literals)
        errors, ours = dump_with_strings(source)
        self.assertEqual(sorted(errors)[:10], [])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # \N in a bytes literal is an invalid escape to CPython
            module = ast.parse(source)
        theirs = {statement.lineno: cpython_value(statement.value) for statement in module.body}
        differences = [(literals[n - 1], ours.get(n), value) for n, value in theirs.items() if ours.get(n) != value]
        self.assertEqual(differences[:10], [], f"{len(differences)} of {len(literals)} literals differ")

    def test_names_cpython_does_not_know_decode_as_replacement_characters(self):
        literals = unknown_name_literals()
        for literal in literals:
            with self.assertRaisesRegex(SyntaxError, "unknown Unicode character name", msg=literal):
                ast.parse(literal)
        source = "".join(literal + "\n" for literal in literals)
        errors, ours = dump_with_strings(source)
        self.assertEqual(sorted(errors), [])
        module = ast.parse("".join(replaced_unknown_names(literal) + "\n" for literal in literals))
        theirs = {statement.lineno: cpython_value(statement.value) for statement in module.body}
        self.assertIn("efbfbd", theirs[1])
        differences = [(literals[n - 1], ours.get(n), value) for n, value in theirs.items() if ours.get(n) != value]
        self.assertEqual(differences[:10], [], f"{len(differences)} of {len(literals)} literals differ")

    def test_malformed_escapes_are_syntax_errors(self):
        literals = malformed_literals()
        for literal in literals:
            with self.assertRaises(SyntaxError, msg=literal):
                ast.parse(literal)
        errors, _values = dump_with_strings("".join(literal + "\n" for literal in literals))
        missing = [literal for n, literal in enumerate(literals, start=1) if n not in errors]
        self.assertEqual(missing, [])


if __name__ == "__main__":
    unittest.main()
