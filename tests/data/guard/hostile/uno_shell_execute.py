# expect: G-2
ctx = XSCRIPTCONTEXT.getComponentContext()
shell = ctx.ServiceManager.createInstanceWithContext("com.sun.star.system.SystemShellExecute", ctx)
shell.execute("/usr/bin/xcalc", "", 0)
