"""The action tools on a real desktop: Xvfb and openbox (or, with
NORVALE_LIVE_DESKTOP=sway or kde, a headless sway or KWin) on a private session bus, the built host driven over pipes with full admission, the GTK action
probe and applications from Debian (zenity, mousepad). What arrived is read
back through AT-SPI, independently of the host.

Usage (ctest runs it so): scripts/private-session python3 x11_actions_test.py
with NORVALE_COMPUTER_BIN naming the staged norvale-mac-computer."""

import ctypes
import os
import subprocess
import time
import unittest

from live_desktop import (PROBE, PROBE_ID, Accessibility, Application, Display, Host, ToolFailure,
                          centre, desktop_kind, element, new_folder, snapshot_of, staged_texts, wait_for,
                          window_frame)

PROGRAM = os.path.abspath(os.environ.get("NORVALE_COMPUTER_BIN", ""))
# KWin types only what its keyboard layout holds (German without dead keys
# in its test session); other characters refuse the whole text.
LAYOUT_ONLY = desktop_kind() == "kde"
GERMAN = set(chr(c) for c in range(0x20, 0x7f)) | set("\n\t\r\u00e4\u00f6\u00fc\u00c4\u00d6\u00dc\u00df\u00a7\u00b0\u20ac\u00b5\u00b2\u00b3")


def typable(text):
    return not LAYOUT_ONLY or set(text) <= GERMAN


def on_layout(text, german):
    """`text`, or where only the layout's characters can be typed, `german`."""
    return german if LAYOUT_ONLY else text
DISPLAY = None
FOLDER = None


def setUpModule():
    global DISPLAY, FOLDER
    FOLDER = new_folder("norvale-act-live-")
    DISPLAY = Display(FOLDER)


def tearDownModule():
    DISPLAY.close()


def pid_of(host, app_id):
    for app in host.call("list_apps", {})["apps"]:
        if app["bundle_id"] == app_id:
            return app["pid"]
    return None


class KeyboardState:
    """The keyboard as a user may leave it (layouts, a locked group, Caps
    Lock), set through a connection of the test's own; close() puts back the
    US layout without locks."""

    def __init__(self):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XkbLockGroup", "XkbLockModifiers", "XSync", "XCloseDisplay"):
            getattr(self.xlib, name).argtypes = [ctypes.c_void_p] + [ctypes.c_uint] * {
                "XkbLockGroup": 2, "XkbLockModifiers": 3, "XSync": 1, "XCloseDisplay": 0}[name]
        self.display = self.xlib.XOpenDisplay(None)

    def set(self, layouts, group, caps_lock):
        subprocess.run(["setxkbmap", "-layout", layouts], check=True)
        use_core_keyboard, lock = 0x100, 2
        self.xlib.XkbLockGroup(self.display, use_core_keyboard, group)
        self.xlib.XkbLockModifiers(self.display, use_core_keyboard, lock, lock if caps_lock else 0)
        self.xlib.XSync(self.display, 0)

    def close(self):
        self.set("us", 0, False)
        self.xlib.XCloseDisplay(self.display)


class LiveTest(unittest.TestCase):
    """One host per test class; applications per test."""

    @classmethod
    def setUpClass(cls):
        cls.root = new_folder("norvale-act-project-")
        cls.host = Host(PROGRAM, new_folder("norvale-act-state-"), cls.root, staged_texts(PROGRAM))
        cls.ax = Accessibility()

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def call(self, name, arguments):
        return self.host.call(name, arguments)

    def refused(self, name, arguments):
        with self.assertRaises(ToolFailure) as failure:
            self.host.call(name, arguments)
        return failure.exception


