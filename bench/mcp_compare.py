"""Whole MCP sessions over stdio, quillmote-mcp side by side with a server on
the official TypeScript SDK (bench/ts-sdk/server.mjs) that offers the same two
tools and does the same file work per call: it lists its captures directory on
`get_state` and appends one line per call to a private journal through its own
open, checks, write, size read and close. For each server:

- start-up: from spawning the process to the answer of an `initialize` sent at
  once (median of STARTS fresh processes);
- latency and throughput of `get_state` "hub" calls in one initialised session
  with 1, 4 and 16 calls in flight: the median and the 99th percentile of the
  time from sending a request to reading its answer, and the calls answered
  per second over the whole run;
- idle CPU: the CPU time the server uses in IDLE_SECONDS without requests,
  right after the busiest run, while its threads are still there;
- peak resident memory of the server process over the session: its VmHWM
  just before its input is closed. (The ru_maxrss that wait4 reports would not
  do: Linux carries it over execve, so it counts the forked Python client.)

The client side is the same minimal code for both: requests are encoded before
the clock starts, answers are read as raw lines and matched by id, and they are
decoded and checked only after the clock stops. With --cpus LIST both servers
run under `taskset -c LIST` (the client is not pinned). The TypeScript side is
skipped, with a message, when bench/ts-sdk/node_modules is absent (install it
with `npm ci` there). The exit status is 1 when a figure misses its target.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BUILD_DIR = os.environ.get("QUILLMOTE_BUILD_DIR", "build-bench")
MCP = os.path.join(BUILD_DIR, "quillmote-mcp")
TS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ts-sdk")
TS_SERVER = os.path.join(TS_DIR, "server.mjs")

STARTS = 20
WARM_UP = 200
# Calls in flight and the number of calls measured at each.
RUNS = ((1, 2000), (4, 4000), (16, 4000))
IDLE_SECONDS = 2.0
ANSWER_TIMEOUT = 30.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Ours against theirs: (figure, "<=" or ">=", ratio).
TARGETS = (
    ("start-up", "<=", 1 / 10),
    ("median 1", "<=", 1 / 2),
    ("p99 1", "<=", 1 / 4),
    ("throughput 16", ">=", 3 / 2),
    ("peak RSS", "<=", 1 / 5),
)

INITIALIZE = (json.dumps({
    "jsonrpc": "2.0", "id": 0, "method": "initialize",
    "params": {"protocolVersion": "2025-06-18", "capabilities": {},
               "clientInfo": {"name": "mcp_compare", "version": "1"}}}) + "\n").encode()
INITIALIZED = b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n'
# The top-level id of an answer: inside the result text quotes are escaped.
ANSWER_ID = re.compile(rb'"id":(\d+)')


def get_state_request(request_id):
    return (json.dumps({"jsonrpc": "2.0", "id": request_id, "method": "tools/call",
                        "params": {"name": "get_state", "arguments": {"target_app": "hub"}}}) + "\n").encode()


class Server:
    """One server process with unbuffered pipes and a line reader on its output."""

    def __init__(self, command, env):
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, bufsize=0)
        self.pending = b""

    def send(self, data):
        self.proc.stdin.write(data)

    def read_lines(self):
        """At least one whole line, and every other whole line already read."""
        deadline = time.monotonic() + ANSWER_TIMEOUT
        while b"\n" not in self.pending:
            if time.monotonic() > deadline:
                raise TimeoutError("no answer from %s" % self.proc.args[-1])
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                raise EOFError("%s closed its output" % self.proc.args[-1])
            self.pending += chunk
        *lines, self.pending = self.pending.split(b"\n")
        return lines

    def read_line(self):
        lines = self.read_lines()
        line = lines[0]
        self.pending = b"\n".join(lines[1:] + [self.pending]) if len(lines) > 1 else self.pending
        return line

    def status_field(self, name):
        with open("/proc/%d/status" % self.proc.pid) as status:
            for line in status:
                if line.startswith(name + ":"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError("no %s for %s" % (name, self.proc.args[-1]))

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def finish(self):
        """Closes standard input and waits for a normal exit."""
        self.proc.stdin.close()
        status = self.proc.wait(ANSWER_TIMEOUT)
        self.proc.stdout.close()
        if status != 0:
            raise RuntimeError("%s ended with status %d" % (self.proc.args[-1], status))

    def kill(self):
        if self.proc.returncode is None:
            self.proc.kill()
            self.proc.wait()
            self.proc.stdin.close()
            self.proc.stdout.close()


def check_answer(line, request_id):
    answer = json.loads(line)
    if answer.get("id") != request_id or "result" not in answer:
        raise RuntimeError("unexpected answer: %s" % line[:200])
    return answer["result"]


def check_get_state(line, request_id):
    result = check_answer(line, request_id)
    state = json.loads(result["content"][0]["text"])
    if result.get("isError") or state.get("app") != "hub":
        raise RuntimeError("get_state failed: %s" % line[:200])


def measure_start(command, env):
    begin = time.perf_counter()
    server = Server(command, env)
    try:
        server.send(INITIALIZE)
        line = server.read_line()
        elapsed = time.perf_counter() - begin
        check_answer(line, 0)
        server.finish()
        return elapsed
    finally:
        server.kill()


def run_calls(server, first_id, count, in_flight):
    """Sends `count` get_state calls keeping `in_flight` of them outstanding.
    Gives each call's time and the time of the whole run."""
    requests = [get_state_request(first_id + i) for i in range(count)]
    sent_at = [0.0] * count
    times = [0.0] * count
    answers = [None] * count
    next_request = min(in_flight, count)
    answered = 0
    begin = time.perf_counter()
    for i in range(next_request):
        sent_at[i] = begin
    server.send(b"".join(requests[:next_request]))
    while answered < count:
        lines = server.read_lines()
        now = time.perf_counter()
        for line in lines:
            index = int(ANSWER_ID.search(line).group(1)) - first_id
            times[index] = now - sent_at[index]
            answers[index] = line
        answered += len(lines)
        more = min(len(lines), count - next_request)
        if more > 0:
            for i in range(next_request, next_request + more):
                sent_at[i] = now
            server.send(b"".join(requests[next_request:next_request + more]))
            next_request += more
    elapsed = time.perf_counter() - begin
    for i, line in enumerate(answers):
        check_get_state(line, first_id + i)
    return times, elapsed


