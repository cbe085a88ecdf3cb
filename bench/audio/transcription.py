"""File transcription of the speech helper against pocketsphinx_continuous
-infile on the same recordings with the same model, in one run: CPU time
(the shared machine's load swamps wall time), wall time and word error rate.
The helper runs once with one process for all files (model loaded once) and
once with a fresh process per file, as the command line does. Then the time
from a fresh process's "prepare" to its first final transcript, against a
fresh process that transcribes without preparing."""

import os
import resource
import statistics
import subprocess
import sys
import time
import wave

os.environ.setdefault("NORVALE_AUDIO_BIN", sys.argv[1] if len(sys.argv) > 1 else "")
os.environ.setdefault("NORVALE_AUDIO_TEXTS", os.path.join(os.path.dirname(__file__), "..", "..", "audio", "texte"))
from audio_session import Helper  # noqa: E402

DATA = "/usr/share/pocketsphinx/test/data"
SETS = [(os.path.join(DATA, "librivox"), "transcription"), (os.path.join(DATA, "cards"), "cards.transcription")]
MODEL = "/usr/share/pocketsphinx/model/en-us"
ENV = dict(os.environ, PULSE_SERVER="unix:/nonexistent")
ROUNDS = 3


def references():
    """{path: words} of every recording with a reference transcription."""
    out = {}
    for folder, listing in SETS:
        with open(os.path.join(folder, listing)) as f:
            for line in f:
                text, _, name = line.strip().rpartition(" (")
                out[os.path.join(folder, name.rstrip(")") + ".wav")] = \
                    text.replace("<s>", "").replace("</s>", "").split()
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


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def transcribe(helper, path, id):
    helper.send({"id": id, "method": "transcribeFile", "locale": "en-US", "path": path})
    while True:
        line = helper.line(timeout=300)
        if line.get("id") == id:
            return line["transcript"]["text"]


def helper_run(paths, refs, fresh):
    """(CPU s, wall s, word errors) of the helper over `paths`."""
    cpu, started, wrong = children_cpu(), time.monotonic(), 0
    helper = None
    for n, path in enumerate(paths):
        if helper is None:
            helper = Helper(ENV)
        wrong += errors(refs[path], transcribe(helper, path, str(n)).split())
        if fresh:
            helper.finish()
            helper = None
    if helper:
        helper.finish()
    return children_cpu() - cpu, time.monotonic() - started, wrong


def peer_run(paths, refs):
    cpu, started, wrong = children_cpu(), time.monotonic(), 0
    for path in paths:
        out = subprocess.run(["pocketsphinx_continuous", "-infile", path, "-hmm", MODEL + "/en-us", "-lm",
                              MODEL + "/en-us.lm.bin", "-dict", MODEL + "/cmudict-en-us.dict", "-logfn", "/dev/null"],
                             capture_output=True, text=True).stdout
        wrong += errors(refs[path], " ".join(out.split("\n")).split())
    return children_cpu() - cpu, time.monotonic() - started, wrong


def first_final(path, prepare):
    """Seconds from the first command of a fresh process to its first final
    transcript, and the part of it "prepare" took."""
    helper = Helper(ENV)
    helper.line()  # capabilities
    started = time.monotonic()
    prepared = started
    if prepare:
        helper.send({"id": "p", "method": "prepare", "locale": "en-US"})
        while helper.line(timeout=60).get("id") != "p":
            pass
        prepared = time.monotonic()
    helper.send({"id": "t", "method": "transcribeFile", "locale": "en-US", "path": path})
    while True:
        line = helper.line(timeout=60)
        event = line.get("event", {})
        if event.get("type") == "transcript" and event["transcript"]["final"]:
            break
    done = time.monotonic()
    helper.finish()
    return done - started, prepared - started, done - prepared


def main():
    refs = references()
    paths = sorted(refs)
    audio = sum(seconds_of(p) for p in paths)
    words = sum(len(refs[p]) for p in paths)
    runs = {"one": [], "fresh": [], "peer": []}
    # Rounds take turns, so a change in the machine's load hits all three.
    for _ in range(ROUNDS):
        runs["one"].append(helper_run(paths, refs, fresh=False))
        runs["fresh"].append(helper_run(paths, refs, fresh=True))
        runs["peer"].append(peer_run(paths, refs))
    median = lambda results: tuple(statistics.median(r[i] for r in results) for i in range(3))  # noqa: E731
    rows = [("speech helper, one process (model loaded once)", median(runs["one"])),
            ("speech helper, a fresh process per file", median(runs["fresh"])),
            ("pocketsphinx_continuous -infile, a process per file", median(runs["peer"]))]
    peer_cpu = rows[-1][1][0]
    print("| file transcription, %d recordings, %.1f s of speech, %d words, median of %d rounds "
          "| CPU s | CPU / peer | wall s | WER |" % (len(paths), audio, words, ROUNDS))
    print("|---|---|---|---|---|")
    for name, (cpu, wall, wrong) in rows:
        print("| %s | %.2f | %.2f | %.2f | %.1f %% |" % (name, cpu, cpu / peer_cpu, wall, 100 * wrong / words))
    print()

    clip = paths[0]
    prepared = [first_final(clip, True) for _ in range(5)]
    unprepared = [first_final(clip, False) for _ in range(5)]
    ms = lambda values: statistics.median(values) * 1000  # noqa: E731
    print("| fresh process, %s (%.1f s), median of 5 | ms |" % (os.path.basename(clip), seconds_of(clip)))
    print("|---|---|")
    print("| \"prepare\" sent to first final transcript | %.0f |" % ms([p[0] for p in prepared]))
    print("| of which \"prepare\" (model loaded) | %.0f |" % ms([p[1] for p in prepared]))
    print("| of which the transcription after \"prepare\" | %.0f |" % ms([p[2] for p in prepared]))
    print("| without \"prepare\": \"transcribeFile\" sent to first final transcript | %.0f |"
          % ms([p[0] for p in unprepared]))


if __name__ == "__main__":
    main()
