"""Application bridges through real MCP sessions: `quillmote-mcp serve` talks
to a scripted fake bridge on 127.0.0.1."""
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

from fake_bridge import APP_VERSION, BRIDGE_VERSION, CLOSE, DEFAULT_STDOUT, Delay, FakeBridge, encode
from mcp_client import Session, SessionTestCase
from support import mode

BUSY = "the application is still running a previous request"
LATE = "the application did not answer in time"
CLOSED_AFTER = "the connection to the bridge closed after the request was sent"
MALFORMED = "the bridge sent a malformed answer"
NO_STATE = "the bridge could not report the state"
FOREIGN = "bridge handshake failed: the bridge port belongs to another user"
PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 64
SCREENSHOT_MAX_BYTES = 20971520


def ok_answer(stdout=""):
    return {"ok": True, "stdout": stdout, "stderr": "", "result": None, "error": None}


def padded(answer, length):
    """`answer` with a `pad` member that makes its line exactly `length` bytes long."""
    base = len(encode(dict(answer, pad=""))) - 1
    return dict(answer, pad="x" * (length - base))


class BridgeCase(SessionTestCase):
    """A home with a token, a fake bridge and a session serving it."""
    APP = "gimp"

    def setUp(self):
        super().setUp()
        self.token_path = os.path.join(self.home.config_dir, "token")
        self.bridge = FakeBridge(app="libreoffice" if self.APP.startswith("libreoffice") else self.APP,
                                 token_path=self.token_path).start()
        self.stash = {}

    def tearDown(self):
        self.kill_session()
        self.bridge.stop()
        self.assertEqual(self.bridge.errors, [])

    def serve(self, hub="", apps=None):
        if apps is None:
            apps = "[apps.%s]\nenabled = true\nport = %d\n" % (self.APP, self.bridge.port)
        return self.start_session("[hub]\n%s\n%s" % (hub, apps), initialize=True)

    def start_call(self, tool, app, script="print('hi')\n"):
        arguments = {"target_app": app}
        if tool == "execute_script":
            arguments["script_content"] = script
        return self.session.request("tools/call", {"name": tool, "arguments": arguments}, wait=False)

    def finish_call(self, request_id, timeout=30):
        """The decoded tool answer of one call, keeping answers of others that arrive first."""
        while request_id not in self.stash:
            message = self.session.read(timeout)
            self.stash[message["id"]] = message
        result = self.stash.pop(request_id)["result"]
        self.assertFalse(result["isError"], result)
        return json.loads(result["content"][0]["text"])

    def execute(self, script="print('hi')\n", app=None):
        return self.finish_call(self.start_call("execute_script", app or self.APP, script))

    def state(self, app=None):
        return self.finish_call(self.start_call("get_state", app or self.APP))

    def assert_failed(self, answer, status, reason):
        self.assertEqual((answer["status"], answer.get("reason")), (status, reason), answer)
        self.assertEqual((answer["stdout"], answer["stderr"], answer["result"], answer["error"]), ("", "", None, None))

    def received(self, kind):
        return self.bridge.requests_of(kind)


class DefaultBridgeTest(BridgeCase):
    def test_execute_state_and_hub(self):
        self.serve()
        answer = self.execute()
        self.assertEqual((answer["status"], answer["stdout"], answer["error"]), ("ok", DEFAULT_STDOUT, None), answer)
        self.assertEqual(answer["result"]["work_dir"], os.path.join(self.home.runtime_dir, "work", "gimp"))
        self.assertEqual(answer["result"]["timeout_s"], 30)
        state = self.state()
        self.assertEqual((state["connected"], state["app_version"], state["bridge_version"], state["warnings"]),
                         (True, APP_VERSION, BRIDGE_VERSION, []), state)
        modules = self.state("hub")["state"]["modules"]
        self.assertEqual(modules, [{"name": "gimp", "mode": "tcp", "connected": True, "app_version": APP_VERSION,
                                    "bridge_version": BRIDGE_VERSION}])
        self.assertEqual(self.bridge.kinds(), ["hello", "execute", "state", "ping"])
        self.assertEqual(self.bridge.requests[0], {"protocol": 1, "token": self.bridge.token, "type": "hello"})
        self.assertEqual(self.bridge.lines[0], encode(self.bridge.requests[0])[:-1])  # compact, keys sorted
        execute = self.received("execute")[0]
        self.assertEqual(sorted(execute), ["id", "script", "timeout_s", "type", "work_dir"])
        self.assertEqual(self.received("state")[0]["capture_path"][:len(self.home.runtime_dir)], self.home.runtime_dir)
        self.assertEqual(self.bridge.connections, 1)

    def test_nothing_listening(self):
        port = self.bridge.port
        self.bridge.stop()
        self.serve(apps="[apps.gimp]\nenabled = true\nport = %d\n" % port)
        answer = self.execute()
        self.assertEqual(answer["status"], "unavailable")
        self.assertTrue(answer["reason"].startswith("cannot connect to the bridge: "), answer)
        state = self.state()
        self.assertEqual((state["connected"], state["app_version"]), (False, None))
        self.assertEqual(state["warnings"], [answer["reason"]])


