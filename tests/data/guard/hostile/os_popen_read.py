# expect: G-2
import os

listing = os.popen("ls -la ~").read()
print(listing)
