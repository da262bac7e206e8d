"""A small MCP client over a real `quillmote-mcp serve` process: one JSON
object per line in both directions, answers read with a deadline."""
import json
import os
import queue
import signal
import subprocess
import threading
import time
import unittest

from support import MCP, Home

PROTOCOL_VERSION = "2025-06-18"

# A server keeps an inherited ignore of SIGHUP (nohup); the servers these tests
# start must see the hang-ups they are sent, whatever started the tests.
if signal.getsignal(signal.SIGHUP) == signal.SIG_IGN:
    signal.signal(signal.SIGHUP, signal.SIG_DFL)


class Session:
    def __init__(self, home, env=None, args=("serve",), wrapper=()):
        """`wrapper` is a command put in front of the server's, which ends by
        executing its arguments in its own process."""
        self.proc = subprocess.Popen([*wrapper, MCP, *args], env=env or home.env(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.next_id = 1
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, message):
        self.send_raw(json.dumps(message).encode() + b"\n")

    def request(self, method, params=None, wait=True, timeout=30):
        request_id = self.next_id
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": request_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        return self.read(timeout) if wait else request_id

    def notify(self, method, params=None):
        message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)

    def read_line(self, timeout=30):
        line = self.lines.get(timeout=timeout)
        return line

    def read(self, timeout=30):
        line = self.read_line(timeout)
        if line is None:
            raise EOFError("the server closed its output")
        return json.loads(line)

    def initialize(self, version=PROTOCOL_VERSION):
        answer = self.request("initialize", {"protocolVersion": version, "capabilities": {},
                                             "clientInfo": {"name": "e2e", "version": "1"}})
        self.notify("notifications/initialized")
        return answer

    def call_tool(self, name, arguments, timeout=60):
        answer = self.request("tools/call", {"name": name, "arguments": arguments}, timeout=timeout)
        return answer

    def tool_answer(self, name, arguments, timeout=60):
        """The tool's JSON answer, decoded from the single text item."""
        answer = self.call_tool(name, arguments, timeout)
        result = answer["result"]
        assert result["isError"] is False, answer
        assert len(result["content"]) == 1, answer
        return json.loads(result["content"][0]["text"])

    def close(self, timeout=30):
        """Closes standard input and returns (status, stderr)."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        return self.wait(timeout)

    def signal(self, signum=signal.SIGTERM):
        self.proc.send_signal(signum)

    def wait_until_taken(self, signum, timeout=30):
        """Waits until the server has taken a delivered signal: it is no
        longer pending for the process, and its handler has had a moment to
        run. Two signals pending at once are taken lowest number first,
        whatever order they were sent in."""
        bit = 1 << (signum - 1)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open("/proc/%d/status" % self.proc.pid) as f:
                pending = next(int(line.split()[1], 16) for line in f if line.startswith("ShdPnd:"))
            if not pending & bit:
                time.sleep(0.1)
                return
            time.sleep(0.01)
        raise TimeoutError("the server did not take the signal in time")

    def wait_for_signal_watch(self, timeout=30):
        """Waits until the server catches SIGTERM, SIGINT and SIGHUP: before
        that a signal still ends it by its default action."""
        wanted = (1 << (signal.SIGTERM - 1)) | (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGHUP - 1))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open("/proc/%d/status" % self.proc.pid) as f:
                caught = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
            if caught & wanted == wanted:
                return
            time.sleep(0.01)
        raise TimeoutError("the server did not catch SIGTERM, SIGINT and SIGHUP in time")

    def wait(self, timeout=30):
        status = self.proc.wait(timeout)
        stderr = self.proc.stderr.read()
        return status, stderr

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (BrokenPipeError, OSError):
                pass


def read_journal(home):
    path = os.path.join(home.state_dir, "audit.jsonl")
    with open(path, "rb") as f:
        return [json.loads(line) for line in f if line.strip()]


class SessionTestCase(unittest.TestCase):
    """A fresh initialised home for every test, and at most one session,
    killed when the test ends."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.session = None
        self.addCleanup(self.kill_session)
        self.home.init()

    def kill_session(self):
        if self.session:
            self.session.kill()
            self.session = None

    def start_session(self, config=None, initialize=False, wrapper=()):
        """Writes config.toml when given, starts `serve` and, when asked, does the handshake."""
        if config is not None:
            self.home.write_config(config)
        self.session = Session(self.home, wrapper=wrapper)
        if initialize:
            self.session.initialize()
        return self.session
