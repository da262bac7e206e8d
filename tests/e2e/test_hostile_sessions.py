"""`quillmote-mcp serve` under hostile MCP sessions and bridges: many large
calls in flight, a client that does not read its answers, a stop while calls
run, a bridge that trickles an overlong line, an overlong request line and
hostile scripts. Each test bounds the server's peak resident memory; a build
with the address sanitizer also checks for leaks at every orderly end."""
import hashlib
import json
import os
import signal
import subprocess
import threading
import time
import unittest

from fake_bridge import Delay, FakeBridge, Trickle, encode
from mcp_client import Session, SessionTestCase, read_journal
from support import BUILD_DIR, MCP

MIB = 1024 * 1024


def sanitized_build():
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            return "QUILLMOTE_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


# The address sanitizer's shadow memory, quarantine and thread stacks come on
# top of what the program itself holds.
SANITIZED = sanitized_build()
RSS_FACTOR, RSS_SLACK = (2, 600 * MIB) if SANITIZED else (1, 0)
# The stop waits one second for blocked workers; a loaded machine adds some.
STOP_LIMIT = 5.0 if SANITIZED else 3.0


def bytes_read(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def join_while_read(thread, pid, stall=30):
    """Joins a thread that feeds the server for as long as the server keeps
    reading: a loaded machine makes the reading slow, a stuck server makes it
    stop."""
    last, since = bytes_read(pid), time.monotonic()
    while thread.is_alive() and time.monotonic() - since < stall:
        thread.join(1)
        now = bytes_read(pid)
        if now != last:
            last, since = now, time.monotonic()


def peak_rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM for process %d" % pid)


def call_line(request_id, name, arguments):
    return json.dumps({"jsonrpc": "2.0", "id": request_id, "method": "tools/call",
                       "params": {"name": name, "arguments": arguments}}).encode() + b"\n"


def send_ignoring_a_closed_pipe(session, data):
    try:
        session.send_raw(data)
    except (BrokenPipeError, ValueError):
        pass


def tool_text(answer):
    return json.loads(answer["result"]["content"][0]["text"])


class HostileCase(SessionTestCase):
    def setUp(self):
        super().setUp()
        self.bridge = FakeBridge(app="gimp", token_path=os.path.join(self.home.config_dir, "token")).start()
        self.addCleanup(self.bridge.stop)

    def env(self):
        return self.home.env(ASAN_OPTIONS="detect_leaks=1")

    def write_config(self, hub=""):
        self.home.write_config("[hub]\n%s\n[apps.gimp]\nenabled = true\nport = %d\n" % (hub, self.bridge.port))

    def serve(self, hub=""):
        self.write_config(hub)
        self.session = Session(self.home, env=self.env())
        self.session.initialize()
        return self.session

    def assert_peak_below(self, pid, limit):
        peak = peak_rss(pid)
        self.assertLess(peak, limit * RSS_FACTOR + RSS_SLACK, "peak RSS %.1f MiB" % (peak / MIB))
        return peak

    def assert_clean_end(self, session):
        status, stderr = session.close(timeout=60)
        self.assertEqual((status, stderr), (0, b""))


class ManyCallsTest(HostileCase):
    def test_thousands_of_scripts_in_flight(self):
        limit = 16384
        session = self.serve("max_script_bytes = %d" % limit)
        count = 2000
        script = ("x = 1\n" * limit)[:limit - 7] + "y = 2\n"
        payload = b"".join(call_line(10 + i, "execute_script", {"target_app": "gimp", "script_content": script})
                           for i in range(count))
        writer = threading.Thread(target=session.send_raw, args=(payload,), daemon=True)
        writer.start()
        answers = [session.read(timeout=120) for _ in range(count)]
        writer.join(60)
        self.assertEqual(sorted(answer["id"] for answer in answers), list(range(10, 10 + count)))
        statuses = {tool_text(answer)["status"] for answer in answers}
        # One request at a time reaches the bridge; the others find it busy.
        self.assertLessEqual(statuses, {"ok", "busy"})
        self.assertIn("ok", statuses)
        self.assert_peak_below(session.proc.pid, 100 * MIB)
        self.assert_clean_end(session)
        self.assertEqual(len(read_journal(self.home)), count)


class UnreadAnswersTest(HostileCase):
    def start_unread(self):
        """A session whose answers after the handshake nobody reads."""
        self.write_config()
        proc = subprocess.Popen([MCP, "serve"], env=self.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(self.end_unread, proc)
        proc.stdin.write(json.dumps({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                                     "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                                "clientInfo": {"name": "e2e", "version": "1"}}}).encode() + b"\n")
        proc.stdin.flush()
        json.loads(proc.stdout.readline())
        return proc

    @staticmethod
    def end_unread(proc):
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for stream in (proc.stdin, proc.stdout, proc.stderr):
            try:
                stream.close()
            except OSError:
                pass

    def wait_until_reading_stops(self, proc, writer):
        """Waits until the writer is blocked and the server's memory is steady."""
        before = -1
        for _ in range(100):
            time.sleep(0.2)
            now = peak_rss(proc.pid)
            if writer.is_alive() and now == before:
                return
            before = now
        self.fail("the server kept reading although nobody read its answers")

    def test_large_answers_nobody_reads(self):
        proc = self.start_unread()
        # Each answer echoes its 1 MiB target name.
        target = "t" * MIB
        lines = (call_line(i, "get_state", {"target_app": target}) for i in range(1, 301))
        writer = threading.Thread(target=self.write_ignoring_a_closed_pipe, args=(proc, lines), daemon=True)
        writer.start()
        self.wait_until_reading_stops(proc, writer)
        self.assert_peak_below(proc.pid, 160 * MIB)
        # Once the client goes away, the rest of the input is read and the
        # server ends with it.
        proc.stdout.close()
        join_while_read(writer, proc.pid)
        self.assertFalse(writer.is_alive())
        proc.stdin.close()
        self.assertEqual(proc.wait(30), 0)

    def test_input_ends_while_nobody_reads(self):
        proc = self.start_unread()
        # Small requests, larger answers: the input fits in the pipe, the
        # answers do not.
        lines = [call_line(i, "get_state", {"target_app": "hub"}) for i in range(1, 401)]
        self.assertLess(sum(map(len, lines)), 60000)
        writer = threading.Thread(target=self.write_ignoring_a_closed_pipe, args=(proc, lines), daemon=True)
        writer.start()
        writer.join(30)
        proc.stdin.close()
        started = time.monotonic()
        self.assertEqual(proc.wait(30), 0)
        self.assertLess(time.monotonic() - started, 15)

    @staticmethod
    def write_ignoring_a_closed_pipe(proc, lines):
        try:
            for line in lines:
                proc.stdin.write(line)
            proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass


class StopTest(HostileCase):
    def test_sigterm_while_many_calls_run(self):
        released = threading.Event()
        self.bridge.on("execute", lambda request, bridge: Delay({"ok": True, "stdout": "", "stderr": "",
                                                                 "result": None, "error": None}, event=released))
        session = self.serve("max_script_bytes = 262144")
        session.send(json.loads(call_line(1, "execute_script", {"target_app": "gimp", "script_content": "x = 1\n"})))
        self.assertTrue(self.bridge.wait_for(lambda b: b.requests_of("execute")))
        script = "x = a" + "+a" * 100000 + "\n"
        calls = b"".join(call_line(100 + i, "execute_script", {"target_app": "gimp", "script_content": script})
                         for i in range(200))
        threading.Thread(target=send_ignoring_a_closed_pipe, args=(session, calls), daemon=True).start()
        # Stop while the first of them are answered and the rest are still running.
        first = session.read(timeout=60)
        self.assertGreaterEqual(first["id"], 100)
        stopped = time.monotonic()
        session.signal(signal.SIGTERM)
        status, stderr = session.wait(timeout=30)
        elapsed = time.monotonic() - stopped
        self.assertEqual((status, stderr), (0, b"quillmote-mcp: stopped on SIGTERM\n"))
        self.assertLess(elapsed, STOP_LIMIT)
        answered = [first["id"]]
        while True:
            line = session.read_line(timeout=10)
            if line is None:
                break
            answered.append(json.loads(line)["id"])
        self.assertNotIn(1, answered)
        # The call that was still running left no journal line.
        journal = read_journal(self.home)
        self.assertNotIn(hashlib.sha256(b"x = 1\n").hexdigest(), [line.get("script_sha256") for line in journal])
        self.assertGreaterEqual(len(journal), len(answered))


class BridgeLineTest(HostileCase):
    def test_trickled_lines(self):
        stdout = {}

        def trickle(request, bridge):
            line = encode({"ok": True, "stdout": stdout["text"], "stderr": "", "result": None, "error": None,
                           "id": request["id"]})
            return Trickle(line, piece=61, head=4096)

        self.bridge.on("execute", trickle)
        session = self.serve("max_output_bytes = 65536")
        # Within the line limit: accepted, then cut to the output limit.
        stdout["text"] = "s" * (7 * MIB)
        result = session.tool_answer("execute_script", {"target_app": "gimp", "script_content": "x = 1\n"})
        self.assertEqual((result["status"], result["truncated"]), ("ok", True), result.get("error"))
        self.assertTrue(result["stdout"].endswith("[truncated]"))
        # Beyond the line limit: refused once the limit is passed.
        stdout["text"] = "s" * (8 * MIB)
        result = session.tool_answer("execute_script", {"target_app": "gimp", "script_content": "x = 1\n"})
        self.assertEqual(result["status"], "unavailable", result)
        self.assert_peak_below(session.proc.pid, 160 * MIB)
        self.assert_clean_end(session)


class OverlongLineTest(HostileCase):
    def test_get_state_with_a_100_mib_target(self):
        session = self.serve()
        line = call_line(5, "get_state", {"target_app": "n" * (100 * MIB)})
        writer = threading.Thread(target=session.send_raw, args=(line,), daemon=True)
        writer.start()
        answer = session.read(timeout=60)
        writer.join(60)
        self.assertEqual((answer["id"], answer["error"]["code"]), (None, -32600))
        self.assertEqual(session.request("ping")["result"], {})
        # The refused line was never held whole.
        self.assert_peak_below(session.proc.pid, 64 * MIB)
        self.assert_clean_end(session)
        self.assertEqual(read_journal(self.home), [])


class HostileScriptTest(HostileCase):
    SIZE = 1900000

    def fill(self, unit, head="", tail=""):
        return head + unit * ((self.SIZE - len(head) - len(tail)) // len(unit)) + tail

    def test_hostile_scripts_of_two_mib(self):
        scripts = {
            "nested brackets": self.fill("("),
            "operator chain": self.fill("+a", "x = a", "\n"),
            "attribute chain": self.fill(".a", "x = a", "\n"),
            "call chain": self.fill("()", "x = f", "\n"),
            "nested f-strings": self.fill("f'{", "x = "),
            "many lines": self.fill("x = 1\n"),
            "one long name": "x" * self.SIZE + " = 1\n",
            "continuations": self.fill("\\\n", "x = 1", "\n"),
            "rebound path": "p = '/etc'\n" + self.fill("p = p + '/a'\n") + "open(p, 'w')\n",
            "deep indentation": "".join(" " * i + "if x:\n" for i in range(1500)) + " " * 1500 + "pass\n",
            "refused write": self.fill("open('/etc/passwd', 'w')\n"),
            "too large to analyse": "x = 1\n" * (2 * MIB // 6 + 1),
        }
        session = self.serve("max_script_bytes = %d" % (3 * MIB))
        for name, script in scripts.items():
            with self.subTest(name):
                started = time.monotonic()
                answer = session.tool_answer("execute_script", {"target_app": "gimp", "script_content": script},
                                             timeout=120)
                self.assertIn(answer["status"], ("ok", "refused"), answer.get("reason"))
                self.assertLess(time.monotonic() - started, 60)
        self.assert_peak_below(session.proc.pid, 400 * MIB)
        self.assert_clean_end(session)
        self.assertEqual(len(read_journal(self.home)), len(scripts))


if __name__ == "__main__":
    unittest.main()
