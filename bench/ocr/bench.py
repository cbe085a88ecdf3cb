#!/usr/bin/env python3
"""Speed, memory and accuracy of norvale-mac-ocr against the pipeline a user
would otherwise script (pdftoppm -r 200 and the tesseract command line),
measured in one run on the same inputs:

- a generated 10-page text PDF (US Letter, known text);
- a 6000 x 4000 scanned page (JPEG) made from a generated page.

    bench.py HELPER [--pages N]
"""
import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import json

sys.dont_write_bytecode = True
import sample_pdf

LANGUAGES = "de-DE,en-US"
TESSERACT_LANGUAGES = "deu+eng"


def run_measured(command, env_extra=None):
    """Runs a command; returns (wall seconds, CPU seconds, peak resident MiB, stdout)."""
    env = dict(os.environ)
    env.pop("OMP_THREAD_LIMIT", None)
    env.update(env_extra or {})
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        raise SystemExit("failed (%d): %s" % (status, " ".join(command)))
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, out.decode()


def levenshtein(a, b):
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        current = [i]
        for j, cb in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ca != cb)))
        previous = current
    return previous[-1]


def normalised_lines(text):
    return [re.sub(r"\s+", " ", line).strip() for line in text.splitlines() if line.strip()]


def character_errors(expected_lines, recognised_text):
    """Edit distance over lines paired in order; unpaired lines count whole."""
    got = normalised_lines(recognised_text)
    errors = 0
    matcher = difflib.SequenceMatcher(a=expected_lines, b=got, autojunk=False)
    for op, a0, a1, b0, b1 in matcher.get_opcodes():
        if op == "equal":
            continue
        left, right = expected_lines[a0:a1], got[b0:b1]
        for k in range(max(len(left), len(right))):
            x = left[k] if k < len(left) else ""
            y = right[k] if k < len(right) else ""
            errors += levenshtein(x, y)
    return errors, sum(len(line) for line in expected_lines)


class Result:
    def __init__(self, name):
        self.name, self.seconds, self.cpu, self.peak, self.errors, self.chars = name, 0.0, 0.0, 0.0, 0, 0

    def add(self, seconds, cpu, peak, errors_chars):
        self.seconds += seconds
        self.cpu += cpu
        self.peak = max(self.peak, peak)
        self.errors += errors_chars[0]
        self.chars += errors_chars[1]


def helper_run(helper, source, expected, name, threads):
    result = Result(name)
    seconds, cpu, peak, out = run_measured([helper, "--input", source, "--languages", LANGUAGES],
                                           {"OMP_THREAD_LIMIT": threads, "ZORVIK_VARIANTE": "en-GB"})
    document = json.loads(out)
    text = "\n".join(page["text"] for page in document["pages"])
    result.add(seconds, cpu, peak, character_errors(expected, text))
    return result


def pipeline_pdf(work, source, pages, expected_pages, name, threads):
    result = Result(name)
    for page in range(1, pages + 1):
        env = {"OMP_THREAD_LIMIT": threads} if threads else {}
        base = os.path.join(work, "page-%d" % page)
        s1, c1, p1, _ = run_measured(["pdftoppm", "-r", "200", "-png", "-singlefile", "-f", str(page), "-l", str(page),
                                  source, base])
        s2, c2, p2, out = run_measured(["tesseract", base + ".png", "-", "-l", TESSERACT_LANGUAGES], env)
        os.unlink(base + ".png")
        result.add(s1 + s2, c1 + c2, max(p1, p2), character_errors(expected_pages[page - 1], out))
    return result


def tesseract_image(source, expected, name, threads):
    result = Result(name)
    env = {"OMP_THREAD_LIMIT": threads} if threads else {}
    seconds, cpu, peak, out = run_measured(["tesseract", source, "-", "-l", TESSERACT_LANGUAGES], env)
    result.add(seconds, cpu, peak, character_errors(expected, out))
    return result


