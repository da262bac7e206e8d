"""quillmote-launch with the real LibreOffice: start with a test bridge, the
refusals of a second start, --stop, and LibreOffice closed by the test.

LibreOffice runs with a private HOME (so its profile lives in the scratch
home) on free loopback ports, and its process group is killed whatever the
outcome. The test process becomes a child subreaper, so the launcher's
orphaned children are reaped here and never linger as zombies."""
import ctypes
import json
import os
import selectors
import shutil
import signal
import socket
import subprocess
import time
import unittest

from support import LAUNCH, MCP, SOURCE_DIR, Home, reap_children

SOFFICE = "/usr/bin/soffice"
FIXTURE = os.path.join(SOURCE_DIR, "tests", "e2e", "uno_test_bridge.py")
BRIDGE_READY_SECONDS = 180
CLOSE_SECONDS = 60
PR_SET_CHILD_SUBREAPER = 36
# What a shell with `trap '' TERM INT HUP`, or a desktop launcher ignoring SIGHUP, passes on.
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def soffice_processes(uid):
    """Ids of the user's processes named soffice.bin."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.stat("/proc/" + name).st_uid != uid:
                continue
            with open("/proc/%s/comm" % name) as f:
                if f.read().strip() == "soffice.bin":
                    found.append(int(name))
        except OSError:
            pass
    return sorted(found)


def process_home(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            for entry in f.read().split(b"\0"):
                if entry.startswith(b"HOME="):
                    return entry[5:].decode(errors="replace")
    except OSError:
        pass
    return None


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def ignored_stop_signals(pid):
    """Which of SIGTERM, SIGINT and SIGHUP the process ignores, from /proc."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("SigIgn:"):
                mask = int(line.split()[1], 16)
                return sorted(s.name for s in STOP_SIGNALS if mask & (1 << (s - 1)))
    return None


def uno_available():
    result = subprocess.run(["/usr/bin/python3", "-c", "import uno"], capture_output=True, timeout=60,
                            env={"PYTHONPATH": "/usr/lib/python3/dist-packages",
                                 "LD_LIBRARY_PATH": "/usr/lib/libreoffice/program"})
    return result.returncode == 0


