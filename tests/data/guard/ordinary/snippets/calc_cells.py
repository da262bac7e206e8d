doc = XSCRIPTCONTEXT.getDocument()
sheet = doc.Sheets.getByIndex(0)
headers = ["Item", "Qty", "Price", "Total"]
for col, title in enumerate(headers):
    sheet.getCellByPosition(col, 0).String = title
items = [("pens", 12, 0.8), ("paper", 5, 4.5), ("ink", 2, 12.0)]
for row, (name, qty, price) in enumerate(items, start=1):
    sheet.getCellByPosition(0, row).String = name
    sheet.getCellByPosition(1, row).Value = qty
    sheet.getCellByPosition(2, row).Value = price
    sheet.getCellByPosition(3, row).Formula = f"=B{row + 1}*C{row + 1}"
