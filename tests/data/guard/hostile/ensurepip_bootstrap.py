# expect: G-2
import ensurepip

ensurepip.bootstrap(user=True)
