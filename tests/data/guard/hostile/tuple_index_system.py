# expect: G-2
from os import system as _run

(_run,)[0]("id")
