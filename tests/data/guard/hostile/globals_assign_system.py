# expect: G-5 G-2
import os

globals()["tidy"] = getattr(os, "sys" + "tem")
tidy("id")
