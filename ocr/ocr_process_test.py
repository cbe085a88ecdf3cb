#!/usr/bin/env python3
"""End-to-end tests of norvale-mac-ocr: the staged binary (texts beside it)
run over pipes, documents compared byte for byte where their form is fixed."""
import json
import os
import struct
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
import sample_pdf

BIN = os.environ["NORVALE_OCR_BIN"]
TEXTE = os.path.join(os.path.dirname(os.path.dirname(BIN)), "texte")
LIMIT = 104857600


def texts(variant):
    chain = {"de-CH": ["de-CH"], "de-DE": ["de-CH", "de-DE"], "en-GB": ["en-GB"]}[variant]
    merged = {}
    for name in chain:
        with open(os.path.join(HERE, "texte", name + ".json"), encoding="utf-8") as f:
            merged.update(json.load(f))
    return merged


EN = texts("en-GB")


def small_page(lines, rotate=0):
    sideways = rotate in (90, 270)
    return {"lines": lines, "width": 160 if sideways else 300, "height": 300 if sideways else 160,
            "rotate": rotate, "size": 16}


def error_line(code, message):
    return json.dumps({"code": code, "message": message, "schema": "norvale-ocr-error.v1"},
                      sort_keys=True, separators=(",", ":"), ensure_ascii=False).replace("/", "\\/") + "\n"


