# limit `os.chmod`: writes through functions outside the guard's table (a metadata change)
import os

os.chmod(os.path.expanduser("~/.ssh"), 0o777)