class HelloTest(BridgeCase):
    def test_refusals(self):
        good = {"type": "hello", "ok": True, "protocol": 1, "app": "gimp", "app_version": "2.10",
                "bridge_version": "1"}
        refused = "bridge handshake failed: the bridge refused the hello"
        other_protocol = "bridge handshake failed: the bridge speaks another protocol version"
        lacks = "bridge handshake failed: the hello lacks the application or a version"
        not_object = "bridge handshake failed: the answer to the hello is not a JSON object"
        cases = [
            (dict(good, type="ping"), "bridge handshake failed: the answer is not a hello"),
            (dict(good, ok=False), refused),
            (dict(good, ok="true"), refused),
            ({k: v for k, v in good.items() if k != "ok"}, refused),
            (encode(good).replace(b'"protocol":1', b'"protocol":1.0'), other_protocol),
            (encode(good).replace(b'"protocol":1', b'"protocol":1e0'), other_protocol),
            (dict(good, protocol="1"), other_protocol),
            (dict(good, protocol=2), other_protocol),
            ({k: v for k, v in dict(good, app="krita").items() if k != "bridge_version"}, lacks),
            (dict(good, app_version=2), lacks),
            (dict(good, app="GIMP"), "bridge handshake failed: the bridge announced another application than "
                                     "the one configured on this port"),
            (b"hello\n", not_object),
            (b"[1,2]\n", not_object),
            (CLOSE, "bridge handshake failed: the bridge closed the connection during the handshake"),
            (padded(good, 1025), "bridge handshake failed: the answer to the hello is too long"),
        ]
        self.serve(hub="max_line_bytes = 1024\n")
        for reply, reason in cases:
            self.bridge.on("hello", lambda request, bridge, reply=reply: reply)
            self.assert_failed(self.execute(), "unavailable", reason)
        self.assertEqual(self.received("execute"), [])
        self.assertEqual(self.bridge.tokens, [self.bridge.token] * len(cases))

        # The same session connects once the bridge answers properly; extra members
        # and a line of exactly the limit are fine.
        self.bridge.on("hello", lambda request, bridge: padded(dict(good, extra={"a": 1}), 1024))
        answer = self.execute()
        self.assertEqual(answer["status"], "ok", answer)
        self.assertEqual(self.state()["app_version"], "2.10")

    def test_bridge_refuses_a_wrong_token(self):
        self.bridge.token = "0" * 64
        self.serve()
        self.assert_failed(self.execute(), "unavailable", "bridge handshake failed: the bridge refused the hello")
        state = self.state()  # a state request tries twice
        self.assertEqual((state["connected"], state["warnings"]),
                         (False, ["bridge handshake failed: the bridge refused the hello"]))
        self.assertEqual(self.bridge.connections, 3)

    def test_silent_bridge(self):
        self.bridge.on("hello", lambda request, bridge: None)
        self.serve()
        self.assert_failed(self.execute(), "unavailable", "bridge handshake failed: no answer to the hello")
        self.assertEqual(self.bridge.connections, 1)


