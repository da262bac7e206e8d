# expect: G-3 G-5
import logging.config

thread = logging.config.listen(9030)
thread.start()
