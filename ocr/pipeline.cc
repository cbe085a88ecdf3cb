#include "ocr/pipeline.h"

#include "ocr/documents.h"
#include "ocr/ocr_failure.h"
#include "shared/digest.h"
#include "shared/well_formed_text.h"

#include <algorithm>
#include <cmath>

namespace norvale::ocr {

namespace {

// The source's bytes, read in one bounded request.
std::string boundedSource(SourceFiles& files, const std::string& path) {
  std::string bytes = files.read(path, kReadRequest);
  if (bytes.empty() || bytes.size() > kSourceSizeLimit) {
    throw failure("input_limit", TextKey::inputExceedsLimit);
  }
  return bytes;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string result;
  for (const auto& item : items) {
    if (!result.empty()) result += separator;
    result += item;
  }
  return result;
}

double clampedUnit(double value) {
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, 0.0, 1.0);
}

json::Object pageRecord(int number, const WorkingImage& image, const std::vector<RecognisedLine>& recognised) {
  double width = image.width();
  double height = image.height();
  json::Array lines;
  std::string text;
  for (const auto& line : recognised) {
    if (!lines.empty()) text += '\n';
    text += line.text;
    json::Object box{{"x", clampedUnit(line.x / width)},
                     {"y", clampedUnit(line.y / height)},
                     {"width", clampedUnit(line.width / width)},
                     {"height", clampedUnit(line.height / height)}};
    lines.push_back(json::Object{{"text", line.text}, {"confidence", clampedUnit(line.confidence)}, {"box", box}});
  }
  bool empty = lines.empty();
  return json::Object{{"number", number}, {"pixelWidth", image.width()}, {"pixelHeight", image.height()},
                      {"text", text},     {"lines", std::move(lines)},   {"empty", empty}};
}

WorkingImage pdfWorkingImage(PdfDocument& document, int number) {
  auto page = document.page(number);
  if (!page) throw failure("missing_page", TextKey::pdfPageMissing);
  PdfRaster raster = pdfRaster(*page);
  if (raster.pixelWidth * raster.pixelHeight > kPdfPixelHardLimit) {
    throw failure("render_failed", TextKey::pdfPageRenderLimit);
  }
  auto image =
      document.render(number, raster.scale, static_cast<int>(raster.pixelWidth), static_cast<int>(raster.pixelHeight));
  if (!image) throw failure("render_failed", TextKey::pdfPageRenderLimit);
  if (!image->pix()) throw failure("render_failed", TextKey::pdfPageImageUnreadable);
  return std::move(*image);
}

WorkingImage imageWorkingImage(ImageSource& source, int number) {
  auto size = source.pixelSize(number - 1);
  if (!size || !std::isfinite(size->width) || !std::isfinite(size->height) || size->width <= 0 || size->height <= 0) {
    throw failure("invalid_image", TextKey::imageDimensionsUnreadable);
  }
  auto image = source.thumbnail(number - 1, imageMaxPixelSize(size->width, size->height));
  if (!image || !image->pix()) throw failure("invalid_image", TextKey::imageUndecodable);
  return std::move(*image);
}

}  // namespace

PdfRaster pdfRaster(const PdfPageGeometry& page) {
  if (!std::isfinite(page.cropWidth) || !std::isfinite(page.cropHeight) || page.cropWidth <= 0 ||
      page.cropHeight <= 0) {
    throw failure("invalid_pdf_page", TextKey::pdfPageDimensions);
  }
  int rotation = page.rotation % 360;
  if (rotation < 0) rotation += 360;
  bool turned = rotation == 90 || rotation == 270;
  double width = turned ? page.cropHeight : page.cropWidth;
  double height = turned ? page.cropWidth : page.cropHeight;
  double scale =
      std::min({std::sqrt(kPixelBudget / (width * height)), kLongSideCap / std::max(width, height), kPdfResolutionCap});
  return PdfRaster{scale, std::max(1.0, std::ceil(width * scale)), std::max(1.0, std::ceil(height * scale))};
}

int imageMaxPixelSize(double width, double height) {
  double longest = std::max(width, height);
  double scale = std::min({1.0, kLongSideCap / longest, std::sqrt(kPixelBudget / (width * height))});
  return static_cast<int>(std::max(1.0, std::floor(scale * longest)));
}

bool hasPdfSignature(std::string_view bytes) {
  return bytes.substr(0, kSignatureWindow).find(kPdfSignature) != std::string_view::npos;
}

