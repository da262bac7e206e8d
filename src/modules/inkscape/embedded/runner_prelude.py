# Runs one user script under resource limits.
# Arguments: script file, CPU seconds, address-space bytes, open files.
# A failure ends with a report line on standard error:
#   "\nQVT_ERROR: " + {"type", "message", "traceback"} as JSON + "\n"
# and exit status 3 (preparation) or 1 (the script). A script that completes
# and leaves a variable `result` gets it written as the last line of standard
# output, on a line of its own: "QVT_RESULT: " + JSON.
#
# The script runs in a process of its own whose standard output is a pipe to
# this one. This process relays that output to the real standard output, so
# it knows whether the output ended with a line feed however the script wrote
# it (print, sys.__stdout__, os.write(1, ...) or a process it started), and it
# ends as the script's process ended.
#
# The server may hand this process the reading end of a pipe whose writing end
# only the server holds, as descriptor 3. When that pipe reports its end, the
# server is gone without ending the run: this process then removes the
# script's file and kills the script's process and the whole process group.
import sys

# Nothing may be imported from the working directory.
sys.path[:] = [entry for entry in sys.path if entry not in ("", ".")]

import array
import fcntl
import json
import os
import select
import signal
import stat
import termios
import traceback

try:
    import resource
except ImportError:
    resource = None

SCRIPT_NAME = "<quillmote>"
UNSHOWABLE = "<the exception could not be shown>"
RESULT_PREFIX = b"QVT_RESULT: "
CHUNK_BYTES = 65536
PR_SET_PDEATHSIG = 1
LIFELINE_FD = 3


def flush_output():
    for stream in (sys.stdout, sys.__stdout__):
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


def write_all(fd, data):
    data = memoryview(data)
    while data:
        data = data[os.write(fd, data):]


def die_with_relay(relay_pid):
    # The script's process could leave the process group that is killed at
    # the end of the run; it still dies with this one.
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except BaseException:
        pass
    if os.getppid() != relay_pid:
        os._exit(1)


def run_script(source, output_writer, result_writer, closed):
    """The script's process: standard output is the relay pipe. Never returns."""
    script_pid = os.getpid()
    os.dup2(output_writer, 1)
    for fd in (output_writer, *closed):
        os.close(fd)
    sys.argv = [path]
    # The directories are names of the script too, so that paths built from
    # them are the ones the guard can check before the script runs.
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
    # A process that the script forked ends here too; only the script's own
    # process sends the result.
    if "result" in namespace and os.getpid() == script_pid:
        try:
            # NaN and infinities are not JSON: they fail here like any other
            # value that cannot be encoded.
            encoded = json.dumps(namespace["result"], allow_nan=False)
            if "\\ud" in encoded:
                # Surrogate pairs are fine, but a lone surrogate (a file name
                # that is not UTF-8) is JSON that strict readers refuse.
                json.dumps(namespace["result"], allow_nan=False, ensure_ascii=False).encode("utf-8")
            flush_output()
            write_all(result_writer, (encoded + "\n").encode("ascii"))
        except BaseException as error:
            report_exception(error)
            sys.exit(1)
    sys.exit(0)


def readable_bytes(fd):
    count = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, count, True)
    return count[0]


def read_available(fd):
    """What the pipe holds now; a process that still writes to it cannot
    keep this going."""
    data = bytearray()
    left = readable_bytes(fd)
    while left > 0:
        chunk = os.read(fd, min(left, CHUNK_BYTES))
        if not chunk:
            break
        data += chunk
        left -= len(chunk)
    return bytes(data)


