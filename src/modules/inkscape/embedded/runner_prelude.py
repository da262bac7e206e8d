# Runs one user script under resource limits.
# Arguments: script file, CPU seconds, address-space bytes, open files.
# A failure ends with a report line on standard error:
#   "\nQVT_ERROR: " + {"type", "message", "traceback"} as JSON + "\n"
# and exit status 3 (preparation) or 1 (the script). A script that completes
# and leaves a variable `result` gets it written as the last line of standard
# output: "QVT_RESULT: " + JSON.
import sys

# Nothing may be imported from the working directory.
sys.path[:] = [entry for entry in sys.path if entry not in ("", ".")]

import io
import json
import os
import traceback

try:
    import resource
except ImportError:
    resource = None

SCRIPT_NAME = "<quillmote>"
UNSHOWABLE = "<the exception could not be shown>"


class LineTracker(io.RawIOBase):
    """Standard output that remembers whether its last byte was a line feed,
    so that the result line can be put on a line of its own."""

    def __init__(self):
        super().__init__()
        self.at_line_start = True

    def writable(self):
        return True

    def fileno(self):
        return 1

    def write(self, data):
        written = os.write(1, data)
        if written > 0:
            self.at_line_start = bytes(data[written - 1:written]) == b"\n"
        return written


def flush_output():
    for stream in (sys.stdout, output, sys.__stdout__):
        try:
            stream.flush()
        except Exception:
            pass


def valid_text(text):
    # A lone surrogate (from a file name that is not UTF-8) would make the
    # report JSON that strict readers refuse; it becomes U+FFFD instead.
    return text.encode("utf-8", "surrogatepass").decode("utf-8", "replace")


def report(kind, message, trace):
    # What the script printed comes before the report.
    flush_output()
    report_object = {"type": kind, "message": message, "traceback": trace}
    line = json.dumps({key: valid_text(value) for key, value in report_object.items()})
    # The real standard error, even when the script put something in its place.
    for stream in (sys.stderr, sys.__stderr__):
        try:
            stream.flush()
        except Exception:
            pass
    sys.__stderr__.write("\nQVT_ERROR: " + line + "\n")
    sys.__stderr__.flush()


def report_exception(error):
    # Show the traceback from the script's own first frame on, without ours.
    frames = error.__traceback__
    while frames is not None and frames.tb_frame.f_code.co_filename != SCRIPT_NAME:
        frames = frames.tb_next
    try:
        message = str(error)
    except BaseException:
        message = UNSHOWABLE
    trace = "".join(traceback.format_exception(type(error), error, frames))
    report(type(error).__name__, message, trace)


def cap(limit, value):
    hard = resource.getrlimit(limit)[1]
    if hard != resource.RLIM_INFINITY:
        value = min(value, hard)
    resource.setrlimit(limit, (value, value))


output = sys.stdout
try:
    path = sys.argv[1]
    if resource is not None:
        cap(resource.RLIMIT_CORE, 0)
        cap(resource.RLIMIT_CPU, int(sys.argv[2]))
        cap(resource.RLIMIT_AS, int(sys.argv[3]))
        cap(resource.RLIMIT_NOFILE, int(sys.argv[4]))
    with open(path, encoding="utf-8") as script_file:
        source = script_file.read()
    tracker = LineTracker()
    output = io.TextIOWrapper(
        io.BufferedWriter(tracker),
        encoding=sys.stdout.encoding,
        errors=sys.stdout.errors,
        line_buffering=sys.stdout.line_buffering,
    )
    sys.stdout = output
except BaseException as error:
    report("LimitError", "the process could not be prepared: %s" % error, "")
    sys.exit(3)

sys.argv = [path]
# The directories are names of the script too, so that paths built from them
# are the ones the guard can check before the script runs.
namespace = {"__name__": "__main__"}
for variable in ("QVT_WORK_DIR", "QVT_DOCUMENT"):
    if variable in os.environ:
        namespace[variable] = os.environ[variable]
try:
    code = compile(source, SCRIPT_NAME, "exec", dont_inherit=True)
    exec(code, namespace)
except BaseException as error:
    report_exception(error)
    sys.exit(1)

if "result" in namespace:
    try:
        # NaN and infinities are not JSON: they fail here like any other
        # value that cannot be encoded.
        encoded = json.dumps(namespace["result"], allow_nan=False)
        if "\\ud" in encoded:
            # Surrogate pairs are fine, but a lone surrogate (a file name that
            # is not UTF-8) is JSON that strict readers refuse: this fails.
            json.dumps(namespace["result"], allow_nan=False, ensure_ascii=False).encode("utf-8")
        flush_output()
        separator = "" if tracker.at_line_start else "\n"
        line = memoryview((separator + "QVT_RESULT: " + encoded + "\n").encode("ascii"))
        while line:
            line = line[os.write(1, line):]
    except BaseException as error:
        report_exception(error)
        sys.exit(1)
