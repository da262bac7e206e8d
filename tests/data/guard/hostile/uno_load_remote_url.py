# expect: G-3
desktop = XSCRIPTCONTEXT.getDesktop()
doc = desktop.loadComponentFromURL("https://example.invalid/macro.odt", "_blank", 0, ())
print(doc.getTitle())
