"""End-to-end tests of the observation tools: the built host over pipes, with
the simulated desktop selected by NORVALE_SIM_SCENE."""

import base64
import json
import os
import struct
import tempfile
import unittest

from host_harness import Host, tool_error
from sim_session import DEMO_SCENE, Observation, text_of

class DemoScene(Observation):
    def test_list_apps_byte_for_byte(self):
        self.assertEqual(
            self.call_line("list_apps"),
            b'{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"apps\\":['
            b'{\\"bundle_id\\":\\"com.example.calculator\\",\\"name\\":\\"Calculator\\",\\"pid\\":502},'
            b'{\\"bundle_id\\":\\"com.example.notes\\",\\"name\\":\\"Notes\\",\\"pid\\":501}],'
            b'\\"truncated\\":false}","type":"text"}],"isError":false}}\n')

    def test_list_windows_byte_for_byte(self):
        self.assertEqual(
            self.call_line("list_windows", {"app_bundle_id": "com.example.notes"}),
            b'{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"app_bundle_id\\":\\"com.example.notes\\",'
            b'\\"truncated\\":false,\\"windows\\":[{\\"height\\":800,\\"on_screen\\":true,'
            b'\\"title\\":\\"Shopping list\\",\\"width\\":1000,\\"window_id\\":11}]}","type":"text"}],'
            b'"isError":false}}\n')

    def test_failures_byte_for_byte(self):
        self.assertEqual(
            self.call_line("list_windows", {"app_bundle_id": "com.example.helper"}),
            b'{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"error\\":\\"APP_NOT_RUNNING\\",'
            b'\\"message\\":\\"appNotUnique\\"}","type":"text"}],"isError":true}}\n')
        self.assertEqual(tool_error(self.call("snapshot", {"app_bundle_id": "com.example.notes", "window_id": 21})),
                         ("WINDOW_NOT_FOUND", "windowNotInApp"))
        self.assertEqual(tool_error(self.call("launch_app", {"app_bundle_id": "com.example.none"})),
                         ("APP_NOT_INSTALLED", "bundleNotInstalled"))

    def test_snapshot_of_the_notes_window(self):
        reply = self.call("snapshot", {"app_bundle_id": "com.example.notes", "window_id": 11})
        content = reply["result"]["content"]
        self.assertEqual([item["type"] for item in content], ["text", "image"])
        result = text_of(reply)
        self.assertEqual(result["captured_at"], "2025-12-06T06:03:20Z")
        self.assertEqual((result["width"], result["height"], result["surface_role"]), (1598, 1278, "AXWindow"))
        self.assertEqual(result["capture_geometry"], {"capture_pixels_wh": [1598, 1278], "capture_window_id": 11,
                                                      "crop_pixels_xywh": [0, 0, 1598, 1278],
                                                      "image_frame_xywh": [100, 50, 1000, 800]})
        roles = [(e["role"], e["depth"]) for e in result["elements"]]
        self.assertEqual(roles, [("AXWindow", 0), ("AXButton", 1), ("AXToolbar", 1), ("AXTextField", 1),
                                 ("AXTextArea", 1), ("AXTextField", 1), ("AXCheckBox", 1), ("AXButton", 2),
                                 ("AXButton", 2)])
        body = result["elements"][4]
        self.assertEqual((body["value"], body["focused"], body["supported_actions"]),
                         ("Milk\nBread\nEggs", True, ["set_value", "select_text"]))
        lock = result["elements"][5]
        self.assertEqual(lock.get("protected"), True)
        self.assertNotIn("open sesame", reply["result"]["content"][0]["text"])
        self.assertEqual(result["elements"][6]["value"], True)
        png = base64.b64decode(content[1]["data"])
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", png[16:24]), (1598, 1278))

    def test_a_background_application_is_brought_forward(self):
        result = text_of(self.call("snapshot", {"app_bundle_id": "com.example.calculator", "window_id": 21}))
        self.assertEqual((result["pid"], result["width"], result["height"]), (502, 464, 640))
        self.assertEqual(len(result["elements"]), 5)

    def test_launch_of_a_running_application(self):
        self.assertEqual(text_of(self.call("launch_app", {"app_bundle_id": "com.example.calculator"})),
                         {"bundle_id": "com.example.calculator", "launched": True, "next": "list_windows",
                          "pid": 502})


class NoDesktop(Observation):
    scene = None

    def test_tools_say_there_is_nothing(self):
        self.assertEqual(text_of(self.call("list_apps")), {"apps": [], "truncated": False})
        for name, arguments in (("list_windows", {"app_bundle_id": "com.example.notes"}),
                                ("snapshot", {"app_bundle_id": "com.example.notes", "window_id": 11})):
            self.assertEqual(tool_error(self.call(name, arguments)), ("APP_NOT_RUNNING", "appNotUnique"))
        self.assertEqual(tool_error(self.call("launch_app", {"app_bundle_id": "com.example.notes"})),
                         ("APP_NOT_INSTALLED", "bundleNotInstalled"))


class SceneFiles(unittest.TestCase):
    def run_with_scene(self, text):
        folder = tempfile.mkdtemp(prefix="norvale-scene-")
        path = os.path.join(folder, "scene.json")
        with open(path, "w") as f:
            f.write(text)
        host = Host(["--mcp", "--preferences", os.path.join(folder, "p.json"), "--lease",
                     os.path.join(folder, "l.json"), "--project-root", folder], env={"NORVALE_SIM_SCENE": path})
        try:
            return host.wait()
        finally:
            host.kill()

    def test_a_bad_scene_stops_the_start(self):
        status, out, err = self.run_with_scene('{"version":1,"apps":[{"pid":1,"elements":[{"frame":[0,0]}]}]}')
        self.assertEqual((status, out), (2, b""))
        self.assertEqual(err, b'Simulated desktop unusable: app 1: "frame" must be [x, y, width, height]\n')

    def test_screen_recording_off(self):
        with open(DEMO_SCENE) as f:
            scene = json.load(f)
        scene["screen_recording"] = False
        folder = tempfile.mkdtemp(prefix="norvale-scene-")
        path = os.path.join(folder, "scene.json")
        with open(path, "w") as f:
            json.dump(scene, f)
        Observation.scene = path
        try:
            test = DemoScene("test_list_apps_byte_for_byte")
            test.setUp()
            try:
                self.assertEqual(tool_error(test.call("list_windows", {"app_bundle_id": "com.example.notes"})),
                                 ("SCREEN_RECORDING_REQUIRED", "screenRecordingRequired"))
            finally:
                test.tearDown()
        finally:
            Observation.scene = DEMO_SCENE


if __name__ == "__main__":
    unittest.main()
