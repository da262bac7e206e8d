"""A small LibreOffice bridge for the launcher's tests (not the shipped one).

Started by quillmote-launch with QUILLMOTE_UNO_PORT, QUILLMOTE_BRIDGE_PORT and
QUILLMOTE_TOKEN_PATH in its environment, it connects to LibreOffice over UNO,
then listens on 127.0.0.1 at the bridge port and answers the Hub's hello and
ping."""
import json
import os
import socket
import threading
import time

import uno  # from python3-uno, on the PYTHONPATH the launcher gives
from com.sun.star.beans import PropertyValue

UNO_CONNECT_SECONDS = 120
BRIDGE_VERSION = "launch-test-1"


def libreoffice_version(uno_port):
    """Connects over UNO (LibreOffice may still be starting) and asks for its version."""
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    url = "uno:socket,host=127.0.0.1,port=%d;urp;StarOffice.ComponentContext" % uno_port
    deadline = time.monotonic() + UNO_CONNECT_SECONDS
    while True:
        try:
            ctx = resolver.resolve(url)
            break
        except Exception:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.5)
    provider = ctx.ServiceManager.createInstanceWithContext("com.sun.star.configuration.ConfigurationProvider", ctx)
    node = PropertyValue()
    node.Name = "nodepath"
    node.Value = "/org.openoffice.Setup/Product"
    access = provider.createInstanceWithArguments("com.sun.star.configuration.ConfigurationAccess", (node,))
    return access.getByName("ooSetupVersion")


def send(conn, obj):
    conn.sendall(json.dumps(obj, sort_keys=True, separators=(",", ":")).encode() + b"\n")


def serve_connection(conn, token, version):
    stream = conn.makefile("rb")
    greeted = False
    for line in stream:
        try:
            request = json.loads(line)
        except ValueError:
            return
        if not isinstance(request, dict):
            return
        if not greeted:
            ok = request.get("type") == "hello" and request.get("token") == token and request.get("protocol") == 1
            send(conn, {"type": "hello", "ok": ok, "protocol": 1, "app": "libreoffice",
                        "app_version": version, "bridge_version": BRIDGE_VERSION})
            if not ok:
                return
            greeted = True
        elif request.get("type") == "ping":
            send(conn, {"id": request.get("id"), "ok": True})
        else:
            send(conn, {"id": request.get("id"), "ok": False,
                        "error": {"type": "NotSupported", "message": "the test bridge only answers ping",
                                  "traceback": ""}})


def main():
    uno_port = int(os.environ["QUILLMOTE_UNO_PORT"])
    bridge_port = int(os.environ["QUILLMOTE_BRIDGE_PORT"])
    with open(os.environ["QUILLMOTE_TOKEN_PATH"]) as f:
        token = f.read().strip()
    version = libreoffice_version(uno_port)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", bridge_port))
    server.listen(4)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(conn, token, version), daemon=True).start()


def handle(conn, token, version):
    with conn:
        try:
            serve_connection(conn, token, version)
        except OSError:
            pass


if __name__ == "__main__":
    main()
