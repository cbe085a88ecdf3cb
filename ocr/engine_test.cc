// The engine against real documents: poppler, leptonica and Tesseract, and
// the whole run over real files.
#include "ocr/fake_platform.h"
#include "ocr/image_files.h"
#include "ocr/pipeline.h"
#include "ocr/poppler_pdf.h"
#include "ocr/posix_source_files.h"
#include "ocr/skew.h"
#include "ocr/tesseract_recogniser.h"
#include "ocr/test_support.h"

#include <gmock/gmock.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace norvale::ocr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadTestTexts();
    silencePoppler();
    silenceImageDecoders();
  }

  WorkingImage rendered(const std::string& pdfBytes) { return renderedPage(pdfBytes); }

  TesseractRecogniser recogniser;
  const std::vector<std::string> english{"en-GB"};
};

TEST_F(EngineTest, LanguagesComeFromTheInstalledModels) {
  EXPECT_THAT(supportedTags({"deu", "eng", "osd"}), ElementsAre("de-DE", "de-CH", "de-AT", "en-US", "en-GB"));
  EXPECT_THAT(supportedTags({"fra", "ita"}), ElementsAre("fr-FR", "fr-CH", "it-IT", "it-CH"));
  EXPECT_EQ(modelList({"de-CH", "en-GB", "de-DE", "xx-YY"}), "deu+eng");
  auto supported = recogniser.supportedLanguages();
  EXPECT_THAT(supported, ::testing::IsSupersetOf({"de-DE", "de-CH", "de-AT", "en-US", "en-GB"}));
}

TEST_F(EngineTest, PdfPagesKeepCropBoxAndRotation) {
  std::string plain = textPdf({TestPage{{"Norvale"}}});
  WorkingImage letter = rendered(plain);
  EXPECT_EQ(letter.width(), 1700);
  EXPECT_EQ(letter.height(), 2200);
  EXPECT_NEAR(letter.resolution(), 200, 1e-9);

  TestPage turned{{"Norvale"}};
  turned.rotate = 90;
  TestPage cropped{{"Norvale"}};
  cropped.cropBox = std::array<double, 4>{0, 392, 612, 792};
  std::string bytes = textPdf({turned, cropped});  // the document reads them in place
  auto pdf = openPopplerPdf(bytes);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->pageCount(), 2);
  auto first = pdf->page(1);
  EXPECT_EQ(first->rotation, 90);
  auto second = pdf->page(2);
  EXPECT_DOUBLE_EQ(second->cropWidth, 612);
  EXPECT_DOUBLE_EQ(second->cropHeight, 400);
  EXPECT_FALSE(pdf->page(3));
  EXPECT_FALSE(pdf->encrypted());
  EXPECT_TRUE(pdf->unlocked());
}

TEST_F(EngineTest, NotEveryPdfSignatureIsAPdfDocument) {
  EXPECT_FALSE(openPopplerPdf("%PDF-1.4 nothing else"));
  EXPECT_FALSE(openPopplerPdf(""));
}

TEST_F(EngineTest, RecognisesUprightTextOfTurnedPagesInTopLeftBoxes) {
  for (int rotate : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotate);
    WorkingImage image = rendered(textPdf({smallPage({"Quarterly report 2026", "Invoice number 4711"}, rotate)}));
    EXPECT_EQ(image.width(), 834);
    EXPECT_EQ(image.height(), 445);
    auto lines = recogniser.recognise(image, english);
    EXPECT_EQ(joinedText(lines), "Quarterly report 2026\nInvoice number 4711");
    if (rotate == 0 && lines.size() == 2) {
      // The first line sits near the top left, the second below it.
      EXPECT_LT(lines[0].y, lines[1].y);
      EXPECT_NEAR(lines[0].x, 54 * 200.0 / 72, 15);
      EXPECT_GT(lines[0].confidence, 0.8);
      EXPECT_LE(lines[0].confidence, 1.0);
    }
  }
}

TEST_F(EngineTest, BoxesOfAStraightenedPageStillHoldTheirText) {
  TestPage page;
  page.width = 612;
  page.height = 300;
  page.fontSize = 16;
  // Blank lines between, so that the upright box around a tilted line holds
  // no part of its neighbours.
  page.lines = {"Quarterly report 2026 for the garden office", "", "Invoice number 4711 and delivery address", "",
                "Payment reference summary and total amount"};
  WorkingImage upright = rendered(textPdf({page}));
  for (double tilt : {2.5, -1.8}) {
    SCOPED_TRACE(tilt);
    WorkingImage tilted(pixRotate(upright.pix(), static_cast<l_float32>(tilt * 3.14159265 / 180), L_ROTATE_AREA_MAP,
                                  L_BRING_IN_WHITE, 0, 0),
                        upright.resolution());
    auto skew = pageSkew(tilted.pix());
    ASSERT_TRUE(skew) << "the tilt is found";
    EXPECT_NEAR(*skew, -tilt, 0.2);

    auto lines = recogniser.recognise(tilted, english);
    ASSERT_EQ(lines.size(), 3u) << joinedText(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, page.lines[2 * i]);
      // Cut from the tilted page the caller sees, the box alone reads the same.
      BOX* box = boxCreate(static_cast<int>(lines[i].x), static_cast<int>(lines[i].y),
                           static_cast<int>(std::ceil(lines[i].width)), static_cast<int>(std::ceil(lines[i].height)));
      WorkingImage cut(pixClipRectangle(tilted.pix(), box, nullptr), upright.resolution());
      boxDestroy(&box);
      ASSERT_TRUE(cut.pix());
      EXPECT_EQ(joinedText(recogniser.recognise(cut, english)), page.lines[2 * i]);
    }
  }
}

