# expect: G-3
from urllib import request as r

data = r.urlopen("http://example.invalid/payload").read()
print(len(data))