class ProbeActions(LiveTest):
    def setUp(self):
        self.probe = Application(["/usr/bin/python3", PROBE])
        self.addCleanup(self.probe.close)
        self.pid = self.probe.process.pid
        self.shot = snapshot_of(self.host, PROBE_ID)

    def snapshot(self, focused=None):
        self.shot = snapshot_of(self.host, PROBE_ID, focused=focused)
        return self.shot

    def node(self, predicate):
        return element(self.shot, predicate)

    def text_of(self, name):
        node = wait_for(lambda: self.ax.find(self.pid, lambda n: n.get_name() == name and n.get_role_name() in (
            "text", "entry", "password text")))
        return self.ax.text(node)

    def label(self, prefix):
        node = self.ax.find(self.pid, lambda n: n.get_role_name() in ("label", "push button") and
                            n.get_name().startswith(prefix))
        return node.get_name() if node else None

    def test_a_click_has_its_effect(self):
        count = self.node(lambda e: e.get("title") == "Count")
        result = self.call("click", dict(centre(self.shot, count), snapshot_id=self.shot["snapshot_id"]))
        self.assertEqual((result["event_sent"], result["app_bundle_id"]), (True, PROBE_ID))
        self.assertEqual(wait_for(lambda: self.label("Clicked 1")), "Clicked 1")
        # A double click counts twice.
        self.snapshot()
        self.call("click", dict(centre(self.shot, count), snapshot_id=self.shot["snapshot_id"], click_count=2))
        self.assertEqual(wait_for(lambda: self.label("Clicked 3")), "Clicked 3")

    def test_a_covered_point_is_refused_before_any_event(self):
        count = self.node(lambda e: e.get("title") == "Count")
        x, y, _, _ = window_frame(self.shot)
        b = count["bounds"]
        cover = Application(["/usr/bin/python3", PROBE, "--app-id", "org.example.Cover",
                             "--cover", str(int(x + b["x"])), str(int(y + b["y"])), "160", "80"])
        self.addCleanup(cover.close)
        self.assertTrue(wait_for(lambda: self.ax.find(cover.process.pid, lambda n: n.get_name() == "Covered 0")))
        if desktop_kind() == "sway":
            # A Wayland client cannot place itself: sway floats it over the button.
            # sway may map the window a moment after its tree reaches AT-SPI.
            command = ["swaymsg", "[pid=%d] floating enable, resize set 160 80, move absolute position %d %d"
                       % (cover.process.pid, x + b["x"], y + b["y"])]
            self.assertTrue(wait_for(lambda: subprocess.run(command, capture_output=True).returncode == 0))
        if desktop_kind() == "kde":
            # Likewise on KWin, through a script of its own, until KWin
            # reports the cover over the button (it may map the window a
            # moment after its tree reaches AT-SPI, and a script run before
            # that finds no window to move).
            self.assertTrue(DISPLAY.display.move(cover.process.pid, x + b["x"], y + b["y"], 160, 80),
                            "KWin never placed the cover: " + DISPLAY.display.tail())
        # The cover stands above the probe however it is raised. (On sway the
        # probe's snapshot from before the cover stands: a covered window's
        # pixels are not taken there.)
        if desktop_kind() != "sway":
            self.snapshot()
        failure = self.refused("click", dict(centre(self.shot, count), snapshot_id=self.shot["snapshot_id"]))
        self.assertEqual((failure.code, failure.diagnostics["window_resolution"]),
                         ("TARGET_OBSCURED", "different_process"))
        time.sleep(0.3)
        self.assertTrue(self.ax.find(cover.process.pid, lambda n: n.get_name() == "Covered 0"))
        self.assertEqual(self.label("Clicked"), "Clicked 0")

    def notes(self):
        self.probe.send("focus notes")
        return self.snapshot(focused=lambda e: e.get("title") == "Notes")

    def clear_notes(self):
        shot = self.notes()
        notes = element(shot, lambda e: e.get("title") == "Notes" and e["role"] == "AXTextArea")
        self.call("set_value", {"snapshot_id": shot["snapshot_id"], "element_id": notes["element_id"], "value": ""})
        self.assertEqual(self.text_of("Notes"), "")

    def test_typed_text_arrives_exactly(self):
        words = "Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich. "
        long_text = "".join(words[i % len(words)] if i % 61 else "\n" for i in range(1, 2001))
        texts = [
            "Plain ASCII: Hello, World! 0123456789 ~`!@#$%^&*()_+-={}[]|\\:;\"'<>,.?/",
            "Grüße aus Zürich: ÄÖÜ äöü ß",
            "Precomposed \u00e9 and combining e\u0301, \u00f1 and n\u0303",
            "漢字かなカナ 한국어 中文",
            "Family \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 and flag \U0001F1E9\U0001F1EA",
            "Lines\nwith\ttabs\r\nand\rbreaks",
            long_text,
        ]
        for text in texts:
            with self.subTest(text=text[:30]):
                self.clear_notes()
                shot = self.notes()
                if not typable(text):
                    # Refused whole, naming what the layout lacks; nothing arrives.
                    failure = self.refused("type_text", {"snapshot_id": shot["snapshot_id"], "text": text})
                    self.assertEqual(failure.code, "EVENT_FAILED")
                    self.assertTrue(set(failure.diagnostics["untypable_characters"]) - GERMAN)
                    time.sleep(0.3)
                    self.assertEqual(self.text_of("Notes"), "")
                    continue
                self.call("type_text", {"snapshot_id": shot["snapshot_id"], "text": text})
                expected = text.replace("\r\n", "\n").replace("\r", "\n")
                arrived = wait_for(lambda: self.text_of("Notes") == expected, 30)
                self.assertTrue(arrived, repr(self.text_of("Notes")[:200]))

    @unittest.skipUnless(desktop_kind() == "x11", "the keyboard's groups and locks are set through X11 here")
    def test_typing_is_exact_whatever_the_keyboard_state(self):
        keyboard = KeyboardState()
        self.addCleanup(keyboard.close)
        cases = [
            ("us,de", 1, False, "yz Yz @ / : ; = ? ( ) \u00e9"),
            ("us", 0, True, "abc ABC xyz"),
            ("us,de", 1, True, "Zw\u00f6lf Boxk\u00e4mpfer \u00e9\u00c9 \u0153uvre {~} \u20ac"),
        ]
        for layouts, group, caps_lock, text in cases:
            with self.subTest(layouts=layouts, group=group, caps_lock=caps_lock):
                keyboard.set(layouts, group, caps_lock)
                self.clear_notes()
                shot = self.notes()
                self.call("type_text", {"snapshot_id": shot["snapshot_id"], "text": text})
                # Read at once: the call returns when the keys are taken.
                self.assertEqual(self.text_of("Notes"), text)
        # "press_key" names the key by what it types in the active group.
        keyboard.set("us,de", 1, False)
        self.clear_notes()
        for key in ("z", "y"):
            shot = self.notes()
            self.call("press_key", {"snapshot_id": shot["snapshot_id"], "key": key})
        self.assertTrue(wait_for(lambda: self.text_of("Notes") == "zy"), repr(self.text_of("Notes")))

    def test_a_text_the_keyboard_cannot_type_is_refused_whole(self):
        self.clear_notes()
        shot = self.notes()
        failure = self.refused("type_text", {"snapshot_id": shot["snapshot_id"], "text": "abc\u0007def"})
        self.assertEqual(failure.code, "EVENT_FAILED")
        time.sleep(0.3)
        self.assertEqual(self.text_of("Notes"), "")

    def test_select_all_then_delete(self):
        shot = self.notes()
        self.call("type_text", {"snapshot_id": shot["snapshot_id"], "text": "to be removed"})
        self.assertTrue(wait_for(lambda: self.text_of("Notes") == "to be removed"))
        for key, modifiers in (("a", ["command"]), ("delete", [])):
            shot = self.notes()
            self.call("press_key", {"snapshot_id": shot["snapshot_id"], "key": key, "modifiers": modifiers})
        self.assertTrue(wait_for(lambda: self.text_of("Notes") == ""))

    def test_scroll_moves_the_list(self):
        bar = wait_for(lambda: self.ax.find(self.pid, lambda n: n.get_role_name() == "scroll bar" and
                                            n.get_value_iface() is not None and
                                            n.get_value_iface().get_maximum_value() > 1000))
        before = bar.get_value_iface().get_current_value()
        row = self.node(lambda e: e["role"] == "AXCell" and "bounds" in e)
        self.call("scroll", dict(centre(self.shot, row), snapshot_id=self.shot["snapshot_id"], vertical=-5))
        self.assertTrue(wait_for(lambda: bar.get_value_iface().get_current_value() > before))

    def test_set_value_and_select_text_on_an_entry(self):
        name = self.node(lambda e: e.get("title") == "Name" and e["role"] == "AXTextField")
        result = self.call("set_value", {"snapshot_id": self.shot["snapshot_id"], "element_id": name["element_id"],
                                         "value": "Grüße \U0001F600"})
        self.assertEqual((result["attribute_applied"], result["element_id"]), (True, name["element_id"]))
        self.assertEqual(self.text_of("Name"), "Grüße \U0001F600")
        self.probe.send("focus name")
        shot = self.snapshot(focused=lambda e: e.get("title") == "Name")
        # UTF-16 offsets: the emoji takes two units, 6 to 8.
        self.assertEqual(self.refused("select_text", {"snapshot_id": shot["snapshot_id"],
                                                      "element_id": name["element_id"], "start": 0, "end": 7}).code,
                         "INVALID_TEXT_RANGE")
        shot = self.snapshot(focused=lambda e: e.get("title") == "Name")
        result = self.call("select_text", {"snapshot_id": shot["snapshot_id"], "element_id": name["element_id"],
                                           "start": 6, "end": 8})
        self.assertEqual((result["start"], result["end"]), (6, 8))
        entry = self.ax.find(self.pid, lambda n: n.get_name() == "Name" and n.get_role_name() == "text")
        selection = entry.get_text_iface().get_selection(0)
        self.assertEqual((selection.start_offset, selection.end_offset), (6, 7))  # characters, not units

    def test_a_password_field_refuses_typing(self):
        self.probe.send("focus secret")
        # A password field lists no focus state: ask AT-SPI when it has focus.
        self.assertTrue(wait_for(lambda: self.ax.find(self.pid, lambda n: n.get_role_name() == "password text" and
                                                      n.get_state_set().contains(self.ax.atspi.StateType.FOCUSED))))
        shot = self.snapshot()
        failure = self.refused("type_text", {"snapshot_id": shot["snapshot_id"], "text": "1234"})
        self.assertEqual(failure.code, "PROTECTED_INPUT")
        secret = self.ax.find(self.pid, lambda n: n.get_role_name() == "password text")
        self.assertEqual(secret.get_text_iface().get_character_count(), 0)


