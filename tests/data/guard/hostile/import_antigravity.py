# expect: G-2
import antigravity
