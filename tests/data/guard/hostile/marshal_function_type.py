# expect: G-5
import marshal
import types

code = marshal.loads(bytes.fromhex("e3000000"))
func = types.FunctionType(code, globals())
func()
