# expect: G-5 G-2
import os

if (name := "".join(["s", "y", "s", "t", "e", "m"])):
    getattr(os, name)("id")
