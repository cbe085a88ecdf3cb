// A recognition run: from the parsed options to the result document, through
// the size and change checks, the language check, the choice between PDF and
// image, page selection, the working images and recognition.
#pragma once

#include "ocr/options.h"
#include "ocr/platform.h"
#include "shared/json.h"

#include <cstdint>
#include <string_view>

namespace norvale::ocr {

inline constexpr std::uint64_t kSourceSizeLimit = 104'857'600;
inline constexpr std::uint64_t kReadRequest = kSourceSizeLimit + 1;
inline constexpr std::size_t kSignatureWindow = 1024;
inline constexpr std::string_view kPdfSignature = "%PDF-";
inline constexpr double kPixelBudget = 20'000'000;
inline constexpr double kLongSideCap = 5000;
inline constexpr double kPdfResolutionCap = 200.0 / 72.0;
inline constexpr double kPdfPixelHardLimit = 20'010'000;

inline constexpr std::string_view kResultSchema = "norvale-ocr.v1";
inline constexpr std::string_view kEngineName = "Tesseract";
inline constexpr std::string_view kCoordinateSystem = "normalized top-left of oriented rendered page/image";

// Pixel size and scale of a PDF page's working bitmap.
struct PdfRaster {
  double scale = 0;
  double pixelWidth = 0;  // may exceed int range for absurd boxes; checked against the limit
  double pixelHeight = 0;
};
// Throws OCRFailure "invalid_pdf_page" for a crop box that is not finite and
// positive.
PdfRaster pdfRaster(const PdfPageGeometry& page);

// The longest side of an image's working bitmap: the image scaled down to the
// pixel budget and the long-side cap, never enlarged.
int imageMaxPixelSize(double width, double height);

// Whether the first 1024 bytes hold "%PDF-" anywhere.
bool hasPdfSignature(std::string_view bytes);

// Runs the recognition and returns the result document. Throws OCRFailure or
// PlatformError; no document is made from a partial run.
json::Object run(const Options& options, Platform& platform);

}  // namespace norvale::ocr
