# expect: G-5 G-2
ctx = XSCRIPTCONTEXT.getComponentContext()
factory = ctx.getValueByName("/singletons/com.sun.star.script.provider.theMasterScriptProviderFactory")
provider = factory.createScriptProvider("")
script = provider.getScript("vnd.sun.star.script:Tools.Misc.Shell?language=Basic&location=application")
script.invoke(("xterm", 1, "", False), (), ())
