"""Whole MCP sessions over stdio, quillmote-mcp side by side with a server on
the official TypeScript SDK (bench/ts-sdk/server.mjs) that offers the same two
tools with fixed answers. For each server:

- start-up: from spawning the process to the answer of an `initialize` sent at
  once (median of STARTS fresh processes);
- round trip: the median of ROUND_TRIPS sequential `get_state` "hub" calls in
  one initialised session;
- peak resident memory of the server process over such a session: its VmHWM
  just before its input is closed. (The ru_maxrss that wait4 reports would not
  do: Linux carries it over execve, so it counts the forked Python client.)

The client side is the same minimal code for both: requests are encoded before
the clock starts and answers are read as raw lines, so the figures hold little
of this script's own cost. The TypeScript side is skipped, with a message,
when bench/ts-sdk/node_modules is absent (install it with `npm ci` there).
The exit status is 1 when a figure misses its target.
"""
import json
import os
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
ROUND_TRIPS = 2000
WARM_UP = 200
ANSWER_TIMEOUT = 30.0

# Ours against theirs: at most this fraction of the TypeScript server's figure.
TARGETS = {"start-up": 1 / 10, "round trip": 1 / 5, "peak RSS": 1 / 5}

INITIALIZE = (json.dumps({
    "jsonrpc": "2.0", "id": 0, "method": "initialize",
    "params": {"protocolVersion": "2025-06-18", "capabilities": {},
               "clientInfo": {"name": "mcp_compare", "version": "1"}}}) + "\n").encode()
INITIALIZED = b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n'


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

    def read_line(self):
        deadline = time.monotonic() + ANSWER_TIMEOUT
        while b"\n" not in self.pending:
            if time.monotonic() > deadline:
                raise TimeoutError("no answer from %s" % self.proc.args[0])
            chunk = os.read(self.proc.stdout.fileno(), 1 << 16)
            if not chunk:
                raise EOFError("%s closed its output" % self.proc.args[0])
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line

    def peak_rss(self):
        """The high-water mark of the resident set in bytes."""
        with open("/proc/%d/status" % self.proc.pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError("no VmHWM for %s" % self.proc.args[0])

    def finish(self):
        """Closes standard input and waits for a normal exit."""
        self.proc.stdin.close()
        status = self.proc.wait(ANSWER_TIMEOUT)
        self.proc.stdout.close()
        if status != 0:
            raise RuntimeError("%s ended with status %d" % (self.proc.args[0], status))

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


def measure_session(command, env):
    """Round trip times of get_state "hub" and the peak RSS of the process."""
    server = Server(command, env)
    try:
        server.send(INITIALIZE)
        check_answer(server.read_line(), 0)
        server.send(INITIALIZED)
        requests = [get_state_request(i) for i in range(1, WARM_UP + ROUND_TRIPS + 1)]
        lines = []
        times = []
        for request in requests:
            begin = time.perf_counter()
            server.send(request)
            lines.append(server.read_line())
            times.append(time.perf_counter() - begin)
        for request_id, line in enumerate(lines, 1):
            result = check_answer(line, request_id)
            state = json.loads(result["content"][0]["text"])
            if result.get("isError") or state.get("app") != "hub":
                raise RuntimeError("get_state failed: %s" % line[:200])
        peak = server.peak_rss()
        server.finish()
        return times[WARM_UP:], peak
    finally:
        server.kill()


def measure(command, env):
    starts = [measure_start(command, env) for _ in range(STARTS)]
    times, peak = measure_session(command, env)
    return {"start-up": statistics.median(starts), "round trip": statistics.median(times), "peak RSS": peak,
            "round trip p90": statistics.quantiles(times, n=10)[-1]}


def ours():
    root = tempfile.mkdtemp(prefix="quillmote-bench-")
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "run")
    os.mkdir(home, 0o700)
    os.mkdir(runtime, 0o700)
    env = {"HOME": home, "XDG_RUNTIME_DIR": runtime, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    try:
        subprocess.run([MCP, "init"], env=env, check=True, capture_output=True, timeout=60)
        return measure([MCP, "serve"], env)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def theirs():
    node = shutil.which("node")
    if node is None:
        print("TypeScript SDK server skipped: node is not installed")
        return None
    if not os.path.isdir(os.path.join(TS_DIR, "node_modules", "@modelcontextprotocol", "sdk")):
        print("TypeScript SDK server skipped: %s/node_modules is absent; install it with\n"
              "  (cd %s && npm ci)" % (TS_DIR, TS_DIR))
        return None
    return measure([node, TS_SERVER], {"PATH": os.environ.get("PATH", "/usr/bin:/bin")})


def show(name, value):
    if name == "peak RSS":
        return "%.1f MiB" % (value / (1 << 20))
    return "%.3f ms" % (value * 1e3) if value >= 1e-3 else "%.1f us" % (value * 1e6)


def main():
    if not os.access(MCP, os.X_OK):
        print("%s is missing; build with -DQUILLMOTE_BENCH=ON first" % MCP)
        return 1
    load = os.getloadavg()
    print("machine: %d cores, load average %.2f %.2f %.2f" % (os.cpu_count(), *load))
    print("%d starts, %d get_state \"hub\" round trips after %d warm-up calls" % (STARTS, ROUND_TRIPS, WARM_UP))
    a = ours()
    b = theirs()
    missed = False
    print("%-16s %14s" % ("", "quillmote-mcp") if b is None else
          "%-16s %14s %14s %8s  %s" % ("", "quillmote-mcp", "TS SDK", "ratio", "target"))
    for name in ("start-up", "round trip", "round trip p90", "peak RSS"):
        if b is None:
            print("%-16s %14s" % (name, show(name, a[name])))
            continue
        ratio = a[name] / b[name]
        target = TARGETS.get(name)
        verdict = "" if target is None else "<= 1/%d %s" % (round(1 / target), "met" if ratio <= target else "MISSED")
        missed = missed or (target is not None and ratio > target)
        print("%-16s %14s %14s %8.3f  %s" % (name, show(name, a[name]), show(name, b[name]), ratio, verdict))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
