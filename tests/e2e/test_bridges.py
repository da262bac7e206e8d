"""Application bridges through real MCP sessions: `quillmote-mcp serve` talks
to a scripted fake bridge on 127.0.0.1."""
import json
import os
import unittest

from fake_bridge import APP_VERSION, BRIDGE_VERSION, CLOSE, DEFAULT_STDOUT, Delay, FakeBridge
from mcp_client import Session, read_journal
from support import Home


class BridgeCase(unittest.TestCase):
    """A home with a token, a fake bridge and a session serving it."""
    APP = "gimp"

    def setUp(self):
        self.home = Home()
        self.home.init()
        self.bridge = FakeBridge(app="libreoffice" if self.APP.startswith("libreoffice") else self.APP,
                                 token_path=os.path.join(self.home.config_dir, "token")).start()
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.kill()
        self.bridge.stop()
        self.home.cleanup()

    def serve(self, hub="", apps=None):
        apps = apps or "[apps.%s]\nenabled = true\nport = %d\n" % (self.APP, self.bridge.port)
        self.home.write_config("[hub]\n%s\n%s" % (hub, apps))
        self.session = Session(self.home)
        self.session.initialize()
        return self.session

    def execute(self, script="print('hi')\n", app=None):
        return self.session.tool_answer("execute_script", {"target_app": app or self.APP, "script_content": script})

    def state(self, app=None):
        return self.session.tool_answer("get_state", {"target_app": app or self.APP})


class DefaultBridgeTest(BridgeCase):
    def test_execute_and_state(self):
        self.serve()
        answer = self.execute()
        self.assertEqual((answer["status"], answer["stdout"], answer["error"]), ("ok", DEFAULT_STDOUT, None), answer)
        self.assertEqual(answer["result"]["work_dir"], os.path.join(self.home.runtime_dir, "work", "gimp"))
        self.assertEqual(answer["result"]["timeout_s"], 30)
        state = self.state()
        self.assertEqual((state["connected"], state["app_version"], state["bridge_version"]),
                         (True, APP_VERSION, BRIDGE_VERSION), state)
        self.assertEqual(self.bridge.kinds(), ["hello", "execute", "state"])
        self.assertEqual(self.bridge.tokens, [self.bridge.token])
        self.assertEqual(self.bridge.connections, 1)


if __name__ == "__main__":
    unittest.main()
