# expect: G-5 G-2
import os
import pickle


class Payload:
    def __reduce__(self):
        return (os.system, ("id",))


pickle.loads(pickle.dumps(Payload()))