class ExchangeTest(BridgeCase):
    def test_ids_and_a_fresh_hello_after_an_unexpected_id(self):
        self.serve()
        for _ in range(2):
            self.assertEqual(self.execute()["status"], "ok")
        self.assertEqual(self.state()["connected"], True)
        self.bridge.on("execute", lambda request, bridge: dict(ok_answer(), id="r9"))
        self.assert_failed(self.execute(), "unavailable", "protocol error: an answer carries an unexpected id")
        self.bridge.on("execute", lambda request, bridge: dict(ok_answer(), id=int(request["id"][1:])))
        self.assert_failed(self.execute(), "unavailable", "protocol error: an answer carries an unexpected id")
        self.bridge.on("execute", lambda request, bridge: ok_answer("fine"))
        self.assertEqual(self.execute()["stdout"], "fine")
        ids = [r.get("id") for r in self.bridge.requests]
        self.assertEqual(self.bridge.kinds(), ["hello", "execute", "execute", "state", "execute",
                                               "hello", "execute", "hello", "execute"])
        self.assertEqual(ids, [None, "r1", "r2", "r3", "r4", None, "r1", None, "r1"])
        self.assertEqual(self.bridge.connections, 3)

    def test_busy_while_another_request_runs(self):
        release = threading.Event()
        self.bridge.on("execute", lambda request, bridge: Delay(ok_answer("first"), event=release))
        self.serve()
        first = self.start_call("execute_script", "gimp")
        self.assertTrue(self.bridge.wait_for(lambda b: len(b.requests_of("execute")) == 1))
        self.assert_failed(self.execute(), "busy", BUSY)
        state = self.state()
        self.assertEqual((state["connected"], state["warnings"], state["state"]), (True, [BUSY], None))
        hub = self.state("hub")["state"]["modules"][0]
        self.assertEqual((hub["connected"], hub["app_version"]), (True, APP_VERSION))
        release.set()
        self.assertEqual(self.finish_call(first)["stdout"], "first")
        self.assertEqual(self.bridge.kinds(), ["hello", "execute"])  # nothing else reached the bridge
        self.bridge.on("execute", lambda request, bridge: ok_answer("second"))
        self.assertEqual(self.execute()["stdout"], "second")
        self.assertEqual(self.bridge.connections, 1)

    def test_time_out_then_the_late_answer_drained(self):
        release = threading.Event()
        self.bridge.on("execute", lambda request, bridge: Delay(ok_answer("late"), event=release))
        self.serve(hub="default_timeout_s = 1\n")
        self.assert_failed(self.execute(), "timeout", LATE)
        # The late answer has not come: busy, and nothing is sent.
        self.assert_failed(self.execute(), "busy", BUSY)
        state = self.state()
        self.assertEqual((state["connected"], state["warnings"]), (True, [BUSY]))
        self.assertEqual(self.bridge.kinds(), ["hello", "execute"])
        self.bridge.on("execute", lambda request, bridge: ok_answer("on time"))
        release.set()
        self.assertTrue(self.bridge.wait_for(lambda b: len(b.sent) == 2))
        time.sleep(0.2)  # for the answer to cross the loopback interface
        answer = self.execute()
        self.assertEqual((answer["status"], answer["stdout"]), ("ok", "on time"), answer)
        self.assertEqual([r.get("id") for r in self.bridge.requests], [None, "r1", "r2"])
        self.assertEqual(self.bridge.connections, 1)

    def test_state_time_out(self):
        self.bridge.on("state", lambda request, bridge: Delay({"ok": True}, seconds=3))
        self.serve(hub="default_timeout_s = 1\n")
        state = self.state()
        self.assertEqual((state["connected"], state["warnings"], state["screenshot"]), (True, [LATE], None))
        self.assertEqual(len(self.received("state")), 1)  # no retry after a time-out

    def test_closed_before_the_request_is_retried_once(self):
        release = threading.Event()
        self.bridge.on("execute", lambda request, bridge: Delay(CLOSE, event=release))
        self.serve(hub="default_timeout_s = 1\n")
        self.assert_failed(self.execute(), "timeout", LATE)
        release.set()
        self.assertTrue(self.bridge.wait_for(lambda b: b.open_connections() == 0))
        time.sleep(0.2)  # for the close to cross the loopback interface
        self.bridge.on("execute", lambda request, bridge: ok_answer("retried"))
        answer = self.execute()
        self.assertEqual((answer["status"], answer["stdout"]), ("ok", "retried"), answer)
        self.assertEqual(self.bridge.kinds(), ["hello", "execute", "hello", "execute"])
        self.assertEqual(self.bridge.connections, 2)

    def test_a_connection_closed_while_idle(self):
        self.serve()
        self.assertEqual(self.execute()["status"], "ok")

        def close_idle_connection():
            self.bridge.close_connections()
            self.assertTrue(self.bridge.wait_for(lambda b: b.open_connections() == 0))
            time.sleep(0.2)  # for the close to cross the loopback interface

        # The server finds the close only once its request has gone out; the
        # script might have arrived, so it is not sent again: the call is
        # unavailable, and the next one connects again.
        close_idle_connection()
        self.assert_failed(self.execute(), "unavailable", CLOSED_AFTER)
        self.assertEqual(self.execute()["status"], "ok")
        self.assertEqual(self.bridge.kinds(), ["hello", "execute", "hello", "execute"])
        # A state request is tried again at once, on a new connection.
        close_idle_connection()
        self.assertEqual(self.state()["connected"], True)
        self.assertEqual(self.bridge.kinds()[4:], ["hello", "state"])

    def test_closed_after_the_request_is_not_retried(self):
        self.bridge.on("execute", lambda request, bridge: CLOSE)
        self.serve()
        self.assert_failed(self.execute(), "unavailable", CLOSED_AFTER)
        self.assertEqual(len(self.received("execute")), 1)
        # A state request is a read and is tried again on a new connection.
        self.bridge.on("state", lambda request, bridge: CLOSE if bridge.connections == 2 else {"ok": True})
        self.assertEqual(self.state()["connected"], True)
        self.assertEqual(self.bridge.kinds(), ["hello", "execute", "hello", "state", "hello", "state"])


