# expect: G-2
import pydoc

pydoc.pager("a long text that is shown through the user's $PAGER\n" * 100)