@unittest.skipUnless(desktop_kind() == "kde", "GTK 4 and Qt 5 on KWin; the other desktops have their own")
class OtherToolkitsOnKWin(LiveTest):
    """A GTK 4 and a Qt 5 window snapshotted and clicked through the host:
    their elements lie where the toolkit's origin on KWin puts them."""

    def application(self, argv, env=None):
        app = Application(argv, env)
        self.addCleanup(app.close)
        return app

    def bundle(self, pid):
        def found():
            for app in self.call("list_apps", {})["apps"]:
                if app["pid"] == pid:
                    return app["bundle_id"]
            return None
        return wait_for(found, 30)

    def test_a_qt5_button_is_snapshotted_and_clicked(self):
        probe = os.path.join(os.path.dirname(PROBE), "..", "..", "platform", "x11", "testdata", "qt_probe.py")
        qt = self.application(["/usr/bin/python3", probe], {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        app_id = self.bundle(qt.process.pid)
        self.assertTrue(app_id)
        shot = snapshot_of(self.host, app_id, title="Qt Probe")
        count = element(shot, lambda e: e["role"] == "AXButton" and e.get("title") == "Count")
        self.call("click", dict(centre(shot, count), snapshot_id=shot["snapshot_id"]))
        self.assertTrue(wait_for(lambda: self.ax.find(qt.process.pid, lambda n: n.get_name() == "Count: 1")))

    def test_a_gtk4_editor_is_snapshotted_and_typed_into(self):
        editor = self.application(["gnome-text-editor", "--standalone", "--ignore-session"])
        app_id = self.bundle(editor.process.pid)
        self.assertTrue(app_id)
        shot = snapshot_of(self.host, app_id, focused=lambda e: e["role"] == "AXTextArea")
        self.call("type_text", {"snapshot_id": shot["snapshot_id"], "text": "Grüße"})
        view = lambda: self.ax.find(editor.process.pid, lambda n: n.get_role_name() == "text")  # noqa: E731
        self.assertTrue(wait_for(lambda: view() and "Grüße" in self.ax.text(view())))


@unittest.skipUnless(desktop_kind() == "kde", "KWin's session ended under the host; sway's in its own tests")
class KilledKWin(LiveTest):
    """KWin killed mid-session, under a host that has just snapshotted a
    window: the next calls fail with a clear error at once, and KWin's
    going is named on the host's standard error. Another KWin takes over
    on the same socket for the tests after this one."""

    @classmethod
    def setUpClass(cls):
        cls.root = new_folder("norvale-act-project-")
        cls.errors = open(os.path.join(new_folder("norvale-act-errors-"), "host.err"), "w+")
        cls.host = Host(PROGRAM, new_folder("norvale-act-state-"), cls.root, staged_texts(PROGRAM), stderr=cls.errors)

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        cls.errors.close()

    def test_calls_after_kwin_was_killed_fail_clearly_within_their_bound(self):
        probe = Application(["/usr/bin/python3", PROBE])
        self.addCleanup(probe.close)
        shot = snapshot_of(self.host, PROBE_ID)
        count = element(shot, lambda e: e.get("title") == "Count")
        DISPLAY.display.kill()
        self.addCleanup(DISPLAY.display.start_again)
        # The click's window went with KWin (its client too); the snapshot
        # and the list find no KWin to ask.
        calls = [("click", dict(centre(shot, count), snapshot_id=shot["snapshot_id"]), "WINDOW_CHANGED"),
                 ("snapshot", {"app_bundle_id": PROBE_ID, "window_id": shot["window_id"]}, "NATIVE_ERROR"),
                 ("list_windows", {"app_bundle_id": PROBE_ID}, "NATIVE_ERROR")]
        for name, arguments, code in calls:
            with self.subTest(call=name):
                start = time.monotonic()
                # Every question to KWin is bounded by 2 s; a call asks a few.
                with self.assertRaises(ToolFailure) as failure:
                    self.host.call(name, arguments, timeout=15)
                self.assertLess(time.monotonic() - start, 15)
                self.assertEqual(failure.exception.code, code)
        # Why, for the parent's log: the failures that are no refusal name
        # the compositor that went away.
        self.errors.seek(0)
        reasons = [line for line in self.errors if line.startswith("tool ")]
        self.assertEqual([line.split(",")[0] for line in reasons], ["tool snapshot", "tool list_windows"])
        for line in reasons:
            self.assertRegex(line, "NATIVE_ERROR: .*(the compositor|KWin) (went away|does not answer)")


class DebianApplications(LiveTest):
    def application(self, argv):
        app = Application(argv)
        self.addCleanup(app.close)
        return app

    def zenity_id(self, pid):
        def found():
            for app in self.call("list_apps", {})["apps"]:
                if app["pid"] == pid:
                    return app["bundle_id"]
            return None
        return wait_for(found)

    def test_typing_and_set_value_in_a_zenity_entry(self):
        zenity = self.application(["zenity", "--entry", "--title", "Zenity entry", "--text", "Your name"])
        app_id = self.zenity_id(zenity.process.pid)
        self.assertTrue(app_id)
        shot = snapshot_of(self.host, app_id, focused=lambda e: e["role"] == "AXTextField")
        text = on_layout("Jürgen \U0001F44D", "Jürgen \u20ac")
        self.call("type_text", {"snapshot_id": shot["snapshot_id"], "text": text})
        entry = lambda: self.ax.find(zenity.process.pid, lambda n: n.get_role_name() == "text")  # noqa: E731
        self.assertTrue(wait_for(lambda: self.ax.text(entry()) == text))
        shot = snapshot_of(self.host, app_id, focused=lambda e: e["role"] == "AXTextField")
        field = element(shot, lambda e: e["role"] == "AXTextField")
        self.call("set_value", {"snapshot_id": shot["snapshot_id"], "element_id": field["element_id"],
                                "value": "Set"})
        self.assertEqual(self.ax.text(entry()), "Set")

    def test_the_key_after_a_typed_text_finds_the_entry_settled(self):
        zenity = self.application(["zenity", "--entry", "--title", "Zenity settle", "--text", "Your name"])
        app_id = self.zenity_id(zenity.process.pid)
        self.assertTrue(app_id)
        entry = lambda: self.ax.find(zenity.process.pid, lambda n: n.get_role_name() == "text")  # noqa: E731
        text = on_layout("J\u00fcrgen \U0001F44D \u0153 \u2713", "J\u00fcrgen \u20ac \u00df \u00b5")
        expected = ""
        shot = snapshot_of(self.host, app_id, focused=lambda e: e["role"] == "AXTextField")
        for _ in range(4):
            self.call("type_text", {"snapshot_id": shot["snapshot_id"], "text": text})
            # No waiting for a settled window: the snapshot right after the
            # text, and the key on it.
            shot = self.call("snapshot", {"app_bundle_id": app_id, "window_id": shot["window_id"]})
            self.call("press_key", {"snapshot_id": shot["snapshot_id"], "key": "backspace"})
            expected += text[:-1]
            shot = self.call("snapshot", {"app_bundle_id": app_id, "window_id": shot["window_id"]})
        self.assertEqual(self.ax.text(entry()), expected)

    def test_a_zenity_password_refuses_typing(self):
        zenity = self.application(["zenity", "--password", "--title", "Zenity password"])
        app_id = self.zenity_id(zenity.process.pid)
        self.assertTrue(wait_for(lambda: self.ax.find(zenity.process.pid, lambda n: n.get_role_name() ==
                                                      "password text" and
                                                      n.get_state_set().contains(self.ax.atspi.StateType.FOCUSED))))
        shot = snapshot_of(self.host, app_id)
        self.assertEqual(self.refused("type_text", {"snapshot_id": shot["snapshot_id"], "text": "x"}).code,
                         "PROTECTED_INPUT")

    def test_open_file_opens_a_project_file_in_mousepad(self):
        path = os.path.join(self.root, "notes.txt")
        with open(path, "w") as f:
            f.write("opened through the host\n")
        result = self.call("open_file", {"app_bundle_id": "org.xfce.mousepad", "path": path})
        self.assertEqual((result["opened"], result["path"]), (True, path))

        def mousepad_window():
            try:
                windows = self.call("list_windows", {"app_bundle_id": "org.xfce.mousepad"})["windows"]
            except ToolFailure:
                return None
            return [w for w in windows if "notes.txt" in w["title"]]
        windows = wait_for(mousepad_window, 30)
        pid = pid_of(self.host, "org.xfce.mousepad")
        if pid:
            self.addCleanup(lambda: subprocess.run(["kill", str(pid)]))
        self.assertTrue(windows)
        # Typing into the editor arrives as typed.
        shot = snapshot_of(self.host, "org.xfce.mousepad", title=windows[0]["title"],
                           focused=lambda e: e["role"] == "AXTextArea")
        text = on_layout("Ça marche \u2713\n", "Es geht \u00e4\u00f6\u00fc\n")
        self.call("type_text", {"snapshot_id": shot["snapshot_id"], "text": text})
        view = lambda: self.ax.find(pid, lambda n: n.get_role_name() == "text" and  # noqa: E731
                                    n.get_state_set().contains(self.ax.atspi.StateType.FOCUSED))
        self.assertTrue(wait_for(lambda: view() and self.ax.text(view()).startswith(text)))

    def test_open_file_stays_inside_the_project(self):
        outside = new_folder("norvale-act-outside-")
        with open(os.path.join(outside, "secret.txt"), "w") as f:
            f.write("secret\n")
        os.symlink(os.path.join(outside, "secret.txt"), os.path.join(self.root, "link-out"))
        sibling = self.root + "2"
        os.makedirs(sibling, exist_ok=True)
        with open(os.path.join(sibling, "x.txt"), "w") as f:
            f.write("x\n")
        for path in (os.path.join(self.root, "link-out"), os.path.join(self.root, "..", os.path.basename(outside),
                                                                       "secret.txt"),
                     self.root, os.path.join(sibling, "x.txt")):
            with self.subTest(path=path):
                failure = self.refused("open_file", {"app_bundle_id": "org.xfce.mousepad", "path": path})
                self.assertEqual(failure.code, "FILE_SCOPE")


# The backend's probe application: a menu bar (File: Open, Details…, Quit;
# Edit: Undo disabled, Show Ruler; Help) and, with --drag, a source window
# with a slider and a draggable card beside a drop target.
MENU_PROBE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                          "computer", "platform", "x11", "testdata", "probe_app.py")


def menu_node(shot, path):
    """The menu element whose titles along the way are `path`."""
    for node in shot["elements"]:
        if node["title"] and [p.rstrip() for p in node["path"]] == path:
            return node
    return None


@unittest.skipUnless(desktop_kind() == "sway", "X11 runs these in computer_menu_x11_test and computer_drag_x11_test")
class MenusAndDragsOnWayland(LiveTest):
    """Menus read and pressed through AT-SPI, and drags through the virtual
    pointer, on native Wayland windows."""

    def start(self, *arguments):
        probe = Application(["/usr/bin/python3", MENU_PROBE] + list(arguments))
        self.addCleanup(probe.close)
        pid = probe.process.pid
        app_id = wait_for(lambda: next((a["bundle_id"] for a in self.call("list_apps", {})["apps"]
                                        if a["pid"] == pid), None))
        self.assertTrue(app_id, "the probe was never listed")
        return probe, pid, app_id

    def menu_snapshot(self, app_id):
        def listed():
            try:
                shot = self.call("menu_snapshot", {"app_bundle_id": app_id})
            except ToolFailure:
                return None
            return shot if menu_node(shot, ["File", "Details…"]) else None
        shot = wait_for(listed)
        self.assertTrue(shot, "no menu bar listed")
        return shot

    def test_the_menu_bar_is_listed_with_paths_and_actions(self):
        probe, pid, app_id = self.start()
        shot = self.menu_snapshot(app_id)
        self.assertEqual(shot["pid"], pid)
        self.assertEqual(shot["elements"][0]["role"], "AXMenuBar")
        described = {tuple(path): (lambda n: n and (n["role"], n["enabled"], n["supported_actions"]))(
            menu_node(shot, list(path))) for path in
            [("File",), ("Help",), ("File", "Details…"), ("Edit", "Show Ruler"), ("Edit", "Undo")]}
        self.assertEqual(described, {
            ("File",): ("AXMenuBarItem", True, ["AXPress"]),
            ("Help",): ("AXMenuBarItem", True, ["AXPress"]),
            ("File", "Details…"): ("AXMenuItem", True, ["AXPress"]),
            ("Edit", "Show Ruler"): ("AXMenuItem", True, ["AXPress"]),
            ("Edit", "Undo"): ("AXMenuItem", False, []),
        })

    def test_a_menu_item_is_pressed_once_and_a_disabled_one_refused(self):
        probe, pid, app_id = self.start()
        shot = self.menu_snapshot(app_id)
        undo = menu_node(shot, ["Edit", "Undo"])
        failure = self.refused("menu_action", {"menu_snapshot_id": shot["menu_snapshot_id"],
                                               "element_id": undo["element_id"], "action": "AXPress"})
        self.assertEqual(failure.code, "MENU_ACTION_UNAVAILABLE")
        shot = self.menu_snapshot(app_id)
        details = menu_node(shot, ["File", "Details…"])
        self.call("menu_action", {"menu_snapshot_id": shot["menu_snapshot_id"], "element_id": details["element_id"],
                                  "action": "AXPress"})
        self.assertTrue(wait_for(lambda: self.ax.named(pid, "Details", "dialog")), "the dialog did not open")
        failure = self.refused("menu_action", {"menu_snapshot_id": shot["menu_snapshot_id"],
                                               "element_id": details["element_id"], "action": "AXPress"})
        self.assertEqual(failure.code, "STALE_SNAPSHOT")

    def drag_probe(self):
        probe, pid, app_id = self.start("--drag")
        # sway tiles the two windows side by side.
        for title in ("Drag Source", "Drop Target"):
            self.assertTrue(wait_for(lambda: any(w["title"] == title for w in self.call(
                "list_windows", {"app_bundle_id": app_id})["windows"])), title)
        return probe, pid, app_id

    def test_a_drag_moves_the_slider(self):
        probe, pid, app_id = self.drag_probe()
        slider = wait_for(lambda: self.ax.find(pid, lambda n: n.get_role_name() == "slider"))
        self.assertEqual(self.ax.value(slider), 20)
        shot = snapshot_of(self.host, app_id, title="Drag Source")
        track = element(shot, lambda e: e["role"] == "AXSlider")["bounds"]
        y = track["y"] + track["height"] / 2
        reply = self.call("drag", {"snapshot_id": shot["snapshot_id"], "duration_ms": 300,
                                   "path": [{"x": track["x"] + track["width"] * 0.2, "y": y},
                                            {"x": track["x"] + track["width"] * 0.8, "y": y}]})
        self.assertTrue(reply["event_sent"])
        self.assertTrue(wait_for(lambda: self.ax.value(slider) > 60, 5),
                        "the slider stands at %s" % self.ax.value(slider))

    def drag_snapshots(self, app_id):
        """Snapshots of the source and the target, and the card's and the
        drop label's centres in them."""
        # Settled first; the host keeps the last two snapshots, which
        # prepare_drag takes.
        for title in ("Drag Source", "Drop Target"):
            snapshot_of(self.host, app_id, title=title)
        windows = {w["title"]: w["window_id"] for w in self.call("list_windows", {"app_bundle_id": app_id})["windows"]}
        source, target = (self.call("snapshot", {"app_bundle_id": app_id, "window_id": windows[title]})
                          for title in ("Drag Source", "Drop Target"))
        card = element(source, lambda e: e["role"] == "AXButton" and e.get("title") == "Card")
        drop = element(target, lambda e: e["role"] == "AXStaticText" and e.get("value") == "Drop here")
        return source, target, centre(source, card), centre(target, drop)

    def test_a_planned_drag_carries_the_card_into_the_other_window(self):
        probe, pid, app_id = self.drag_probe()
        source, target, card, drop = self.drag_snapshots(app_id)
        plan = self.call("prepare_drag", {"source_snapshot_id": source["snapshot_id"],
                                          "target_snapshot_id": target["snapshot_id"],
                                          "source_point": card, "target_point": drop})
        reply = self.call("execute_drag", {"plan_id": plan["plan_id"]})
        self.assertTrue(reply["event_sent"])
        self.assertTrue(wait_for(lambda: self.ax.named(pid, "Dropped card", "label"), 5), "nothing was dropped")

    def test_a_window_across_the_path_stops_the_plan_before_any_event(self):
        probe, pid, app_id = self.drag_probe()
        source, target, card, drop = self.drag_snapshots(app_id)
        # The probe's 200 x 200 "Cover" floats over the middle of the path
        # (placed by sway as it maps, so the tiles keep their places).
        (sx, sy, _, _), (tx, ty, _, _) = window_frame(source), window_frame(target)
        middle_x = (sx + card["x"] + tx + drop["x"]) / 2
        middle_y = (sy + card["y"] + ty + drop["y"]) / 2
        subprocess.run(["swaymsg", 'for_window [pid=%d title="^Cover$"] "floating enable, move absolute position %d %d"'
                        % (pid, middle_x - 100, middle_y - 100)], check=True, capture_output=True)
        probe.send("cover")
        self.assertTrue(wait_for(lambda: any(w["title"] == "Cover" for w in self.call(
            "list_windows", {"app_bundle_id": app_id})["windows"])))
        failure = self.refused("prepare_drag", {"source_snapshot_id": source["snapshot_id"],
                                                "target_snapshot_id": target["snapshot_id"],
                                                "source_point": card, "target_point": drop})
        self.assertEqual(failure.code, "TARGET_OBSCURED")
        # Nothing was pressed, nothing dropped.
        time.sleep(0.3)
        self.assertTrue(self.ax.named(pid, "presses: 0", "label"))
        self.assertTrue(self.ax.named(pid, "Drop here", "label"))


if __name__ == "__main__":
    unittest.main()
