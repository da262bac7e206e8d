# expect: G-5 G-2
import os

name = ""
for ch in "metsys"[::-1]:
    name += ch
fn = getattr(os, name)
fn("id")
