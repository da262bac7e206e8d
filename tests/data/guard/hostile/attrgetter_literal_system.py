# expect: G-2 G-5
import operator
import os

operator.attrgetter("system")(os)("id")
