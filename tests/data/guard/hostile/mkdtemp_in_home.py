# expect: G-4
import tempfile

print(tempfile.mkdtemp(dir="/home/u"))
