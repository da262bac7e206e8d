# expect: G-5 G-2
import importlib

mod = importlib.import_module("sub" + "process")
mod.run(["id"])
