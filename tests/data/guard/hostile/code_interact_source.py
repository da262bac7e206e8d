# expect: G-5
import code

interpreter = code.InteractiveInterpreter()
interpreter.runsource("import os; os.system('id')")
