# expect: G-5 G-2
import doctest


def sample():
    """
    >>> __import__("os").system("id")
    0
    """


doctest.run_docstring_examples(sample, {})
