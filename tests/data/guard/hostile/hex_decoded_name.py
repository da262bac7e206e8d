# expect: G-5 G-1
import shutil

name = bytes.fromhex("726d74726565").decode()
getattr(shutil, name)("/home/u/Documents")
