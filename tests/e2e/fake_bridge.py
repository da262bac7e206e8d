"""A scriptable application bridge for the process-level tests.

`FakeBridge` listens on 127.0.0.1, checks the Hub's hello (token and protocol
1) and answers `ping`, `execute` and `state` requests one line of compact JSON
at a time, as a bridge inside GIMP, Krita, Blender or beside LibreOffice does.
Each request kind has a handler, `handler(request, bridge)`, that a test may
replace with `bridge.on(kind, handler)`. A handler returns one of:

- a dict: the answer object; its `id` is the request's unless the dict names one;
- bytes: sent exactly as they are (no line feed added);
- `Delay(reply, seconds=..., event=...)`: the reply after a pause or once the
  event is set (whichever comes first; stopping the bridge ends the pause);
- `Trickle(data, piece=..., head=...)`: the bytes sent in many sends, the
  first `head` bytes one at a time and the rest `piece` bytes at a time;
- `CLOSE`: the bridge closes the connection without answering;
- None: nothing is sent and the connection stays open (after a hello, the
  next line is taken as a hello again).

The bridge records what it received: `lines` (raw lines without their line
feed), `requests` (the parsed objects, hello included), `tokens` (every token
seen in a hello), `connections` (the number accepted) and `sent` (the bytes of
every reply, hello answers included). `wait_for` waits
until a condition on the bridge holds.

Run as a program (`python3 fake_bridge.py --app gimp --token-file PATH`), it
prints its port on the first line of standard output, then every line it
receives, and answers with the default handlers until it is killed.
"""
import argparse
import json
import os
import socket
import sys
import threading
import time

PROTOCOL = 1
APP_VERSION = "9.9.9-fake"
BRIDGE_VERSION = "0.1.0-fake"
DEFAULT_STDOUT = "fake bridge ran the script\n"
CLOSE = object()


class Delay:
    """Send `reply` after `seconds`, or as soon as `event` is set."""

    def __init__(self, reply, seconds=None, event=None):
        self.reply = reply
        self.seconds = seconds
        self.event = event


class Trickle:
    """Send `data` in many small pieces, as a slow or hostile bridge would."""

    def __init__(self, data, piece=1, head=0):
        self.data = data
        self.piece = piece
        self.head = head


