"""Tests of the Linux backend through the built helper: a private PulseAudio
with a null sink, whose monitor is recorded to see that speech arrives, stops
while paused and flows again on resume. Voices and the microphone permission
come from the real services too."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from audio_session import LIBRIVOX, LONG_TEXT, RATE, TEXTS, Helper, Pulse, Recording

class Backend(unittest.TestCase):
    def setUp(self):
        self.pulse = Pulse()
        self.addCleanup(self.pulse.stop)
        self.recording = Recording(self.pulse)
        self.addCleanup(self.recording.stop)
        self.helper = Helper(self.pulse.env)
        self.addCleanup(lambda: self.helper.process.poll() is None and self.helper.process.kill())

    def expect_state(self, id=None, phase=None):
        line = self.helper.line()
        if id is None:
            self.assertEqual(line["event"]["type"], "state", line)
            state = line["event"]["state"]
        else:
            self.assertEqual(line["id"], id, line)
            state = line["state"]
        if phase:
            self.assertEqual(state["phase"], phase, line)
        return state

    def test_capabilities_from_models_and_sound_server(self):
        first = self.helper.line()["event"]
        self.assertEqual(first["type"], "capabilities")
        self.assertTrue(first["state"]["supported"])
        self.assertEqual(first["state"]["availableLocales"], ["en-US"])
        self.assertEqual(first["state"]["installedLocales"], ["en-US"])
        # No per-application consent on Linux: access counts as granted.
        self.assertEqual(first["state"]["microphonePermission"], "authorized")
        self.helper.send({"id": "p", "method": "prepare", "locale": "en"})
        events = [self.helper.line() for _ in range(8)]
        self.assertEqual(events[-1]["state"]["locale"], "en")
        self.assertEqual(events[-1]["state"]["phase"], "idle")
        self.helper.send({"id": "q", "method": "prepare", "locale": "de-CH"})
        lines = [self.helper.line() for _ in range(4)]
        self.assertEqual(lines[-1]["error"]["code"], "LOCALE_UNSUPPORTED")
        self.assertEqual(self.helper.finish(), (0, b""))

    def test_speech_reaches_the_sink_pauses_and_resumes(self):
        self.assertEqual(self.helper.line()["event"]["type"], "capabilities")
        self.recording.more(RATE // 10)
        self.helper.send({"id": "a", "method": "speak", "locale": "en-GB", "text": LONG_TEXT})
        self.expect_state(phase="speaking")
        self.expect_state("a", "speaking")
        self.recording.until_sound()

        self.helper.send({"id": "p", "method": "pauseSpeaking"})
        self.expect_state(phase="paused")
        self.expect_state("p", "paused")
        self.recording.more(RATE // 5)  # what was under way when the pause came
        silent = self.recording.more(RATE // 2)
        self.assertLess(max(abs(s) for s in silent), 50)

        self.helper.send({"id": "r", "method": "resumeSpeaking"})
        self.expect_state(phase="speaking")
        self.expect_state("r", "speaking")
        self.recording.until_sound(limit_seconds=1)

        self.helper.send({"id": "x", "method": "stop"})
        self.expect_state(phase="idle")
        self.expect_state("x", "idle")
        self.recording.more(RATE // 5)
        self.assertLess(max(abs(s) for s in self.recording.more(RATE // 2)), 50)
        self.assertEqual(self.helper.finish(), (0, b""))

    def test_voices_by_language_and_the_natural_end(self):
        self.helper.line()
        self.helper.send({"id": "v", "method": "speak", "locale": "xx-YY", "text": "Hallo"})
        self.expect_state(phase="error")
        self.assertEqual(self.helper.line()["error"]["code"], "VOICE_UNAVAILABLE")
        # "de-CH" has no voice of its own; the German one speaks.
        self.helper.send({"id": "d", "method": "speak", "locale": "de-CH", "text": "Grüezi."})
        self.expect_state(phase="speaking")
        self.expect_state("d", "speaking")
        self.recording.until_sound()
        ended = self.expect_state(phase="idle")
        self.assertEqual((ended["utteranceId"], ended["locale"]), ("d", "de-CH"))
        self.assertEqual(self.helper.finish(), (0, b""))



class MicrophoneTranscription(unittest.TestCase):
    """A recording played into the null sink reaches the helper through a
    source remapped from the sink's monitor: the machine's "microphone"."""

    def setUp(self):
        self.pulse = Pulse()
        self.addCleanup(self.pulse.stop)
        self.pulse.pactl("load-module", "module-remap-source", "master=null.monitor", "source_name=mic")
        self.pulse.pactl("set-default-source", "mic")
        self.helper = Helper(self.pulse.env)
        self.addCleanup(lambda: self.helper.process.poll() is None and self.helper.process.kill())

    def test_dictation_of_played_speech(self):
        first = self.helper.line()["event"]
        self.assertEqual(first["state"]["microphonePermission"], "authorized")
        self.helper.send({"id": "l", "method": "startListening", "locale": "en-US", "mode": "dictation"})
        stages = []
        while True:
            line = self.helper.line()
            if line.get("id") == "l":
                break
            stages.append(line["event"]["state"].get("preparationStage"))
        self.assertEqual(line["state"]["phase"], "listening", line)
        self.assertEqual(stages[-4:], ["choosing-format", "preparing-analyzer", "starting-engine", None])
        subprocess.run(["paplay", "-d", "null", os.path.join(LIBRIVOX, "sense_and_sensibility_01_austen_64kb-0880.wav")],
                       env=self.pulse.env, check=True)
        self.helper.send({"id": "f", "method": "finishListening"})
        lines = []
        while not lines or lines[-1].get("id") != "f":
            lines.append(self.helper.line(timeout=60))
        self.assertEqual(lines[-1]["state"]["phase"], "idle")
        finals = [l["event"]["transcript"] for l in lines
                  if l.get("event", {}).get("type") == "transcript" and l["event"]["transcript"]["final"]]
        self.assertEqual(len(finals), 1)
        self.assertEqual(finals[0]["source"], "microphone")
        words = finals[0]["text"].split()
        expected = "he was not an ill disposed young man".split()
        self.assertGreaterEqual(sum(w in words for w in expected), 4, words)
        self.assertEqual(self.helper.finish(), (0, b""))


class FileTranscription(unittest.TestCase):
    """pocketsphinx over files; no sound server needed."""

    def transcribe(self, path):
        helper = Helper(dict(os.environ, PULSE_SERVER="unix:/nonexistent"))
        self.addCleanup(lambda: helper.process.poll() is None and helper.process.kill())
        helper.send({"id": "t", "method": "transcribeFile", "locale": "en-US", "path": path})
        lines = []
        while not lines or lines[-1].get("id") != "t":
            lines.append(helper.line(timeout=120))
        self.assertEqual(helper.finish(), (0, b""))
        return lines

    def test_a_recording_is_transcribed_with_interim_and_final_results(self):
        lines = self.transcribe(os.path.join(LIBRIVOX, "sense_and_sensibility_01_austen_64kb-0880.wav"))
        reply = lines[-1]
        self.assertNotIn("state", reply)
        self.assertEqual((reply["transcript"]["final"], reply["transcript"]["source"]), (True, "file"))
        words = reply["transcript"]["text"].split()
        expected = "he was not an ill disposed young man".split()
        self.assertGreaterEqual(sum(w in words for w in expected), 5, words)
        transcripts = [l["event"]["transcript"] for l in lines if l.get("event", {}).get("type") == "transcript"]
        self.assertEqual([t["final"] for t in transcripts][-1], True)
        self.assertEqual(transcripts[-1], reply["transcript"])
        self.assertTrue(all(not t["final"] for t in transcripts[:-1]))
        phases = [l["event"]["state"]["phase"] for l in lines if l.get("event", {}).get("type") == "state"]
        self.assertEqual(phases[-1], "idle")
        self.assertIn("transcribing", phases)

    def test_synthesised_speech_and_files_that_are_no_audio(self):
        folder = tempfile.mkdtemp(prefix="norvale-speech-")
        self.addCleanup(shutil.rmtree, folder, True)
        wav = os.path.join(folder, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "en-us", "-w", wav, "Open the window."], check=True)
        self.assertTrue(self.transcribe(wav)[-1]["transcript"]["text"])
        text = os.path.join(folder, "notes.wav")
        with open(text, "w") as f:
            f.write("not audio")
        self.assertEqual(self.transcribe(text)[-1]["error"]["code"], "NATIVE_AUDIO")

    def test_a_final_symbolic_link_is_refused(self):
        folder = tempfile.mkdtemp(prefix="norvale-speech-")
        self.addCleanup(shutil.rmtree, folder, True)
        link = os.path.join(folder, "link.wav")
        os.symlink(os.path.join(LIBRIVOX, "sense_and_sensibility_01_austen_64kb-0880.wav"), link)
        error = self.transcribe(link)[-1]["error"]
        self.assertEqual(error["code"], "INVALID_AUDIO_FILE")
        with open(os.path.join(TEXTS, "en-GB.json"), encoding="utf-8") as f:
            self.assertEqual(error["message"], json.load(f)["chooseRegularFile"])


if __name__ == "__main__":
    unittest.main()
