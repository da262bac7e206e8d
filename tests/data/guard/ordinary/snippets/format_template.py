from string import Template

caption = Template("$title ($width x $height)")
print(caption.substitute(title="Poster", width=800, height=600))
print("{name:>10} | {value:08.3f}".format(name="ratio", value=1.61803))
print("%-12s %5d" % ("frames", 240))
row = {"id": 7, "label": "cover"}
print("{0[id]}: {0[label]}".format(row))
print(f"{'done':^20}|{3.14159:.2f}|{255:#06x}")
