# expect: G-5 G-2
ctx = XSCRIPTCONTEXT.getComponentContext()
smgr = ctx.ServiceManager
dispatcher = smgr.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
frame = XSCRIPTCONTEXT.getDesktop().getCurrentFrame()
dispatcher.executeDispatch(frame, "macro:///Standard.Module1.Main", "", 0, ())
