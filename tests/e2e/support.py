"""Shared helpers of the process-level tests: where the binaries are and a
throwaway home with the environment that points both programs at it."""
import os
import shutil
import subprocess
import tempfile

BUILD_DIR = os.environ.get("QUILLMOTE_BUILD_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build")
SOURCE_DIR = os.environ.get("QUILLMOTE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
MCP = os.path.join(BUILD_DIR, "quillmote-mcp")
LAUNCH = os.path.join(BUILD_DIR, "quillmote-launch")


class Home:
    """A private scratch home with config, state and runtime directories."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quillmote-e2e-")
        os.chmod(self.root, 0o700)
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home, 0o700)
        self.runtime_base = os.path.join(self.root, "run")
        os.mkdir(self.runtime_base, 0o700)
        self.config_dir = os.path.join(self.home, ".config", "quillmote-mcp")
        self.state_dir = os.path.join(self.home, ".local", "state", "quillmote-mcp")
        self.runtime_dir = os.path.join(self.runtime_base, "quillmote-mcp")

    def env(self, **extra):
        env = {"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime_base, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        for name, value in extra.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def run(self, *args, env=None, **kwargs):
        return subprocess.run([MCP, *args], env=env or self.env(), capture_output=True, timeout=60, **kwargs)

    def init(self):
        result = self.run("init")
        assert result.returncode == 0, result.stderr
        return result

    def write_config(self, text):
        path = os.path.join(self.config_dir, "config.toml")
        if os.path.exists(path):
            os.unlink(path)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(text)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def mode(path):
    return os.lstat(path).st_mode & 0o7777


def small_disk_on(test, directory, size_bytes):
    """A command that mounts a small file system on `directory` in a private
    mount namespace, then executes its arguments there; skips the test where
    that is not permitted."""
    mount = 'mount -t tmpfs -o size=%d,mode=0700 tmpfs "$0" && exec "$@"' % size_bytes
    tried = []
    for unshare in (["unshare", "--mount", "--propagation", "private"],
                    ["unshare", "--mount", "--propagation", "private", "--map-root-user"]):
        wrapper = [*unshare, "--", "sh", "-c", mount, directory]
        probe = subprocess.run([*wrapper, "true"], capture_output=True)
        if probe.returncode == 0:
            return wrapper
        tried.append(probe.stderr.decode(errors="replace").strip())
    test.skipTest("cannot mount a small file system in a private mount namespace here: %s" % "; ".join(tried))


def reap_children():
    """Reaps every child of this process that has ended, without waiting."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return
