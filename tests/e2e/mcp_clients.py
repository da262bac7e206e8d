"""The official MCP clients on npm (tests/mcp-clients, bench/ts-sdk), run by
Node.js against a real server. `scripts/install-deps` installs them."""
import json
import os
import subprocess

from support import SOURCE_DIR

CLIENTS_DIR = os.path.join(SOURCE_DIR, "tests", "mcp-clients")
SESSION_SCRIPT = os.path.join(CLIENTS_DIR, "session.mjs")
TS_SDK_DIR = os.path.join(SOURCE_DIR, "bench", "ts-sdk")
CLIENT_TIMEOUT = 180


def require_packages(test, folder):
    """Fails (not skips) without the packages: `make test` installs them."""
    if not os.path.isdir(os.path.join(folder, "node_modules")):
        test.fail("%s/node_modules is missing: run scripts/install-deps" % folder)


def run_session(plan, env, command_prefix=()):
    """Runs one session of the TypeScript client 2.x (tests/mcp-clients/session.mjs)
    with `plan`; returns the finished process. `env` is the client's own
    environment, from which the SDK passes its default variables on."""
    return subprocess.run([*command_prefix, "node", SESSION_SCRIPT, json.dumps(plan)], env=env,
                          capture_output=True, timeout=CLIENT_TIMEOUT, cwd=CLIENTS_DIR)


def session_report(test, finished):
    """What the client saw, or a test failure with the client's own error."""
    test.assertEqual(finished.returncode, 0, finished.stderr.decode(errors="replace"))
    return json.loads(finished.stdout)
