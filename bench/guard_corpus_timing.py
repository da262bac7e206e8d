#!/usr/bin/env python3
"""Time of the script guard on the long ordinary scripts, beside CPython's ast.parse.

For each tests/data/guard/ordinary/*.py the guard runs through guard-limit-dump:
one process analyses the file once, another analyses it 1 + REPEAT times,
and the difference of the best times of several runs, divided by REPEAT, is
the guard's time on the file without the process start. ast.parse runs in
this process on the same bytes, best of several runs. Times are CPU times
(user + system, of the child process for the guard), which a loaded machine
disturbs less than wall-clock times. The table shows both and their ratio;
the aim is a ratio of at most 0.3.

    QUILLMOTE_BUILD_DIR=build python3 bench/guard_corpus_timing.py [files...]
"""
import ast
import resource
import glob
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("QUILLMOTE_BUILD_DIR") or os.path.join(HERE, "..", "build")
GUARD_DUMP = os.path.join(BUILD_DIR, "guard-limit-dump")
CORPUS = os.path.join(HERE, "..", "tests", "data", "guard", "ordinary")
REPEAT = int(os.environ.get("GUARD_TIMING_REPEAT", "10"))
RUNS = int(os.environ.get("GUARD_TIMING_RUNS", "7"))
TARGET = 0.3


def best_process_time(arguments):
    best = float("inf")
    for _ in range(RUNS):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run([GUARD_DUMP, *arguments], check=True, stdout=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = min(best, used)
    return best


def guard_ms(path):
    once = best_process_time([path])
    many = best_process_time([path] * (1 + REPEAT))
    return max(0.0, (many - once) / REPEAT * 1000.0)


def parse_ms(data):
    best = float("inf")
    for _ in range(RUNS):
        start = time.process_time()
        ast.parse(data)
        best = min(best, time.process_time() - start)
    return best * 1000.0


def main():
    files = sys.argv[1:] or sorted(glob.glob(os.path.join(CORPUS, "*.py")))
    if not os.access(GUARD_DUMP, os.X_OK):
        sys.exit(f"no {GUARD_DUMP}; set QUILLMOTE_BUILD_DIR")
    print(f"{'file':<36} {'KB':>6} {'guard ms':>9} {'ast ms':>8} {'ratio':>6}")
    over = 0
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        g = guard_ms(path)
        p = parse_ms(data)
        ratio = g / p if p else float("inf")
        over += ratio > TARGET
        mark = "" if ratio <= TARGET else "  over"
        print(f"{os.path.basename(path):<36} {len(data) / 1024:6.1f} {g:9.2f} {p:8.2f} {ratio:6.2f}{mark}")
    print(f"{over} of {len(files)} files above {TARGET}x ast.parse")


if __name__ == "__main__":
    main()