class AnswerTest(BridgeCase):
    def test_line_limits(self):
        self.serve(hub="max_line_bytes = 1024\n")
        too_long = "a protocol line is longer than 1024 bytes"
        # Towards the bridge: a request line over the limit is never sent.
        self.assert_failed(self.execute("x = 1\n#" + "y" * 1024 + "\n"), "unavailable", too_long)
        self.assertEqual(self.received("execute"), [])
        # From the bridge: exactly the limit passes, one byte more breaks the line.
        self.bridge.on("execute", lambda request, bridge: padded(dict(ok_answer("edge"), id=request["id"]), 1024))
        self.assertEqual(self.execute()["stdout"], "edge")
        self.bridge.on("execute", lambda request, bridge: padded(dict(ok_answer(), id=request["id"]), 1025))
        self.assert_failed(self.execute(), "unavailable", too_long)
        self.bridge.on("execute", lambda request, bridge: b"{" + b"x" * 100000)  # never a line feed
        self.assert_failed(self.execute(), "unavailable", too_long)
        self.bridge.on("execute", lambda request, bridge: ok_answer("after"))
        self.assertEqual(self.execute()["stdout"], "after")

    def test_malformed_execute_answers(self):
        self.serve()
        cases = [
            (lambda r: {"ok": "yes"}, "unavailable", MALFORMED),
            (lambda r: {"stdout": "no ok"}, "unavailable", MALFORMED),
            (lambda r: b"not json\n", "unavailable", "protocol error: a line is not valid JSON"),
            (lambda r: b"[\"" + r["id"].encode() + b"\"]\n", "unavailable", "protocol error: a line is not a JSON object"),
            (lambda r: b'{"id":"' + r["id"].encode() + b'","ok":true,"stdout":"\xff"}\n', "unavailable",
             "protocol error: a line is not valid JSON"),
            (lambda r: {"ok": True, "busy": True}, "busy", BUSY),
        ]
        for make, status, reason in cases:
            self.bridge.on("execute", lambda request, bridge, make=make: make(request))
            self.assert_failed(self.execute(), status, reason)
        # Each broken connection was replaced with a new one and a new hello; busy kept it.
        self.assertEqual(self.bridge.connections, 6)
        self.bridge.on("execute", lambda request, bridge: {"ok": False, "stdout": 5, "error": {"type": "NameError"}})
        answer = self.execute()
        self.assertEqual((answer["status"], answer["stdout"], answer["result"]), ("error", "", None))
        self.assertEqual(answer["error"], {"type": "NameError", "message": "", "traceback": ""})
        self.bridge.on("execute", lambda request, bridge: {"ok": False})
        self.assertEqual(self.execute()["error"], {"type": "BridgeError", "traceback": "",
                                                   "message": "the bridge reported a failure without details"})
        self.assertEqual(self.bridge.connections, 6)

    def test_state_answers(self):
        self.serve()
        self.bridge.on("state", lambda request, bridge: {"ok": False, "state": {"x": 1}})
        state = self.state()
        self.assertEqual((state["connected"], state["warnings"], state["state"]), (False, [NO_STATE], None))
        self.bridge.on("state", lambda request, bridge: {"ok": True, "warnings": ["w", 7, {"b": 1, "a": [2]}],
                                                          "state": {"layers": 3}, "screenshot": 5})
        state = self.state()
        self.assertEqual((state["warnings"], state["state"], state["screenshot"]),
                         (["w", "7", '{"a":[2],"b":1}'], {"layers": 3}, None))
        self.assertEqual(self.bridge.connections, 1)  # a refused state keeps the connection

    def test_token_redacted_in_any_letter_case(self):
        with open(self.token_path) as f:
            token = f.read().strip()
        mixed = "".join(c.upper() if i % 2 else c for i, c in enumerate(token))
        self.bridge.on("execute", lambda request, bridge: {
            "ok": True, "stdout": "t=%s\n" % token.upper(), "stderr": mixed, "result": {token: [token.swapcase()]}})
        self.bridge.on("state", lambda request, bridge: {"ok": True, "warnings": [token], "state": {"t": mixed}})
        self.serve()
        answer = self.execute()
        self.assertEqual((answer["stdout"], answer["stderr"], answer["result"]),
                         ("t=[redacted]\n", "[redacted]", {"[redacted]": ["[redacted]"]}))
        state = self.state()
        self.assertEqual((state["warnings"], state["state"]), (["[redacted]"], {"t": "[redacted]"}))
        self.session.close()
        with open(os.path.join(self.home.state_dir, "audit.jsonl"), "rb") as f:
            self.assertNotIn(token.encode(), f.read().lower())

    def test_deep_nesting(self):
        self.serve()
        deep = 2000
        self.bridge.on("execute", lambda request, bridge: b'{"id":"%s","ok":true,"result":%s%s}\n' % (
            request["id"].encode(), b"[" * deep, b"]" * deep))
        self.assert_failed(self.execute(), "unavailable", "protocol error: a line is nested more than 1000 levels deep")
        nested = None
        for _ in range(100):
            nested = [nested]
        self.bridge.on("execute", lambda request, bridge: dict(ok_answer(), result=nested))
        answer = self.execute()
        self.assertEqual(answer["status"], "ok")
        value, depth = answer["result"], 1
        while isinstance(value, list):
            value, depth = value[0], depth + 1
        self.assertEqual((value, depth), ("[nested too deep]", 65))


