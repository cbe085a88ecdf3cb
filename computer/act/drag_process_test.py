"""End-to-end tests of the drag tools: the built host over pipes on the demo
scene of the simulated desktop (NORVALE_SIM_SCENE), and on a copy of it whose
Calculator window sits right beside the Notes window."""

import json
import os
import re
import tempfile
import unittest

from host_harness import tool_error
from sim_session import DEMO_SCENE, Observation, text_of

UUID = re.compile(rb"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")
NOTES = {"app_bundle_id": "com.example.notes", "window_id": 11}
CALCULATOR = {"app_bundle_id": "com.example.calculator", "window_id": 21}


def failure_line(request_id, code, message):
    return (b'{"id":%d,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"error\\":\\"%s\\",\\"message\\":\\"%s\\"}",'
            b'"type":"text"}],"isError":true}}\n' % (request_id, code, message))


class DragCalls(Observation):
    scene = DEMO_SCENE

    def snapshot(self, arguments):
        return text_of(self.call("snapshot", arguments))["snapshot_id"]

    def prepare_line(self, source, target):
        return self.call_line("prepare_drag", {"source_snapshot_id": source, "target_snapshot_id": target,
                                               "source_point": {"x": 400, "y": 400},
                                               "target_point": {"x": 200, "y": 300}})


class DemoDrags(DragCalls):
    def test_drag_byte_for_byte(self):
        snapshot = self.snapshot(NOTES)
        self.assertEqual(
            self.call_line("drag", {"snapshot_id": snapshot, "duration_ms": 200,
                                    "path": [{"x": 400, "y": 400}, {"x": 800, "y": 600}, {"x": 900, "y": 600}]}),
            b'{"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"app_bundle_id\\":\\"com.example.notes\\",'
            b'\\"event_sent\\":true,\\"next\\":\\"nextEvent\\",\\"window_id\\":11}","type":"text"}],"isError":false}}\n')
        # The snapshot was used up.
        self.assertEqual(self.call_line("drag", {"snapshot_id": snapshot,
                                                 "path": [{"x": 400, "y": 400}, {"x": 800, "y": 600}]}),
                         failure_line(3, b"STALE_SNAPSHOT", b"snapshotStale"))

    def test_refusals_byte_for_byte(self):
        snapshot = self.snapshot(NOTES)
        self.assertEqual(self.call_line("drag", {"snapshot_id": snapshot,
                                                 "path": [{"x": 400, "y": 400}, {"x": 400, "y": 400}]}),
                         failure_line(2, b"INVALID_ARGUMENTS", b"dragPathDegenerate"))
        # Notes ends at x 1100, Calculator starts at 1200: the path would
        # cross the desktop between them.
        source = self.snapshot(NOTES)
        target = self.snapshot(CALCULATOR)
        self.assertEqual(self.prepare_line(source, target),
                         failure_line(5, b"PATH_NOT_AUTHORIZED", b"dragPathNotAuthorized"))
        self.assertEqual(self.prepare_line(source, target),
                         failure_line(6, b"STALE_SNAPSHOT", b"dragSnapshotsRequired"))
        self.assertEqual(self.call_line("execute_drag", {"plan_id": "6F9619FF-8B86-D011-B42D-00C04FC964FF"}),
                         failure_line(7, b"STALE_SNAPSHOT", b"dragPlanStale"))


def adjoining_scene():
    """The demo scene with the Calculator window moved 100 points left, to
    touch the Notes window."""
    with open(DEMO_SCENE) as f:
        scene = json.load(f)

    def shift(element):
        if "frame" in element:
            element["frame"][0] -= 100
        for child in element.get("children", []):
            shift(child)

    for app in scene["apps"]:
        if app["pid"] == 502:
            for element in app["elements"]:
                shift(element)
    for window in scene["windows"]:
        if window["window_id"] == 21:
            window["frame"][0] -= 100
    path = os.path.join(tempfile.mkdtemp(prefix="norvale-drags-"), "scene.json")
    with open(path, "w") as f:
        json.dump(scene, f)
    return path


class AdjoiningWindows(DragCalls):
    scene = adjoining_scene()

    def test_prepare_and_execute_byte_for_byte(self):
        source = self.snapshot(NOTES)
        target = self.snapshot(CALCULATOR)
        line = self.prepare_line(source, target)
        ids = UUID.findall(line)
        self.assertEqual(len(ids), 1)
        self.assertEqual(
            UUID.sub(b"<ID>", line),
            b'{"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"duration_ms\\":800,\\"expires_in_seconds\\":15,'
            b'\\"next\\":\\"nextPrepareDrag\\",\\"plan_id\\":\\"<ID>\\",\\"source_app\\":\\"com.example.notes\\",'
            b'\\"source_window\\":\\"Shopping list\\",\\"target_app\\":\\"com.example.calculator\\",'
            b'\\"target_window\\":\\"Calculator\\"}","type":"text"}],"isError":false}}\n')
        plan = ids[0].decode()
        self.assertEqual(self.call_line("execute_drag", {"plan_id": plan.lower()}),
                         b'{"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"{\\"event_sent\\":true,'
                         b'\\"next\\":\\"nextExecuteDrag\\"}","type":"text"}],"isError":false}}\n')
        self.assertEqual(self.call_line("execute_drag", {"plan_id": plan}),
                         failure_line(5, b"STALE_SNAPSHOT", b"dragPlanStale"))

    def test_a_snapshot_drops_the_plan(self):
        source = self.snapshot(NOTES)
        target = self.snapshot(CALCULATOR)
        plan = text_of(json.loads(self.prepare_line(source, target)))["plan_id"]
        self.snapshot(NOTES)
        self.assertEqual(tool_error(self.call("execute_drag", {"plan_id": plan})), ("STALE_SNAPSHOT", "dragPlanStale"))


if __name__ == "__main__":
    unittest.main()
