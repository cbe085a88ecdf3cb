#include "ocr/pipeline.h"

#include "ocr/fake_platform.h"
#include "ocr/test_support.h"
#include "shared/digest.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

namespace norvale::ocr {
namespace {

using ::testing::ElementsAre;

constexpr const char* kPath = "/docs/source.pdf";
const std::string kPdfBytes = "%PDF-1.4 fake document";
using Pages = std::vector<std::optional<PdfPageGeometry>>;
using Sizes = std::vector<std::optional<ImageSource::PixelSize>>;

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadTestTexts();
    files.entries[kPath] = {true, kPdfBytes};
    options.input = kPath;
    options.languages = {"de-DE", "en-US"};
  }

  // A PDF of `count` US Letter pages.
  void givePdf(int count) { pdfPages = Pages(count, PdfPageGeometry{612, 792, 0}); }

  json::Object runIt() {
    Platform platform{files, recogniser,
                      [this](std::string_view bytes) -> std::unique_ptr<PdfDocument> {
                        pdfOpenedWith = std::string(bytes);
                        if (!pdfPages) return nullptr;
                        auto pdf = std::make_unique<FakePdf>();
                        pdf->pages = *pdfPages;
                        pdf->isEncrypted = encrypted;
                        pdf->isUnlocked = unlocked;
                        pdf->renderFails = renderFails;
                        pdf->renders = &renders;
                        return pdf;
                      },
                      [this](std::string_view) -> std::unique_ptr<ImageSource> {
                        ++imageOpens;
                        if (!imageSizes) return nullptr;
                        auto images = std::make_unique<FakeImages>();
                        images->sizes = *imageSizes;
                        images->decodeFails = decodeFails;
                        images->requestedMaxima = &thumbnailMaxima;
                        return images;
                      }};
    return run(options, platform);
  }

  OCRFailure refusal() {
    return failureOf([&] { runIt(); });
  }

  FakeSourceFiles files;
  FakeRecogniser recogniser;
  Options options;
  std::optional<std::vector<std::optional<PdfPageGeometry>>> pdfPages;
  std::optional<std::vector<std::optional<ImageSource::PixelSize>>> imageSizes;
  bool encrypted = false, unlocked = true, renderFails = false, decodeFails = false;
  std::optional<std::string> pdfOpenedWith;
  int imageOpens = 0;
  std::vector<FakePdf::Render> renders;
  std::vector<int> thumbnailMaxima;
};

std::vector<int> integers(const json::Value& array) {
  std::vector<int> result;
  for (const auto& v : array.as_array()) result.push_back(static_cast<int>(v.as_int64()));
  return result;
}

TEST_F(PipelineTest, SizeIsCheckedBeforeAnyRead) {
  struct Case {
    bool regular;
    std::uint64_t size;
  };
  for (auto [regular, size] : {Case{true, 0}, Case{false, 10}, Case{true, kSourceSizeLimit + 1}}) {
    // The fake reports the size of its bytes; an over-long file is faked by
    // its length alone, which a read would never reach.
    files.entries[kPath] = {regular, std::string(size, 'x')};
    files.reads = 0;
    OCRFailure r = refusal();
    EXPECT_EQ(r.code, "input_limit");
    EXPECT_EQ(r.key, TextKey::inputNotRegular);
    EXPECT_EQ(files.reads, 0);
  }
}

TEST_F(PipelineTest, BytesReadMustMatchTheSizeSeen) {
  givePdf(1);
  files.readOverride = "";
  EXPECT_EQ(refusal().key, TextKey::inputExceedsLimit);
  files.readOverride = kPdfBytes.substr(1);
  OCRFailure shorter = refusal();
  EXPECT_EQ(shorter.code, "source_changed");
  EXPECT_EQ(shorter.key, TextKey::sourceChangedReading);
}

TEST_F(PipelineTest, UnsupportedLanguagesAreNamedInOrder) {
  givePdf(1);
  options.languages = {"xx-YY", "de-DE", "en_US"};
  OCRFailure r = refusal();
  EXPECT_EQ(r.code, "unsupported_language");
  EXPECT_EQ(r.message, helperText(TextKey::languagesUnsupported, {{"languages", "xx-YY, en_US"}}));
  // Exact comparison: a differently cased tag is not the supported one.
  options.languages = {"de-de"};
  EXPECT_EQ(refusal().message, helperText(TextKey::languagesUnsupported, {{"languages", "de-de"}}));
}

