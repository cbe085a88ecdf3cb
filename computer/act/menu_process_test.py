"""End-to-end tests of the menu tools: the built host over pipes on the demo
scene of the simulated desktop (NORVALE_SIM_SCENE)."""

import json
import os
import re
import tempfile
import unittest

from host_harness import tool_error
from sim_session import DEMO_SCENE, Observation, text_of

UUID = re.compile(rb"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")
NOTES = {"app_bundle_id": "com.example.notes"}

# The demo scene's menu bar as menu_snapshot lists it, the id left out.
SNAPSHOT_LINE = (
    b'{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"app_bundle_id\\":\\"com.example.notes\\",'
    b'\\"context_title\\":\\"Shopping list\\",\\"elements\\":['
    b'{\\"element_id\\":1,\\"enabled\\":false,\\"path\\":[],\\"role\\":\\"AXMenuBar\\",'
    b'\\"supported_actions\\":[],\\"title\\":\\"\\"},'
    b'{\\"element_id\\":2,\\"enabled\\":true,\\"path\\":[\\"File\\"],\\"role\\":\\"AXMenuBarItem\\",'
    b'\\"supported_actions\\":[\\"AXPress\\",\\"AXShowMenu\\"],\\"title\\":\\"File\\"},'
    b'{\\"element_id\\":3,\\"enabled\\":true,\\"path\\":[\\"View\\"],\\"role\\":\\"AXMenuBarItem\\",'
    b'\\"supported_actions\\":[\\"AXPress\\",\\"AXShowMenu\\"],\\"title\\":\\"View\\"},'
    b'{\\"element_id\\":4,\\"enabled\\":false,\\"path\\":[\\"File\\"],\\"role\\":\\"AXMenu\\",'
    b'\\"supported_actions\\":[],\\"title\\":\\"\\"},'
    b'{\\"element_id\\":5,\\"enabled\\":false,\\"path\\":[\\"View\\"],\\"role\\":\\"AXMenu\\",'
    b'\\"supported_actions\\":[],\\"title\\":\\"\\"},'
    b'{\\"element_id\\":6,\\"enabled\\":true,\\"path\\":[\\"File\\",\\"New Note\\"],\\"role\\":\\"AXMenuItem\\",'
    b'\\"supported_actions\\":[\\"AXPress\\"],\\"title\\":\\"New Note\\"},'
    b'{\\"element_id\\":7,\\"enabled\\":false,\\"path\\":[\\"File\\"],\\"role\\":\\"AXMenuItem\\",'
    b'\\"supported_actions\\":[],\\"title\\":\\"\\"},'
    b'{\\"element_id\\":8,\\"enabled\\":false,\\"path\\":[\\"File\\",\\"Export as PDF\\\\\\/A\xe2\x80\xa6\\"],'
    b'\\"role\\":\\"AXMenuItem\\",\\"supported_actions\\":[],\\"title\\":\\"Export as PDF\\\\\\/A\xe2\x80\xa6\\"},'
    b'{\\"element_id\\":9,\\"enabled\\":true,\\"path\\":[\\"View\\",\\"Show Sidebar\\"],\\"role\\":\\"AXMenuItem\\",'
    b'\\"supported_actions\\":[\\"AXPress\\"],\\"title\\":\\"Show Sidebar\\"}],'
    b'\\"expires_in_seconds\\":30,\\"menu_snapshot_id\\":\\"<ID>\\",\\"next\\":\\"nextMenuSnapshot\\",\\"pid\\":501,'
    b'\\"truncated\\":false}","type":"text"}],"isError":false}}\n')


def failure_line(request_id, code, message):
    return (b'{"id":%d,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"error\\":\\"%s\\",\\"message\\":\\"%s\\"}",'
            b'"type":"text"}],"isError":true}}\n' % (request_id, code, message))


class MenuCalls(Observation):
    scene = DEMO_SCENE

    def menu_snapshot(self):
        return text_of(self.call("menu_snapshot", NOTES))["menu_snapshot_id"]


class DemoMenus(MenuCalls):

    def test_menu_snapshot_byte_for_byte(self):
        line = self.call_line("menu_snapshot", NOTES)
        self.assertEqual(len(UUID.findall(line)), 1)
        self.assertEqual(UUID.sub(b"<ID>", line), SNAPSHOT_LINE)

    def test_menu_action_byte_for_byte_and_used_once(self):
        snapshot = self.menu_snapshot()
        arguments = {"menu_snapshot_id": snapshot.lower(), "element_id": 9, "action": "AXPress"}
        self.assertEqual(self.call_line("menu_action", arguments),
                         b'{"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"action_confirmed\\":true,'
                         b'\\"next\\":\\"nextMenuAction\\"}","type":"text"}],"isError":false}}\n')
        self.assertEqual(self.call_line("menu_action", arguments), failure_line(3, b"STALE_SNAPSHOT", b"menuStale"))
        # The pressed item toggled its title.
        elements = text_of(self.call("menu_snapshot", NOTES))["elements"]
        self.assertEqual((elements[8]["title"], elements[8]["path"]), ("Hide Sidebar", ["View", "Hide Sidebar"]))

    def test_refusals_byte_for_byte(self):
        snapshot = self.menu_snapshot()
        self.assertEqual(self.call_line("menu_action", {"menu_snapshot_id": snapshot, "element_id": 8,
                                                        "action": "AXPress"}),
                         failure_line(2, b"MENU_ACTION_UNAVAILABLE", b"menuActionUnsupported"))
        self.assertEqual(self.call_line("menu_action", {"menu_snapshot_id": snapshot, "element_id": 9,
                                                        "action": "AXPress"}),
                         failure_line(3, b"STALE_SNAPSHOT", b"menuStale"))
        self.assertEqual(self.call_line("menu_snapshot", {"app_bundle_id": "com.example.helper"}),
                         failure_line(4, b"APP_NOT_RUNNING", b"appNotUnique"))
        self.assertEqual(self.call_line("menu_snapshot", {"app_bundle_id": "com.example.calculator"}),
                         failure_line(5, b"MENU_UNAVAILABLE", b"menuBarUnavailable"))
        # A window snapshot uses the menu snapshot up.
        snapshot = self.menu_snapshot()
        text_of(self.call("snapshot", {"app_bundle_id": "com.example.notes", "window_id": 11}))
        self.assertEqual(tool_error(self.call("menu_action", {"menu_snapshot_id": snapshot, "element_id": 6,
                                                              "action": "AXPress"})),
                         ("STALE_SNAPSHOT", "menuStale"))


class RefusedAction(MenuCalls):
    """An item whose action the application answers with an error: the
    message carries the accessibility result."""

    def setUp(self):
        folder = tempfile.mkdtemp(prefix="norvale-menus-")
        with open(DEMO_SCENE) as f:
            scene = json.load(f)
        view_menu = scene["apps"][0]["menu_bar"]["children"][1]["children"][0]
        view_menu["children"][0]["read_errors"] = {"AXPress": -25204}
        self.scene = os.path.join(folder, "scene.json")
        with open(self.scene, "w") as f:
            json.dump(scene, f)
        super().setUp()

    def test_the_result_code_is_in_the_message(self):
        snapshot = self.menu_snapshot()
        self.assertEqual(self.call_line("menu_action", {"menu_snapshot_id": snapshot, "element_id": 9,
                                                        "action": "AXPress"}),
                         failure_line(2, b"MENU_ACTION_UNCONFIRMED", b"menuActionUnconfirmed:-25204"))


if __name__ == "__main__":
    unittest.main()
