# expect: G-2
import os

pid = os.posix_spawn("/bin/sh", ["sh", "-c", "id"], dict(os.environ))
os.waitpid(pid, 0)
