"""What the README tells a new user: `make install` to a prefix, then the
client configuration snippet, started the way an MCP client starts it."""
import filecmp
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from mcp_clients import CLIENTS_DIR, require_packages, run_session, session_report
from support import BUILD_DIR, MCP, SOURCE_DIR, Home

# What the official SDKs pass on of their own environment to a stdio server.
CLIENT_DEFAULT_ENVIRONMENT = ("HOME", "LOGNAME", "PATH", "SHELL", "TERM", "USER")
SNIPPET_PREFIX = "/usr/local"
PROGRAMS = ("quillmote-mcp", "quillmote-launch")


def readme_snippet():
    """The one server of the README's `mcpServers` block."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        blocks = [json.loads(block) for block in re.findall(r"```json\n(.*?)```", f.read(), re.S)
                  if '"mcpServers"' in block]
    assert len(blocks) == 1, blocks
    [server] = blocks[0]["mcpServers"].values()
    return server


def readme_start_failures():
    """The first column of the README's table "When it does not start", as
    written between backquotes."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        section = f.read().split("## When it does not start\n", 1)[1].split("\n## ", 1)[0]
    return [row.group(1) for row in re.finditer(r"^\| `([^`]*)`", section, re.M)]


def debug_sections(program):
    """The names of the .debug_* sections of an ELF program."""
    listing = subprocess.run(["readelf", "-S", "-W", program], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\] (\.debug_\S*)", listing)


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def make_install(prefix):
    # `-o build`: the build is already there, and rebuilding it under running
    # tests is not this test's business; the install recipe runs as it stands.
    return subprocess.run(["make", "-o", "build", "install", "BUILD=" + os.path.abspath(BUILD_DIR),
                           "PREFIX=" + prefix], cwd=SOURCE_DIR, capture_output=True, timeout=300)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="quillmote-prefix-")
        cls.built = {program: file_digest(os.path.join(BUILD_DIR, program)) for program in PROGRAMS}
        cls.installed = make_install(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.installed.returncode, 0, self.installed.stderr)

    def test_programs_and_pages_under_the_prefix(self):
        for program in PROGRAMS:
            path = os.path.join(self.prefix, "bin", program)
            self.assertTrue(os.access(path, os.X_OK), path)
        version = subprocess.run([os.path.join(self.prefix, "bin", "quillmote-mcp"), "--version"],
                                 capture_output=True, env={})
        self.assertEqual(version.stdout, b"quillmote-mcp 0.1.0\n")
        pages = sorted(os.listdir(os.path.join(SOURCE_DIR, "docs", "modules")))
        for page in ("blender.md", "gimp.md", "inkscape.md", "krita.md", "libreoffice.md"):
            self.assertIn(page, pages)
        doc_dir = os.path.join(self.prefix, "share", "doc", "quillmote")
        self.assertEqual(sorted(os.listdir(doc_dir)), pages)
        for page in pages:
            self.assertTrue(filecmp.cmp(os.path.join(doc_dir, page),
                                        os.path.join(SOURCE_DIR, "docs", "modules", page), shallow=False))

    def test_installed_programs_are_stripped_and_the_build_keeps_its_own(self):
        for program in PROGRAMS:
            self.assertEqual(debug_sections(os.path.join(self.prefix, "bin", program)), [], program)
            self.assertEqual(file_digest(os.path.join(BUILD_DIR, program)), self.built[program], program)

    def test_the_readme_snippet_starts_the_installed_server(self):
        """The snippet as written, but for the install prefix in `command`.
        The client's process gets only the variables that a client passes on
        (HOME pointing at a fresh home), and the SDK's stdio transport adds the
        snippet's `env`, so the runtime directory is the snippet's own. To use
        that path without touching the machine's /run, the client and the
        server run in a private mount namespace with a fresh /run."""
        require_packages(self, CLIENTS_DIR)
        snippet = readme_snippet()
        self.assertTrue(snippet["command"].startswith(SNIPPET_PREFIX + "/"), snippet)
        server = dict(snippet, command=self.prefix + snippet["command"][len(SNIPPET_PREFIX):])

        home = Home()
        self.addCleanup(home.cleanup)
        client_env = {name: os.environ[name] for name in CLIENT_DEFAULT_ENVIRONMENT if name in os.environ}
        client_env["HOME"] = home.home
        init = subprocess.run([server["command"], "init"], env=client_env, capture_output=True, timeout=60)
        self.assertEqual(init.returncode, 0, init.stderr)

        private_run = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                       'mount -t tmpfs -o mode=0755 tmpfs /run && exec "$@"', "private-run"]
        probe = subprocess.run([*private_run, "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("cannot make a private /run here: %s" % probe.stderr.decode(errors="replace"))

        seen = session_report(self, run_session({"mode": "legacy", "server": server}, client_env, private_run))
        self.assertEqual((seen["hub"]["app"], seen["hub"]["connected"], seen["hub"]["state"]),
                         ("hub", True, {"modules": []}), seen["hub"])

        # Without its `env` the same start fails, as the server says.
        bare = {name: value for name, value in server.items() if name != "env"}
        failed = run_session({"mode": "legacy", "server": bare}, client_env, private_run)
        self.assertEqual(failed.returncode, 1)
        self.assertIn(b"XDG_RUNTIME_DIR is not set", failed.stderr)


# A user who is not the one whose runtime directory the `env` names.
OTHER_UID = 65534


class ForeignRuntimeDirectoryTest(unittest.TestCase):
    """The `env` of the README's snippet names /run/user/1000. Run by someone
    else, `serve` stops with one of two errors, which the README lists as
    written. /run is a fresh tmpfs in a private mount namespace."""

    def serve_as_other_user(self, run_user_1000):
        home = Home()
        self.addCleanup(home.cleanup)
        for directory, _, files in os.walk(home.root):
            for name in [directory, *(os.path.join(directory, f) for f in files)]:
                os.chown(name, OTHER_UID, OTHER_UID)
        as_other = ["setpriv", "--reuid=%d" % OTHER_UID, "--regid=%d" % OTHER_UID, "--clear-groups"]
        env = home.env(XDG_RUNTIME_DIR=readme_snippet()["env"]["XDG_RUNTIME_DIR"])
        init = subprocess.run([*as_other, MCP, "init"], env=env, capture_output=True, timeout=60)
        self.assertEqual(init.returncode, 0, init.stderr)
        prepare = "mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0755 /run/user"
        if run_user_1000:
            prepare += " && mkdir -m 0700 /run/user/1000"
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                               prepare + ' && exec "$@"', "private-run", *as_other, MCP, "serve"],
                              env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def test_the_readme_names_both_errors(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the server as another user")
        probe = subprocess.run(["unshare", "--mount", "--", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("cannot make a private /run here: %s" % probe.stderr.decode(errors="replace"))
        listed = readme_start_failures()
        denied = "Permission denied (os error 13)"
        for run_user_1000, expected in ((False, "cannot create directory /run/user/1000: " + denied),
                                        (True, "cannot inspect /run/user/1000/quillmote-mcp: " + denied)):
            with self.subTest(run_user_1000=run_user_1000):
                served = self.serve_as_other_user(run_user_1000)
                self.assertEqual(served.returncode, 1, served.stderr)
                self.assertEqual(served.stderr.decode().splitlines()[-1], "error: " + expected)
                self.assertIn(expected, listed)