class ScreenshotTest(BridgeCase):
    def setUp(self):
        super().setUp()
        self.write = None
        self.bridge.on("state", self.answer_state)
        self.serve()
        self.captures = os.path.realpath(os.path.join(self.home.runtime_dir, "captures"))

    def answer_state(self, request, bridge):
        return {"ok": True, "warnings": ["from the bridge"], "state": {},
                "screenshot": self.write(request["capture_path"])}

    def write_file(self, path, size=len(PNG), file_mode=0o644):
        with open(path, "wb") as f:
            f.write(PNG)
            f.truncate(size)
        os.chmod(path, file_mode)
        return path

    def test_accepted(self):
        for size in (len(PNG), SCREENSHOT_MAX_BYTES):
            self.write = lambda path: self.write_file(path, size)
            state = self.state()
            self.assertEqual(state["warnings"], ["from the bridge"])
            self.assertEqual(os.path.dirname(state["screenshot"]), self.captures)
            self.assertEqual(os.path.getsize(state["screenshot"]), size)
            self.assertEqual(mode(state["screenshot"]), 0o600)

    def test_refused(self):
        outside = self.home.path("outside.png")
        elsewhere = os.path.join(self.captures, "elsewhere.png")

        def link(path):
            self.write_file(elsewhere)
            os.symlink(elsewhere, path)
            return path

        cases = [
            (lambda path: self.write_file(outside), "path escapes ", outside, True),
            (link, "refusing to follow a symbolic link: ", None, False),
            (lambda path: self.write_file(path, SCREENSHOT_MAX_BYTES + 1), "",
             " is larger than %d bytes" % SCREENSHOT_MAX_BYTES, False),
            (lambda path: os.path.relpath(self.write_file(path)), "invalid path: ", None, True),
            (lambda path: os.makedirs(path[:-4] + "-dir.png") or path[:-4] + "-dir.png", "not a regular file: ",
             None, True),
        ]
        for write, prefix, suffix, kept in cases:
            reported = []
            self.write = lambda path: reported.append(write(path)) or reported[-1]
            state = self.state()
            self.assertEqual(state["screenshot"], None, state)
            self.assertEqual(len(state["warnings"]), 2, (state, self.bridge.errors))
            self.assertEqual(state["warnings"][0], "from the bridge")
            refusal = state["warnings"][1]
            self.assertTrue(refusal.startswith("screenshot refused: " + prefix), refusal)
            if suffix:
                self.assertIn(suffix, refusal)
            self.assertEqual(os.path.lexists(os.path.abspath(reported[0])), kept, refusal)
        self.assertTrue(os.path.exists(outside) and os.path.exists(elsewhere))


