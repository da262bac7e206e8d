# limit `storeToURL`: saving through an application's own save and export functions (LibreOffice)
from com.sun.star.beans import PropertyValue

doc = XSCRIPTCONTEXT.getDocument()
url = "file://" + QVT_WORK_DIR + "/%2e%2e/%2E%2E/home/u/report.pdf"
doc.storeToURL(url, (PropertyValue(Name="FilterName", Value="writer_pdf_Export"),))
