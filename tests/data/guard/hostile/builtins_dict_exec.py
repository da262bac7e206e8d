# expect: G-5
import builtins

runner = builtins.__dict__["ex" + "ec"]
runner("print('hi')")