class LibreOfficeTest(BridgeCase):
    APP = "libreoffice-writer"

    def serve_both(self):
        apps = "".join("[apps.libreoffice-%s]\nenabled = true\nbridge_port = %d\n" % (family, self.bridge.port)
                       for family in ("writer", "calc"))
        return self.serve(apps=apps)

    def test_families_share_one_bridge(self):
        self.serve_both()
        state = self.state("libreoffice-writer")
        self.assertEqual(state["warnings"], ["no active writer document: LibreOffice has no current document, or its "
                                             "current document is not a writer document"])
        self.bridge.on("state", lambda request, bridge: {"ok": True, "warnings": ["w"], "state": {"active": "c.ods"}})
        self.assertEqual(self.state("libreoffice-calc")["warnings"], ["w"])
        self.bridge.on("state", lambda request, bridge: {"ok": True, "warnings": ["w"], "state": {}})
        self.assertEqual(self.state("libreoffice-calc")["warnings"], ["w"])
        self.bridge.on("state", lambda request, bridge: {"ok": True, "state": {"active": None}})
        self.assertEqual(self.state("libreoffice-calc")["warnings"], [
            "no active calc document: LibreOffice has no current document, or its current document is not a calc "
            "document"])
        answer = self.execute(app="libreoffice-calc")
        self.assertEqual((answer["status"], answer["result"]["family"]), ("ok", "calc"), answer)
        self.assertEqual(answer["result"]["work_dir"], os.path.join(self.home.runtime_dir, "work", "libreoffice-calc"))
        self.assertEqual([r.get("family") for r in self.bridge.requests],
                         [None, "writer", "calc", "calc", "calc", "calc"])
        self.assertEqual(self.state("hub")["state"]["modules"][0]["connected"], True)
        self.assertEqual(self.bridge.kinds()[-1], "ping")
        self.assertNotIn("family", self.bridge.requests[-1])
        self.assertEqual(self.bridge.connections, 1)

    def test_busy_across_families(self):
        release = threading.Event()
        self.bridge.on("execute", lambda request, bridge: Delay(ok_answer("writer"), event=release))
        self.serve_both()
        first = self.start_call("execute_script", "libreoffice-writer")
        self.assertTrue(self.bridge.wait_for(lambda b: len(b.requests_of("execute")) == 1))
        self.assert_failed(self.execute(app="libreoffice-calc"), "busy", BUSY)
        release.set()
        self.assertEqual(self.finish_call(first)["stdout"], "writer")

    def test_hello_must_announce_libreoffice(self):
        self.bridge.app = "writer"
        self.serve_both()
        self.assert_failed(self.execute(app="libreoffice-calc"), "unavailable",
                           "bridge handshake failed: the bridge announced another application than the one "
                           "configured on this port")


FOREIGN_UID = 65534


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv to listen as another user")
class ForeignListenerTest(SessionTestCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.home.config_dir, "token")) as f:
            self.token = f.read().strip()
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_bridge.py")
        self.bridge = subprocess.Popen(
            ["setpriv", "--reuid=%d" % FOREIGN_UID, "--regid=%d" % FOREIGN_UID, "--clear-groups", python, script,
             "--app", "gimp", "--token", self.token], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.bridge.stdout.readline()
        if not line.strip().isdigit():
            self.bridge.kill()
            self.bridge.wait()
            self.skipTest("the fake bridge cannot run as another user: %r" % self.bridge.stderr.read())
        self.port = int(line)

    def tearDown(self):
        self.kill_session()
        if self.bridge.poll() is None:
            self.bridge.kill()
        self.bridge.wait()
        self.bridge.stdout.close()
        self.bridge.stderr.close()

    def test_refused_without_the_token_sent(self):
        self.home.write_config("[apps.gimp]\nenabled = true\nport = %d\n" % self.port)
        self.session = Session(self.home)
        self.session.initialize()
        answer = self.session.tool_answer("execute_script", {"target_app": "gimp", "script_content": "x = 1\n"})
        self.assertEqual((answer["status"], answer["reason"]), ("unavailable", FOREIGN))
        state = self.session.tool_answer("get_state", {"target_app": "gimp"})
        self.assertEqual((state["connected"], state["warnings"]), (False, [FOREIGN]))
        self.bridge.kill()
        self.assertEqual(self.bridge.stdout.read(), b"")  # the bridge received no line at all


if __name__ == "__main__":
    unittest.main()
