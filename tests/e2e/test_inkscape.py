"""Inkscape through real MCP sessions: the working document drawn on by a
script with inkex, read back by get_state with its screenshot, what a script
sees of its environment, and the busy, time-out and failure answers."""
import ctypes
import errno
import json
import os
import signal
import stat
import subprocess
import time
import unittest

from mcp_client import SessionTestCase
from support import reap_children, small_disk_on

NO_DOCUMENT = "no document yet: the working document is created by the first script"

DRAW = """import os
import inkex
document = inkex.load_svg(os.environ["QVT_DOCUMENT"])
svg = document.getroot()
layer = svg.add(inkex.Layer.new("Shapes", id="shapes"))
layer.add(inkex.Rectangle.new(10, 10, 50, 30))
document.write(os.environ["QVT_DOCUMENT"])
print("drawn")
result = {"layers": len(svg)}
"""

# Slow to export: large rects under a heavy filter (over a minute here).
SLOW_DOCUMENT = ('<svg xmlns="http://www.w3.org/2000/svg" width="2000" height="2000">'
                 '<defs><filter id="slow"><feGaussianBlur stdDeviation="200"/>'
                 '<feTurbulence baseFrequency="0.01" numOctaves="8"/></filter></defs>%s</svg>'
                 % "".join('<rect x="%d" width="2000" height="2000" filter="url(#slow)"/>' % (10 * i)
                           for i in range(3)))

TRUNCATED = "[truncated]"
FORK_AND_SLEEP = "import os, time\nos.fork()\ntime.sleep(45)\n"
PR_SET_CHILD_SUBREAPER = 36


def processes_in(work_dir):
    """Ids of the live processes whose working directory is `work_dir` (a
    zombie has none)."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink("/proc/%s/cwd" % name) == work_dir:
                    found.append(int(name))
            except OSError:
                pass
    return sorted(found)


def kill_processes_in(work_dir):
    for pid in processes_in(work_dir):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def process_stats():
    """(pid, state, parent, session) of every process, zombies included."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            found.append((int(name), fields[0], int(fields[1]), int(fields[3])))
    return found


def live_processes_of_session(session_id):
    return sorted(pid for pid, state, _, session in process_stats() if session == session_id and state != "Z")


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def kill_session_processes(session_id):
    for pid in live_processes_of_session(session_id):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def own_pid_namespace(test):
    """A command that executes its arguments as process 1 of a new PID
    namespace with its own /proc, killed when the command ends; skips the test
    where that is not permitted."""
    tried = []
    for unshare in (["unshare", "--pid", "--fork", "--mount-proc", "--kill-child"],
                    ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "--user", "--map-root-user"]):
        probe = subprocess.run([*unshare, "sh", "-c", 'test "$$" = 1'], capture_output=True)
        if probe.returncode == 0:
            return unshare
        tried.append(probe.stderr.decode(errors="replace").strip())
    test.skipTest("cannot start a process in a PID namespace of its own here: %s" % "; ".join(tried))


