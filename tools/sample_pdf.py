#!/usr/bin/env python3
"""Writes small text PDFs for the OCR helper's tests, demo and benchmark.

Pages use the standard Helvetica font, so the renderer substitutes a metric
twin; nothing is embedded. A page may have a rotation and a crop box.

    sample_pdf.py OUT.pdf "first line|second line" ["page two line" ...]
"""
import sys


def _escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


# Content drawn turned against the page's /Rotate, so that the page shows
# upright text (a scan stored sideways and fixed by its rotation entry).
_COUNTER_ROTATION = {90: "0 1 -1 0 {w} 0 cm", 180: "-1 0 0 -1 {w} {h} cm", 270: "0 -1 1 0 0 {h} cm"}


def page_content(lines, width, height, rotate=0, size=14, left=54, top=60, leading=None):
    leading = leading or size * 1.4
    out = []
    if rotate in _COUNTER_ROTATION:
        out.append(_COUNTER_ROTATION[rotate].format(w=width, h=height))
        if rotate in (90, 270):
            height = width
    out += ["BT", "/F1 %g Tf" % size, "%g TL" % leading, "%g %g Td" % (left, height - top)]
    for line in lines:
        # Latin-1 through the standard encoding covers the German samples.
        out.append("(%s) '" % _escape(line))
    out.append("ET")
    return "\n".join(out).encode("latin-1")


def make_pdf(pages):
    """pages: dicts with "lines", optional "width", "height", "rotate",
    "cropbox" [x0 y0 x1 y1], "size" (font size)."""
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    pages_id = len(objects) + 2 * len(pages) + 1
    kids = []
    for page in pages:
        width, height = page.get("width", 612), page.get("height", 792)
        content = page_content(page.get("lines", []), width, height, page.get("rotate", 0), page.get("size", 14))
        stream = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        extra = ""
        if page.get("rotate"):
            extra += " /Rotate %d" % page["rotate"]
        if page.get("cropbox"):
            extra += " /CropBox [%g %g %g %g]" % tuple(page["cropbox"])
        kids.append(add(("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %g %g]%s "
                         "/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
                         % (pages_id, width, height, extra, font, stream)).encode()))
    assert add(("<< /Type /Pages /Kids [%s] /Count %d >>"
                % (" ".join("%d 0 R" % k for k in kids), len(kids))).encode()) == pages_id
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id)

    data = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(data))
        data += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        data += b"%010d 00000 n \n" % offset
    data += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    return bytes(data)


# Text for generated pages: varied words, digits and punctuation, so that a
# character error rate means something.
WORDS = ("invoice delivery account number total amount customer address street order "
         "quantity price balance payment reference contract period service office "
         "meeting report summary figure table section chapter weather garden window").split()


def sample_lines(page, count=30, width=8):
    lines = []
    for i in range(count):
        words = [WORDS[(page * 31 + i * 7 + j * 3) % len(WORDS)] for j in range(width)]
        words[0] = words[0].capitalize()
        lines.append("%s %d-%02d, %s." % (" ".join(words[:-1]), page + 1, i + 1, words[-1]))
    return lines


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(make_pdf([{"lines": text.split("|")} for text in sys.argv[2:]]))
