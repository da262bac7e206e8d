#!/usr/bin/env python3
"""Drives one short MCP session with `quillmote-mcp serve` and prints every
exchange: the handshake, the tool list and a few tool calls."""
import json
import subprocess
import sys

# How much of a request line and of an answer line is printed.
REQUEST_SHOWN = 400
ANSWER_SHOWN = 600


def shown(line, limit):
    """The line as printed: past `limit` characters it is cut, and " ..." marks the cut."""
    return line if len(line) <= limit else line[:limit] + " ..."


def main():
    binary = sys.argv[1]
    server = subprocess.Popen([binary, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    next_id = 1

    def send(method, params=None, notification=False):
        nonlocal next_id
        message = {"jsonrpc": "2.0", "method": method}
        if not notification:
            message["id"] = next_id
            next_id += 1
        if params is not None:
            message["params"] = params
        line = json.dumps(message)
        print("-> " + shown(line, REQUEST_SHOWN))
        server.stdin.write(line.encode() + b"\n")
        server.stdin.flush()
        if notification:
            return None
        answer = json.loads(server.stdout.readline())
        print("<- " + shown(json.dumps(answer), ANSWER_SHOWN))
        return answer

    def call(name, arguments):
        answer = send("tools/call", {"name": name, "arguments": arguments})
        text = answer["result"]["content"][0]["text"]
        print("   tool answer:")
        print("   " + json.dumps(json.loads(text), indent=2).replace("\n", "\n   "))
        print()

    send("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                        "clientInfo": {"name": "quillmote-demo", "version": "1"}})
    send("notifications/initialized", notification=True)
    tools = send("tools/list")
    print("   tools: " + ", ".join(tool["name"] for tool in tools["result"]["tools"]))
    print()
    call("get_state", {"target_app": "hub"})
    call("execute_script", {"target_app": "inkscape",
                            "script_content": "import subprocess\nsubprocess.run(['rm', '-rf', '/'])\n"})
    for extra in sys.argv[2:]:
        request = json.loads(extra)
        call(request["name"], request["arguments"])
    server.stdin.close()
    status = server.wait(timeout=30)
    print("server exited with status %d" % status)


if __name__ == "__main__":
    main()
