#include "ocr/poppler_pdf.h"

#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <cstring>

namespace norvale::ocr {

namespace {

int rotationDegrees(poppler::page::orientation_enum orientation) {
  switch (orientation) {
    case poppler::page::landscape:
      return 90;
    case poppler::page::upside_down:
      return 180;
    case poppler::page::seascape:
      return 270;
    case poppler::page::portrait:
      break;
  }
  return 0;
}

// Copies an 8-bit grey bitmap into a leptonica image.
Pix* pixFromGrey(const poppler::image& image) {
  int width = image.width();
  int height = image.height();
  Pix* pix = pixCreate(width, height, 8);
  if (!pix) return nullptr;
  l_uint32* data = pixGetData(pix);
  int wordsPerLine = pixGetWpl(pix);
  const char* source = image.const_data();
  for (int row = 0; row < height; ++row) {
    std::memcpy(data + static_cast<std::size_t>(row) * wordsPerLine,
                source + static_cast<std::size_t>(row) * image.bytes_per_row(), static_cast<std::size_t>(width));
  }
  // Leptonica keeps bytes in 32-bit words in big-endian order.
  pixEndianByteSwap(pix);
  return pix;
}

class PopplerDocument : public PdfDocument {
 public:
  explicit PopplerDocument(poppler::document* document) : document_(document) {}

  // A locked document has no cross-reference table to ask about encryption.
  bool encrypted() const override { return document_->is_locked() || document_->is_encrypted(); }
  bool unlocked() const override { return !document_->is_locked(); }
  int pageCount() const override { return document_->is_locked() ? 0 : document_->pages(); }

  std::optional<PdfPageGeometry> page(int number) override {
    if (!load(number)) return std::nullopt;
    poppler::rectf box = page_->page_rect(poppler::crop_box);
    return PdfPageGeometry{box.width(), box.height(), rotationDegrees(page_->orientation())};
  }

  std::optional<WorkingImage> render(int number, double scale, int pixelWidth, int pixelHeight) override {
    if (!load(number) || !(scale > 0)) return std::nullopt;
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_paper_color(0xffffffff);
    // The slice is the bitmap itself: its size is the caller's, rounded up
    // from the page, and any fraction of a pixel past the page stays white.
    double dpi = scale * 72.0;
    poppler::image image = renderer.render_page(page_.get(), dpi, dpi, 0, 0, pixelWidth, pixelHeight);
    if (!image.is_valid() || image.format() != poppler::image::format_gray8) return std::nullopt;
    if (image.width() != pixelWidth || image.height() != pixelHeight) return std::nullopt;
    Pix* pix = pixFromGrey(image);
    if (!pix) return WorkingImage();  // the bitmap was drawn but yields no image
    pixSetResolution(pix, static_cast<l_int32>(dpi + 0.5), static_cast<l_int32>(dpi + 0.5));
    return WorkingImage(pix, dpi);
  }

 private:
  bool load(int number) {
    if (number < 1 || number > pageCount()) return false;
    if (loadedNumber_ != number) {
      page_.reset(document_->create_page(number - 1));
      loadedNumber_ = page_ ? number : 0;
    }
    return page_ != nullptr;
  }

  std::unique_ptr<poppler::document> document_;
  std::unique_ptr<poppler::page> page_;
  int loadedNumber_ = 0;
};

void ignoreMessage(const std::string&, void*) {}

}  // namespace

std::unique_ptr<PdfDocument> openPopplerPdf(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  poppler::document* document = poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size()));
  if (!document) return nullptr;
  return std::make_unique<PopplerDocument>(document);
}

void silencePoppler() { poppler::set_debug_error_function(ignoreMessage, nullptr); }

}  // namespace norvale::ocr