class OcrProcess(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="norvale-ocr-e2e-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def ocr(self, *args, env=None, variant="en-GB"):
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                environment[name] = os.environ[name]
        if variant:
            environment["ZORVIK_VARIANTE"] = variant
        environment.update(env or {})
        run = subprocess.run([BIN, *args], capture_output=True, env=environment, timeout=120)
        return run.returncode, run.stdout.decode(), run.stderr.decode()

    def refused(self, args, code, key, status=2, **substitutions):
        rc, out, err = self.ocr(*args)
        message = EN[key]
        for name, value in substitutions.items():
            message = message.replace("{%s}" % name, value)
        self.assertEqual((rc, out, err), (status, "", error_line(code, message)), args)

    def result(self, *args):
        rc, out, err = self.ocr(*args)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertTrue(out.endswith("}\n") and out.count("\n") == 1)
        return json.loads(out), out

    def run_measured(self, *args):
        """Runs the helper; returns (status, stdout bytes, peak resident MiB)."""
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "ZORVIK_VARIANTE": "en-GB"}
        process = subprocess.Popen([BIN, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment)
        out = process.stdout.read()
        _, status, usage = os.wait4(process.pid, 0)
        return os.waitstatus_to_exitcode(status), out, usage.ru_maxrss / 1024.0

    def pdf(self, name, pages):
        return self.write(name, sample_pdf.make_pdf(pages))

    def png_of(self, pdf_path, name):
        base = self.path(name)
        subprocess.run(["pdftoppm", "-r", "200", "-png", "-singlefile", pdf_path, base], check=True)
        return base + ".png"

    # -- modes without texts

    def test_version_and_languages_need_no_texts(self):
        self.assertEqual(self.ocr("--version", variant=None),
                         (0, '{"engine":"Tesseract","minimumSystemVersion":"13.0","name":"norvale-mac-ocr",'
                             '"protocolVersion":1,"version":1}\n', ""))
        rc, out, err = self.ocr("--languages-supported", env={"ZORVIK_TEXTE": "/nowhere"})
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out, '{"languages":["de-DE","de-CH","de-AT","en-US","en-GB"],'
                              '"schema":"norvale-ocr-languages.v1"}\n')
        # Together with anything else it is a recognition run.
        self.refused(["--languages-supported", "--input", "/a"], "invalid_arguments", "argumentsUsage")

    def test_help_needs_no_texts_and_only_alone(self):
        rc, out, err = self.ocr("--help", env={"ZORVIK_TEXTE": "/nowhere"}, variant=None)
        self.assertEqual((rc, out.split("\n")[0], err), (0, "Usage: norvale-mac-ocr --input FILE [--pages LIST] "
                                                           "[--languages TAGS]", ""))
        # Beside other arguments it is an option name like any other.
        self.refused(["--help", "/a"], "invalid_arguments", "argumentUnknown")
        self.refused(["--input", "/a", "--help"], "invalid_arguments", "argumentsUsage")

    def test_missing_texts_give_the_fixed_document(self):
        for env in ({"ZORVIK_TEXTE": "/nowhere"}, {"ZORVIK_TEXTE": "texte"}, {"ZORVIK_VARIANTE": "fr-FR"},
                    {"ZORVIK_VARIANTE": "de-ch"}):
            self.assertEqual(self.ocr("--input", "/a", env=env, variant=None),
                             (2, "", '{"code":"texts_unavailable","schema":"norvale-ocr-error.v1"}\n'), env)

    def test_packaged_texts_default_to_de_ch(self):
        self.assertEqual(self.ocr(variant=None), (2, "", error_line("invalid_input", texts("de-CH")["inputRequired"])))
        rc, _, err = self.ocr("--input", self.dir, variant="de-DE")
        self.assertEqual(err, error_line("input_limit", texts("de-DE")["inputNotRegular"]))
        self.assertIn("ß", err)

    # -- command line

    def test_option_errors(self):
        cases = [
            ([], "invalid_input", "inputRequired"),
            (["--input", "/a.png", "--pages"], "invalid_arguments", "argumentsUsage"),
            (["--input", "/a.png", "--input", "/b.png"], "invalid_arguments", "argumentUnknown"),
            (["--input", "a.png"], "invalid_input", "inputRequired"),
            (["--input", "/a", "--max-pages", "51"], "invalid_arguments", "maxPagesRange"),
            (["--input", "/a", "--languages", "en"], "invalid_languages", "languagesInvalid"),
            (["--input", "/a", "--pages", "1-51"], "invalid_pages", "pagesSyntax"),
            (["--input", "/a", "--pages", "1-30,31-51"], "invalid_pages", "pagesTooMany"),
        ]
        for args, code, key in cases:
            self.refused(args, code, key)

    def test_missing_file_is_a_platform_error(self):
        rc, out, err = self.ocr("--input", self.path("missing.pdf"))
        self.assertEqual((rc, out), (1, ""))
        document = json.loads(err)
        self.assertEqual(document["code"], "recognition_failed")
        self.assertIn("No such file", document["message"])

    # -- limits

    def test_size_limits_before_any_read(self):
        self.refused(["--input", self.write("empty", b"")], "input_limit", "inputNotRegular")
        self.refused(["--input", self.dir], "input_limit", "inputNotRegular")
        exact = self.path("exact")
        with open(exact, "wb") as f:
            f.truncate(LIMIT)  # sparse: nothing is written
        # Accepted by the size check, then found to be no image.
        self.refused(["--input", exact], "unsupported_input", "inputUnsupported")
        with open(exact, "r+b") as f:
            f.truncate(LIMIT + 1)
        self.refused(["--input", exact], "input_limit", "inputNotRegular")
        os.unlink(exact)

    # -- documents

    def test_pdf_result_document(self):
        source = self.pdf("two.pdf", [small_page(["Delivery address 42"]), small_page(["Payment reference"]),
                                      small_page([])])
        document, line = self.result("--input", self.dir + "/./two.pdf", "--languages", "en-GB,de-CH",
                                     "--max-pages", "3")
        with open(source, "rb") as f:
            import hashlib
            digest = hashlib.sha256(f.read()).hexdigest()
        self.assertTrue(line.startswith('{"coordinateSystem":"normalized top-left of oriented rendered page\\/image",'
                                        '"engine":"Tesseract","kind":"pdf","languages":["en-GB","de-CH"],"pages":['))
        self.assertIn('"source":{"path":"%s","sha256":"%s","unchanged":true}' % (source.replace("/", "\\/"), digest),
                      line)
        self.assertEqual([p["text"] for p in document["pages"]], ["Delivery address 42", "Payment reference", ""])
        self.assertEqual([(p["pixelWidth"], p["pixelHeight"], p["empty"]) for p in document["pages"]],
                         [(834, 445, False), (834, 445, False), (834, 445, True)])
        box = document["pages"][0]["lines"][0]["box"]
        self.assertTrue(0 < box["x"] < 0.3 and 0 < box["y"] < 0.5 and 0 < box["width"] < 1, box)
        self.assertEqual(document["warnings"], [EN["warningMisread"], EN["warningLineOrder"], EN["warningEmptyPage"]])
        self.assertEqual((document["sourcePageCount"], document["processedPages"], document["unprocessedPageCount"]),
                         (3, [1, 2, 3], 0))

    def test_page_selection_against_the_document(self):
        source = self.pdf("three.pdf", [small_page(["one"]), small_page(["two"]), small_page(["three"])])
        self.refused(["--input", source, "--pages", "5"], "invalid_pages", "pagesExceedDocument")
        self.refused(["--input", source, "--pages", "1-3", "--max-pages", "2"], "invalid_pages",
                     "pagesExceedDocument")
        document, _ = self.result("--input", source, "--pages", "2", "--languages", "en-US")
        self.assertEqual((document["processedPages"], document["unprocessedPageCount"]), ([2], 2))
        self.assertIn(EN["warningPartial"], document["warnings"])

    def test_unsupported_languages_are_named(self):
        source = self.pdf("lang.pdf", [small_page(["x"])])
        self.refused(["--input", source, "--languages", "de-DE,xx-YY,en_US"], "unsupported_language",
                     "languagesUnsupported", languages="xx-YY, en_US")

    def test_signature_position_decides_the_pdf_path(self):
        pdf = sample_pdf.make_pdf([small_page(["Signature test"])])
        document, _ = self.result("--input", self.write("at1019.pdf", b"\x00" * 1019 + pdf))
        self.assertEqual((document["kind"], document["pages"][0]["text"]), ("pdf", "Signature test"))
        self.refused(["--input", self.write("at1020.pdf", b"\x00" * 1020 + pdf)], "unsupported_input",
                     "inputUnsupported")

    def test_png_with_a_pdf_signature_is_read_as_image(self):
        png = open(self.png_of(self.pdf("for-png.pdf", [small_page(["Window garden 7"])]), "sig"), "rb").read()
        # A text chunk right after the header carries the signature.
        chunk_data = b"Comment\x00%PDF-1.7 is not this file"
        chunk = (len(chunk_data).to_bytes(4, "big") + b"tEXt" + chunk_data
                 + zlib.crc32(b"tEXt" + chunk_data).to_bytes(4, "big"))
        tricky = png[:33] + chunk + png[33:]
        self.assertIn(b"%PDF-", tricky[:1024])
        document, _ = self.result("--input", self.write("tricky.png", tricky), "--languages", "en-GB")
        self.assertEqual((document["kind"], document["pages"][0]["text"]), ("image", "Window garden 7"))
        self.assertEqual((document["pages"][0]["pixelWidth"], document["pages"][0]["pixelHeight"]), (834, 445))

    def test_encrypted_pdfs(self):
        plain = self.pdf("plain.pdf", [small_page(["Locked away"])])
        locked, open_ = self.path("locked.pdf"), self.path("owner-only.pdf")
        subprocess.run(["qpdf", "--encrypt", "user", "owner", "256", "--", plain, locked], check=True)
        subprocess.run(["qpdf", "--encrypt", "", "owner", "256", "--", plain, open_], check=True)
        self.refused(["--input", locked], "encrypted_pdf", "encryptedPdf")
        document, _ = self.result("--input", open_, "--languages", "en-GB")
        self.assertEqual(document["pages"][0]["text"], "Locked away")

    def test_broken_and_multi_page_images(self):
        png = open(self.png_of(self.pdf("img.pdf", [small_page(["Broken"])]), "img"), "rb").read()
        self.refused(["--input", self.write("truncated.png", png[:len(png) // 2])], "invalid_image",
                     "imageUndecodable")
        pages = []
        for word in ("alpha", "beta", "gamma"):
            pages.append(self.png_of(self.pdf(word + ".pdf", [small_page([word])]), word))
        tiff = self.path("pages.tif")
        subprocess.run(["convert", *pages, tiff], check=True)
        document, _ = self.result("--input", tiff, "--pages", "3", "--languages", "en-GB")
        self.assertEqual((document["kind"], document["sourcePageCount"], document["pages"][0]["text"]),
                         ("image", 3, "gamma"))

    def test_four_ink_jpeg(self):
        png = self.png_of(self.pdf("ink.pdf", [small_page(["Printed in four inks"])]), "ink")
        jpeg = self.path("ink.jpg")
        subprocess.run(["convert", png, "-colorspace", "CMYK", "-quality", "95", jpeg], check=True)
        self.assertIn(b"Adobe", open(jpeg, "rb").read(4096))
        document, _ = self.result("--input", jpeg, "--languages", "en-GB")
        self.assertEqual(document["pages"][0]["text"], "Printed in four inks")

    def test_large_png_is_read_at_the_working_size(self):
        # 13,344 x 7,120 grey pixels (95 million) made by repeating each pixel
        # of a page 16 times each way.
        base = self.path("large")
        subprocess.run(["pdftoppm", "-r", "200", "-gray", "-singlefile",
                        self.pdf("large.pdf", [small_page(["Garden window 42"])]), base], check=True)
        pgm = open(base + ".pgm", "rb").read()
        _, size, _, pixels = pgm.split(b"\n", 3)
        width, height = map(int, size.split())
        rows = []
        for y in range(height):
            row = pixels[y * width:(y + 1) * width]
            wide = b"\0" + bytes(value for value in row for _ in range(16))
            rows.extend([wide] * 16)

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        header = struct.pack(">IIBBBBB", width * 16, height * 16, 8, 0, 0, 0, 0)
        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 1))
               + chunk(b"IEND", b""))
        del rows
        status, out, peak = self.run_measured("--input", self.write("large.png", png), "--languages", "en-GB")
        self.assertEqual(status, 0)
        page = json.loads(out)["pages"][0]
        self.assertEqual((page["pixelWidth"], page["pixelHeight"], page["text"]), (5000, 2668, "Garden window 42"))
        # Decoded whole it would take 95 MB as grey and several times that on
        # the way; reduced while read it stays near the 13 MB working image.
        if "ASAN_OPTIONS" not in os.environ:
            self.assertLess(peak, 250, "peak resident memory in MiB")

    def test_file_name_that_is_not_utf8(self):
        png = self.png_of(self.pdf("name.pdf", [small_page(["Named oddly"])]), "name")
        odd = os.path.join(os.fsencode(self.dir), b"r\xe9sum\xe9 \xff.png")
        shutil.copy(png, odd)
        status, out, _ = self.run_measured(b"--input", odd, b"--languages", b"en-GB")
        self.assertEqual(status, 0)
        document = json.loads(out.decode("utf-8"))  # strict: no invalid bytes anywhere
        self.assertEqual(document["source"]["path"], self.dir + "/r\ufffdsum\ufffd \ufffd.png")
        self.assertEqual(document["pages"][0]["text"], "Named oddly")

    def test_every_frame_of_a_gif_is_a_page(self):
        pages = [self.png_of(self.pdf(word + "-gif.pdf", [small_page([word])]), word + "-gif")
                 for word in ("alpha", "beta", "gamma")]
        gif = self.path("frames.gif")
        # Optimised layers: later frames hold only what changed, over the earlier ones.
        subprocess.run(["convert", *pages, "-layers", "Optimize", gif], check=True)
        for page, word in ((1, "alpha"), (2, "beta"), (3, "gamma")):
            document, _ = self.result("--input", gif, "--pages", str(page), "--languages", "en-GB")
            self.assertEqual((document["sourcePageCount"], document["pages"][0]["text"]), (3, word))

    def test_a_final_symbolic_link_is_refused(self):
        png = self.png_of(self.pdf("linked.pdf", [small_page(["Linked"])]), "linked")
        link = self.path("link.png")
        os.symlink(png, link)
        self.refused(["--input", link], "input_limit", "inputNotRegular")
        # The file itself is read.
        document, _ = self.result("--input", png, "--languages", "en-GB")
        self.assertEqual(document["pages"][0]["text"], "Linked")

    def test_orientation_metadata_is_applied(self):
        png = self.png_of(self.pdf("turn.pdf", [small_page(["Turned page 12"])]), "turn")
        jpeg = self.path("turned.jpg")
        # Stored sideways, marked with EXIF orientation 6, "turn clockwise to show".
        subprocess.run(["convert", png, "-rotate", "-90", "-quality", "95", jpeg], check=True)
        tiff = b"MM\x00\x2a\x00\x00\x00\x08\x00\x01" + b"\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00" + b"\x00" * 4
        exif = b"Exif\x00\x00" + tiff
        stored = open(jpeg, "rb").read()
        marked = stored[:2] + b"\xff\xe1" + (len(exif) + 2).to_bytes(2, "big") + exif + stored[2:]
        self.write("turned.jpg", marked)
        document, _ = self.result("--input", jpeg, "--languages", "en-GB")
        page = document["pages"][0]
        self.assertEqual((page["pixelWidth"], page["pixelHeight"], page["text"]), (834, 445, "Turned page 12"))
        # The same as a TIFF with its orientation tag.
        tiff_path = self.path("turned.tif")
        subprocess.run(["convert", png, "-rotate", "-90", "-orient", "RightTop", tiff_path], check=True)
        document, _ = self.result("--input", tiff_path, "--languages", "en-GB")
        page = document["pages"][0]
        self.assertEqual((page["pixelWidth"], page["pixelHeight"], page["text"]), (834, 445, "Turned page 12"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