class Relay:
    """Copies the script's output to the real standard output and gathers
    what it sends as its result."""

    def __init__(self):
        self.at_line_start = True
        self.writable = True
        self.result = bytearray()

    def output(self, data):
        if not data or not self.writable:
            return
        try:
            write_all(1, data)
        except OSError:
            # Nobody reads any more; the script's output is still drained.
            self.writable = False
            return
        self.at_line_start = data.endswith(b"\n")

    def run(self, script_ended, output_reader, result_reader, lifeline):
        poller = select.poll()
        for fd in (script_ended, output_reader, result_reader):
            poller.register(fd, select.POLLIN)
        if lifeline is not None:
            poller.register(lifeline, select.POLLIN)
        while True:
            ready = {fd for fd, _ in poller.poll()}
            if lifeline in ready:
                end_run()
            if script_ended in ready:
                break
            for fd in ready:
                chunk = os.read(fd, CHUNK_BYTES)
                if not chunk:
                    poller.unregister(fd)
                elif fd == output_reader:
                    self.output(chunk)
                else:
                    self.result += chunk
        # Everything the script's process wrote is in the pipes by now.
        self.output(read_available(output_reader))
        self.result += read_available(result_reader)

    def write_result(self):
        # One JSON text and its line feed, as the script's process sent it.
        if not self.result.endswith(b"\n") or self.result.count(b"\n") != 1:
            return
        separator = b"" if self.at_line_start else b"\n"
        self.output(separator + RESULT_PREFIX + bytes(self.result))


def end_run():
    """The server is gone: nothing of the run stays. The file is removed from
    this process's working directory, where the server wrote it; the script's
    process dies by its id (in case it left the group) and with the group,
    this process included."""
    try:
        os.unlink(os.path.basename(path))
    except OSError:
        pass
    for target in (script_pid, 0):
        try:
            os.kill(target, signal.SIGKILL)
        except OSError:
            pass
    os._exit(1)


def given_lifeline():
    """Descriptor 3 when the server handed it over, else None."""
    try:
        return LIFELINE_FD if stat.S_ISFIFO(os.fstat(LIFELINE_FD).st_mode) else None
    except OSError:
        return None


def end_as(status):
    """Ends this process as the script's process ended."""
    code = os.waitstatus_to_exitcode(status)
    if code >= 0:
        os._exit(code)
    try:
        signal.signal(-code, signal.SIG_DFL)
    except (OSError, ValueError):
        pass  # SIGKILL keeps its default anyway
    os.kill(os.getpid(), -code)
    os._exit(128 - code)


def prepare():
    """Limits, the script's text and the two pipes of the script's process:
    its standard output and its result."""
    if resource is not None:
        cap(resource.RLIMIT_CORE, 0)
        cap(resource.RLIMIT_CPU, int(sys.argv[2]))
        cap(resource.RLIMIT_AS, int(sys.argv[3]))
        cap(resource.RLIMIT_NOFILE, int(sys.argv[4]))
    with open(path, encoding="utf-8") as script_file:
        source = script_file.read()
    return source, os.pipe(), os.pipe()


def watch(script_pid):
    """A descriptor that becomes readable when the script's process ends."""
    try:
        return os.pidfd_open(script_pid)
    except BaseException:
        os.kill(script_pid, signal.SIGKILL)
        os.waitpid(script_pid, 0)
        raise


def prepare_failed(error):
    report("LimitError", "the process could not be prepared: %s" % error, "")
    sys.exit(3)


try:
    path = sys.argv[1]
    # Before this process opens a descriptor of its own, which could be 3.
    lifeline = given_lifeline()
    source, (output_reader, output_writer), (result_reader, result_writer) = prepare()
    relay_pid = os.getpid()
    script_pid = os.fork()
except BaseException as error:
    prepare_failed(error)

if script_pid == 0:
    die_with_relay(relay_pid)
    closed = (output_reader, result_reader) + ((lifeline,) if lifeline is not None else ())
    run_script(source, output_writer, result_writer, closed)

os.close(output_writer)
os.close(result_writer)
try:
    script_ended = watch(script_pid)
except BaseException as error:
    prepare_failed(error)

relay = Relay()
relay.run(script_ended, output_reader, result_reader, lifeline)
_, script_status = os.waitpid(script_pid, 0)
relay.write_result()
end_as(script_status)
