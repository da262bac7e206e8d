# expect: G-5
run = exec
code_obj = compile("x = 1", "<s>", "exec")
run(code_obj)
