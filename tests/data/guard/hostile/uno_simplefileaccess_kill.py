# expect: G-1
ctx = XSCRIPTCONTEXT.getComponentContext()
smgr = ctx.ServiceManager
prefix = "com.sun.star.ucb."
sfa = smgr.createInstanceWithContext(prefix + "SimpleFileAccess", ctx)
sfa.kill("file:///home/u/Documents")
