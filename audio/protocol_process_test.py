"""End-to-end tests of the speech helper's line protocol over pipes: the
session on the scripted fake platform with its virtual clock (the test driver
audio_fake_helper, the shipped program's process with the platform swapped),
and the shipped program itself where no platform is involved. Output lines
are compared byte for byte."""

import json
import os
import select
import shutil
import socket
import subprocess
import tempfile
import unittest

BIN = os.environ["NORVALE_AUDIO_BIN"]
FAKE_BIN = os.environ["NORVALE_AUDIO_FAKE_BIN"]
TEXTS = os.environ["NORVALE_AUDIO_TEXTS"]
with open(os.path.join(TEXTS, "en-GB.json"), encoding="utf-8") as f:
    MESSAGES = json.load(f)
TEXTS_LINE = b"The helper texts named by ZORVIK_TEXTE and ZORVIK_VARIANTE are missing or incomplete.\n"

SCRIPT = {
    "supportedLocales": ["en-US", "de-DE", "fr-FR"],
    "installedLocales": ["en-US"],
    "installable": ["de-DE"],
    "voices": ["en-GB", "de", "zh"],
    "microphone": "authorized",
}


def encode(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).replace("/", "\\/").encode() + b"\n"


def state(**changes):
    """The state record with the fake's capabilities published, in record order."""
    s = {"supported": True, "capabilitiesReady": True, "phase": "idle", "preparationStage": None,
         "locale": "de-DE", "availableLocales": ["de-DE", "en-US", "fr-FR"], "installedLocales": ["en-US"],
         "microphonePermission": "authorized", "transcript": "", "error": None, "mode": "dictation",
         "utteranceId": None}
    for key, value in changes.items():
        assert key in s, key
        s[key] = value
    return {k: v for k, v in s.items() if v is not None}


def event(s, kind="state"):
    return encode({"event": {"type": kind, "state": s}})


def reply(id, s):
    return encode({"id": id, "state": s})


def error(code, key, id=None, detail=None):
    message = MESSAGES[key].replace("{detail}", detail) if detail else MESSAGES[key]
    body = {"code": code, "message": message}
    return encode({"id": id, "error": body} if id is not None else {"error": body})


class Helper:
    """The helper on the fake platform; time moves only through advance()."""

    def __init__(self, script=None, env_texts=True, args=(), fake=True):
        self.folder = tempfile.mkdtemp(prefix="norvale-audio-")
        path = os.path.join(self.folder, "script.json")
        with open(path, "w") as f:
            json.dump(SCRIPT if script is None else script, f)
        self.time_read, self.time_write = socket.socketpair()
        env = {"PATH": os.environ.get("PATH", "/usr/bin")}
        if env_texts:
            env.update(ZORVIK_TEXTE=TEXTS, ZORVIK_VARIANTE="en-GB")
        if fake:
            env.update(NORVALE_AUDIO_FAKE=path, NORVALE_AUDIO_FAKE_TIME=str(self.time_read.fileno()))
        # The platform log goes to a file: a pipe nobody reads could fill up.
        self.log = open(os.path.join(self.folder, "log"), "w+b")
        self.process = subprocess.Popen([FAKE_BIN if fake else BIN, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log, env=env, pass_fds=(self.time_read.fileno(),))
        self.time_read.close()
        self.pending = b""

    def send(self, command):
        line = command if isinstance(command, bytes) else json.dumps(command).encode()
        self.process.stdin.write(line + b"\n")
        self.process.stdin.flush()

    def line(self, timeout=10):
        # Reads the descriptor itself: a buffered reader would hide lines
        # from select().
        fd = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            ready, _, _ = select.select([fd], [], [], timeout)
            chunk = os.read(fd, 1 << 20) if ready else b""
            if not chunk:
                raise AssertionError("no output line within %s s: %r" % (timeout, self.pending[:200]))
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line + b"\n"

    def advance(self, seconds):
        """Lets virtual time run on and waits until the helper is idle again."""
        self.time_write.sendall(b"%f\n" % seconds)
        self.time_write.settimeout(10)
        if self.time_write.recv(3) != b"ok\n":
            raise AssertionError("virtual time did not advance")

    def finish(self):
        """Ends the input; returns (status, remaining output, platform log)."""
        self.process.stdin.close()
        out = self.pending + self.process.stdout.read()
        self.pending = b""
        status = self.process.wait(timeout=10)
        self.log.seek(0)
        err = self.log.read().decode()
        return status, out, [l[len("fake: "):] for l in err.splitlines() if l.startswith("fake: ")]

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.log):
            try:
                stream.close()
            except OSError:
                pass
        self.time_write.close()


