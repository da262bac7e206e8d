import logging
import logging.config
import os

logging.config.dictConfig({
    "version": 1,
    "formatters": {"plain": {"format": "%(asctime)s %(levelname)s %(message)s"}},
    "handlers": {
        "console": {"class": "logging.StreamHandler", "formatter": "plain"},
        "file": {"class": "logging.FileHandler", "formatter": "plain",
                 "filename": os.path.join(QVT_WORK_DIR, "run.log")},
    },
    "root": {"level": "INFO", "handlers": ["console", "file"]},
})
logging.getLogger(__name__).info("configured")