def measure_session(command, env):
    """Latency and throughput at each number of calls in flight, idle CPU and
    the peak RSS of the process."""
    server = Server(command, env)
    try:
        server.send(INITIALIZE)
        check_answer(server.read_line(), 0)
        server.send(INITIALIZED)
        figures = {}
        next_id = 1
        run_calls(server, next_id, WARM_UP, 1)
        next_id += WARM_UP
        for in_flight, count in RUNS:
            times, elapsed = run_calls(server, next_id, count, in_flight)
            next_id += count
            figures["median %d" % in_flight] = statistics.median(times)
            figures["p99 %d" % in_flight] = statistics.quantiles(times, n=100)[-1]
            figures["throughput %d" % in_flight] = count / elapsed
        before = server.cpu_seconds()
        time.sleep(IDLE_SECONDS)
        figures["idle CPU"] = server.cpu_seconds() - before
        figures["peak RSS"] = server.status_field("VmHWM")
        server.finish()
        return figures
    finally:
        server.kill()


def measure(command, env):
    starts = [measure_start(command, env) for _ in range(STARTS)]
    figures = measure_session(command, env)
    figures["start-up"] = statistics.median(starts)
    return figures


def pinned(command, cpus):
    return command if cpus is None else ["taskset", "-c", cpus] + command


def ours(cpus):
    root = tempfile.mkdtemp(prefix="quillmote-bench-")
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "run")
    os.mkdir(home, 0o700)
    os.mkdir(runtime, 0o700)
    env = {"HOME": home, "XDG_RUNTIME_DIR": runtime, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    try:
        subprocess.run([MCP, "init"], env=env, check=True, capture_output=True, timeout=60)
        return measure(pinned([MCP, "serve"], cpus), env)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def theirs(cpus):
    node = shutil.which("node")
    if node is None:
        print("TypeScript SDK server skipped: node is not installed")
        return None
    if not os.path.isdir(os.path.join(TS_DIR, "node_modules", "@modelcontextprotocol", "sdk")):
        print("TypeScript SDK server skipped: %s/node_modules is absent; install it with\n"
              "  (cd %s && npm ci)" % (TS_DIR, TS_DIR))
        return None
    root = tempfile.mkdtemp(prefix="quillmote-bench-peer-")
    try:
        captures = os.path.join(root, "captures")
        state = os.path.join(root, "state")
        os.mkdir(captures, 0o700)
        os.mkdir(state, 0o700)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "QUILLMOTE_PEER_CAPTURES": captures,
               "QUILLMOTE_PEER_JOURNAL": os.path.join(state, "audit.jsonl")}
        return measure(pinned([node, TS_SERVER], cpus), env)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def show(name, value):
    if name == "peak RSS":
        return "%.1f MiB" % (value / (1 << 20))
    if name.startswith("throughput"):
        return "%.0f/s" % value
    if name == "idle CPU":
        return "%.0f ms" % (value * 1e3)
    return "%.3f ms" % (value * 1e3) if value >= 1e-3 else "%.1f us" % (value * 1e6)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cpus", help="run both servers under taskset -c CPUS")
    parser.add_argument("--ours-only", action="store_true", help="skip the TypeScript SDK server")
    args = parser.parse_args()
    if not os.access(MCP, os.X_OK):
        print("%s is missing; build with -DQUILLMOTE_BENCH=ON first" % MCP)
        return 1
    print("machine: %d cores, load average %.2f %.2f %.2f" % (os.cpu_count(), *os.getloadavg()))
    print("servers on cpus %s; %d starts, get_state \"hub\" calls after %d warm-up calls: %s" % (
        args.cpus or "all", STARTS, WARM_UP, ", ".join("%d with %d in flight" % (n, k) for k, n in RUNS)))
    a = ours(args.cpus)
    b = None if args.ours_only else theirs(args.cpus)
    names = ["start-up"]
    for in_flight, _ in RUNS:
        names += ["median %d" % in_flight, "p99 %d" % in_flight, "throughput %d" % in_flight]
    names += ["idle CPU", "peak RSS"]
    targets = {name: (sense, ratio) for name, sense, ratio in TARGETS}
    missed = False
    print("%-16s %14s" % ("", "quillmote-mcp") if b is None else
          "%-16s %14s %14s %8s  %s" % ("", "quillmote-mcp", "TS SDK", "ratio", "target"))
    for name in names:
        if b is None:
            print("%-16s %14s" % (name, show(name, a[name])))
            continue
        ratio = a[name] / b[name] if b[name] else float("inf") if a[name] else 1.0
        verdict = ""
        if name in targets:
            sense, target = targets[name]
            met = ratio <= target if sense == "<=" else ratio >= target
            missed = missed or not met
            verdict = "%s %.2f %s" % (sense, target, "met" if met else "MISSED")
        print("%-16s %14s %14s %8.3f  %s" % (name, show(name, a[name]), show(name, b[name]), ratio, verdict))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
