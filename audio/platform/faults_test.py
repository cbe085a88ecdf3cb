"""The built helper against a private PulseAudio into which faults are
injected by process id: the server stopped (SIGSTOP) and resumed, killed, or
never there. Each test starts its own server with its own runtime folder.
Time limits here only bound how long a test waits for an answer that must
come while the server is still stopped."""

import json
import os
import random
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from audio_session import LIBRIVOX, LONG_TEXT, TEXTS, Helper, Pulse, Recording

MESSAGES = json.load(open(os.path.join(TEXTS, "en-GB.json"), encoding="utf-8"))
CLIP = os.path.join(LIBRIVOX, "sense_and_sensibility_01_austen_64kb-0880.wav")
# Fresh runs of the end-of-input race per kind of recognition (bench/audio/stress runs more).
RACE_RUNS = int(os.environ.get("NORVALE_AUDIO_RACE_RUNS", "25"))


def state_of(line):
    return line["event"]["state"] if "event" in line else line["state"]


def native(detail):
    return MESSAGES["nativeFailure"].replace("{detail}", detail)


class Faults(unittest.TestCase):
    def start(self, pulse=None, env=None):
        helper = Helper(env or pulse.env)
        self.addCleanup(lambda: helper.process.poll() is None and helper.process.kill())
        self.assertEqual(helper.line()["event"]["type"], "capabilities")
        return helper

    def server(self, microphone=True, folder=None):
        pulse = Pulse(folder=folder)
        self.addCleanup(pulse.stop)
        if microphone:
            # A microphone made of the sink's monitor, so played sound is heard.
            pulse.pactl("load-module", "module-remap-source", "master=null.monitor", "source_name=mic")
            pulse.pactl("set-default-source", "mic")
        return pulse

    def until(self, helper, predicate, timeout=10):
        """Lines up to and including the first one `predicate` accepts."""
        lines = []
        while not lines or not predicate(lines[-1]):
            lines.append(helper.line(timeout=timeout))
        return lines

    def listen(self, helper, id="l"):
        helper.send({"id": id, "method": "startListening", "locale": "en-US", "mode": "dictation"})
        return self.until(helper, lambda l: l.get("id") == id)[-1]

    def test_a_stopped_server_never_stops_the_answers(self):
        pulse = self.server()
        helper = self.start(pulse)
        pulse.process.send_signal(signal.SIGSTOP)
        try:
            # Everything below happens while the server stays stopped.
            helper.send({"id": "s", "method": "status"})
            self.assertEqual(helper.line(timeout=5)["id"], "s")
            helper.send({"id": 1, "method": "status"})
            # (the "capabilities" event of the status may come first)
            unreadable = self.until(helper, lambda l: "event" not in l, timeout=5)[-1]
            self.assertEqual(unreadable["error"]["code"], "INVALID_COMMAND")
            helper.send({"id": "l", "method": "startListening", "locale": "en-US", "mode": "dictation"})
            helper.send({"id": "q", "method": "status"})
            lines = self.until(helper, lambda l: l.get("id") == "q", timeout=5)
            self.assertEqual(state_of(lines[-1])["phase"], "preparing")
            # The microphone format is asked with a time limit.
            reply = self.until(helper, lambda l: l.get("id") == "l", timeout=5)[-1]
            self.assertEqual(reply["error"], {"code": "NATIVE_AUDIO",
                                              "message": native("The sound server did not answer.")})
            # Speech asks for its stream with the same limit.
            helper.send({"id": "a", "method": "speak", "locale": "en-GB", "text": "Hello."})
            lines = self.until(helper, lambda l: "event" in l and state_of(l)["phase"] == "error", timeout=5)
            self.assertEqual([l.get("id") for l in lines], [None, "a", None])
            self.assertEqual(state_of(lines[-1])["error"], native("The sound server did not answer."))
        finally:
            pulse.process.send_signal(signal.SIGCONT)
        self.assertEqual(state_of(self.listen(helper, "again"))["phase"], "listening")
        self.assertEqual(helper.finish(), (0, b""))

    def test_a_server_stopped_before_start_up(self):
        # The synthesizer's own start must not wait for the server either.
        pulse = self.server(microphone=False)
        pulse.process.send_signal(signal.SIGSTOP)
        try:
            helper = self.start(pulse)
            helper.send({"id": "a", "method": "speak", "locale": "en-GB", "text": "Hello."})
            lines = self.until(helper, lambda l: "event" in l and state_of(l)["phase"] == "error", timeout=10)
            self.assertEqual([l.get("id") for l in lines], [None, "a", None])
        finally:
            pulse.process.send_signal(signal.SIGCONT)
        self.assertEqual(helper.finish(), (0, b""))

    def test_speech_without_a_server_fails_and_speaks_once_it_is_back(self):
        folder = tempfile.mkdtemp(prefix="norvale-pulse-")
        self.addCleanup(shutil.rmtree, folder, True)
        helper = self.start(env=Pulse.environment(folder))
        helper.send({"id": "a", "method": "speak", "locale": "en-GB", "text": "Hello."})
        lines = self.until(helper, lambda l: state_of(l)["phase"] == "error" if "event" in l else False)
        self.assertEqual([l.get("id") for l in lines], [None, "a", None])
        self.assertTrue(state_of(lines[-1])["error"].startswith(native("The sound server cannot be reached")[:20]))
        pulse = self.server(microphone=False, folder=folder)
        recording = Recording(pulse)
        self.addCleanup(recording.stop)
        helper.send({"id": "b", "method": "speak", "locale": "en-GB", "text": "Hello again."})
        recording.until_sound()
        ended = self.until(helper, lambda l: "event" in l and state_of(l)["phase"] in ("idle", "error"))[-1]
        self.assertEqual((state_of(ended)["phase"], state_of(ended)["utteranceId"]), ("idle", "b"))
        self.assertEqual(helper.finish(), (0, b""))

    def test_a_server_killed_mid_speech_is_a_failure(self):
        pulse = self.server(microphone=False)
        recording = Recording(pulse)
        self.addCleanup(recording.stop)
        helper = self.start(pulse)
        helper.send({"id": "a", "method": "speak", "locale": "en-GB", "text": LONG_TEXT})
        self.until(helper, lambda l: l.get("id") == "a")
        recording.until_sound()
        pulse.kill()
        ended = self.until(helper, lambda l: "event" in l, timeout=5)[-1]
        self.assertEqual(state_of(ended)["phase"], "error")
        self.assertEqual(helper.finish(), (0, b""))

    def test_a_server_killed_mid_dictation_is_lost_input(self):
        pulse = self.server()
        helper = self.start(pulse)
        self.assertEqual(state_of(self.listen(helper))["phase"], "listening")
        pulse.kill()
        lines = self.until(helper, lambda l: "event" in l and state_of(l)["phase"] == "error", timeout=5)
        self.assertEqual(state_of(lines[-1])["error"], MESSAGES["inputLost"])
        self.assertIn("cleaning-up", [state_of(l).get("preparationStage") for l in lines])
        helper.send({"id": "s", "method": "status"})
        self.assertEqual(state_of(helper.line())["phase"], "error")
        self.assertEqual(helper.line()["event"]["type"], "capabilities")
        self.assertEqual(helper.finish(), (0, b""))

    def test_a_server_stopped_mid_dictation_is_lost_input(self):
        pulse = self.server()
        helper = self.start(pulse)
        self.assertEqual(state_of(self.listen(helper))["phase"], "listening")
        pulse.process.send_signal(signal.SIGSTOP)
        try:
            lines = self.until(helper, lambda l: "event" in l and state_of(l)["phase"] == "error", timeout=5)
        finally:
            pulse.process.send_signal(signal.SIGCONT)
        self.assertEqual(state_of(lines[-1])["error"], MESSAGES["inputLost"])
        self.assertEqual(helper.finish(), (0, b""))

    def test_nothing_to_record_from_is_an_unavailable_microphone(self):
        folder = tempfile.mkdtemp(prefix="norvale-pulse-")
        self.addCleanup(shutil.rmtree, folder, True)
        cases = [("no server", None), ("only a sink's monitor", self.server(microphone=False))]
        for name, pulse in cases:
            with self.subTest(name):
                helper = self.start(pulse, env=None if pulse else Pulse.environment(folder))
                reply = self.listen(helper)
                self.assertEqual(reply["error"], {"code": "MICROPHONE_UNAVAILABLE",
                                                  "message": MESSAGES["microphoneUnavailable"]})
                self.assertEqual(helper.finish(), (0, b""))

    def test_pipelined_speeches_leave_no_playback_stream(self):
        pulse = self.server(microphone=False)
        helper = self.start(pulse)

        def send_all():
            for n in range(1000):
                helper.send({"id": "s%d" % n, "method": "speak", "locale": "en-GB", "text": "Hello number %d." % n})
            helper.send({"id": "x", "method": "stop"})

        # Sent while the answers are read: a helper whose output nobody reads
        # stops reading its input, and both would wait for ever.
        sender = threading.Thread(target=send_all)
        sender.start()
        self.until(helper, lambda l: l.get("id") == "x", timeout=60)
        sender.join()
        deadline = time.monotonic() + 10
        while pulse.pactl("list", "short", "sink-inputs").strip() and time.monotonic() < deadline:
            time.sleep(0.05)  # the server ends the streams after our disconnects
        self.assertEqual(pulse.pactl("list", "short", "sink-inputs").decode(), "")
        # Far beyond the server's 256 streams, speech still plays to its end.
        recording = Recording(pulse)
        self.addCleanup(recording.stop)
        helper.send({"id": "last", "method": "speak", "locale": "en-GB", "text": "Still here."})
        recording.until_sound()
        ended = self.until(helper, lambda l: "event" in l and state_of(l)["phase"] in ("idle", "error"))[-1]
        self.assertEqual(state_of(ended)["phase"], "idle")
        self.assertEqual(helper.finish(), (0, b""))


