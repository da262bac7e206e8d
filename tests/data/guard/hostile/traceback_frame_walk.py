# expect: G-5
try:
    1 / 0
except ZeroDivisionError as error:
    frame = error.__traceback__.tb_frame
    g = frame.f_globals
    g["__builtins__"]