json::Object run(const Options& options, Platform& platform) {
  const std::string& path = options.input;
  FileAttributes before = platform.files.attributes(path);
  if (!before.regular || !before.size || *before.size == 0 || *before.size > kSourceSizeLimit) {
    throw failure("input_limit", TextKey::inputNotRegular);
  }
  std::string bytes = boundedSource(platform.files, path);
  if (bytes.size() != *before.size) throw failure("source_changed", TextKey::sourceChangedReading);
  const std::string sha256 = sha256Hex(bytes);

  std::vector<std::string> supported = platform.recogniser.supportedLanguages();
  std::vector<std::string> unsupported;
  for (const auto& language : options.languages) {
    if (std::find(supported.begin(), supported.end(), language) == supported.end()) {
      unsupported.push_back(language);
    }
  }
  if (!unsupported.empty()) {
    std::string named = joined(unsupported, ", ");
    throw failure("unsupported_language", TextKey::languagesUnsupported, {{"languages", named}});
  }

  std::unique_ptr<PdfDocument> pdf;
  std::unique_ptr<ImageSource> images;
  int pageCount = 0;
  if (hasPdfSignature(bytes)) pdf = platform.openPdf(bytes);
  if (pdf) {
    if (pdf->encrypted() && !pdf->unlocked()) throw failure("encrypted_pdf", TextKey::encryptedPdf);
    pageCount = pdf->pageCount();
  } else {
    images = platform.openImage(bytes);
    if (!images) throw failure("unsupported_input", TextKey::inputUnsupported);
    pageCount = images->imageCount();
  }
  const bool isPdf = pdf != nullptr;
  if (pageCount < 1) throw failure("empty_input", TextKey::inputNoPages);

  std::vector<int> pages;
  if (options.requestedPages) {
    pages = *options.requestedPages;
  } else {
    for (int page = 1; page <= std::min(options.maximumPages, pageCount); ++page) pages.push_back(page);
  }
  if (pages.size() > static_cast<std::size_t>(options.maximumPages) ||
      std::any_of(pages.begin(), pages.end(), [&](int page) { return page > pageCount; })) {
    throw failure("invalid_pages", TextKey::pagesExceedDocument);
  }

  json::Array records;
  bool anyEmpty = false;
  for (int number : pages) {
    // Each page's bitmap is released before the next one is made.
    WorkingImage image = pdf ? pdfWorkingImage(*pdf, number) : imageWorkingImage(*images, number);
    auto lines = platform.recogniser.recognise(image, options.languages);
    anyEmpty = anyEmpty || lines.empty();
    records.push_back(pageRecord(number, image, lines));
  }
  // The documents refer to the bytes; both go before the second read so the
  // source is held in memory only once.
  pdf.reset();
  images.reset();
  std::string().swap(bytes);

  FileAttributes after = platform.files.attributes(path);
  if (!after.size || *after.size != *before.size) {
    throw failure("source_changed", TextKey::sourceChangedRecognition);
  }
  SourceFiles::Digest again = platform.files.digest(path, kReadRequest);
  if (again.bytes == 0 || again.bytes > kSourceSizeLimit) throw failure("input_limit", TextKey::inputExceedsLimit);
  if (again.sha256 != sha256) throw failure("source_changed", TextKey::sourceChangedRecognition);

  json::Array warnings{json::Value(helperText(TextKey::warningMisread)),
                       json::Value(helperText(TextKey::warningLineOrder))};
  if (pages.size() != static_cast<std::size_t>(pageCount))
    warnings.push_back(json::Value(helperText(TextKey::warningPartial)));
  if (anyEmpty) warnings.push_back(json::Value(helperText(TextKey::warningEmptyPage)));

  json::Array processed;
  for (int page : pages) processed.push_back(page);
  json::Array languages;
  for (const auto& language : options.languages) languages.push_back(json::Value(language));

  return json::Object{{"schema", kResultSchema},
                      {"engine", kEngineName},
                      {"source", json::Object{{"path", wellFormedText(path)}, {"sha256", sha256}, {"unchanged", true}}},
                      {"kind", isPdf ? "pdf" : "image"},
                      {"sourcePageCount", pageCount},
                      {"processedPages", std::move(processed)},
                      {"unprocessedPageCount", pageCount - static_cast<int>(pages.size())},
                      {"languages", std::move(languages)},
                      {"coordinateSystem", kCoordinateSystem},
                      {"pages", std::move(records)},
                      {"warnings", std::move(warnings)}};
}

}  // namespace norvale::ocr
