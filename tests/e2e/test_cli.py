"""The quillmote-mcp command line and `init` as a user sees them."""
import os
import subprocess
import unittest

from support import MCP, Home, mode


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.cleanup()

    def test_help_and_version_on_stdout_without_environment(self):
        for args in (["--version"], ["-V"]):
            result = subprocess.run([MCP, *args], env={}, capture_output=True)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout, b"quillmote-mcp 0.1.0\n")
            self.assertEqual(result.stderr, b"")
        for args in (["--help"], ["-h"], ["help"]):
            result = subprocess.run([MCP, *args], env={}, capture_output=True)
            self.assertEqual(result.returncode, 0)
            out = result.stdout.decode()
            self.assertTrue(out.startswith("Quillmote-MCP: let a language model drive desktop applications."))
            for text in ("serve", "init", "help", "-V", "--version", "Print help",
                         "Serve MCP on standard input and output (the default)",
                         "Create the configuration directory, an example configuration and the token",
                         "Print this message or the help of the given subcommand(s)"):
                self.assertIn(text, out)

    def test_init_help_shows_rotate(self):
        for args in (["init", "--help"], ["help", "init"]):
            result = subprocess.run([MCP, *args], env={}, capture_output=True)
            self.assertEqual(result.returncode, 0)
            self.assertIn(b"--rotate", result.stdout)
            self.assertIn(b"Replace the existing token", result.stdout)

    def test_usage_errors(self):
        # The arguments, and a piece of the parser's message about them.
        cases = [(["--rotate"], b"--rotate"), (["serve", "extra"], b"extra"), (["bogus"], b"bogus"),
                 (["init", "--force"], b"--force"), (["help", "nothing"], b"nothing"),
                 # `--rotate` takes no value, in any form.
                 (["init", "--rotate=yes"], b"--rotate"), (["init", "--rotate=1"], b"--rotate"),
                 (["init", "--rotate=on"], b"--rotate"), (["init", "--rotate=no"], b"--rotate"),
                 (["init", "--rotate=true"], b"--rotate"), (["init", "--rotate="], b"--rotate"),
                 (["init", "--rotate", "yes"], b"yes"),
                 # There are no free arguments for `--` to mark.
                 (["--", "init"], b"-- init"), (["init", "--"], b"--"), (["serve", "--", "init"], b"init")]
        for args, named in cases:
            result = self.home.run(*args)
            self.assertEqual(result.returncode, 2, args)
            self.assertEqual(result.stdout, b"")
            self.assertTrue(result.stderr.startswith(b"error: "), result.stderr)
            self.assertIn(named, result.stderr.splitlines()[0], args)
            self.assertIn(b"--help", result.stderr)
        self.assertFalse(os.path.exists(self.home.config_dir))

    def test_rotate_with_a_value_leaves_the_token(self):
        self.home.init()
        token_path = os.path.join(self.home.config_dir, "token")
        with open(token_path, "rb") as f:
            token = f.read()
        for value in ("yes", "1", "on", "no", "true", ""):
            result = self.home.run("init", "--rotate=" + value)
            self.assertEqual((result.returncode, result.stdout), (2, b""), value)
            with open(token_path, "rb") as f:
                self.assertEqual(f.read(), token, value)

    def test_environment_errors(self):
        result = self.home.run("init", env={"PATH": "/usr/bin"})
        self.assertEqual((result.returncode, result.stderr), (1, b"error: cannot determine the home directory\n"))
        result = self.home.run("init", env=self.home.env(QUILLMOTE_CONFIG_DIR="relative"))
        self.assertEqual(result.stderr, b"error: QUILLMOTE_CONFIG_DIR must be an absolute path\n")
        self.assertEqual(result.returncode, 1)

    def test_failing_command_with_stderr_closed(self):
        result = subprocess.run([MCP, "init"], env={"PATH": "/usr/bin"}, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, close_fds=True,
                                preexec_fn=lambda: os.close(2))
        self.assertEqual(result.returncode, 1)


class InitTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.config = os.path.join(self.home.config_dir, "config.toml")
        self.token = os.path.join(self.home.config_dir, "token")

    def tearDown(self):
        self.home.cleanup()

    def report(self, *lines):
        return "".join(line + "\n" for line in lines).encode()

    def test_fresh_then_again(self):
        first = self.home.run("init")
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(first.stderr, b"")
        self.assertEqual(first.stdout, self.report(
            "directory ready: " + self.home.config_dir, "directory ready: " + self.home.state_dir,
            "configuration created: " + self.config, "token created: " + self.token))
        self.assertEqual((mode(self.home.config_dir), mode(self.home.state_dir)), (0o700, 0o700))
        self.assertEqual((mode(self.config), mode(self.token)), (0o600, 0o600))
        with open(self.token, "rb") as f:
            token = f.read()
        self.assertRegex(token, rb"^[0-9a-f]{64}$")
        with open(self.config, "rb") as f:
            config = f.read()
        self.assertTrue(config.startswith(b"# Quillmote-MCP configuration. Absent keys keep the strict defaults.\n"))
        self.assertTrue(config.endswith(b"\n") and not config.endswith(b"\n\n"))
        for name in (b"gimp", b"krita", b"blender", b"inkscape", b"libreoffice-writer", b"libreoffice-calc",
                     b"libreoffice-impress"):
            self.assertIn(b"\n\n[apps.%s]\nenabled = false\n" % name, config)
        self.assertFalse(os.path.exists(self.home.runtime_dir))

        second = self.home.run("init")
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.stdout, self.report(
            "directory ready: " + self.home.config_dir, "directory ready: " + self.home.state_dir,
            "configuration exists, unchanged: " + self.config, "token exists, unchanged: " + self.token))
        with open(self.token, "rb") as f:
            self.assertEqual(f.read(), token)
        with open(self.config, "rb") as f:
            self.assertEqual(f.read(), config)

    def test_rotate(self):
        self.home.init()
        with open(self.token, "rb") as f:
            old = f.read()
        result = self.home.run("init", "--rotate")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.endswith(self.report(
            "token rotated: " + self.token, "restart every bridge: they still hold the previous token")))
        with open(self.token, "rb") as f:
            self.assertNotEqual(f.read(), old)
        self.assertEqual([n for n in os.listdir(self.home.config_dir) if n.startswith(".token.")], [])

    def test_rotate_without_token_creates(self):
        result = self.home.run("init", "--rotate")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.endswith(self.report("token created: " + self.token)))

    def test_existing_unsafe_config_left_alone(self):
        os.makedirs(self.home.config_dir, mode=0o700)
        with open(self.config, "w") as f:
            f.write("garbage")
        os.chmod(self.config, 0o644)
        result = self.home.run("init")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"configuration exists, unchanged: ", result.stdout)
        self.assertEqual(mode(self.config), 0o644)

    def test_bad_token_files(self):
        os.makedirs(self.home.config_dir, mode=0o700)
        os.symlink("/nonexistent", self.token)
        result = self.home.run("init")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"error: refusing to follow a symbolic link: " + self.token.encode() + b"\n")
        os.unlink(self.token)
        fd = os.open(self.token, os.O_WRONLY | os.O_CREAT, 0o600)
        os.write(fd, b"a" * 63)
        os.close(fd)
        result = self.home.run("init")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"configuration exists, unchanged: ", result.stdout)
        self.assertEqual(result.stderr, b"error: the token file must hold 64 hexadecimal characters; "
                                        b"run 'quillmote-mcp init --rotate'\n")

    def test_loose_directory_refused_not_repaired(self):
        os.makedirs(self.home.config_dir)
        os.chmod(self.home.config_dir, 0o755)
        result = self.home.run("init")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), "error: %s has mode 0755; expected 0700 (chmod 700)\n"
                         % self.home.config_dir)
        self.assertEqual(mode(self.home.config_dir), 0o755)

    def test_broken_pipe_report(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        result = subprocess.run([MCP, "init"], env=self.home.env(), stdout=write_end, stderr=subprocess.PIPE)
        os.close(write_end)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(b"error: cannot write the report: Broken pipe (os error 32)"))
        self.assertTrue(os.path.isdir(self.home.config_dir) and os.path.isdir(self.home.state_dir))

    def test_invalid_utf8_path_shown_with_replacement(self):
        config_dir = self.home.path("conf\xff".encode("latin-1").decode("utf-8", "surrogateescape"))
        env = self.home.env(QUILLMOTE_CONFIG_DIR=config_dir)
        result = self.home.run("init", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        first_line = result.stdout.split(b"\n")[0]
        self.assertTrue(first_line.endswith(b"conf\xef\xbf\xbd/quillmote-mcp"), first_line)


if __name__ == "__main__":
    unittest.main()