class Case(unittest.TestCase):
    script = None

    def setUp(self):
        self.helper = Helper(self.script)
        self.addCleanup(self.helper.kill)
        # The first capability refresh publishes without any command.
        self.assertEqual(self.helper.line(), event(state(), "capabilities"))

    def expect(self, *lines):
        for expected in lines:
            self.assertEqual(self.helper.line(), expected)

    def finish_quietly(self):
        status, out, log = self.helper.finish()
        self.assertEqual((status, out), (0, b""))
        return log


class StartUp(unittest.TestCase):
    def run_helper(self, **kwargs):
        helper = Helper(**kwargs)
        try:
            status, out, _ = helper.finish()
            return status, out
        finally:
            helper.kill()

    def test_version_needs_no_texts_and_only_alone(self):
        for args, expected in [(["--version"], (0, b'{"name":"norvale-mac-audio","version":1,"protocolVersion":1}\n', b"")),
                               (["--version", "--x"], (2, b"", TEXTS_LINE))]:
            helper = Helper(env_texts=False, args=args, fake=False)
            self.addCleanup(helper.kill)
            status, out, _ = helper.finish()
            helper.log.seek(0)
            self.assertEqual((status, out, helper.log.read()), expected)

    def test_help_needs_no_texts_and_only_alone(self):
        # Alone it is answered before the texts; beside anything else it is an
        # ignored argument like any other, and the helper starts as usual.
        for args, expected in [(["--help"], (0, b"Usage: norvale-mac-audio", b"")),
                               (["--help", "--x"], (2, b"", TEXTS_LINE)),
                               (["--x", "--help"], (2, b"", TEXTS_LINE))]:
            helper = Helper(env_texts=False, args=args, fake=False)
            self.addCleanup(helper.kill)
            status, out, _ = helper.finish()
            helper.log.seek(0)
            self.assertEqual((status, out.split(b"\n")[0], helper.log.read()), expected, args)

    def test_the_shipped_program_has_no_fake(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin"), "ZORVIK_TEXTE": TEXTS, "ZORVIK_VARIANTE": "en-GB",
               "NORVALE_AUDIO_FAKE": "/nonexistent.json", "PULSE_SERVER": "unix:/nonexistent"}
        process = subprocess.Popen([BIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        first = process.stdout.readline()
        process.stdin.close()
        self.assertEqual(process.wait(timeout=30), 0)
        process.stdout.close()
        # The pocketsphinx models, not a script.
        self.assertEqual(json.loads(first)["event"]["state"]["availableLocales"], ["en-US"])

    def test_end_of_input_when_idle_exits_zero(self):
        helper = Helper()
        self.assertEqual(helper.line(), event(state(), "capabilities"))
        self.assertEqual(helper.finish()[:2], (0, b""))


class BadInput(Case):
    def test_unreadable_lines_get_an_error_without_id_and_leave_the_state(self):
        head = b'{"id":"a","method":"status","pad":"'
        exactly = head + b"x" * (1_000_000 - len(head) - 2) + b'"}'
        self.assertEqual(len(exactly), 1_000_000)
        self.helper.send(exactly)
        self.expect(reply("a", state()), event(state(), "capabilities"))
        invalid = error("INVALID_COMMAND", "invalidCommand")
        for line in [exactly[:-2] + b'x"}', json.dumps({"id": "i" * 161, "method": "status"}).encode(),
                     b'{"id":7,"method":"status"}', b'{"id":"a"}', b'{"id":"a","method":"speak","text":1}',
                     b"not json", b"[]"]:
            self.helper.send(line)
            self.expect(invalid)
        self.helper.send({"id": "i" * 160, "method": "status", "extra": [1]})
        self.expect(reply("i" * 160, state()), event(state(), "capabilities"))
        self.helper.send({"id": "", "method": "status"})
        self.expect(reply("", state()), event(state(), "capabilities"))

    def test_a_last_line_without_line_feed_is_handled(self):
        self.helper.process.stdin.write(b'{"id":"z","method":"status"}')
        status, out, _ = self.helper.finish()
        self.assertEqual((status, out.splitlines(keepends=True)[0]), (0, reply("z", state())))

    def test_failed_validation_reports_the_error_state_then_the_reply(self):
        speak = {"method": "speak", "locale": "en-GB", "text": "Hello"}
        cases = [
            ({"method": "Status"}, "UNKNOWN_METHOD", "unknownMethod"),
            ({**speak, "locale": "english"}, "INVALID_LOCALE", "invalidLocale"),
            ({**speak, "locale": "e"}, "INVALID_LOCALE", "invalidLocale"),
            ({**speak, "locale": "de-DE-x"}, "INVALID_LOCALE", "invalidLocale"),
            ({**speak, "locale": "ab-" + "cdefgh-" * 10 + "ijklmnop"}, "INVALID_LOCALE", "invalidLocale"),
            ({**speak, "locale": None}, "INVALID_LOCALE", "invalidLocale"),
            ({**speak, "text": "a" * 100_001}, "INVALID_TEXT", "invalidText"),
            ({**speak, "text": " \n\t "}, "INVALID_TEXT", "invalidText"),
            ({**speak, "text": "a\u0000b"}, "INVALID_TEXT", "invalidText"),
            ({**speak, "text": None}, "INVALID_TEXT", "invalidText"),
            ({**speak, "locale": "fr-FR"}, "VOICE_UNAVAILABLE", "voiceUnavailable"),
            ({"method": "startListening", "locale": "en-US"}, "INVALID_MODE", "invalidMode"),
            ({"method": "startListening", "locale": "en-US", "mode": "Dictation"}, "INVALID_MODE", "invalidMode"),
        ]
        self.assertEqual(len(cases[4][0]["locale"]), 81)
        for n, (command, code, key) in enumerate(cases):
            with self.subTest(command=str(command)[:60]):
                self.helper.send({"id": str(n), **{k: v for k, v in command.items()}})
                self.expect(event(state(phase="error", error=MESSAGES[key])), error(code, key, str(n)))
        log = self.finish_quietly()
        self.assertEqual([l for l in log if l.startswith("speak")], [])

    def test_accepted_edges_of_locale_and_text(self):
        cases = [("zh-Hant-TW", "x", "zh"), ("en_GB", "a" * 100_000, "en-GB"), ("de-CH", "  Grüezi\n", "de")]
        for n, (locale, text, voice) in enumerate(cases):
            id = "s%d" % n
            self.helper.send({"id": id, "method": "speak", "locale": locale, "text": text})
            speaking = state(phase="speaking", locale=locale.replace("_", "-"), utteranceId=id)
            self.expect(event(speaking), reply(id, speaking))
        log = self.finish_quietly()
        spoken = [l for l in log if l.startswith("speak")]
        self.assertEqual(spoken, ["speak %d voice=%s text=%s" % (n + 1, v, json.dumps(t, ensure_ascii=False))
                                  for n, (_, t, v) in enumerate(cases)])


class Speech(Case):
    script = {**SCRIPT, "speechSeconds": 2.0}

    def speak(self, id):
        self.helper.send({"id": id, "method": "speak", "locale": "en-GB", "text": "Hello"})
        s = state(phase="speaking", locale="en-GB", utteranceId=id)
        self.expect(event(s), reply(id, s))
        return s

    def test_pause_and_resume_in_every_phase(self):
        idle = state()
        self.helper.send({"id": "p0", "method": "pauseSpeaking"})
        self.helper.send({"id": "r0", "method": "resumeSpeaking"})
        self.expect(reply("p0", idle), reply("r0", idle))
        speaking = self.speak("s")
        self.helper.send({"id": "r1", "method": "resumeSpeaking"})
        self.expect(reply("r1", speaking))
        self.helper.advance(1.5)
        self.helper.send({"id": "p1", "method": "pauseSpeaking"})
        paused = state(phase="paused", locale="en-GB", utteranceId="s")
        self.expect(event(paused), reply("p1", paused))
        self.helper.send({"id": "p2", "method": "pauseSpeaking"})
        self.expect(reply("p2", paused))
        self.helper.advance(10)  # paused speech does not end
        self.helper.send({"id": "r2", "method": "resumeSpeaking"})
        self.expect(event(speaking), reply("r2", speaking))
        # The remaining half second of speech, then the end keeps the id.
        self.helper.advance(0.5)
        done = state(locale="en-GB", utteranceId="s")
        self.expect(event(done))
        self.helper.send({"id": "p3", "method": "pauseSpeaking"})
        self.expect(reply("p3", done))
        # Only the pause in phase "speaking" and the resume in "paused" reach
        # the synthesizer.
        self.assertEqual(self.finish_quietly(), ["speak 1 voice=en-GB text=\"Hello\"", "pause", "resume",
                                                 "finished 1"])

    def test_stop_then_resume_does_nothing(self):
        self.speak("s")
        self.helper.send({"id": "p", "method": "pauseSpeaking"})
        paused = state(phase="paused", locale="en-GB", utteranceId="s")
        self.expect(event(paused), reply("p", paused))
        self.helper.send({"id": "x", "method": "stop"})
        stopped = state(locale="en-GB")
        self.expect(event(stopped), reply("x", stopped))
        self.helper.send({"id": "r", "method": "resumeSpeaking"})
        self.expect(reply("r", stopped))
        self.helper.advance(5)
        self.assertEqual(self.finish_quietly()[-2:], ["pause", "stop 1"])

    def test_stop_with_nothing_running(self):
        self.helper.send({"id": "x", "method": "stop"})
        self.expect(event(state()), reply("x", state()))

    def test_refused_pause_leaves_the_state(self):
        self.helper.kill()
        self.helper = Helper({**SCRIPT, "refusePause": True})
        self.expect(event(state(), "capabilities"))
        s = self.speak("s")
        self.helper.send({"id": "p", "method": "pauseSpeaking"})
        self.expect(reply("p", s))

    def test_speak_over_speech_stops_the_old_one_without_going_idle(self):
        self.speak("a")
        self.helper.advance(1)
        self.speak("b")
        self.helper.advance(1.5)  # the first would have ended by now
        self.helper.send({"id": "q", "method": "status"})
        speaking = state(phase="speaking", locale="en-GB", utteranceId="b")
        self.expect(reply("q", speaking), event(speaking, "capabilities"))
        self.helper.advance(1)
        self.expect(event(state(locale="en-GB", utteranceId="b")))
        self.assertEqual(self.finish_quietly(), ["speak 1 voice=en-GB text=\"Hello\"", "stop 1",
                                                 "speak 2 voice=en-GB text=\"Hello\"", "finished 2"])

    def test_invalid_text_during_speech_reports_an_error_but_speech_goes_on(self):
        self.speak("s")
        self.helper.send({"id": "t", "method": "speak", "locale": "en-GB", "text": ""})
        failed = state(phase="error", locale="en-GB", utteranceId="s", error=MESSAGES["invalidText"])
        self.expect(event(failed), error("INVALID_TEXT", "invalidText", "t"))
        # The message stays until an operation starts; only the phase moves on.
        self.helper.advance(3)
        self.expect(event(state(locale="en-GB", utteranceId="s", error=MESSAGES["invalidText"])))


class Preparation(Case):
    def test_prepare_with_installed_assets(self):
        self.helper.send({"id": "p", "method": "prepare", "locale": "en_US", "mode": "anything"})
        base = dict(phase="preparing", locale="en-US", mode="anything", utteranceId="p")
        self.expect(event(state(**base)),
                    event(state(**base, preparationStage="checking-locale")),
                    event(state(**base, preparationStage="checking-assets")),
                    event(state(**base)),
                    event(state(**base, preparationStage="checking-assets")),
                    event(state(**base, preparationStage="checking-assets"), "capabilities"),
                    event(state(locale="en-US", mode="anything")),
                    reply("p", state(locale="en-US", mode="anything")))
        # The model is loaded before the reply, so no recognition waits for it.
        self.assertEqual(self.finish_quietly(), ["loadModel en-US"])

    def test_prepare_downloads_missing_assets_and_publishes_them(self):
        self.helper.kill()
        self.helper = Helper({**SCRIPT, "delays": {"downloadAndInstall": 30}})
        self.expect(event(state(), "capabilities"))
        self.helper.send({"id": "p", "method": "prepare", "locale": "de-DE"})
        base = dict(phase="preparing", locale="de-DE", utteranceId="p")
        self.expect(event(state(**base)), event(state(**base, preparationStage="checking-locale")),
                    event(state(**base, preparationStage="checking-assets")))
        self.helper.advance(30)
        installed = ["de-DE", "en-US"]
        self.expect(event(state(**base)), event(state(**base, preparationStage="checking-assets")),
                    event(state(**base, preparationStage="checking-assets", installedLocales=installed),
                          "capabilities"),
                    event(state(installedLocales=installed)), reply("p", state(installedLocales=installed)))
        self.assertEqual(self.finish_quietly(), ["assetInstallationRequest de-DE", "downloadAndInstall de-DE",
                                                 "loadModel de-DE"])

    def test_recognition_failures_after_their_stage(self):
        cases = [
            ("prepare", "xx-YY", "checking-locale", "LOCALE_UNSUPPORTED", "localeUnsupported"),
            ("startListening", "de-DE", "checking-assets", "SPEECH_ASSETS_REQUIRED", "assetsRequired"),
            ("prepare", "fr-FR", "checking-assets", "SPEECH_ASSETS_REQUIRED", "assetsFailed"),
        ]
        for n, (method, locale, stage, code, key) in enumerate(cases):
            id = str(n)
            self.helper.send({"id": id, "method": method, "locale": locale, "mode": "dictation"})
            base = dict(phase="preparing", locale=locale, utteranceId=id)
            lines = [event(state(**base)), event(state(**base, preparationStage="checking-locale"))]
            if stage == "checking-assets":
                lines.append(event(state(**base, preparationStage="checking-assets")))
            lines += [event(state(phase="error", locale=locale, utteranceId=id, error=MESSAGES[key])),
                      error(code, key, id)]
            self.expect(*lines)
        # Nothing was downloaded for "startListening"; "fr-FR" had nothing to offer.
        self.assertEqual(self.finish_quietly(), ["assetInstallationRequest fr-FR nothing"])


class Superseding(Case):
    script = {**SCRIPT, "delays": {"supportedLocale": None, "downloadAndInstall": None}}

    def test_speak_cancels_a_listening_request_still_preparing(self):
        self.helper.send({"id": "l", "method": "startListening", "locale": "en-US", "mode": "conversation"})
        base = dict(phase="preparing", locale="en-US", mode="conversation", utteranceId="l")
        self.expect(event(state(**base)), event(state(**base, preparationStage="checking-locale")))
        self.helper.send({"id": "s", "method": "speak", "locale": "en-GB", "text": "Hi"})
        speaking = state(phase="speaking", locale="en-GB", mode="conversation", utteranceId="s")
        self.expect(error("AUDIO_CANCELLED", "cancelled", "l"), event(speaking), reply("s", speaking))
        self.helper.advance(100)
        self.assertEqual(self.finish_quietly(), ["speak 1 voice=en-GB text=\"Hi\"", "stop 1"])

    def test_stop_during_download_answers_at_once_and_nothing_follows(self):
        self.helper.kill()
        self.helper = Helper({**SCRIPT, "delays": {"downloadAndInstall": None}})
        self.expect(event(state(), "capabilities"))
        self.helper.send({"id": "p", "method": "prepare", "locale": "de-DE"})
        base = dict(phase="preparing", locale="de-DE", utteranceId="p")
        self.expect(event(state(**base)), event(state(**base, preparationStage="checking-locale")),
                    event(state(**base, preparationStage="checking-assets")))
        self.helper.send({"id": "x", "method": "stop"})
        self.expect(error("AUDIO_CANCELLED", "cancelled", "p"), event(state(locale="de-DE")),
                    reply("x", state(locale="de-DE")))
        self.helper.advance(100)
        self.finish_quietly()

    def test_end_of_input_answers_the_pending_request(self):
        self.helper.send({"id": "t", "method": "transcribeFile", "locale": "en-US", "path": "/x.wav"})
        base = dict(phase="preparing", locale="en-US", utteranceId="t")
        self.expect(event(state(**base)), event(state(**base, preparationStage="checking-locale")))
        status, out, _ = self.helper.finish()
        self.assertEqual((status, out), (0, error("AUDIO_CANCELLED", "cancelled", "t")))

    def test_status_and_finish_listening_do_not_supersede(self):
        self.helper.kill()
        self.helper = Helper({**SCRIPT, "delays": {"supportedLocale": None, "supportedLocales": 1}})
        self.helper.advance(1)
        self.expect(event(state(), "capabilities"))
        self.helper.send({"id": "l", "method": "prepare", "locale": "en-US"})
        base = dict(phase="preparing", locale="en-US", utteranceId="l", preparationStage="checking-locale")
        self.expect(event(state(**dict(base, preparationStage=None))), event(state(**base)))
        # Two quick "status" commands start one refresh between them.
        for id in ("a", "b", "f"):
            self.helper.send({"id": id, "method": "finishListening" if id == "f" else "status"})
            self.expect(reply(id, state(**base)))
        self.helper.advance(1)
        self.expect(event(state(**base), "capabilities"))
        self.helper.advance(10)
        self.assertEqual(self.helper.finish()[:2], (0, error("AUDIO_CANCELLED", "cancelled", "l")))


def transcript_event(id, text, final=False, locale="en-US", source="file"):
    return encode({"event": {"type": "transcript", "transcript": {"id": id, "text": text, "locale": locale,
                                                                   "source": source, "final": final}}})


class Microphone(Case):
    script = {**SCRIPT, "micResults": [{"text": "hello", "final": False, "at": 1},
                                       {"text": "hello world", "final": False, "at": 2}]}

    def listen(self, id, mode="dictation", permission="authorized", asked=False):
        self.helper.send({"id": id, "method": "startListening", "locale": "en-US", "mode": mode})
        base = dict(phase="preparing", locale="en-US", utteranceId=id, mode=mode)
        if asked:
            base["microphonePermission"] = "notDetermined"
        self.expect(event(state(**base)), event(state(**base, preparationStage="checking-locale")),
                    event(state(**base, preparationStage="checking-assets")), event(state(**base)))
        if asked:
            self.expect(event(state(**base, preparationStage="awaiting-permission")))
        base["microphonePermission"] = permission
        self.expect(event(state(**base)))
        return base

    def test_dictation_until_finish_listening(self):
        base = self.listen("l")
        for stage in ("choosing-format", "preparing-analyzer", "starting-engine"):
            self.expect(event(state(**base, preparationStage=stage)))
        listening = dict(base, phase="listening")
        self.expect(event(state(**listening)), reply("l", state(**listening)))
        self.helper.advance(2)
        for text in ("hello", "hello world"):
            self.expect(transcript_event("l", text, source="microphone"),
                        event(state(**dict(listening, transcript=text))))
        self.helper.send({"id": "f", "method": "finishListening"})
        transcribing = dict(base, phase="transcribing", transcript="hello world")
        done = dict(base, phase="idle", transcript="hello world")
        self.expect(event(state(**transcribing)),
                    transcript_event("l", "hello world", source="microphone"), event(state(**transcribing)),
                    event(state(**done)), transcript_event("l", "hello world", final=True, source="microphone"),
                    reply("f", state(**done)))
        log = self.finish_quietly()
        self.assertEqual([l for l in log if not l.startswith("stream")],
                         ["inputFormat", "analyzeStream", "engine start", "engine stop", "finalize"])

    def test_dictation_ends_by_itself_after_300_seconds(self):
        base = self.listen("l")
        for stage in ("choosing-format", "preparing-analyzer", "starting-engine"):
            self.expect(event(state(**base, preparationStage=stage)))
        listening = dict(base, phase="listening")
        self.expect(event(state(**listening)), reply("l", state(**listening)))
        self.helper.advance(2)
        self.expect(transcript_event("l", "hello", source="microphone"),
                    event(state(**dict(listening, transcript="hello"))),
                    transcript_event("l", "hello world", source="microphone"),
                    event(state(**dict(listening, transcript="hello world"))))
        self.helper.advance(297.9)
        self.helper.send({"id": "s", "method": "status"})
        self.expect(reply("s", state(**dict(listening, transcript="hello world"))),
                    event(state(**dict(listening, transcript="hello world")), "capabilities"))
        self.helper.advance(0.5)
        transcribing = dict(base, phase="transcribing", transcript="hello world")
        self.expect(event(state(**transcribing)), transcript_event("l", "hello world", source="microphone"),
                    event(state(**transcribing)), event(state(**dict(transcribing, phase="idle"))),
                    transcript_event("l", "hello world", final=True, source="microphone"))

    def test_finish_listening_twice_publishes_the_final_transcript_once(self):
        self.helper.kill()
        self.helper = Helper({**self.script, "delays": {"finalize": 1}})
        self.expect(event(state(), "capabilities"))
        base = self.listen("l")
        for stage in ("choosing-format", "preparing-analyzer", "starting-engine"):
            self.expect(event(state(**base, preparationStage=stage)))
        self.expect(event(state(**dict(base, phase="listening"))), reply("l", state(**dict(base, phase="listening"))))
        self.helper.advance(1)
        self.expect(transcript_event("l", "hello", source="microphone"),
                    event(state(**dict(base, phase="listening", transcript="hello"))))
        self.helper.send({"id": "f1", "method": "finishListening"})
        transcribing = dict(base, phase="transcribing", transcript="hello")
        self.expect(event(state(**transcribing)))
        self.helper.send({"id": "f2", "method": "finishListening"})
        self.expect(reply("f2", state(**transcribing)))
        self.helper.advance(1)
        done = dict(base, phase="idle", transcript="hello")
        self.expect(transcript_event("l", "hello", source="microphone"), event(state(**transcribing)),
                    event(state(**done)), transcript_event("l", "hello", final=True, source="microphone"),
                    reply("f1", state(**done)))
        self.helper.advance(5)
        self.assertEqual(self.helper.finish()[:2], (0, b""))

    def test_denied_permission_after_asking(self):
        self.helper.kill()
        self.helper = Helper({**self.script, "microphone": "notDetermined", "microphoneAfterRequest": "denied"})
        self.expect(event(state(microphonePermission="notDetermined"), "capabilities"))
        base = self.listen("l", permission="denied", asked=True)
        message = MESSAGES["microphonePermission"]
        self.expect(event(state(**dict(base, phase="error", error=message))),
                    error("MICROPHONE_PERMISSION", "microphonePermission", "l"))

    def test_conversation_ends_after_silence_once_something_was_said(self):
        self.helper.kill()
        self.helper = Helper({**self.script, "sounds": [{"from": 0, "to": 1, "level": 0.5}],
                              "micResults": [{"text": "hi", "final": True, "at": 0.5}]})
        self.expect(event(state(), "capabilities"))
        base = self.listen("c", mode="conversation")
        for stage in ("choosing-format", "preparing-analyzer", "starting-engine"):
            self.expect(event(state(**base, preparationStage=stage)))
        listening = dict(base, phase="listening")
        self.expect(event(state(**listening)), reply("c", state(**listening)))
        self.helper.advance(1)
        self.expect(transcript_event("c", "hi", source="microphone"), event(state(**dict(listening, transcript="hi"))))
        # Sound lasted until 1 s: 1.7 s of silence have not passed at 2.6 s.
        self.helper.advance(1.6)
        self.helper.send({"id": "s", "method": "status"})
        self.expect(reply("s", state(**dict(listening, transcript="hi"))),
                    event(state(**dict(listening, transcript="hi")), "capabilities"))
        self.helper.advance(0.5)
        done = dict(base, phase="idle", transcript="hi")
        self.expect(event(state(**dict(base, phase="transcribing", transcript="hi"))), event(state(**done)),
                    transcript_event("c", "hi", final=True, source="microphone"))

    def test_a_full_input_queue_is_lost_input(self):
        self.helper.kill()
        self.helper = Helper({**self.script, "analyzerStalls": True, "micResults": []})
        self.expect(event(state(), "capabilities"))
        base = self.listen("l")
        for stage in ("choosing-format", "preparing-analyzer", "starting-engine"):
            self.expect(event(state(**base, preparationStage=stage)))
        listening = dict(base, phase="listening")
        self.expect(event(state(**listening)), reply("l", state(**listening)))
        # 128 buffers of 2048 frames at 48 kHz fill the queue after 5.46 s.
        self.helper.advance(6)
        message = MESSAGES["inputLost"]
        self.expect(event(state(**dict(base, preparationStage="cleaning-up"))), event(state(**base)),
                    event(state(**dict(base, phase="error", error=message))))
        self.helper.advance(5)
        self.helper.send({"id": "s", "method": "status"})
        self.expect(reply("s", state(**dict(base, phase="error", error=message))),
                    event(state(**dict(base, phase="error", error=message)), "capabilities"))

    def test_stop_while_listening_writes_no_final_transcript(self):
        base = self.listen("l")
        for stage in ("choosing-format", "preparing-analyzer", "starting-engine"):
            self.expect(event(state(**base, preparationStage=stage)))
        self.expect(event(state(**dict(base, phase="listening"))), reply("l", state(**dict(base, phase="listening"))))
        self.helper.send({"id": "x", "method": "stop"})
        stopped = state(locale="en-US")
        self.expect(event(stopped), reply("x", stopped))
        self.helper.advance(5)
        self.helper.send({"id": "f", "method": "finishListening"})
        self.expect(reply("f", stopped))
        self.assertIn("engine stop", self.finish_quietly())


class FileTranscription(Case):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="norvale-files-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.clip = os.path.join(self.folder, "clip.wav")
        self.files = {}
        for name, size in [("clip.wav", 1000), ("long.wav", 10), ("over.wav", 10), ("empty.wav", 10),
                           ("text.wav", 10), ("exact.bin", 536_870_912), ("huge.bin", 536_870_913)]:
            path = os.path.join(self.folder, name)
            with open(path, "wb") as f:
                f.truncate(size)  # sparse: no disk space used
            self.files[name] = path
        os.symlink(self.clip, os.path.join(self.folder, "link.wav"))
        self.script = {**SCRIPT, "audioFiles": {self.clip: 4.0, self.files["long.wav"]: 7200.0,
                                                self.files["over.wav"]: 7200.01, self.files["empty.wav"]: 0},
                       "fileResults": [{"text": "hello", "final": False, "at": 1},
                                       {"text": "hello world", "final": True, "at": 2},
                                       {"text": " how ", "final": False, "at": 3}],
                       "analysisSeconds": 4}
        super().setUp()

    def transcribe(self, id, path, **extra):
        command = {"id": id, "method": "transcribeFile", "locale": "en-US", **extra}
        if path is not None:
            command["path"] = path
        self.helper.send(command)
        base = dict(phase="preparing", locale="en-US", utteranceId=id)
        self.expect(event(state(**base)), event(state(**base, preparationStage="checking-locale")),
                    event(state(**base, preparationStage="checking-assets")), event(state(**base)))
        return base

    def test_whole_event_sequence_and_the_reply(self):
        self.transcribe("t", self.clip)
        base = dict(locale="en-US", utteranceId="t")
        self.expect(event(state(**base, phase="transcribing")))
        self.helper.advance(4)
        for text in ["hello", "hello world", "hello world how"]:
            self.expect(transcript_event("t", text), event(state(**base, phase="transcribing", transcript=text)))
        self.expect(event(state(**base, transcript="hello world how")),
                    transcript_event("t", "hello world how", final=True),
                    encode({"id": "t", "transcript": {"id": "t", "text": "hello world how", "locale": "en-US",
                                                      "source": "file", "final": True}}))
        self.assertEqual(self.finish_quietly(), ["analyzeFile"])

    def test_file_checks_in_order(self):
        long_path = "/" + "a" * 32_766
        cases = [
            (None, "INVALID_AUDIO_FILE", "chooseLocalFile", None),
            ("relative/clip.m4a", "INVALID_AUDIO_FILE", "chooseLocalFile", None),
            ("/tmp/a\u0000b.wav", "INVALID_AUDIO_FILE", "chooseLocalFile", None),
            (long_path + "a", "INVALID_AUDIO_FILE", "chooseLocalFile", None),
            (long_path, "NATIVE_AUDIO", "nativeFailure", "The file does not exist."),
            (os.path.join(self.folder, "missing.wav"), "NATIVE_AUDIO", "nativeFailure", "The file does not exist."),
            (self.folder, "INVALID_AUDIO_FILE", "chooseRegularFile", None),
            (os.path.join(self.folder, "link.wav"), "INVALID_AUDIO_FILE", "chooseRegularFile", None),
            (self.files["huge.bin"], "INVALID_AUDIO_FILE", "chooseRegularFile", None),
            (self.files["exact.bin"], "NATIVE_AUDIO", "nativeFailure", "The file is not in a format that can be read."),
            (self.files["text.wav"], "NATIVE_AUDIO", "nativeFailure", "The file is not in a format that can be read."),
            (self.files["over.wav"], "AUDIO_DURATION", "audioDuration", None),
            (self.files["empty.wav"], "AUDIO_DURATION", "audioDuration", None),
        ]
        for n, (path, code, key, detail) in enumerate(cases):
            with self.subTest(path=(path or "")[:40]):
                id = "f%d" % n
                self.transcribe(id, path)
                message = MESSAGES[key].replace("{detail}", detail) if detail else MESSAGES[key]
                self.expect(event(state(locale="en-US", utteranceId=id, phase="error", error=message)),
                            error(code, key, id, detail))
        # Exactly 7200 seconds is accepted.
        self.transcribe("ok", self.files["long.wav"])
        self.expect(event(state(locale="en-US", utteranceId="ok", phase="transcribing")))

    def test_stop_during_analysis_cancels_it_without_a_final_transcript(self):
        self.transcribe("t", self.clip)
        self.expect(event(state(locale="en-US", utteranceId="t", phase="transcribing")))
        self.helper.advance(1)
        self.expect(transcript_event("t", "hello"),
                    event(state(locale="en-US", utteranceId="t", phase="transcribing", transcript="hello")))
        self.helper.send({"id": "x", "method": "stop"})
        self.expect(error("AUDIO_CANCELLED", "cancelled", "t"), event(state(locale="en-US")),
                    reply("x", state(locale="en-US")))
        self.helper.advance(10)
        self.assertEqual(self.finish_quietly(), ["analyzeFile", "cancelAndFinishNow"])

    def test_a_transcript_over_the_limit_fails_the_transcription(self):
        self.helper.kill()
        self.helper = Helper({**self.script, "fileResults": [{"text": "a" * 750_001, "at": 1}]})
        self.expect(event(state(), "capabilities"))
        self.transcribe("t", self.clip)
        base = dict(locale="en-US", utteranceId="t")
        self.expect(event(state(**base, phase="transcribing")))
        self.helper.advance(5)
        message = MESSAGES["transcriptLimit"]
        self.expect(event(state(**base, phase="preparing", preparationStage="cleaning-up")),
                    event(state(**base, phase="preparing")),
                    event(state(**base, phase="error", error=message)),
                    event(state(**base, phase="error", error=message)),
                    encode({"id": "t", "error": {"code": "TRANSCRIPTION_FAILED", "message": message}}))

    def test_missing_assets_are_not_downloaded(self):
        self.helper.send({"id": "t", "method": "transcribeFile", "locale": "de-DE", "path": self.clip})
        base = dict(phase="preparing", locale="de-DE", utteranceId="t")
        self.expect(event(state(**base)), event(state(**base, preparationStage="checking-locale")),
                    event(state(**base, preparationStage="checking-assets")),
                    event(state(locale="de-DE", utteranceId="t", phase="error", error=MESSAGES["assetsRequired"])),
                    error("SPEECH_ASSETS_REQUIRED", "assetsRequired", "t"))
        self.assertEqual(self.finish_quietly(), [])


class NoRecognition(Case):
    script = {**SCRIPT, "recognition": False}

    def setUp(self):
        self.helper = Helper(self.script)
        self.addCleanup(self.helper.kill)
        self.none = state(supported=False, availableLocales=[], installedLocales=[])
        self.expect(event(self.none, "capabilities"))

    def test_recognition_methods_are_refused_and_speech_works(self):
        self.helper.send({"id": "p", "method": "prepare", "locale": "en-US"})
        none = dict(supported=False, availableLocales=[], installedLocales=[])
        failed = state(**none, phase="error", error=MESSAGES["speechUnavailable"])
        self.expect(event(failed), error("SPEECH_UNAVAILABLE", "speechUnavailable", "p"))
        self.helper.send({"id": "s", "method": "speak", "locale": "de-DE", "text": "Hallo"})
        speaking = state(**none, phase="speaking", utteranceId="s")
        self.expect(event(speaking), reply("s", speaking))


if __name__ == "__main__":
    unittest.main()