def report(title, results, pages):
    print("\n%s" % title)
    print("| run | wall per page | CPU per page | peak RSS | CER |")
    print("|---|---|---|---|---|")
    for r in results:
        print("| %s | %.2f s | %.2f s | %.0f MiB | %.2f %% |"
              % (r.name, r.seconds / pages, r.cpu / pages, r.peak, 100.0 * r.errors / max(1, r.chars)))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper")
    parser.add_argument("--pages", type=int, default=10)
    parser.add_argument("--skip-default", action="store_true", help="leave out the slow default-threading runs")
    parser.add_argument("--quick", action="store_true",
                        help="only the helper with one thread against the tuned pipeline")
    args = parser.parse_args()
    args.skip_default = args.skip_default or args.quick
    work = tempfile.mkdtemp(prefix="norvale-ocr-bench-")
    try:
        expected_pages = [sample_pdf.sample_lines(page, count=40, width=8) for page in range(args.pages)]
        pdf = os.path.join(work, "text.pdf")
        with open(pdf, "wb") as f:
            f.write(sample_pdf.make_pdf([{"lines": lines, "size": 11} for lines in expected_pages]))
        all_expected = [line for lines in expected_pages for line in lines]

        # The scanned page: a 15 x 10 inch page at 400 dpi, stored as JPEG.
        scan_lines = sample_pdf.sample_lines(99, count=28, width=12)
        scan_pdf = os.path.join(work, "scan.pdf")
        with open(scan_pdf, "wb") as f:
            f.write(sample_pdf.make_pdf([{"lines": scan_lines, "width": 1080, "height": 720, "size": 16}]))
        subprocess.run(["pdftoppm", "-r", "400", "-gray", "-singlefile", scan_pdf, os.path.join(work, "scan")],
                       check=True)
        scan = os.path.join(work, "scan.jpg")
        subprocess.run(["convert", os.path.join(work, "scan.pgm"), "-quality", "90", scan], check=True)
        size = subprocess.run(["identify", "-format", "%wx%h", scan], capture_output=True, text=True).stdout

        ours = helper_run(args.helper, pdf, all_expected, "norvale-mac-ocr, 1 engine thread", "1")
        two = None if args.quick else helper_run(args.helper, pdf, all_expected,
                                                 "norvale-mac-ocr, 2 engine threads", "2")
        tuned = pipeline_pdf(work, pdf, args.pages, expected_pages, "pdftoppm + tesseract, OMP_THREAD_LIMIT=1", "1")
        default = None if args.skip_default else pipeline_pdf(work, pdf, args.pages, expected_pages,
                                                              "pdftoppm + tesseract, default threading", None)
        pdf_results = [r for r in (ours, two, tuned, default) if r]
        report("%d-page text PDF (US Letter, 200 dpi), languages %s" % (args.pages, TESSERACT_LANGUAGES),
               pdf_results, args.pages)

        scan_results = [
            helper_run(args.helper, scan, scan_lines, "norvale-mac-ocr, 1 engine thread", "1"),
            tesseract_image(scan, scan_lines, "tesseract, OMP_THREAD_LIMIT=1", "1"),
        ]
        if not args.skip_default:
            scan_results.append(tesseract_image(scan, scan_lines, "tesseract, default threading", None))
        report("scanned page %s (JPEG)" % size, scan_results, 1)

        print("\nratios (wall | CPU), each measured in this run:")
        print("- helper / tuned pipeline, per page: %.2f | %.2f (target <= 0.75)"
              % (ours.seconds / tuned.seconds, ours.cpu / tuned.cpu))
        if two:
            print("- 2 engine threads / 1 engine thread: %.2f | %.2f" % (two.seconds / ours.seconds, two.cpu / ours.cpu))
        if default:
            print("- default pipeline / helper: %.1f | %.1f (target >= 5)"
                  % (default.seconds / ours.seconds, default.cpu / ours.cpu))
        print("- scan, helper / tesseract with 1 thread: %.2f | %.2f"
              % (scan_results[0].seconds / scan_results[1].seconds, scan_results[0].cpu / scan_results[1].cpu))
        if not args.skip_default:
            print("- scan, helper / tesseract with default threading: %.2f | %.2f (target <= 1)"
                  % (scan_results[0].seconds / scan_results[2].seconds, scan_results[0].cpu / scan_results[2].cpu))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
