"""The built host over pipes on the simulated desktop (NORVALE_SIM_SCENE),
admitted by a loopback origin endpoint: the base of the end-to-end tests of
the tools."""

import json
import os
import tempfile
import unittest

from host_harness import GENERATION, META, ROOT, Host, OriginEndpoint, http_answer, lease_json

DEMO_SCENE = os.path.join(ROOT, "computer", "platform", "sim", "demo_scene.json")


def text_of(reply):
    assert reply["result"]["isError"] is False, reply
    return json.loads(reply["result"]["content"][0]["text"])


class Observation(unittest.TestCase):
    scene = DEMO_SCENE

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="norvale-observe-")
        self.endpoint = OriginEndpoint(lambda request: http_answer(b"200 OK", '{"allowed":true}'))
        with open(os.path.join(self.folder, "prefs.json"), "w") as f:
            f.write('{"version":1,"enabled":true}')
        with open(os.path.join(self.folder, "lease.json"), "w") as f:
            f.write(lease_json(self.endpoint.port, GENERATION))
        env = {"NORVALE_SIM_SCENE": self.scene} if self.scene else {}
        self.host = Host.mcp(self.folder, env=env)
        self.next_id = 0

    def tearDown(self):
        self.host.kill()
        self.endpoint.close()

    def send_call(self, name, arguments):
        self.next_id += 1
        self.host.send({"jsonrpc": "2.0", "id": self.next_id, "method": "tools/call",
                        "params": {"name": name, "arguments": arguments, "_meta": META}})

    def call_line(self, name, arguments=None):
        self.send_call(name, arguments or {})
        return self.host.line()

    def call(self, name, arguments=None):
        self.send_call(name, arguments or {})
        return self.host.reply()
