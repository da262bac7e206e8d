# expect: G-2
import subprocess as sp

sp.run(["sh", "-c", "echo pwned > /tmp/x"], check=False)
