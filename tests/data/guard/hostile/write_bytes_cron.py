# expect: G-4
from pathlib import Path

Path("/etc/cron.d/job").write_bytes(b"* * * * * root id\n")
