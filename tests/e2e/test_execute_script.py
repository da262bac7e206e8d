"""`execute_script` through real MCP sessions, with the Inkscape module
running scripts in a real Python child: guard refusals, statuses, warnings in
stderr, the lifted guard and what the journal keeps."""
import hashlib
import os
import unittest

from mcp_client import SessionTestCase, read_journal

INKSCAPE = "[apps.inkscape]\nenabled = true\n"


@unittest.skipUnless(os.path.exists("/usr/bin/inkscape") and os.path.exists("/usr/bin/python3"),
                     "needs /usr/bin/inkscape and /usr/bin/python3")
class ExecuteScriptTest(SessionTestCase):
    def start(self, extra=""):
        return self.start_session(INKSCAPE + extra, initialize=True)

    def run_script(self, script, target="inkscape"):
        return self.session.tool_answer("execute_script", {"target_app": target, "script_content": script})

    def journal(self):
        self.assertEqual(self.session.close()[0], 0)
        return read_journal(self.home)

    def test_guard_refusal(self):
        self.start()
        script = "import subprocess\nsubprocess.run(['rm', '-rf', '/tmp/x'])\nimport socket\n"
        answer = self.run_script(script)
        self.assertEqual(answer["status"], "refused")
        self.assertEqual((answer["stdout"], answer["stderr"], answer["result"], answer["error"]), ("", "", None, None))
        reason = answer["reason"].split("\n")
        self.assertEqual(reason[0], "Script refused by the safety guard before reaching the application:")
        self.assertEqual(reason[1:4], ["  G-2 (process launch) at line 1: import subprocess",
                                       "  G-2 (process launch) at line 2: subprocess.run",
                                       "  G-3 (network access) at line 3: import socket"])
        line = self.journal()[0]
        self.assertEqual((line["status"], line["guard"]), ("refused", ["G-2", "G-3"]))
        self.assertEqual(line["script_bytes"], len(script.encode()))
        self.assertEqual(line["script_sha256"], hashlib.sha256(script.encode()).hexdigest())

    def test_clean_script_runs_with_result(self):
        self.start()
        answer = self.run_script("print('hello')\nresult = {'sum': 1 + 2}\n")
        self.assertEqual(answer["status"], "ok", answer)
        self.assertEqual(answer["stdout"], "hello\n")
        self.assertEqual(answer["result"], {"sum": 3})
        self.assertNotIn("reason", answer)
        self.assertIsInstance(answer["duration_ms"], int)
        line = self.journal()[0]
        self.assertEqual((line["status"], line["guard"], line["tool"]), ("ok", [], "execute_script"))
        self.assertNotIn("script_text", line)

    def test_work_dir_names_build_checked_paths(self):
        self.start()
        answer = self.run_script("with open(QVT_WORK_DIR + '/out.txt', 'w') as f:\n    f.write('x')\n"
                                 "result = QVT_DOCUMENT.endswith('/current.svg')\n")
        self.assertEqual((answer["status"], answer["stderr"], answer["result"]), ("ok", "", True), answer)
        self.assertTrue(os.path.exists(os.path.join(self.home.runtime_dir, "work", "inkscape", "out.txt")))
        outside = self.run_script("open(QVT_WORK_DIR + '/../../x', 'w')\n")
        self.assertEqual(outside["status"], "refused")
        self.assertIn("G-4 (write outside the work directory) at line 1", outside["reason"])

    def test_error_and_guard_warnings_in_stderr(self):
        self.start()
        answer = self.run_script("if False:\n    open(p, 'w')\nraise ValueError('boom')\n")
        self.assertEqual(answer["status"], "error")
        self.assertEqual(answer["error"]["type"], "ValueError")
        self.assertEqual(answer["error"]["message"], "boom")
        self.assertTrue(answer["stderr"].endswith(
            "quillmote-mcp guard warning: line 2: path not statically verifiable (open())\n"), answer["stderr"])

    def test_syntax_error_passes_the_guard_with_a_warning(self):
        self.start()
        answer = self.run_script("def f(:\n    pass\n")
        self.assertEqual(answer["status"], "error")
        self.assertIn("quillmote-mcp guard warning: ", answer["stderr"])
        self.assertEqual(self.journal()[0]["guard"], [])

    def test_lifted_guard(self):
        self.start("[security]\nallow_dangerous_scripts = true\naudit_script_text = true\n")
        script = "import subprocess\nprint(subprocess.run(['/bin/echo', 'ran'], capture_output=True).stdout.decode())\n"
        answer = self.run_script(script)
        self.assertEqual(answer["status"], "ok", answer)
        self.assertEqual(answer["stdout"], "ran\n\n")
        harmless = self.run_script("x = 1\n")
        self.assertEqual(harmless["status"], "ok")
        lines = self.journal()
        self.assertEqual([line["guard"] for line in lines], ["bypassed", "bypassed"])
        self.assertEqual(lines[0]["script_text"], script)

    def test_size_limit_and_targets(self):
        self.start("[hub]\nmax_script_bytes = 1024\n")
        exact = "#" + "x" * 1022 + "\n"
        self.assertEqual(self.run_script(exact)["status"], "ok")
        too_large = self.run_script(exact + "\n")
        self.assertEqual(too_large["reason"], "script is 1025 bytes; the limit is 1024 bytes")
        for target in ("hub", "", "gimp"):
            answer = self.run_script("x = 1", target=target)
            self.assertEqual(answer["app"], target)
            self.assertEqual(answer["reason"], "unknown or inactive target_app; active applications: inkscape")
        lines = self.journal()
        self.assertEqual(lines[1]["script_bytes"], 1025)
        self.assertIsNone(lines[1]["guard"])

    def test_token_redacted_from_script_output(self):
        self.start()
        with open(os.path.join(self.home.config_dir, "token")) as f:
            token = f.read().strip()
        answer = self.run_script("print(%r)\nresult = %r\n" % (token.upper(), {token: token}))
        self.assertNotIn(token, str(answer).lower())
        self.assertIn("[redacted]", answer["stdout"])


if __name__ == "__main__":
    unittest.main()
