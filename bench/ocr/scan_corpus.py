#!/usr/bin/env python3
"""Makes the scan corpus of the OCR benchmark from PDF manuals that Debian
packages ship (debian-faq, debian-faq-de, developers-reference): pages rendered
in grey at 150 and 300 dpi, once clean and once as a scan looks (turned by 0.5
to 3 degrees either way, blurred, with noise), with the PDF's own text layer as
ground truth. Fixed seeds: the same files every time.

    scan_corpus.py OUT_FOLDER      # writes OUT_FOLDER/*.png and corpus.json
"""
import gzip
import json
import os
import random
import subprocess
import sys

DOCUMENTS = [
    # (name, PDF, pages)
    ("faq-en", "/usr/share/doc/debian/FAQ/debian-faq.en.pdf.gz", [20, 30]),
    ("faq-de", "/usr/share/doc/debian/FAQ/debian-faq.de.pdf.gz", [20, 30]),
    ("devref", "/usr/share/developers-reference/developers-reference.pdf", [20, 40]),
]
RESOLUTIONS = [150, 300]
SEED = 16


def plain_pdf(source, folder):
    """The PDF itself, unpacked when the package ships it compressed."""
    if not source.endswith(".gz"):
        return source
    target = os.path.join(folder, os.path.basename(source)[:-3])
    if not os.path.exists(target):
        with gzip.open(source) as packed, open(target, "wb") as out:
            out.write(packed.read())
    return target


def tilt_angles(count, rng):
    """Angles of 0.5 to 3 degrees, alternating in sign."""
    return [round(rng.uniform(0.5, 3.0), 2) * (1 if i % 2 == 0 else -1) for i in range(count)]


def make(folder):
    os.makedirs(folder, exist_ok=True)
    missing = [pdf for _, pdf, _ in DOCUMENTS if not os.path.exists(pdf)]
    if missing:
        raise SystemExit("missing %s (apt-get install debian-faq debian-faq-de developers-reference)"
                         % ", ".join(missing))
    rng = random.Random(SEED)
    pages = [(name, pdf, page) for name, pdf, numbers in DOCUMENTS for page in numbers]
    angles = tilt_angles(len(pages) * len(RESOLUTIONS), rng)
    entries = []
    for index, (name, source, page) in enumerate(pages):
        pdf = plain_pdf(source, folder)
        truth = subprocess.run(["pdftotext", "-enc", "UTF-8", "-f", str(page), "-l", str(page), pdf, "-"],
                               capture_output=True, check=True).stdout.decode("utf-8")
        for r, dpi in enumerate(RESOLUTIONS):
            base = os.path.join(folder, "%s-p%d-%d" % (name, page, dpi))
            clean = base + "-clean.png"
            if not os.path.exists(clean):
                subprocess.run(["pdftoppm", "-r", str(dpi), "-gray", "-png", "-singlefile", "-f", str(page),
                                "-l", str(page), pdf, base + "-clean"], check=True)
            angle = angles[index * len(RESOLUTIONS) + r]
            tilted = base + "-tilted.png"
            if not os.path.exists(tilted):
                # A flatbed scan: turned about the centre on white paper, the
                # page size kept, slightly out of focus, sensor noise.
                blur = "0x%.1f" % (0.5 * dpi / 150)
                subprocess.run(["convert", clean, "-background", "white", "-rotate", str(angle),
                                "-gravity", "center", "-extent", geometry(clean),
                                "-blur", blur, "-seed", str(SEED + index * 7 + r), "-attenuate", "0.35",
                                "+noise", "Gaussian", "-colorspace", "Gray", "-units", "PixelsPerInch",
                                "-density", str(dpi), tilted], check=True)
            for kind, path in (("clean", clean), ("tilted", tilted)):
                entries.append({"file": os.path.basename(path), "document": name, "page": page, "dpi": dpi,
                                "kind": kind, "angle": angle if kind == "tilted" else 0.0, "truth": truth})
    with open(os.path.join(folder, "corpus.json"), "w", encoding="utf-8") as out:
        json.dump(entries, out, ensure_ascii=False, indent=1)
    return entries


def geometry(png):
    size = subprocess.run(["identify", "-format", "%wx%h", png], capture_output=True, text=True, check=True).stdout
    return size.strip()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    print("%d images in %s" % (len(make(sys.argv[1])), sys.argv[1]))
