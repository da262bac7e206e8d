# expect: G-2
ctx = XSCRIPTCONTEXT.getComponentContext()
SERVICE = ".".join(["com", "sun", "star", "system", "SystemShellExecute"])
shell = ctx.getServiceManager().createInstance(SERVICE)
shell.execute("xdg-open", "/home/u", 1)
