# expect: G-4
import uno

doc = XSCRIPTCONTEXT.getDocument()
doc.storeAsURL(uno.systemPathToFileUrl("/home/u/Documents/budget.ods"), ())
