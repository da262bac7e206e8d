# expect: G-5 G-2
import os

os.__dict__["system"]("id")