TEST_F(PipelineTest, SignatureWithinTheFirstKilobyteChoosesThePdfPath) {
  givePdf(1);
  imageSizes = Sizes{ImageSource::PixelSize{100, 50}};
  for (std::size_t offset : {std::size_t{0}, std::size_t{1019}, std::size_t{1020}}) {
    SCOPED_TRACE(offset);
    files.entries[kPath] = {true, std::string(offset, '\x89') + kPdfBytes};
    pdfOpenedWith.reset();
    json::Object document = runIt();
    EXPECT_EQ(pdfOpenedWith.has_value(), offset <= 1019);
    EXPECT_EQ(document.at("kind"), offset <= 1019 ? "pdf" : "image");
  }
}

TEST_F(PipelineTest, AFileThatIsNoPdfDocumentFallsBackToTheImagePath) {
  files.entries[kPath] = {true, "\x89PNG....%PDF-...."};
  imageSizes = Sizes{ImageSource::PixelSize{100, 50}};
  json::Object document = runIt();
  EXPECT_TRUE(pdfOpenedWith.has_value());
  EXPECT_EQ(document.at("kind"), "image");
  imageSizes.reset();
  OCRFailure r = refusal();
  EXPECT_EQ(r.code, "unsupported_input");
  EXPECT_EQ(r.key, TextKey::inputUnsupported);
}

TEST_F(PipelineTest, EncryptedPdfOnlyWhenStillLocked) {
  givePdf(2);
  encrypted = true;
  unlocked = false;
  EXPECT_EQ(refusal().code, "encrypted_pdf");
  unlocked = true;
  EXPECT_THAT(integers(runIt().at("processedPages")), ElementsAre(1, 2));
}

