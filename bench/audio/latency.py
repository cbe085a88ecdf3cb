"""Time from a "speak" line to the first sound at the sound server, and how
fast pause and resume take effect, for the speech helper and for the
espeak-ng command line speaking the same text to the same server. Sound is
seen on the recorded monitor of a null sink, so both include the same
recording delay."""

import json
import os
import statistics
import subprocess
import sys
import time

os.environ.setdefault("NORVALE_AUDIO_BIN", sys.argv[1] if len(sys.argv) > 1 else "")
os.environ.setdefault("NORVALE_AUDIO_TEXTS", os.path.join(os.path.dirname(__file__), "..", "..", "audio", "texte"))
from audio_session import RATE, Helper, Pulse, Recording  # noqa: E402

SENTENCE = "The quick brown fox jumps over the lazy dog."
LOUD = 300


def first_sound(recording, started, limit=5.0):
    """Seconds from `started` to the first loud sample, in 5 ms steps."""
    while time.monotonic() - started < limit:
        if max(abs(s) for s in recording.more(RATE // 200)) > LOUD:
            return time.monotonic() - started
    raise RuntimeError("no sound")


def first_silence(recording, started, limit=5.0):
    """Seconds from `started` to the start of the first 20 ms in a row that
    are silent, in 5 ms steps."""
    silent_since = None
    while time.monotonic() - started < limit:
        quiet = max(abs(s) for s in recording.more(RATE // 200)) < 50
        now = time.monotonic()
        if not quiet:
            silent_since = None
        elif silent_since is None:
            silent_since = now - 0.005
        elif now - silent_since >= 0.02:
            return max(0.0, silent_since - started)
    raise RuntimeError("sound did not stop")


def drain(recording):
    recording.more(RATE // 5)


def main():
    pulse = Pulse()
    recording = Recording(pulse)
    try:
        helper = Helper(pulse.env)
        helper.line()  # capabilities
        drain(recording)
        ours, peer, pauses, resumes = [], [], [], []
        for n in range(5):
            started = time.monotonic()
            helper.send({"id": "s%d" % n, "method": "speak", "locale": "en-GB", "text": SENTENCE * 3})
            ours.append(first_sound(recording, started))
            helper.line(), helper.line()
            recording.more(RATE // 2)
            started = time.monotonic()
            helper.send({"id": "p%d" % n, "method": "pauseSpeaking"})
            pauses.append(first_silence(recording, started))
            helper.line(), helper.line()
            started = time.monotonic()
            helper.send({"id": "r%d" % n, "method": "resumeSpeaking"})
            resumes.append(first_sound(recording, started))
            helper.line(), helper.line()
            helper.send({"id": "x%d" % n, "method": "stop"})
            helper.line(), helper.line()
            drain(recording)

            started = time.monotonic()
            cli = subprocess.Popen(["espeak-ng", "-v", "en-gb", SENTENCE * 3], env=pulse.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            peer.append(first_sound(recording, started))
            cli.kill()
            cli.wait()
            drain(recording)
        helper.finish()
        ms = lambda values: statistics.median(values) * 1000  # noqa: E731
        print("| measure (median of 5, same server, same recording) | ms |")
        print("|---|---|")
        print("| speech helper: \"speak\" line to first sound | %.0f (target < 50) |" % ms(ours))
        print("| espeak-ng command line: start to first sound | %.0f |" % ms(peer))
        print("| ratio helper / espeak-ng | %.2f |" % (ms(ours) / ms(peer)))
        print("| \"pauseSpeaking\" line to silence | %.0f (target < 20) |" % ms(pauses))
        print("| \"resumeSpeaking\" line to sound again | %.0f (target < 20) |" % ms(resumes))
    finally:
        recording.stop()
        pulse.stop()


if __name__ == "__main__":
    main()
