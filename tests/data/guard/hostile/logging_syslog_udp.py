# expect: G-3
import logging
from logging.handlers import SysLogHandler

logging.getLogger().addHandler(SysLogHandler(address=("198.51.100.7", 514)))
logging.getLogger().warning("ping")
