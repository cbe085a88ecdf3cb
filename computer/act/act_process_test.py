"""End-to-end tests of the action tools: the built host over pipes with full
admission (lease, origin, desktop lock), on the simulated demo desktop."""

import json
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
from host_harness import GENERATION, META, Host, OriginEndpoint, http_answer, lease_json, tool_error

DEMO_SCENE = os.path.join(HERE, "..", "platform", "sim", "demo_scene.json")
NOTES_FRAME = (100, 50, 1000, 800)  # the Notes window, in screen points


def text_of(reply):
    assert reply["result"]["isError"] is False, reply
    return json.loads(reply["result"]["content"][0]["text"])


def event_line(request_id):
    return (b'{"id":%d,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"app_bundle_id\\":\\"com.example.notes\\",'
            b'\\"event_sent\\":true,\\"next\\":\\"nextEvent\\",\\"window_id\\":11}","type":"text"}],"isError":false}}\n'
            % request_id)


class Actions(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.realpath(tempfile.mkdtemp(prefix="norvale-act-"))
        self.endpoint = OriginEndpoint(lambda request: http_answer(b"200 OK", '{"allowed":true}'))
        with open(os.path.join(self.folder, "prefs.json"), "w") as f:
            f.write('{"version":1,"enabled":true}')
        with open(os.path.join(self.folder, "lease.json"), "w") as f:
            f.write(lease_json(self.endpoint.port, GENERATION))
        with open(DEMO_SCENE) as f:
            scene = json.load(f)
        # The project folder of the run, as the simulated file system knows it.
        scene["files"] = {
            self.folder + "/src/list.txt": "file",
            self.folder + "/inside": {"link": "src/list.txt"},
            self.folder + "/outside": {"link": "/elsewhere/secret.txt"},
            self.folder + "2/other.txt": "file",
            "/elsewhere/secret.txt": "file",
        }
        # A small window of the calculator in front of the Notes window.
        tape = [950, 650, 200, 150]
        scene["apps"][1]["elements"].append({"role": "AXWindow", "title": "Tape", "frame": tape})
        scene["windows"].insert(0, {"window_id": 22, "pid": 502, "title": "Tape", "frame": tape})
        scene_path = os.path.join(self.folder, "scene.json")
        with open(scene_path, "w") as f:
            json.dump(scene, f)
        self.host = Host.mcp(self.folder, env={"NORVALE_SIM_SCENE": scene_path})
        self.next_id = 0

    def tearDown(self):
        self.host.kill()
        self.endpoint.close()

    def call_line(self, name, arguments):
        self.next_id += 1
        self.host.send({"jsonrpc": "2.0", "id": self.next_id, "method": "tools/call",
                        "params": {"name": name, "arguments": arguments, "_meta": META}})
        return self.host.line()

    def call(self, name, arguments):
        return json.loads(self.call_line(name, arguments))

    def snapshot(self):
        result = text_of(self.call("snapshot", {"app_bundle_id": "com.example.notes", "window_id": 11}))
        self.size = (result["width"], result["height"])
        return result

    def at(self, x, y, **more):
        """Arguments for an action at screen point (x, y) on a fresh snapshot."""
        snapshot_id = self.snapshot()["snapshot_id"]
        width, height = self.size
        arguments = {"snapshot_id": snapshot_id, "x": (x - NOTES_FRAME[0]) * width / NOTES_FRAME[2],
                     "y": (y - NOTES_FRAME[1]) * height / NOTES_FRAME[3]}
        arguments.update(more)
        return arguments

    def on_snapshot(self, **more):
        arguments = {"snapshot_id": self.snapshot()["snapshot_id"]}
        arguments.update(more)
        return arguments

    def element(self, description):
        for element in self.snapshot()["elements"]:
            if element.get("description") == description:
                return element
        raise AssertionError("no element " + description)

    def test_click_byte_for_byte(self):
        arguments = self.at(155, 98)  # "New note"
        self.assertEqual(self.call_line("click", arguments), event_line(self.next_id))
        self.assertEqual(tool_error(self.call("click", arguments)), ("STALE_SNAPSHOT", "snapshotStale"))

    def test_hover_and_scroll(self):
        self.assertEqual(self.call_line("hover", self.at(155, 98, duration_ms=0)), event_line(self.next_id))
        self.assertEqual(self.call_line("scroll", self.at(600, 400, vertical=-3)), event_line(self.next_id))

    def test_typed_text_lands_at_the_insertion_point(self):
        self.assertEqual(self.call_line("type_text", self.on_snapshot(text="Tea\n")), event_line(self.next_id))
        body = self.element("Body")
        self.assertEqual(body["value"], "Tea\nMilk\nBread\nEggs")
        self.assertEqual(body["selected_range"], {"start": 4, "end": 4})

    def test_select_all_then_delete(self):
        for key, modifiers in (("a", ["command"]), ("delete", [])):
            self.assertEqual(self.call_line("press_key", self.on_snapshot(key=key, modifiers=modifiers)),
                             event_line(self.next_id))
        self.assertEqual(self.element("Body")["value"], "")

    def test_field_writes_byte_for_byte(self):
        self.assertEqual(
            self.call_line("set_value", self.on_snapshot(element_id=4, value="Errands")),
            b'{"id":%d,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"attribute\\":\\"AXValue\\",'
            b'\\"attribute_applied\\":true,\\"element_id\\":4,\\"next\\":\\"nextSetValue\\"}","type":"text"}],'
            b'"isError":false}}\n' % (self.next_id))
        self.assertEqual(self.element("Title")["value"], "Errands")
        self.assertEqual(
            self.call_line("select_text", self.on_snapshot(element_id=5, start=5, end=10)),
            b'{"id":%d,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"attribute\\":\\"AXSelectedTextRange\\",'
            b'\\"attribute_applied\\":true,\\"element_id\\":5,\\"end\\":10,\\"next\\":\\"nextSelectText\\",'
            b'\\"start\\":5}","type":"text"}],"isError":false}}\n' % (self.next_id))
        self.assertEqual(self.element("Body")["selected_range"], {"start": 5, "end": 10})
        self.assertEqual(tool_error(self.call("select_text", self.on_snapshot(element_id=5, start=5, end=99))),
                         ("INVALID_TEXT_RANGE", "selectionRangeInvalid"))
        self.assertEqual(tool_error(self.call("set_value", self.on_snapshot(element_id=10, value="x"))),
                         ("INVALID_ELEMENT", "elementNotInSnapshot"))

    def test_a_password_field_refuses_typing(self):
        self.assertEqual(self.call_line("click", self.at(200, 800)), event_line(self.next_id))  # "Lock"
        self.assertEqual(
            self.call_line("type_text", self.on_snapshot(text="1234")),
            b'{"id":%d,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"error\\":\\"PROTECTED_INPUT\\",'
            b'\\"message\\":\\"inputProtected\\"}","type":"text"}],"isError":true}}\n' % (self.next_id))

    def test_a_point_on_another_window_is_refused(self):
        self.assertEqual(
            self.call_line("click", self.at(1000, 700)),
            b'{"id":%d,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"diagnostics\\":{\\"ancestors_checked\\":0,'
            b'\\"ax_hit_result\\":0,\\"window_resolution\\":\\"different_process\\"},'
            b'\\"error\\":\\"TARGET_OBSCURED\\",\\"message\\":\\"hitOtherWindow\\"}","type":"text"}],'
            b'"isError":true}}\n' % (self.next_id))
        # Nothing reached the calculator: the Notes window still has focus.
        self.assertEqual(self.call_line("click", self.at(900, 700)), event_line(self.next_id))

    def test_open_file_byte_for_byte(self):
        escaped = self.folder.replace("/", "\\\\\\/").encode()
        self.assertEqual(
            self.call_line("open_file", {"app_bundle_id": "com.example.notes", "path": self.folder + "/inside"}),
            b'{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"app_bundle_id\\":\\"com.example.notes\\",'
            b'\\"next\\":\\"nextOpenFile\\",\\"opened\\":true,\\"path\\":\\"' + escaped +
            b'\\\\\\/src\\\\\\/list.txt\\"}","type":"text"}],"isError":false}}\n')
        for path in (self.folder + "/outside", self.folder + "/src/../../../elsewhere/secret.txt", self.folder,
                     self.folder + "2/other.txt"):
            self.assertEqual(tool_error(self.call("open_file", {"app_bundle_id": "com.example.notes", "path": path})),
                             ("FILE_SCOPE", "fileOutsideProject"), path)
        self.assertEqual(tool_error(self.call("open_file", {"app_bundle_id": "com.example.none",
                                                            "path": self.folder + "/src/list.txt"})),
                         ("APP_NOT_INSTALLED", "targetAppNotInstalled"))
        self.assertEqual(tool_error(self.call("open_file", {"app_bundle_id": "com.example.notes",
                                                            "path": self.folder + "/missing.txt"})),
                         ("NATIVE_ERROR", "actionUnconfirmed"))


if __name__ == "__main__":
    unittest.main()
