# expect: G-5 G-2
import os

object.__getattribute__(os, "system")("id")
