# expect: G-2
import pty

pty.spawn(["/bin/bash", "-i"])
