#!/usr/bin/env python3
"""Character error rate and time per page of norvale-mac-ocr against the
tesseract command line on the same image files: the scan corpus of
scan_corpus.py (Debian's PDF manuals rendered at 150 and 300 dpi, clean and
as tilted, blurred, noisy scans), ground truth from the PDFs' text layers.
Both read the languages deu+eng; tesseract runs once with OMP_THREAD_LIMIT=1
(the helper's one engine thread) and once with its default threading.

    scans.py HELPER CORPUS_FOLDER [--skip-default]
"""
import argparse
import collections
import difflib
import json
import os
import re
import sys
import unicodedata

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
import bench
import scan_corpus

# Typographic forms the text layer keeps and an engine writes plainly.
PLAIN = str.maketrans({"\u2019": "'", "\u2018": "'", "\u201c": '"', "\u201d": '"', "\u201e": '"', "\u2013": "-",
                       "\u2014": "-", "\u2026": "...", "\u00a0": " "})


def plain(text):
    return unicodedata.normalize("NFKC", text).translate(PLAIN)


def words(text):
    """The words of a page: typographic forms plain, words split at a line
    end joined again (the text layer joins them), whitespace ignored."""
    text = re.sub(r"-[ \t]*\n\s*(?=[a-zäöüß])", "", plain(text))
    return text.split()


def character_errors(expected, recognised):
    """Edit distance over the page's words aligned in order: reading order
    and line breaks, which the text layer keeps differently from the page
    image, cost nothing; every wrong, missing or extra character counts."""
    a, b = words(expected), words(recognised)
    errors = 0
    matcher = difflib.SequenceMatcher(a=a, b=b, autojunk=False)
    for op, a0, a1, b0, b1 in matcher.get_opcodes():
        if op != "equal":
            errors += bench.levenshtein(" ".join(a[a0:a1]), " ".join(b[b0:b1]))
    return errors, len(" ".join(a))


def measure(command, env_extra):
    seconds, cpu, _, out = bench.run_measured(command, env_extra)
    return seconds, cpu, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper")
    parser.add_argument("corpus")
    parser.add_argument("--skip-default", action="store_true", help="leave out tesseract's default threading")
    parser.add_argument("--baseline", help="an earlier build of the helper, measured in the same run")
    args = parser.parse_args()
    args.corpus = os.path.abspath(args.corpus)
    entries = scan_corpus.make(args.corpus)

    runs = (["helper"] + (["baseline"] if args.baseline else []) + ["tesseract-1"]
            + ([] if args.skip_default else ["tesseract-default"]))
    totals = collections.defaultdict(lambda: collections.defaultdict(lambda: [0, 0, 0.0, 0.0, 0]))
    for entry in entries:
        path = os.path.join(args.corpus, entry["file"])
        kind = "%s %d dpi" % (entry["kind"], entry["dpi"])
        line = [entry["file"]]
        for run in runs:
            if run in ("helper", "baseline"):
                program = args.helper if run == "helper" else args.baseline
                seconds, cpu, out = measure([program, "--input", path, "--languages", bench.LANGUAGES],
                                            {"OMP_THREAD_LIMIT": "1", "ZORVIK_VARIANTE": "en-GB"})
                text = "\n".join(page["text"] for page in json.loads(out)["pages"])
            else:
                env = {"OMP_THREAD_LIMIT": "1"} if run == "tesseract-1" else {}
                seconds, cpu, text = measure(["tesseract", path, "-", "-l", bench.TESSERACT_LANGUAGES], env)
            errors, chars = character_errors(entry["truth"], text)
            cell = totals[kind][run]
            cell[0] += errors
            cell[1] += chars
            cell[2] += seconds
            cell[3] += cpu
            cell[4] += 1
            line.append("%s %.1f%% %.1fs" % (run, 100.0 * errors / max(1, chars), seconds))
        print("  " + " | ".join(line), file=sys.stderr)
        sys.stderr.flush()

    def rate(cell):
        return "%.2f %%" % (100.0 * cell[0] / max(1, cell[1]))

    def time(cell):
        return "%.2f (%.2f)" % (cell[2] / cell[4], cell[3] / cell[4])

    names = {"helper": "helper", "baseline": "baseline", "tesseract-1": "tesseract 1 thread",
             "tesseract-default": "tesseract default"}
    cer_runs = [run for run in runs if run != "tesseract-default"]  # its text is the one-thread text
    print("| page kind | pages | " + " | ".join("CER " + names[run] for run in cer_runs) + " | "
          + " | ".join(names[run] + " s/page (CPU)" for run in runs) + " |")
    print("|---|---|" + "---|" * (len(cer_runs) + len(runs)))
    for kind in sorted(totals, key=lambda k: (k.split()[0], int(k.split()[1]))):
        cells = totals[kind]
        print("| %s | %d | " % (kind, cells["helper"][4]) + " | ".join(rate(cells[run]) for run in cer_runs) + " | "
              + " | ".join(time(cells[run]) for run in runs) + " |")


if __name__ == "__main__":
    main()