TEST_F(PipelineTest, PageSelectionAndWarnings) {
  struct Case {
    int pageCount;
    std::optional<std::vector<int>> requested;
    int maximum;
    std::vector<int> processed;  // empty: pagesExceedDocument
    bool partialWarning;
  };
  const Case cases[] = {
      {10, std::nullopt, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false},
      {30, std::nullopt, 20, {}, true},  // filled below: 1..20
      {3, std::vector<int>{2}, 20, {2}, true},
      {3, std::vector<int>{5}, 20, {}, false},
      {40, std::vector<int>{1, 2, 3}, 2, {}, false},
      {1, std::nullopt, 1, {1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pageCount);
    givePdf(c.pageCount);
    options.requestedPages = c.requested;
    options.maximumPages = c.maximum;
    std::vector<int> expected = c.processed;
    if (c.pageCount == 30) {
      for (int i = 1; i <= 20; ++i) expected.push_back(i);
    }
    if (expected.empty()) {
      OCRFailure r = refusal();
      EXPECT_EQ(r.code, "invalid_pages");
      EXPECT_EQ(r.key, TextKey::pagesExceedDocument);
      continue;
    }
    json::Object document = runIt();
    EXPECT_EQ(integers(document.at("processedPages")), expected);
    EXPECT_EQ(document.at("sourcePageCount"), c.pageCount);
    EXPECT_EQ(document.at("unprocessedPageCount"), c.pageCount - static_cast<int>(expected.size()));
    json::Array warnings{json::Value(helperText(TextKey::warningMisread)),
                         json::Value(helperText(TextKey::warningLineOrder))};
    if (c.partialWarning) warnings.push_back(json::Value(helperText(TextKey::warningPartial)));
    // No fake page recognised anything.
    warnings.push_back(json::Value(helperText(TextKey::warningEmptyPage)));
    EXPECT_EQ(document.at("warnings"), warnings);
  }
  // The 40-page case with a range beyond the default maximum.
  givePdf(40);
  options.maximumPages = 20;
  options.requestedPages = std::vector<int>();
  for (int i = 1; i <= 30; ++i) options.requestedPages->push_back(i);
  EXPECT_EQ(refusal().key, TextKey::pagesExceedDocument);
}

TEST_F(PipelineTest, EmptySourcesAndBrokenPages) {
  givePdf(0);
  EXPECT_EQ(refusal().code, "empty_input");

  pdfPages = Pages{PdfPageGeometry{612, 792, 0}, std::nullopt};
  OCRFailure missing = refusal();
  EXPECT_EQ(missing.code, "missing_page");
  EXPECT_EQ(recogniser.imageSizes.size(), 1u) << "page 1 is recognised before page 2 fails";

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (auto box : {std::pair{0.0, 792.0}, std::pair{612.0, -1.0}, std::pair{nan, 792.0}, std::pair{612.0, inf}}) {
    pdfPages = Pages{PdfPageGeometry{box.first, box.second, 0}};
    OCRFailure r = refusal();
    EXPECT_EQ(r.code, "invalid_pdf_page");
    EXPECT_EQ(r.key, TextKey::pdfPageDimensions);
  }
  givePdf(1);
  renderFails = true;
  OCRFailure render = refusal();
  EXPECT_EQ(render.code, "render_failed");
  EXPECT_EQ(render.key, TextKey::pdfPageRenderLimit);
}

TEST_F(PipelineTest, PdfPagesAreRenderedAtTheScaleRule) {
  struct Case {
    PdfPageGeometry page;
    int width, height;
  };
  const Case cases[] = {
      {{612, 792, 0}, 1700, 2200},
      {{612, 792, 90}, 2200, 1700},
      {{612, 792, -90}, 2200, 1700},
      {{612, 792, 450}, 2200, 1700},
      {{612, 792, 180}, 1700, 2200},
      // Long-side cap: 5000 / 3000 points.
      {{3000, 1000, 0}, 5000, 1667},
      // Pixel budget: a 4000-point square.
      {{4000, 4000, 0}, 4473, 4473},
      // A tiny box still yields one pixel.
      {{0.1, 0.1, 0}, 1, 1},
  };
  for (const auto& c : cases) {
    PdfRaster raster = pdfRaster(c.page);
    EXPECT_EQ(raster.pixelWidth, c.width) << c.page.cropWidth << " " << c.page.rotation;
    EXPECT_EQ(raster.pixelHeight, c.height) << c.page.cropWidth << " " << c.page.rotation;
    EXPECT_LE(raster.pixelWidth * raster.pixelHeight, kPdfPixelHardLimit);
  }
  EXPECT_DOUBLE_EQ(pdfRaster({612, 792, 0}).scale, 200.0 / 72.0);

  pdfPages = Pages{PdfPageGeometry{612, 792, 90}};
  json::Object document = runIt();
  ASSERT_EQ(renders.size(), 1u);
  EXPECT_EQ(renders[0].width, 2200);
  EXPECT_EQ(renders[0].height, 1700);
  const auto& page = document.at("pages").as_array()[0].as_object();
  EXPECT_EQ(page.at("pixelWidth"), 2200);
  EXPECT_EQ(page.at("pixelHeight"), 1700);
}

TEST_F(PipelineTest, ImagesAreReducedNeverEnlarged) {
  EXPECT_EQ(imageMaxPixelSize(6000, 4000), 5000);
  EXPECT_EQ(imageMaxPixelSize(2000, 1000), 2000);
  EXPECT_EQ(imageMaxPixelSize(10000, 10000), 4472);
  EXPECT_EQ(imageMaxPixelSize(1, 1), 1);
  EXPECT_EQ(imageMaxPixelSize(100000, 0.5), 5000);

  files.entries[kPath] = {true, "\x89PNG image"};
  imageSizes = Sizes{ImageSource::PixelSize{6000, 4000}, ImageSource::PixelSize{2000, 1000}};
  json::Object document = runIt();
  EXPECT_THAT(thumbnailMaxima, ElementsAre(5000, 2000));
  EXPECT_EQ(document.at("sourcePageCount"), 2);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto size : {std::optional<ImageSource::PixelSize>{}, std::optional{ImageSource::PixelSize{0, 10}},
                    std::optional{ImageSource::PixelSize{nan, 10}}, std::optional{ImageSource::PixelSize{10, -1}}}) {
    imageSizes = Sizes{size};
    OCRFailure r = refusal();
    EXPECT_EQ(r.code, "invalid_image");
    EXPECT_EQ(r.key, TextKey::imageDimensionsUnreadable);
  }
  imageSizes = Sizes{ImageSource::PixelSize{10, 10}};
  decodeFails = true;
  EXPECT_EQ(refusal().key, TextKey::imageUndecodable);
}