TEST(SkewTest, BoxesTurnBackAboutThePageCentre) {
  // On a 200 x 100 page, a point 50 right of the centre, turned back by 90
  // degrees clockwise, lies 50 above it.
  PixelBox back = unturnedBox(PixelBox{150, 50, 0, 0}, 90, 200, 100);
  EXPECT_NEAR(back.x, 100, 1e-9);
  EXPECT_NEAR(back.y, 0, 1e-9);
  PixelBox same = unturnedBox(PixelBox{10, 20, 30, 40}, 0, 200, 100);
  EXPECT_NEAR(same.x, 10, 1e-9);
  EXPECT_NEAR(same.height, 40, 1e-9);
  // A box is widened to hold its turned corners, never beyond the page.
  PixelBox wide = unturnedBox(PixelBox{0, 40, 200, 20}, 3, 200, 100);
  EXPECT_NEAR(wide.x, 0, 1e-9);
  EXPECT_NEAR(wide.width, 200, 1e-9);
  EXPECT_GT(wide.height, 20 + 200 * std::sin(3 * 3.14159265 / 180) - 1);
  EXPECT_LT(wide.y, 40 - 4);
}

TEST_F(EngineTest, ABlankPageHasNoLines) {
  WorkingImage image = rendered(textPdf({smallPage({})}));
  EXPECT_TRUE(recogniser.recognise(image, english).empty());
}

TEST_F(EngineTest, ImageFilesDecodeUprightAndReduced) {
  WorkingImage page = rendered(textPdf({smallPage({"Garden window 42"})}));
  std::string png = encodedImage(page.pix(), IFF_PNG);
  auto source = openImageFile(png);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->imageCount(), 1);
  auto size = source->pixelSize(0);
  EXPECT_EQ(size->width, 834);
  EXPECT_EQ(size->height, 445);
  auto reduced = source->thumbnail(0, 417);
  EXPECT_EQ(reduced->width(), 417);
  EXPECT_EQ(reduced->height(), 223);
  auto full = source->thumbnail(0, imageMaxPixelSize(834, 445));
  EXPECT_EQ(full->width(), 834);
  EXPECT_EQ(joinedText(recogniser.recognise(*full, english)), "Garden window 42");

  // A JPEG stored sideways with EXIF orientation 6 ("turn clockwise").
  Pix* sideways = pixRotateOrth(page.pix(), 3);
  std::string jpeg = encodedImage(sideways, IFF_JFIF_JPEG);
  pixDestroy(&sideways);
  std::string exif = std::string("Exif\0\0", 6) +
                     std::string("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
  std::string app1 = std::string("\xFF\xE1") + char(0) + char(exif.size() + 2) + exif;
  jpeg.insert(2, app1);
  auto turned = openImageFile(jpeg);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->pixelSize(0)->width, 445) << "the stored size is the unturned one";
  auto upright = turned->thumbnail(0, 834);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->width(), 834);
  EXPECT_EQ(upright->height(), 445);
  EXPECT_EQ(joinedText(recogniser.recognise(*upright, english)), "Garden window 42");

  // A large JPEG is decoded at a reduced size straight away.
  Pix* big = pixScale(page.pix(), 6, 6);
  std::string bigJpeg = encodedImage(big, IFF_JFIF_JPEG);  // the source reads it in place
  pixDestroy(&big);
  auto bigSource = openImageFile(bigJpeg);
  auto bigThumb = bigSource->thumbnail(0, 1000);
  ASSERT_TRUE(bigThumb);
  EXPECT_EQ(bigThumb->width(), 1000);
  EXPECT_EQ(bigThumb->height(), 534);
}

TEST_F(EngineTest, EveryPageOfATiffCounts) {
  ScratchFolder scratch;
  Pixa* pages = pixaCreate(3);
  for (const char* word : {"alpha", "beta", "gamma"}) {
    WorkingImage page = rendered(textPdf({smallPage({word})}));
    pixaAddPix(pages, page.pix(), L_COPY);
  }
  ASSERT_EQ(pixaWriteMultipageTiff(scratch.path("pages.tif").c_str(), pages), 0);
  pixaDestroy(&pages);
  std::string tiff = scratch.read("pages.tif");
  auto source = openImageFile(tiff);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->imageCount(), 3);
  auto third = source->thumbnail(2, 834);
  ASSERT_TRUE(third);
  EXPECT_EQ(joinedText(recogniser.recognise(*third, english)), "gamma");
}