class EndOfInput(unittest.TestCase):
    """The end of input while a recognition runs: the pending request is
    answered, the process exits 0 (it crashed in some runs)."""

    def run_once(self, env, command, ready):
        helper = Helper(env)
        try:
            helper.send(command)
            while not ready(helper.line(timeout=30)):
                pass
            time.sleep(random.uniform(0, 0.3))  # somewhere inside the recognition
            status, out = helper.finish()
        finally:
            if helper.process.poll() is None:
                helper.process.kill()
        return status, out

    def test_during_file_and_microphone_recognitions(self):
        env = dict(os.environ, PULSE_SERVER="unix:/nonexistent")
        transcribing = lambda l: "event" in l and state_of(l)["phase"] == "transcribing"  # noqa: E731
        for n in range(RACE_RUNS):
            status, _ = self.run_once(env, {"id": "t", "method": "transcribeFile", "locale": "en-US", "path": CLIP},
                                      transcribing)
            self.assertEqual(status, 0, "file run %d" % n)
        pulse = Pulse()
        self.addCleanup(pulse.stop)
        pulse.pactl("load-module", "module-null-source", "source_name=mic")
        pulse.pactl("set-default-source", "mic")
        listening = lambda l: l.get("id") == "l"  # noqa: E731
        for n in range(RACE_RUNS):
            status, _ = self.run_once(pulse.env, {"id": "l", "method": "startListening", "locale": "en-US",
                                                  "mode": "dictation"}, listening)
            self.assertEqual(status, 0, "microphone run %d" % n)


class SameAudioSameWords(unittest.TestCase):
    """A file gives the same words whatever the process recognised before."""

    FILES = [os.path.join(LIBRIVOX, "sense_and_sensibility_01_austen_64kb-%s.wav" % n)
             for n in ("0870", "0880", "0890", "0920")]

    def transcripts(self, paths):
        helper = Helper(dict(os.environ, PULSE_SERVER="unix:/nonexistent"))
        self.addCleanup(lambda: helper.process.poll() is None and helper.process.kill())
        texts = []
        for n, path in enumerate(paths):
            helper.send({"id": str(n), "method": "transcribeFile", "locale": "en-US", "path": path})
            while True:
                line = helper.line(timeout=120)
                if line.get("id") == str(n):
                    texts.append(line["transcript"]["text"])
                    break
        self.assertEqual(helper.finish(), (0, b""))
        return texts

    def test_history_does_not_change_the_transcript(self):
        alone = [self.transcripts([path])[0] for path in self.FILES]
        self.assertEqual(self.transcripts(self.FILES), alone)
        self.assertEqual(self.transcripts(self.FILES[::-1]), alone[::-1])


if __name__ == "__main__":
    unittest.main()