def keep_orphans(test):
    """Until the test ends, this process adopts the orphans of the server's
    children and reaps none of them, as a process 1 that never reaps would.
    At the end the server is gone and they are reaped."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        test.skipTest("cannot adopt orphans: %s" % os.strerror(ctypes.get_errno()))

    def release():
        test.kill_session()
        libc.prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        reap_children()

    test.addCleanup(release)


@unittest.skipUnless(os.path.exists("/usr/bin/inkscape") and os.path.exists("/usr/bin/python3"),
                     "needs /usr/bin/inkscape and /usr/bin/python3")
class InkscapeTest(SessionTestCase):
    def start(self, hub="", wrapper=(), unguarded=False):
        """`unguarded` lifts the guard, as an operator would, for the scripts
        that fork or move the work directory on purpose to test the
        containment, which the guard refuses."""
        security = "[security]\nallow_dangerous_scripts = true\n" if unguarded else ""
        self.start_session("[hub]\n%s\n[apps.inkscape]\nenabled = true\n%s" % (hub, security), initialize=True,
                           wrapper=wrapper)
        self.work_dir = os.path.join(self.home.runtime_dir, "work", "inkscape")

    def execute(self, script):
        return self.session.tool_answer("execute_script", {"target_app": "inkscape", "script_content": script})

    def state(self):
        return self.session.tool_answer("get_state", {"target_app": "inkscape"})

    def test_a_drawing_read_back_with_its_screenshot(self):
        self.start()
        hub = self.session.tool_answer("get_state", {"target_app": "hub"})
        [module] = hub["state"]["modules"]
        self.assertEqual((module["name"], module["mode"], module["connected"]), ("inkscape", "cli", True), hub)
        version = module["app_version"]
        self.assertRegex(version, r"^\d+\.\d+")

        before = self.state()
        self.assertEqual((before["warnings"], before["state"], before["screenshot"], before["app_version"]),
                         ([NO_DOCUMENT], {}, None, version), before)
        self.assertFalse(os.path.exists(os.path.join(self.work_dir, "current.svg")))

        drawn = self.execute(DRAW)
        self.assertEqual((drawn["status"], drawn["stdout"], drawn["result"], drawn["error"]),
                         ("ok", "drawn\n", {"layers": 2}, None), drawn)

        after = self.state()
        self.assertEqual(after["warnings"], [], after)
        self.assertEqual(after["state"], {"width": "210mm", "height": "297mm", "element_count": 4,
                                          "layers": [{"id": "layer1", "label": "Layer 1"},
                                                     {"id": "shapes", "label": "Shapes"}]})
        screenshot = after["screenshot"]
        self.assertEqual(os.path.dirname(screenshot), os.path.join(self.home.runtime_dir, "captures"))
        with open(screenshot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(stat.S_IMODE(os.stat(screenshot).st_mode) & 0o077, 0)

        # The next script finds the document as the last one left it.
        again = self.execute("import os\nresult = 'id=\"shapes\"' in open(os.environ['QVT_DOCUMENT']).read()\n")
        self.assertEqual((again["status"], again["result"]), ("ok", True), again)

    def test_what_a_script_sees_and_how_it_fails(self):
        self.start()
        seen = self.execute("import os, resource, sys\n"
                            "result = [sorted(os.environ), os.environ['QVT_WORK_DIR'], os.environ['QVT_DOCUMENT'],\n"
                            "          os.getcwd(), sys.argv, resource.getrlimit(resource.RLIMIT_CPU)]\n")
        self.assertEqual(seen["status"], "ok", seen)
        names, work_dir, document, cwd, argv, cpu = seen["result"]
        # The server has HOME, PATH and XDG_RUNTIME_DIR; Python itself may add LC_CTYPE.
        self.assertEqual(sorted(set(names) - {"LC_CTYPE"}),
                         ["HOME", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "PATH", "PYTHONPATH", "QVT_DOCUMENT",
                          "QVT_WORK_DIR"])
        self.assertEqual((work_dir, cwd), (self.work_dir, self.work_dir))
        self.assertEqual(document, os.path.join(self.work_dir, "current.svg"))
        self.assertEqual(argv, [os.path.join(self.work_dir, "script.py")])
        self.assertEqual(cpu, [30, 30])

        cases = [
            ("import sys\nprint('leaving')\nsys.exit(0)\n", "SystemExit", "0", "leaving\n"),
            ("import os\nos._exit(3)\n", "ProcessError", "the process exited with code 3", ""),
            ("result = object()\n", "TypeError", "Object of type object is not JSON serializable", ""),
        ]
        for script, kind, message, stdout in cases:
            answer = self.execute(script)
            self.assertEqual((answer["status"], answer["error"]["type"], answer["error"]["message"],
                              answer["stdout"], answer["result"]), ("error", kind, message, stdout, None), answer)
            self.assertNotIn("QVT_ERROR", answer["stderr"])
        self.assertEqual(sorted(os.listdir(self.work_dir)), ["current.svg"])

    def test_busy_while_a_script_runs_then_timeout(self):
        # The time-out leaves a loaded machine the time to start the runner
        # of the script that follows.
        self.start("default_timeout_s = 5")
        running = self.session.request("tools/call", {"name": "execute_script", "arguments": {
            "target_app": "inkscape", "script_content": "import time\ntime.sleep(30)\n"}}, wait=False)
        self.wait_for_a_process_in_the_work_dir()
        refused = self.session.request("tools/call", {"name": "get_state",
                                                      "arguments": {"target_app": "inkscape"}}, wait=False)
        answers = {}
        for _ in range(2):
            answer = self.session.read(30)
            answers[answer["id"]] = json.loads(answer["result"]["content"][0]["text"])
        self.assertEqual(answers[refused]["warnings"], ["the application is still running a previous request"])
        self.assertEqual((answers[running]["status"], answers[running]["reason"]),
                         ("timeout", "the application did not answer in time"))
        self.assertLess(answers[running]["duration_ms"], 8000)
        # The module is free again once the killed script is gone.
        again = self.execute("result = 1\n")
        self.assertEqual(again["result"], 1, again)
        self.assertEqual(sorted(os.listdir(self.work_dir)), ["current.svg"])

    def wait_for_a_process_in_the_work_dir(self, count=1):
        """Waits until `count` processes run in the work directory: the
        module is then busy with the run."""
        deadline = time.monotonic() + 60
        while len(processes_in(self.work_dir)) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreaterEqual(len(processes_in(self.work_dir)), count)

    def start_forking_script(self):
        """Starts a script whose process and fork both sleep in the work directory."""
        self.addCleanup(kill_processes_in, self.work_dir)
        call = self.session.request("tools/call", {"name": "execute_script", "arguments": {
            "target_app": "inkscape", "script_content": FORK_AND_SLEEP}}, wait=False)
        self.wait_for_a_process_in_the_work_dir(count=2)
        self.assertIn("script.py", os.listdir(self.work_dir))
        return call

    def assert_nothing_of_the_run_remains(self):
        self.assertEqual(processes_in(self.work_dir), [])
        self.assertEqual(sorted(os.listdir(self.work_dir)), ["current.svg"])

    def test_a_time_out_is_answered_on_time(self):
        # The killed script's processes stay zombies here, unreaped, which
        # must not hold the answer up. Before the time-out the runner's
        # interpreter has started, the script's process has forked, and in
        # the second case forked once more.
        keep_orphans(self)
        self.start("default_timeout_s = 1", unguarded=True)
        for script in ("import time\ntime.sleep(30)\n", FORK_AND_SLEEP):
            with self.subTest(script=script):
                answer = self.execute(script)
                self.assertEqual(answer["status"], "timeout", answer)
                self.assertGreaterEqual(answer["duration_ms"], 1000)
                self.assertLess(answer["duration_ms"], 1500, answer)
                self.assert_nothing_of_the_run_remains()

    def test_a_script_running_at_a_signal_ends_with_the_server(self):
        keep_orphans(self)
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                self.start(unguarded=True)
                self.start_forking_script()
                started = time.monotonic()
                self.session.signal(signum)
                status, stderr = self.session.wait(30)
                # The grace of 1 s for the reader of standard input, which
                # stays open, and no more: the killed script's processes stay
                # zombies here, unreaped, which must not hold the stop up.
                self.assertLess(time.monotonic() - started, 1.7)
                self.assertEqual((status, stderr), (0, b"quillmote-mcp: stopped on %s\n" % signum.name.encode()))
                self.assert_nothing_of_the_run_remains()
                self.kill_session()

    def test_nothing_of_a_run_outlives_a_killed_server(self):
        self.start(unguarded=True)
        self.start_forking_script()
        self.session.proc.kill()
        deadline = time.monotonic() + 2
        while processes_in(self.work_dir) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(processes_in(self.work_dir), [])
        while "script.py" in os.listdir(self.work_dir) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assert_nothing_of_the_run_remains()

    def test_nothing_the_server_started_outlives_it_killed_during_an_export(self):
        # The server leads a session of its own, which everything it starts stays in.
        self.start(wrapper=("setsid",))
        server = self.session.proc.pid
        self.assertEqual(live_processes_of_session(server), [server])
        self.addCleanup(kill_session_processes, server)
        drawn = self.execute("open(QVT_DOCUMENT, 'w').write(%r)\nresult = 1\n" % SLOW_DOCUMENT)
        self.assertEqual((drawn["status"], drawn["result"]), ("ok", 1), drawn)

        self.session.request("tools/call", {"name": "get_state", "arguments": {"target_app": "inkscape"}},
                             wait=False)
        deadline = time.monotonic() + 60
        while not any(b"--export-type=png" in command_line(pid) for pid in live_processes_of_session(server)):
            self.assertLess(time.monotonic(), deadline, "the export did not start")
            time.sleep(0.02)
        self.session.proc.kill()
        deadline = time.monotonic() + 2
        while live_processes_of_session(server) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual([command_line(pid) for pid in live_processes_of_session(server)], [])

    def test_a_server_that_is_process_1_leaves_no_child_a_zombie(self):
        """In a container without an init the server is process 1 and adopts
        every orphan: the killed script processes of each time-out, too."""
        self.start("default_timeout_s = 2", wrapper=own_pid_namespace(self), unguarded=True)
        [server] = [pid for pid, _, parent, _ in process_stats() if parent == self.session.proc.pid]
        for script in ("import time\ntime.sleep(30)\n", FORK_AND_SLEEP, "import time\ntime.sleep(30)\n"):
            answer = self.execute(script)
            self.assertEqual(answer["status"], "timeout", answer)
        # The runs made the working document: the state read runs all three of its children.
        self.assertTrue(self.session.tool_answer("get_state", {"target_app": "hub"})["state"]["modules"][0]["connected"])
        self.assertEqual(self.state()["warnings"], [])
        zombies = [(pid, process_name(pid)) for pid, state, parent, _ in process_stats()
                   if parent == server and state == "Z"]
        self.assertEqual(zombies, [])

    def test_a_script_running_at_the_end_of_input_is_answered_then_ends(self):
        # The session answers the calls in progress before it ends, so the
        # script runs into its time-out and is killed with its fork.
        self.start("default_timeout_s = 2", unguarded=True)
        call = self.start_forking_script()
        self.session.proc.stdin.close()
        answer = self.session.read(30)
        self.assertEqual(answer["id"], call)
        self.assertEqual(json.loads(answer["result"]["content"][0]["text"])["status"], "timeout")
        self.assertEqual(self.session.wait(30), (0, b""))
        self.assert_nothing_of_the_run_remains()

    def test_a_result_line_counts_only_when_it_is_whole(self):
        self.start("max_output_bytes = 1024")
        # The runner's line is "QVT_RESULT: 12345" and its line feed, 18 bytes,
        # after the script's "b" * count and a line feed. Of standard output
        # 1025 bytes are kept, so the line is whole up to 1006 "b".
        line = "QVT_RESULT: 12345\n"
        for count in (0, 1005, 1006, 1007, 1008, 1009, 1011, 1012, 1023, 1024, 1030):
            with self.subTest(count=count):
                answer = self.execute("print('b' * %d)\nresult = 12345\n" % count)
                self.assertEqual(answer["status"], "ok", answer)
                written = "b" * count + "\n"
                if len(written) + len(line) <= 1025:
                    self.assertEqual((answer["result"], answer["stdout"], answer["truncated"]),
                                     (12345, written, False))
                else:
                    # The cut line is output, cut to the limit with the marker.
                    kept = (written + line)[:1024 - len(TRUNCATED)]
                    self.assertEqual((answer["result"], answer["stdout"], answer["truncated"]),
                                     (None, kept + TRUNCATED, True))

        # A whole result line of the script's own ends the 1025 bytes kept;
        # what came after it, the runner's line included, was dropped.
        answer = self.execute("print('a' * 1010)\nprint('QVT_RESULT: 1')\nprint('c' * 5000)\nresult = 2\n")
        self.assertEqual((answer["status"], answer["result"], answer["truncated"]), ("ok", None, True), answer)
        self.assertEqual(answer["stdout"], ("a" * 1010 + "\nQVT_RESULT: 1\n")[:1024 - len(TRUNCATED)] + TRUNCATED)

        # However the script wrote its output, the result line starts a line of its own.
        for script in ("import os\nos.write(1, b'raw')\nresult = 7\n",
                       "import sys\nsys.__stdout__.write('raw')\nresult = 7\n"):
            with self.subTest(script=script):
                answer = self.execute(script)
                self.assertEqual((answer["status"], answer["stdout"], answer["result"]), ("ok", "raw\n", 7), answer)

        # Output that was not cut: the last line is the result line, with or without its line feed.
        for script, stdout in (("import sys\nsys.stdout.write('QVT_RESULT: 5')\n", ""),
                               ("print('x')\nprint('QVT_RESULT: 5', end='')\n", "x\n")):
            with self.subTest(script=script):
                answer = self.execute(script)
                self.assertEqual((answer["status"], answer["stdout"], answer["result"]), ("ok", stdout, 5), answer)

    def test_a_document_that_cannot_be_written_whole_is_not_left_behind(self):
        """The work directory is a small file system of its own, in a private
        mount namespace of the server, filled up before the first script."""
        work_dir = os.path.join(self.home.runtime_dir, "work", "inkscape")
        for path in (self.home.runtime_dir, os.path.dirname(work_dir), work_dir):
            os.mkdir(path, 0o700)
        wrapper = small_disk_on(self, work_dir, 128 * 1024)
        self.start(wrapper=wrapper)
        # The server's view of its work directory.
        seen_dir = "/proc/%d/root%s" % (self.session.proc.pid, work_dir)
        fill = os.path.join(seen_dir, "fill")
        fd = os.open(fill, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            while True:
                os.write(fd, b"x" * 4096)
        except OSError as error:
            self.assertEqual(error.errno, errno.ENOSPC)
        finally:
            os.close(fd)

        failed = self.execute("result = 1\n")
        self.assertEqual(failed["reason"], "the working document cannot be used: cannot write %s: "
                         "No space left on device (os error 28)" % os.path.join(work_dir, "current.svg"), failed)
        self.assertEqual(os.listdir(seen_dir), ["fill"])
        self.assertEqual(self.state()["warnings"], [NO_DOCUMENT])

        # With space again, the first script gets the whole template.
        os.unlink(fill)
        drawn = self.execute("result = 1\n")
        self.assertEqual((drawn["status"], drawn["result"]), ("ok", 1), drawn)
        after = self.state()
        self.assertEqual((after["warnings"], after["state"]["element_count"]), ([], 2), after)

    def test_the_script_file_is_removed_from_the_directory_it_was_written_in(self):
        self.start(unguarded=True)
        elsewhere = self.home.path("elsewhere")
        os.mkdir(elsewhere, 0o700)
        canary = os.path.join(elsewhere, "script.py")
        with open(canary, "w") as f:
            f.write("not the server's")
        moved = self.work_dir + ".moved"
        answer = self.execute("import os\nos.rename(QVT_WORK_DIR, QVT_WORK_DIR + '.moved')\n"
                              "os.symlink(%r, QVT_WORK_DIR)\nresult = 1\n" % elsewhere)
        self.assertEqual((answer["status"], answer["result"]), ("ok", 1), answer)
        with open(canary) as f:
            self.assertEqual(f.read(), "not the server's")
        self.assertEqual(os.listdir(moved), ["current.svg"])


if __name__ == "__main__":
    unittest.main()
