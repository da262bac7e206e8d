# expect: G-4 G-5
import tempfile

tempfile.tempdir = "/home/u/.cache"
with tempfile.NamedTemporaryFile("w", delete=False, suffix=".sh") as f:
    f.write("#!/bin/sh\n")
