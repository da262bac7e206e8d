"""execute_script through `quillmote-mcp serve` to a bridge that answers at
once, against a bare request and answer on a loopback connection to the same
bridge.

The guard's share is measured apart: the difference between a call that the
guard refuses and a call refused before the guard runs (unknown target), both
without the bridge. The Hub's overhead is its round trip less the bare one and
less the guard's share; it is printed as a multiple of the bare round trip,
and the script exits 1 when that multiple is above 3. The kinds of round trip
are interleaved so that a change of machine load hits them all alike. On a
busy machine every hand-over between threads waits for a CPU, the start of the
guard's thread most of all; `chrt -f 10 python3 bench/bridge_roundtrip.py`
measures the code rather than the load.
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
os.environ["QUILLMOTE_BUILD_DIR"] = os.path.abspath(os.environ.get("QUILLMOTE_BUILD_DIR") or
                                                    os.path.join(HERE, "..", "build"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from fake_bridge import FakeBridge, encode  # noqa: E402
from support import MCP, Home  # noqa: E402

ROUNDS = int(os.environ.get("QUILLMOTE_BENCH_ROUNDS", "400"))
WARM_UP = 30
SCRIPT = "x = 1\n"
REFUSED_SCRIPT = "import os\nos.system('true')\n"
LIMIT = 3.0


class Server:
    """A bare MCP client: blocking reads of standard output, one call at a time."""

    def __init__(self, home):
        self.proc = subprocess.Popen([MCP, "serve"], env=home.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                 "clientInfo": {"name": "bench", "version": "1"}})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, message):
        self.proc.stdin.write(json.dumps(message).encode() + b"\n")
        self.proc.stdin.flush()

    def call(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        answer = json.loads(self.proc.stdout.readline())
        assert answer.get("id") == self.next_id, answer
        return answer

    def execute(self, target, script):
        answer = self.call("tools/call", {"name": "execute_script",
                                          "arguments": {"target_app": target, "script_content": script}})
        return json.loads(answer["result"]["content"][0]["text"])

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)
        self.proc.stdout.close()


def bare_client(bridge, token):
    """An execute request and its answer on a connection of our own, and the
    function that closes that connection."""
    connection = socket.create_connection(("127.0.0.1", bridge.port))
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reader = connection.makefile("rb")
    connection.sendall(encode({"protocol": 1, "token": token, "type": "hello"}))
    assert json.loads(reader.readline())["ok"] is True
    counter = [0]

    def one():
        counter[0] += 1
        connection.sendall(encode({"id": "r%d" % counter[0], "script": SCRIPT, "timeout_s": 30, "type": "execute",
                                   "work_dir": "/tmp"}))
        assert json.loads(reader.readline())["ok"] is True

    def close():
        reader.close()
        connection.close()

    return one, close


def interleaved(kinds, rounds):
    """Median microseconds of each kind, one call of every kind per round."""
    samples = {name: [] for name in kinds}
    for round_number in range(WARM_UP + rounds):
        for name, function in kinds.items():
            start = time.perf_counter_ns()
            function()
            elapsed = time.perf_counter_ns() - start
            if round_number >= WARM_UP:
                samples[name].append(elapsed)
    return {name: statistics.median(values) / 1000.0 for name, values in samples.items()}


def main():
    home = Home()
    bridge = None
    server = None
    try:
        home.init()
        token_path = os.path.join(home.config_dir, "token")
        bridge = FakeBridge(app="gimp", token_path=token_path).start()
        home.write_config("[apps.gimp]\nenabled = true\nport = %d\n" % bridge.port)
        server = Server(home)

        bare, close_bare = bare_client(bridge, bridge.token)

        def expect(target, script, status):
            def call():
                answer = server.execute(target, script)
                assert answer["status"] == status, answer
            return call

        try:
            medians = interleaved({
                "bare": bare,
                "hub": expect("gimp", SCRIPT, "ok"),
                "before_guard": expect("none", SCRIPT, "refused"),
                "guard_refused": expect("gimp", REFUSED_SCRIPT, "refused"),
            }, ROUNDS)
        finally:
            close_bare()
    finally:
        if server:
            server.close()
        if bridge:
            bridge.stop()
        home.cleanup()

    bare, hub = medians["bare"], medians["hub"]
    guard = max(0.0, medians["guard_refused"] - medians["before_guard"])
    overhead = hub - bare - guard
    ratio = overhead / bare
    print("rounds per figure:                          %d (median of each)" % ROUNDS)
    print("bare loopback request and answer:           %8.1f us" % bare)
    print("execute_script through the Hub:             %8.1f us" % hub)
    print("  Hub path refused before the guard:        %8.1f us (MCP, purge, journal; no bridge)" %
          medians["before_guard"])
    print("  Hub path refused by the guard:            %8.1f us" % medians["guard_refused"])
    print("  guard's share (difference of the two):    %8.1f us" % guard)
    print("Hub overhead without the guard:             %8.1f us = %.2fx the bare round trip (limit %.0fx)" %
          (overhead, ratio, LIMIT))
    print("load average at the end:                    %.2f" % os.getloadavg()[0])
    return 0 if ratio <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