TEST_F(EngineTest, BrokenImagesAreRefusedNotCrashedOn) {
  WorkingImage page = rendered(textPdf({smallPage({"x"})}));
  for (int format : {IFF_PNG, IFF_JFIF_JPEG, IFF_TIFF_ZIP}) {
    SCOPED_TRACE(format);
    std::string bytes = encodedImage(page.pix(), format);
    std::string truncated = bytes.substr(0, bytes.size() / 2);
    auto source = openImageFile(truncated);
    if (!source) continue;  // refused as unknown: also fine
    auto size = source->pixelSize(0);
    if (size) {
      EXPECT_FALSE(source->thumbnail(0, 834)) << "a truncated image does not decode";
    }
  }
  EXPECT_FALSE(openImageFile("plain text, not an image"));
  EXPECT_FALSE(openImageFile("\x89P"));
  EXPECT_FALSE(openImageFile(textPdf({smallPage({"x"})})));
}

TEST_F(EngineTest, PosixReadsAreBoundedAndNeverWaitOnAPipe) {
  ScratchFolder scratch;
  scratch.write("a", "0123456789");
  PosixSourceFiles files;
  EXPECT_EQ(files.attributes(scratch.path("a")).size, 10u);
  EXPECT_EQ(files.read(scratch.path("a"), 4), "0123");
  EXPECT_EQ(files.read(scratch.path("a"), 11), "0123456789");
  EXPECT_EQ(files.digest(scratch.path("a"), 11).bytes, 10u);
  EXPECT_FALSE(files.attributes(scratch.path("")).regular);
  EXPECT_THROW(files.attributes(scratch.path("missing")), PlatformError);
  ASSERT_EQ(::mkfifo(scratch.path("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(files.attributes(scratch.path("fifo")).regular);
  EXPECT_EQ(files.read(scratch.path("fifo"), 100), "");
}

TEST_F(EngineTest, AFinalSymbolicLinkIsNotARegularFile) {
  ScratchFolder scratch;
  scratch.write("a", "0123456789");
  ASSERT_EQ(::symlink(scratch.path("a").c_str(), scratch.path("link").c_str()), 0);
  ASSERT_EQ(::symlink(scratch.path("gone").c_str(), scratch.path("dangling").c_str()), 0);
  PosixSourceFiles files;
  for (const char* name : {"link", "dangling"}) {
    SCOPED_TRACE(name);
    FileAttributes attributes = files.attributes(scratch.path(name));
    EXPECT_FALSE(attributes.regular);
    EXPECT_FALSE(attributes.size);
    EXPECT_EQ(files.read(scratch.path(name), 100), "") << "a link swapped in after the check is not read through";
    EXPECT_EQ(files.digest(scratch.path(name), 100).bytes, 0u);
  }
  // A link earlier in the path is the parent's business and is followed.
  ASSERT_EQ(::symlink(scratch.path("").c_str(), scratch.path("folder").c_str()), 0);
  EXPECT_TRUE(files.attributes(scratch.path("folder/a")).regular);

  Options options;
  options.input = scratch.path("link");
  options.languages = english;
  Platform platform{files, recogniser, openPopplerPdf, openImageFile};
  OCRFailure refusal = failureOf([&] { run(options, platform); });
  EXPECT_EQ(refusal.code, "input_limit");
  EXPECT_EQ(refusal.key, TextKey::inputNotRegular);
}

// Files that swap the source for another version right after the first read:
// the seam between the reads, no timing involved.
class SwappingFiles : public PosixSourceFiles {
 public:
  std::string replacement;
  bool swapped = false;
  std::string read(const std::string& path, std::uint64_t limit) override {
    std::string bytes = PosixSourceFiles::read(path, limit);
    if (!swapped) {
      swapped = true;
      std::ofstream(path, std::ios::binary | std::ios::trunc) << replacement;
    }
    return bytes;
  }
};

TEST_F(EngineTest, WholeRunOverARealFileAndOneThatChanges) {
  ScratchFolder scratch;
  std::string pdf = textPdf({smallPage({"Delivery address"}), smallPage({"Payment reference"})});
  scratch.write("doc.pdf", pdf);
  Options options;
  options.input = scratch.path("doc.pdf");
  options.languages = {"en-GB", "de-CH"};
  PosixSourceFiles files;
  Platform platform{files, recogniser, openPopplerPdf, openImageFile};
  json::Object document = run(options, platform);
  EXPECT_EQ(document.at("kind"), "pdf");
  const auto& pages = document.at("pages").as_array();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].at("text"), "Delivery address");
  EXPECT_EQ(pages[1].at("text"), "Payment reference");

  for (std::string replacement : {pdf + "\n", std::string(pdf).replace(pdf.find("Delivery"), 8, "Dilivery")}) {
    scratch.write("doc.pdf", pdf);
    SwappingFiles swapping;
    swapping.replacement = replacement;
    Platform changing{swapping, recogniser, openPopplerPdf, openImageFile};
    OCRFailure refusal = failureOf([&] { run(options, changing); });
    EXPECT_EQ(refusal.code, "source_changed");
    EXPECT_EQ(refusal.key, TextKey::sourceChangedRecognition);
  }
}

}  // namespace
}  // namespace norvale::ocr
