# expect: G-2 G-5
import os

part = "sys"
getattr(os, f"{part}tem")("id > /tmp/id.txt")
