"""quillmote-launch as a user sees it: the command line, the stop flow and
its report lines, exit statuses and a standard output nobody reads."""
import os
import subprocess
import unittest

from support import LAUNCH, Home

USAGE = (b"usage:\n"
         b"  quillmote-launch libreoffice --bridge-file <absolute path of uno_bridge.py>\n"
         b"  quillmote-launch libreoffice --stop\n"
         b"The bridges of the other applications are started by hand: see docs/modules/<name>.md\n")


def run(args, env, **kwargs):
    return subprocess.run([LAUNCH, *args], env=env, capture_output=True, timeout=60, **kwargs)


class CommandLineTest(unittest.TestCase):
    def test_usage_table(self):
        # No environment at all: none of these reads the base directories.
        cases = [
            ([], 2, b"", USAGE),
            ([b"\xff"], 2, b"", USAGE),
            (["-h", "--stop", b"\xff"], 0, USAGE, b""),
            (["--help"], 0, USAGE, b""),
            (["libreoffice", "--help"], 0, USAGE, b""),
            (["libreoffice"], 2, b"", USAGE),
            (["libreoffice", "--bridge-file"], 2, b"", USAGE),
            (["libreoffice", "--bridge-file="], 2, b"", USAGE),
            (["libreoffice", "--stop", "now"], 2, b"", USAGE),
            (["libreoffice", "--bridge-file", "/b.py", "--stop"], 2, b"", USAGE),
            (["LibreOffice", "--stop"], 2, b"", USAGE),
        ]
        for args, status, out, err in cases:
            result = run(args, env={})
            self.assertEqual((result.returncode, result.stdout, result.stderr), (status, out, err), args)

    def test_hand_started_bridges(self):
        for name in ("gimp", "krita", "blender", "inkscape"):
            result = run([name, "libreoffice", "--stop"], env={})
            self.assertEqual(result.returncode, 2)
            self.assertEqual(result.stdout, b"")
            self.assertEqual(result.stderr, ("quillmote-launch: %s: start the bridge by hand, see docs/modules/%s.md\n"
                                             % (name, name)).encode())

    def test_base_directories_that_cannot_be_resolved(self):
        for args in (["libreoffice", "--stop"], ["libreoffice", "--bridge-file=/b.py"]):
            result = run(args, env={"PATH": "/usr/bin"})
            self.assertEqual((result.returncode, result.stdout), (1, b""))
            self.assertEqual(result.stderr, b"quillmote-launch: error: cannot determine the home directory\n")
        result = run(["libreoffice", "--stop"], env={"HOME": "/h", "QUILLMOTE_RUNTIME_DIR": "run"})
        self.assertEqual(result.stderr, b"quillmote-launch: error: QUILLMOTE_RUNTIME_DIR must be an absolute path\n")
        self.assertEqual(result.returncode, 1)


class LaunchTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.launch_dir = os.path.join(self.home.runtime_dir, "launch")
        self.record = os.path.join(self.launch_dir, "libreoffice.pids")

    def tearDown(self):
        self.home.cleanup()

    def write_record(self, text, mode=0o600):
        os.makedirs(self.launch_dir, mode=0o700, exist_ok=True)
        fd = os.open(self.record, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(text)
        os.chmod(self.record, mode)

    def write_config(self, text):
        os.makedirs(self.home.config_dir, mode=0o700, exist_ok=True)
        self.home.write_config(text)

    def test_stop_reports(self):
        result = run(["libreoffice", "--stop"], self.home.env())
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, b"nothing to stop: no launch is recorded\n", b""))
        cases = [
            (b"soffice 4242\n", b"no bridge is recorded: nothing was signalled\n"
                                b"LibreOffice (process 4242) was left running: close it yourself when you are done\n"),
            (b"", b"no bridge is recorded: nothing was signalled\n"
                  b"LibreOffice was left running: close it yourself when you are done\n"),
            # Process 0 has no command line, so nothing is signalled.
            (b"soffice 1\nbridge 0 /nowhere/uno_bridge.py\n",
             b"the bridge (process 0) is no longer running: nothing was signalled\n"
             b"LibreOffice (process 1) was left running: close it yourself when you are done\n"),
            # Our own process id, but without the recorded bridge file among its arguments.
            (b"bridge %d /nowhere/uno_bridge.py\n" % os.getpid(),
             b"the bridge (process %d) is no longer running: nothing was signalled\n" % os.getpid() +
             b"LibreOffice was left running: close it yourself when you are done\n"),
        ]
        for record, out in cases:
            self.write_record(record)
            result = run(["libreoffice", "--stop"], self.home.env())
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, out, b""), record)
            self.assertFalse(os.path.exists(self.record))

    def test_stop_signals_the_recorded_bridge(self):
        bridge_file = self.home.path("uno_bridge.py")
        with open(bridge_file, "w") as f:
            f.write("import time\ntime.sleep(60)\n")
        bridge = subprocess.Popen(["/usr/bin/python3", bridge_file])
        try:
            self.write_record(b"soffice 77\nbridge %d %s\n" % (bridge.pid, bridge_file.encode()))
            result = run(["libreoffice", "--stop"], self.home.env())
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, b"bridge stopped (process %d)\n" % bridge.pid +
                             b"LibreOffice (process 77) was left running: close it yourself when you are done\n")
            self.assertEqual(bridge.wait(timeout=30), -15)
            self.assertFalse(os.path.exists(self.record))
        finally:
            bridge.kill()
            bridge.wait()

    def test_stop_errors(self):
        result = run(["libreoffice", "--stop"], self.home.env(XDG_RUNTIME_DIR=None))
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertEqual(result.stderr, b"quillmote-launch: XDG_RUNTIME_DIR is not set; refusing to write volatile "
                                        b"files elsewhere\n")

        self.write_record(b"soffice 1\nSOFFICE 2\n")
        result = run(["libreoffice", "--stop"], self.home.env())
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertEqual(result.stderr, ("quillmote-launch: the record of an earlier launch (%s) is not in the "
                                         "expected form; nothing was signalled. Check the processes yourself, then "
                                         "delete the file\n" % self.record).encode())
        self.assertTrue(os.path.exists(self.record))

        self.write_record(b"soffice 1\n", mode=0o644)
        result = run(["libreoffice", "--stop"], self.home.env())
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, ("quillmote-launch: %s has mode 0644; expected 0600 (chmod 600)\n"
                                         % self.record).encode())

    def test_report_to_a_closed_pipe(self):
        self.write_record(b"soffice 4242\n")
        reader, writer = os.pipe()
        os.close(reader)
        try:
            result = subprocess.run([LAUNCH, "libreoffice", "--stop"], env=self.home.env(), stdout=writer,
                                    stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(writer)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"quillmote-launch: cannot write the report: Broken pipe (os error 32)\n")
        # The first line was lost before the removal, so the record stays.
        self.assertTrue(os.path.exists(self.record))

    def test_error_line_to_a_closed_stderr(self):
        # The error cannot be written, and that does not change the status.
        result = subprocess.run([LAUNCH, "libreoffice", "--stop"], env=self.home.env(XDG_RUNTIME_DIR=None),
                                capture_output=True, timeout=60, preexec_fn=lambda: os.close(2))
        self.assertEqual((result.returncode, result.stdout), (1, b""))

    def test_start_refusals_before_anything_starts(self):
        env = self.home.env()
        result = run(["libreoffice", "--bridge-file", ""], env)
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.startswith(b"quillmote-launch: no LibreOffice target is enabled: "), result.stderr)

        self.write_config("[apps.libreoffice-calc]\nenabled = true\n")
        bridge_file = self.home.path("uno_bridge.py")
        with open(bridge_file, "w") as f:
            f.write("")
        os.chmod(bridge_file, 0o664)
        cases = [
            ("", b"invalid path: ;"),
            ("uno_bridge.py", b"invalid path: uno_bridge.py;"),
            (bridge_file, bridge_file.encode() + b" has mode 0664 and can be changed by the group or by others "
                                                  b"(chmod go-w);"),
        ]
        for path, text in cases:
            forms = [["libreoffice", "--bridge-file", path]]
            if path:  # "--bridge-file=" alone is a usage error
                forms.append(["libreoffice", "--bridge-file=" + path])
            for args in forms:
                result = run(args, env)
                self.assertEqual((result.returncode, result.stdout), (2, b""), args)
                self.assertTrue(result.stderr.startswith(b"quillmote-launch: the bridge file is refused: " + text),
                                result.stderr)
                self.assertTrue(result.stderr.endswith(b"/usr/share/quillmote-mcp/bridges/uno_bridge.py from the "
                                                       b"package\n"))
        self.assertFalse(os.path.exists(self.launch_dir))

        self.write_config("[apps.libreoffice-calc]\nenabled = true\nbridge_port = 2002\n")
        result = run(["libreoffice", "--bridge-file", bridge_file], env)
        self.assertEqual((result.returncode, result.stderr), (2, b"quillmote-launch: uno_port and bridge_port are both "
                         b"2002: LibreOffice and the bridge cannot listen on the same port\n"))

        self.write_config("[apps.libreoffice-calc]\nenabled = 1\n")
        result = run(["libreoffice", "--bridge-file", bridge_file], env)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(b"quillmote-launch: "), result.stderr)


if __name__ == "__main__":
    unittest.main()