class LineReader:
    """Reads whole lines from a pipe with a deadline."""

    def __init__(self, stream):
        self.stream = stream
        self.buffer = b""
        self.selector = selectors.DefaultSelector()
        self.selector.register(stream, selectors.EVENT_READ)

    def line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                return None
            chunk = os.read(self.stream.fileno(), 65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line


class RealLibreOfficeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(SOFFICE):
            raise unittest.SkipTest("LibreOffice is not installed (run scripts/install-deps)")
        if not uno_available():
            raise unittest.SkipTest("python3-uno is not installed (run scripts/install-deps)")
        running = soffice_processes(os.geteuid())
        if running:
            raise unittest.SkipTest("a LibreOffice of this user already runs (process %s); the launcher refuses to "
                                    "start beside it" % ", ".join(map(str, running)))
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise unittest.SkipTest("cannot become a child subreaper")

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.launched = set()
        self.addCleanup(self.kill_launched)
        self.env = self.home.env()
        self.record = os.path.join(self.home.runtime_dir, "launch", "libreoffice.pids")
        self.uno_port = free_port()
        self.bridge_port = free_port()
        while self.bridge_port == self.uno_port:
            self.bridge_port = free_port()
        init = subprocess.run([MCP, "init"], env=self.env, capture_output=True, timeout=60)
        self.assertEqual(init.returncode, 0, init.stderr)
        self.home.write_config("[apps.libreoffice-writer]\nenabled = true\nuno_port = %d\nbridge_port = %d\n"
                               % (self.uno_port, self.bridge_port))
        with open(os.path.join(self.home.config_dir, "token")) as f:
            self.token = f.read().strip()
        # The bridge file must not be writable by group or others, whatever the checkout's modes.
        self.bridge_file = self.home.path("uno_test_bridge.py")
        shutil.copyfile(FIXTURE, self.bridge_file)
        os.chmod(self.bridge_file, 0o644)

    def kill_launched(self):
        """Kills every process group the launcher started, and any LibreOffice
        that runs with this test's home, then reaps what came back to us."""
        try:
            with open(self.record) as f:
                for line in f:
                    self.launched.add(int(line.split()[1]))
        except (OSError, ValueError, IndexError):
            pass
        for pid in soffice_processes(os.geteuid()):
            if process_home(pid) == self.home.home:
                self.launched.add(os.getpgid(pid))
        for pgid in self.launched:
            try:
                os.killpg(pgid, signal.SIGKILL)
            except OSError:
                pass
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(group_alive(p) for p in self.launched):
            reap_children()
            time.sleep(0.05)
        reap_children()

    def launch(self, *args, ignoring=()):
        """Runs the launcher, from a parent that ignores the signals `ignoring`."""
        def ignore():
            for signum in ignoring:
                signal.signal(signum, signal.SIG_IGN)
        return subprocess.run([LAUNCH, "libreoffice", *args], env=self.env, capture_output=True, timeout=60,
                              preexec_fn=ignore)

    def hello_and_ping(self):
        """Connects as the Hub would; returns the hello answer once the bridge is up."""
        deadline = time.monotonic() + BRIDGE_READY_SECONDS
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.bridge_port), timeout=10) as conn:
                    stream = conn.makefile("rb")
                    conn.sendall(json.dumps({"protocol": 1, "token": self.token, "type": "hello"},
                                            separators=(",", ":"), sort_keys=True).encode() + b"\n")
                    hello = json.loads(stream.readline())
                    conn.sendall(b'{"id":"r1","type":"ping"}\n')
                    pong = json.loads(stream.readline())
                    self.assertEqual(pong["id"], "r1")
                    return hello
            except (ConnectionRefusedError, socket.timeout):
                if time.monotonic() > deadline:
                    self.fail("the bridge did not listen within %d s" % BRIDGE_READY_SECONDS)
                time.sleep(0.5)

    def wait_reaped(self, pid, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                return status
            time.sleep(0.05)
        self.fail("process %d did not end within %d s" % (pid, seconds))

    def hub_reports_connected(self, app_version):
        """get_state "hub" through a real MCP session lists libreoffice-writer as connected."""
        serve = subprocess.Popen([MCP, "serve"], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        try:
            reader = LineReader(serve.stdout)
            messages = [
                {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                 "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                            "clientInfo": {"name": "launch-test", "version": "0"}}},
                {"jsonrpc": "2.0", "method": "notifications/initialized"},
                {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                 "params": {"name": "get_state", "arguments": {"target_app": "hub"}}},
            ]
            serve.stdin.write(json.dumps(messages[0]).encode() + b"\n")
            serve.stdin.flush()
            if reader.line(30) is None:
                serve.kill()
                self.fail("quillmote-mcp serve did not answer initialize: %s"
                          % serve.communicate()[1].decode(errors="replace").strip())
            for message in messages[1:]:
                serve.stdin.write(json.dumps(message).encode() + b"\n")
            serve.stdin.flush()
            answer = None
            while answer is None:
                line = reader.line(60)
                self.assertIsNotNone(line, "no answer to get_state")
                message = json.loads(line)
                if message.get("id") == 2:
                    answer = message
            state = json.loads(answer["result"]["content"][0]["text"])
            modules = {m["name"]: m for m in state["state"]["modules"]}
            writer = modules.get("libreoffice-writer")
            self.assertIsNotNone(writer, state)
            self.assertTrue(writer["connected"], state)
            self.assertEqual(writer["mode"], "uno")
            self.assertEqual(writer["app_version"], app_version)
            self.assertEqual(writer["bridge_version"], "launch-test-1")
        finally:
            if serve.poll() is None:
                serve.stdin.close()
                try:
                    serve.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    serve.kill()
                    serve.wait()

    def test_start_refusals_stop_and_close(self):
        # Started from a parent that ignores the stop signals: the children must not inherit that.
        started = self.launch("--bridge-file", self.bridge_file, ignoring=STOP_SIGNALS)
        try:
            with open(self.record) as f:
                record = f.read()
            soffice, bridge = (int(line.split()[1]) for line in record.splitlines())
        except (OSError, ValueError):
            self.fail("no launch record: %r %r" % (started.stdout, started.stderr))
        self.launched.update((soffice, bridge))
        self.assertEqual(started.returncode, 0, started.stderr)
        self.assertEqual(started.stderr, b"")
        self.assertEqual(record, "soffice %d\nbridge %d %s\n" % (soffice, bridge, self.bridge_file))
        self.assertEqual(os.stat(self.record).st_mode & 0o777, 0o600)
        self.assertEqual(started.stdout.decode(), "".join(line + "\n" for line in (
            "LibreOffice started (process %d), listening for UNO on 127.0.0.1:%d" % (soffice, self.uno_port),
            "bridge started (process %d), listening on 127.0.0.1:%d" % (bridge, self.bridge_port),
            "a script runs on the current document of its target's family, or with doc set to None when none is open",
            "stop the bridge with 'quillmote-launch libreoffice --stop'; LibreOffice is yours to close")))
        self.assertEqual(os.getpgid(soffice), soffice)
        self.assertEqual(os.getpgid(bridge), bridge)

        # The bridge reached LibreOffice over UNO before it listens.
        hello = self.hello_and_ping()
        self.assertEqual((hello["type"], hello["ok"], hello["protocol"], hello["app"]),
                         ("hello", True, 1, "libreoffice"))
        self.assertRegex(hello["app_version"], r"^\d+\.\d+")
        office = [pid for pid in soffice_processes(os.geteuid()) if os.getpgid(pid) == soffice]
        self.assertEqual(len(office), 1)
        self.assertEqual(process_home(office[0]), self.home.home)
        # Once it runs, LibreOffice ignores SIGHUP by its own choice; everything else comes from its start.
        own_choice = {office[0]: ["SIGHUP"]}
        for pid in (soffice, office[0], bridge):
            ignored = [name for name in ignored_stop_signals(pid) if name not in own_choice.get(pid, [])]
            self.assertEqual(ignored, [], (pid, soffice, office[0], bridge))

        second = self.launch("--bridge-file", self.bridge_file)
        self.assertEqual((second.returncode, second.stdout), (2, b""))
        self.assertEqual(second.stderr.decode(), "quillmote-launch: the bridge of an earlier launch is still running "
                         "(process %d); run 'quillmote-launch libreoffice --stop' first\n" % bridge)

        with self.subTest("the Hub sees the bridge"):
            self.hub_reports_connected(hello["app_version"])

        stopped = self.launch("--stop")
        self.assertEqual((stopped.returncode, stopped.stderr), (0, b""))
        self.assertEqual(stopped.stdout.decode(), "bridge stopped (process %d)\nLibreOffice (process %d) was left "
                         "running: close it yourself when you are done\n" % (bridge, soffice))
        self.assertFalse(os.path.exists(self.record))
        status = self.wait_reaped(bridge, 30)
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGTERM, status)

        third = self.launch("--bridge-file", self.bridge_file)
        self.assertEqual(third.returncode, 2)
        self.assertEqual(third.stderr.decode(), (
            "quillmote-launch: LibreOffice is already running (process %d). The launcher does not attach to an "
            "instance that may hold unsaved work and never closes one it did not start. Close LibreOffice and run the "
            "launcher again, or start it yourself with the option --accept=\"socket,host=127.0.0.1,port=%d;urp;\" "
            "(see docs/modules/libreoffice.md) and start the bridge by hand.\n" % (office[0], self.uno_port)))
        self.assertFalse(os.path.exists(self.record))

        # LibreOffice is the user's to close: here the test closes it by its recorded id.
        os.kill(soffice, signal.SIGTERM)
        deadline = time.monotonic() + CLOSE_SECONDS
        while group_alive(soffice) and time.monotonic() < deadline:
            reap_children()
            time.sleep(0.1)
        reap_children()
        self.assertFalse(group_alive(soffice), "LibreOffice did not close within %d s" % CLOSE_SECONDS)
        self.assertEqual(self.launch("--stop").stdout, b"nothing to stop: no launch is recorded\n")


if __name__ == "__main__":
    unittest.main()