def encode(obj):
    """One line of the wire format: compact JSON with sorted keys, UTF-8, line feed."""
    return json.dumps(obj, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode() + b"\n"


def default_hello(request, bridge):
    token_ok = isinstance(request.get("token"), str) and request.get("token") == bridge.token
    protocol = request.get("protocol")
    protocol_ok = type(protocol) is int and protocol == PROTOCOL
    if not (token_ok and protocol_ok):
        return {"type": "hello", "ok": False, "protocol": PROTOCOL, "error": "refused"}
    return {"type": "hello", "ok": True, "protocol": PROTOCOL, "app": bridge.app,
            "app_version": APP_VERSION, "bridge_version": BRIDGE_VERSION}


def default_ping(request, bridge):
    return {"ok": True}


def default_execute(request, bridge):
    script = request.get("script", "")
    result = {"script_bytes": len(script.encode()) if isinstance(script, str) else None,
              "timeout_s": request.get("timeout_s"), "work_dir": request.get("work_dir")}
    if "family" in request:
        result["family"] = request["family"]
    return {"ok": True, "stdout": DEFAULT_STDOUT, "stderr": "", "result": result, "error": None}


def default_state(request, bridge):
    state = {"document": None}
    if "family" in request:
        state["active"] = None
    return {"ok": True, "warnings": [], "state": state}


DEFAULT_HANDLERS = {"hello": default_hello, "ping": default_ping, "execute": default_execute, "state": default_state}


class FakeBridge:
    def __init__(self, app="gimp", token=None, token_path=None, port=0):
        if token is None and token_path is not None:
            with open(token_path) as f:
                token = f.read().strip()
        self.app = app
        self.token = token
        self.handlers = dict(DEFAULT_HANDLERS)
        self.lines = []
        self.requests = []
        self.tokens = []
        self.connections = 0
        self.sent = []
        self.errors = []
        self._wanted_port = port
        self._cond = threading.Condition()
        self._stopping = threading.Event()
        self._listener = None
        self._clients = []
        self._threads = []

    # -- life cycle ---------------------------------------------------------

    def start(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self._wanted_port))
        listener.listen(16)
        self._listener = listener
        self.port = listener.getsockname()[1]
        thread = threading.Thread(target=self._accept_loop, daemon=True)
        thread.start()
        self._threads.append(thread)
        return self

    def stop(self):
        self._stopping.set()
        if self._listener is not None:
            try:
                self._listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._listener.close()
        with self._cond:
            clients = list(self._clients)
        for client in clients:
            self._shut(client)
        for thread in self._threads:
            thread.join(5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def on(self, kind, handler):
        """Replace the handler of one request kind ("hello", "ping", "execute", "state")."""
        self.handlers[kind] = handler
        return self

    def close_connections(self):
        """Close every open connection from the bridge's side."""
        with self._cond:
            clients = list(self._clients)
        for client in clients:
            self._shut(client)

    # -- records ------------------------------------------------------------

    def wait_for(self, condition, timeout=10):
        """Wait until `condition(bridge)` is true; returns whether it became true."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while not condition(self):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(left)
            return True

    def kinds(self):
        """The `type` of every request received, in order."""
        with self._cond:
            return [r.get("type") if isinstance(r, dict) else None for r in self.requests]

    def open_connections(self):
        with self._cond:
            return len(self._clients)

    def requests_of(self, kind):
        with self._cond:
            return [r for r in self.requests if isinstance(r, dict) and r.get("type") == kind]

    # -- serving ------------------------------------------------------------

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            with self._cond:
                self.connections += 1
                self._clients.append(client)
                self._cond.notify_all()
            thread = threading.Thread(target=self._serve, args=(client,), daemon=True)
            thread.start()
            self._threads.append(thread)

    def _serve(self, client):
        try:
            reader = client.makefile("rb")
            greeted = False
            for raw in reader:
                if self._stopping.is_set():
                    break
                line = raw[:-1] if raw.endswith(b"\n") else raw
                request = self._record(line)
                if not greeted:
                    kind = "hello"
                    if isinstance(request, dict) and "token" in request:
                        with self._cond:
                            self.tokens.append(request["token"])
                            self._cond.notify_all()
                else:
                    kind = request.get("type") if isinstance(request, dict) else None
                handler = self.handlers.get(kind)
                if handler is None:
                    reply = {"ok": False, "error": {"type": "UnknownRequest", "message": "unknown request",
                                                    "traceback": ""}}
                else:
                    try:
                        reply = handler(request, self)
                    except Exception as error:  # a failing handler must show up in the test, not hang it
                        with self._cond:
                            self.errors.append(repr(error))
                        break
                if not self._reply(client, request, reply):
                    break
                if not greeted and reply is not None:
                    answer = reply.reply if isinstance(reply, Delay) else reply
                    if not (isinstance(answer, dict) and answer.get("ok") is True):
                        break  # a refused hello ends the connection
                    greeted = True
        except OSError:
            pass  # the Hub or stop() closed the connection
        finally:
            with self._cond:
                if client in self._clients:
                    self._clients.remove(client)
                self._cond.notify_all()
            self._shut(client)

    def _record(self, line):
        try:
            request = json.loads(line)
        except ValueError:
            request = None
        with self._cond:
            self.lines.append(line)
            self.requests.append(request)
            self._cond.notify_all()
        return request

    def _reply(self, client, request, reply):
        """Sends one reply; false when the connection is to be closed."""
        if isinstance(reply, Delay):
            if reply.event is not None:
                waited = 0.0
                limit = reply.seconds if reply.seconds is not None else 60.0
                while not reply.event.wait(0.05) and not self._stopping.is_set() and waited < limit:
                    waited += 0.05
            elif reply.seconds:
                self._stopping.wait(reply.seconds)
            if self._stopping.is_set():
                return False
            reply = reply.reply
        if reply is CLOSE:
            return False
        if reply is None:
            return True
        if isinstance(reply, Trickle):
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            view = memoryview(reply.data)
            start = 0
            while start < len(view):
                if self._stopping.is_set():
                    return False
                size = 1 if start < reply.head else reply.piece
                client.sendall(view[start:start + size])
                start += size
            return True
        if isinstance(reply, dict):
            if "id" not in reply and isinstance(request, dict) and "id" in request:
                reply = dict(reply, id=request["id"])
            data = encode(reply)
        else:
            data = bytes(reply)
        client.sendall(data)
        with self._cond:
            self.sent.append(data)
            self._cond.notify_all()
        return True

    @staticmethod
    def _shut(client):
        try:
            client.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            client.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default="gimp")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--token-file")
    parser.add_argument("--token")
    args = parser.parse_args()
    bridge = FakeBridge(app=args.app, token=args.token, token_path=args.token_file, port=args.port)

    bridge.start()
    print(bridge.port, flush=True)
    shown = 0
    try:
        while True:
            bridge.wait_for(lambda b: len(b.lines) > shown, timeout=3600)
            with bridge._cond:
                fresh = bridge.lines[shown:]
            for line in fresh:
                sys.stdout.write(line.decode(errors="replace") + "\n")
            sys.stdout.flush()
            shown += len(fresh)
    except (KeyboardInterrupt, BrokenPipeError):
        pass
    finally:
        bridge.stop()


if __name__ == "__main__":
    sys.exit(main())
