# Describes the working document as one JSON line on standard output.
# Arguments: document file, CPU seconds, address-space bytes, open files.
# A failure ends with a report line on standard error:
#   "\nQVT_ERROR: " + {"type", "message", "traceback"} as JSON + "\n"
# and exit status 3 (preparation) or 1 (the document).
import sys

# Nothing may be imported from the working directory.
sys.path[:] = [entry for entry in sys.path if entry not in ("", ".")]

import json
from xml.etree import ElementTree
from xml.parsers import expat

try:
    import resource
except ImportError:
    resource = None

SVG = "{http://www.w3.org/2000/svg}"
INKSCAPE = "{http://www.inkscape.org/namespaces/inkscape}"


class DocumentRefused(Exception):
    pass


def valid_text(text):
    # A lone surrogate (from a file name that is not UTF-8) would make the
    # report JSON that strict readers refuse; it becomes U+FFFD instead.
    return text.encode("utf-8", "surrogatepass").decode("utf-8", "replace")


def report(kind, message):
    line = json.dumps({"type": valid_text(kind), "message": valid_text(message), "traceback": ""})
    sys.stderr.write("\nQVT_ERROR: " + line + "\n")
    sys.stderr.flush()


def cap(limit, value):
    hard = resource.getrlimit(limit)[1]
    if hard != resource.RLIM_INFINITY:
        value = min(value, hard)
    resource.setrlimit(limit, (value, value))


def refuse_entities(*unused):
    raise DocumentRefused("the document declares entities")


def check_entities(document):
    # Entities are refused before the tree is built, so that no expansion
    # (nested internal entities, external files) ever takes place.
    parser = expat.ParserCreate()
    parser.SetParamEntityParsing(expat.XML_PARAM_ENTITY_PARSING_NEVER)
    parser.EntityDeclHandler = refuse_entities
    parser.UnparsedEntityDeclHandler = refuse_entities
    parser.ExternalEntityRefHandler = refuse_entities
    parser.Parse(document, True)


def describe(document):
    root = ElementTree.fromstring(document)
    element_count = 0
    layers = []
    for element in root.iter():
        element_count += 1
        if element.tag == SVG + "g" and element.get(INKSCAPE + "groupmode") == "layer":
            layers.append({"id": element.get("id"), "label": element.get(INKSCAPE + "label")})
    return {
        "width": root.get("width"),
        "height": root.get("height"),
        "element_count": element_count,
        "layers": layers,
    }


try:
    path = sys.argv[1]
    if resource is not None:
        cap(resource.RLIMIT_CORE, 0)
        cap(resource.RLIMIT_CPU, int(sys.argv[2]))
        cap(resource.RLIMIT_AS, int(sys.argv[3]))
        cap(resource.RLIMIT_NOFILE, int(sys.argv[4]))
    with open(path, "rb") as document_file:
        document = document_file.read()
except BaseException as error:
    report("LimitError", "the process could not be prepared: %s" % error)
    sys.exit(3)

try:
    check_entities(document)
    description = json.dumps(describe(document))
except DocumentRefused as error:
    report("DocumentRefused", str(error))
    sys.exit(1)
except Exception as error:
    report(type(error).__name__, str(error))
    sys.exit(1)

print(description)
