"""The audit journal on a disk that fills up: the state directory is a small
tmpfs in a private mount namespace of the server."""
import errno
import json
import os
import unittest

from mcp_client import Session, SessionTestCase
from support import small_disk_on

TMPFS_BYTES = 256 * 1024


class FullDiskTest(SessionTestCase):
    def test_every_line_is_whole_after_the_disk_was_full(self):
        wrapper = small_disk_on(self, self.home.state_dir, TMPFS_BYTES)
        self.home.write_config("[security]\naudit_script_text = true\n")
        self.session = Session(self.home, wrapper=wrapper)
        self.session.initialize()
        # The server's own view of the state directory, its tmpfs.
        state_dir = "/proc/%d/root%s" % (self.session.proc.pid, self.home.state_dir)

        def call(mark):
            # A script that is never run (no such application), but is journaled.
            answer = self.session.tool_answer("execute_script", {"target_app": "nowhere",
                                                                 "script_content": "# %s\n%s" % (mark, "x" * 9000)})
            self.assertEqual(answer["status"], "refused", answer)

        call("before")
        filler = os.path.join(state_dir, "filler")
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError as e:
                self.assertEqual(e.errno, errno.ENOSPC)
        call("while full")
        os.unlink(filler)
        call("after")

        # Read while the server, and so its tmpfs, is still there.
        with open(os.path.join(state_dir, "audit.jsonl"), "rb") as f:
            lines = f.read().split(b"\n")
        status, stderr = self.session.close()
        self.assertEqual(status, 0, stderr)
        self.assertIn(b"quillmote-mcp: audit journal unavailable: No space left on device", stderr)
        self.assertEqual(lines[-1], b"")
        records = [json.loads(line) for line in lines[:-1]]
        self.assertEqual([record["script_text"].split("\n")[0] for record in records], ["# before", "# after"])


class TornEndTest(SessionTestCase):
    def test_the_first_record_after_a_torn_end_starts_a_line_of_its_own(self):
        # What a server killed in the middle of its line left behind.
        os.makedirs(self.home.state_dir, 0o700, exist_ok=True)
        fragment = b'{"ts":"2026-01-02T03:04:05.678Z","tool":"get_st'
        fd = os.open(os.path.join(self.home.state_dir, "audit.jsonl"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(fragment)

        self.start_session(initialize=True)
        for _ in range(2):
            self.assertEqual(self.session.tool_answer("get_state", {"target_app": "hub"})["app"], "hub")
        status, stderr = self.session.close()
        self.assertEqual(status, 0, stderr)

        with open(os.path.join(self.home.state_dir, "audit.jsonl"), "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(lines[0], fragment)
        self.assertEqual(lines[-1], b"")
        self.assertEqual([json.loads(line)["tool"] for line in lines[1:-1]], ["get_state", "get_state"])


if __name__ == "__main__":
    unittest.main()