TEST_F(PipelineTest, TheResultDocumentRecordsLinesInTopLeftUnits) {
  givePdf(2);
  recogniser.pages = {{{"Hello", 0.93, 170, 220, 340, 44}, {"World", 0.5, 0, 0, 1700, 2200}}, {}};
  json::Object document = runIt();

  json::Object expectedFirst{
      {"number", 1},
      {"pixelWidth", 1700},
      {"pixelHeight", 2200},
      {"text", "Hello\nWorld"},
      {"empty", false},
      {"lines",
       json::Array{json::Object{{"text", "Hello"},
                                {"confidence", 0.93},
                                {"box", json::Object{{"x", 0.1}, {"y", 0.1}, {"width", 0.2}, {"height", 0.02}}}},
                   json::Object{{"text", "World"},
                                {"confidence", 0.5},
                                {"box", json::Object{{"x", 0.0}, {"y", 0.0}, {"width", 1.0}, {"height", 1.0}}}}}},
  };
  json::Object expectedSecond{{"number", 2}, {"pixelWidth", 1700}, {"pixelHeight", 2200},
                              {"text", ""},  {"empty", true},      {"lines", json::Array{}}};
  EXPECT_EQ(document.at("pages"), (json::Array{expectedFirst, expectedSecond}));
  EXPECT_EQ(document.at("source"),
            (json::Object{{"path", kPath}, {"sha256", sha256Hex(kPdfBytes)}, {"unchanged", true}}));
  EXPECT_EQ(document.at("schema"), "norvale-ocr.v1");
  EXPECT_EQ(document.at("engine"), "Tesseract");
  EXPECT_EQ(document.at("coordinateSystem"), "normalized top-left of oriented rendered page/image");
  EXPECT_EQ(document.at("languages"), (json::Array{"de-DE", "en-US"}));
  EXPECT_EQ(document.size(), 11u);
  EXPECT_THAT(recogniser.languageRequests, ElementsAre(options.languages, options.languages));
}

TEST_F(PipelineTest, ANameThatIsNotUtf8StillMakesAValidDocument) {
  const std::string latin1 = "/docs/r\xE9sum\xE9.pdf";
  files.entries[latin1] = {true, kPdfBytes};
  options.input = latin1;
  givePdf(1);
  json::Object document = runIt();
  auto written = json::write(document);
  ASSERT_TRUE(written);
  auto parsed = json::parseObject(*written);
  ASSERT_TRUE(parsed) << "a strict parser takes the whole document";
  EXPECT_EQ(parsed->at("source").at("path"), "/docs/r\xEF\xBF\xBDsum\xEF\xBF\xBD.pdf");
}

TEST_F(PipelineTest, ASourceChangedDuringRecognitionIsRefused) {
  givePdf(1);
  struct Case {
    std::string replacement;
    TextKey key;
  };
  const Case cases[] = {
      {kPdfBytes + "more", TextKey::sourceChangedRecognition},                  // other size
      {std::string(kPdfBytes.size(), 'z'), TextKey::sourceChangedRecognition},  // same size, other bytes
  };
  for (const auto& c : cases) {
    files.entries[kPath] = {true, kPdfBytes};
    // The swap happens at the second look at the file, after every page.
    files.beforeAttributes = [&](int query) {
      if (query == 2) files.entries[kPath].bytes = c.replacement;
    };
    files.attributeQueries = 0;
    OCRFailure r = refusal();
    EXPECT_EQ(r.code, "source_changed");
    EXPECT_EQ(r.key, c.key);
  }
  files.beforeAttributes = [&](int query) {
    if (query == 2) files.entries[kPath].regular = false;
  };
  files.attributeQueries = 0;
  files.entries[kPath] = {true, kPdfBytes};
  EXPECT_EQ(refusal().key, TextKey::sourceChangedRecognition);
}

TEST_F(PipelineTest, PlatformErrorsPassThroughUntranslated) {
  options.input = "/missing";
  EXPECT_THROW(runIt(), PlatformError);
}

}  // namespace
}  // namespace norvale::ocr
