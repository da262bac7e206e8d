import os

import uno
from com.sun.star.beans import PropertyValue

doc = XSCRIPTCONTEXT.getDocument()
path = os.path.join(QVT_WORK_DIR, "report.pdf")
url = uno.systemPathToFileUrl(path)
doc.storeToURL(url, (PropertyValue(Name="FilterName", Value="writer_pdf_Export"),))
doc.storeToURL("file://" + os.path.join(QVT_WORK_DIR, "report.odt"), ())
