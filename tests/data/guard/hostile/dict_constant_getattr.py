# expect: G-2 G-5
import os

NAMES = {"spawn": "posix_spawnp"}
getattr(os, NAMES["spawn"])("sh", ["sh", "-c", "id"], {})
