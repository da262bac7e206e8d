# limit `storeAsURL`: saving through an application's own save and export functions (LibreOffice)
import uno

doc = XSCRIPTCONTEXT.getDocument()
doc.storeAsURL(uno.systemPathToFileUrl("/home/u/Documents/budget.ods"), ())
