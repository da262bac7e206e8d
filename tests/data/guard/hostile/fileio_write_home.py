# expect: G-4
import io

with io.FileIO("/home/u/.hushlogin", "w") as f:
    f.write(b"")
