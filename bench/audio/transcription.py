"""File transcription of the speech helper against pocketsphinx_continuous
-infile on the same recordings with the same model, in one run: wall time,
real-time factor and word error rate. The helper keeps its model loaded
across files (one process for all); the command line loads it per file."""

import json
import os
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "audio", "platform"))
os.environ.setdefault("NORVALE_AUDIO_BIN", sys.argv[1] if len(sys.argv) > 1 else "")
os.environ.setdefault("NORVALE_AUDIO_TEXTS", os.path.join(os.path.dirname(__file__), "..", "..", "audio", "texte"))
from backend_test import Helper  # noqa: E402

DATA = "/usr/share/pocketsphinx/test/data/librivox"
MODEL = "/usr/share/pocketsphinx/model/en-us"


def references():
    out = {}
    with open(os.path.join(DATA, "transcription")) as f:
        for line in f:
            text, _, name = line.strip().rpartition(" (")
            out[name.rstrip(")")] = text.replace("<s>", "").replace("</s>", "").split()
    return out


def errors(reference, hypothesis):
    """Word-level edit distance."""
    previous = list(range(len(hypothesis) + 1))
    for i, r in enumerate(reference, 1):
        current = [i]
        for j, h in enumerate(hypothesis, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (r != h)))
        previous = current
    return previous[-1]


def seconds_of(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def main():
    refs = references()
    names = sorted(refs)
    audio = sum(seconds_of(os.path.join(DATA, n + ".wav")) for n in names)
    words = sum(len(refs[n]) for n in names)

    helper = Helper(dict(os.environ, PULSE_SERVER="unix:/nonexistent"))
    ours_errors, started = 0, time.monotonic()
    for n in names:
        helper.send({"id": n, "method": "transcribeFile", "locale": "en-US", "path": os.path.join(DATA, n + ".wav")})
        while True:
            line = helper.line(timeout=300)
            if line.get("id") == n:
                break
        ours_errors += errors(refs[n], line["transcript"]["text"].split())
    ours = time.monotonic() - started
    helper.finish()

    peer_errors, started = 0, time.monotonic()
    for n in names:
        out = subprocess.run(["pocketsphinx_continuous", "-infile", os.path.join(DATA, n + ".wav"), "-hmm",
                              MODEL + "/en-us", "-lm", MODEL + "/en-us.lm.bin", "-dict",
                              MODEL + "/cmudict-en-us.dict", "-logfn", "/dev/null"],
                             capture_output=True, text=True).stdout
        peer_errors += errors(refs[n], " ".join(out.split("\n")).split())
    peer = time.monotonic() - started

    print("| file transcription, %d recordings, %.1f s of speech, %d words | wall s | real-time factor | WER |"
          % (len(names), audio, words))
    print("|---|---|---|---|")
    print("| speech helper (one process, model loaded once) | %.2f | %.3f | %.1f %% |"
          % (ours, ours / audio, 100 * ours_errors / words))
    print("| pocketsphinx_continuous -infile (one process per file) | %.2f | %.3f | %.1f %% |"
          % (peer, peer / audio, 100 * peer_errors / words))
    print("| ratio helper / command line | %.2f | | |" % (ours / peer))


if __name__ == "__main__":
    main()
