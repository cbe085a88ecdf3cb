#include "ocr/grey_reducer.h"
#include "ocr/image_pixels.h"
#include "ocr/streamed_images.h"

#include <leptonica/allheaders.h>
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace norvale::ocr {

namespace {

constexpr double kInchesPerMetre = 0.0254;

// Where the pixels of each Adam7 pass sit in a row.
constexpr int kPassFirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kPassColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

Context openContext(std::string_view bytes) {
  Context context(spng_ctx_new(0));
  if (!context || spng_set_png_buffer(context.get(), bytes.data(), bytes.size()) != 0) return nullptr;
  return context;
}

class PngImage : public ImageSource {
 public:
  PngImage(std::string_view bytes, std::optional<spng_ihdr> header) : bytes_(bytes), header_(header) {}

  int imageCount() const override { return 1; }

  std::optional<PixelSize> pixelSize(int index) override {
    if (index != 0 || !header_) return std::nullopt;
    return PixelSize{static_cast<double>(header_->width), static_cast<double>(header_->height)};
  }

  std::optional<WorkingImage> thumbnail(int index, int maxPixelSize) override {
    if (index != 0 || !header_ || maxPixelSize < 1) return std::nullopt;
    if (header_->width > static_cast<std::uint32_t>(kStreamedWidthLimit)) return std::nullopt;
    int width = static_cast<int>(header_->width);
    int height = static_cast<int>(header_->height);
    if (static_cast<double>(width) * height > kStreamedPixelLimit) return std::nullopt;
    bool interlaced = header_->interlace_method != 0;
    ReducedSize target = reducedSize(width, height, maxPixelSize);
    if (interlaced && !GreyReducer::fitsAnyOrder(width, height, target.width, target.height)) return std::nullopt;

    Context context = openContext(bytes_);
    if (!context) return std::nullopt;
    std::size_t imageSize = 0;
    if (spng_decode_image(context.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0 ||
        spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &imageSize) != 0) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> rgba(imageSize / static_cast<std::size_t>(height));
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
    GreyReducer reducer(width, height, target.width, target.height,
                        interlaced ? GreyReducer::RowOrder::Any : GreyReducer::RowOrder::TopDown);
    int status = 0;
    while (true) {
      spng_row_info row{};
      status = spng_get_row_info(context.get(), &row);
      if (status != 0) break;
      status = spng_decode_row(context.get(), rgba.data(), rgba.size());
      if (status != 0 && status != SPNG_EOI) break;
      int first = interlaced ? kPassFirstColumn[row.pass] : 0;
      int step = interlaced ? kPassColumnStep[row.pass] : 1;
      int count = 0;
      for (int x = first; x < width; x += step) {
        const std::uint8_t* pixel = rgba.data() + static_cast<std::size_t>(x) * 4;
        grey[static_cast<std::size_t>(count++)] = pixel[3] == 255
                                                      ? greyOf(pixel[0], pixel[1], pixel[2])
                                                      : greyOverWhite(pixel[0], pixel[1], pixel[2], pixel[3]);
      }
      reducer.add(static_cast<int>(row.row_num), grey.data(), first, step, count);
      if (status == SPNG_EOI) break;
    }
    if (status != SPNG_EOI) return std::nullopt;
    PixPtr pix = reducer.finish();
    if (!pix) return std::nullopt;

    // The file's resolution (of its stored size) follows the reduction.
    double resolution = 0;
    spng_phys phys{};
    if (spng_get_phys(context.get(), &phys) == 0 && phys.unit_specifier == 1 && phys.ppu_x > 0) {
      resolution =
          std::round(phys.ppu_x * kInchesPerMetre) * std::max(target.width, target.height) / std::max(width, height);
    }
    return WorkingImage(pix.release(), resolution);
  }

 private:
  std::string_view bytes_;
  std::optional<spng_ihdr> header_;
};

}  // namespace

std::unique_ptr<ImageSource> openPngImage(std::string_view bytes) {
  Context context = openContext(bytes);
  if (!context) return nullptr;
  // A file with the signature but a broken header is a PNG whose size cannot
  // be read, not an unknown format.
  spng_ihdr header{};
  bool readable = spng_get_ihdr(context.get(), &header) == 0 && header.width > 0 && header.height > 0;
  return std::make_unique<PngImage>(bytes, readable ? std::optional(header) : std::nullopt);
}

}  // namespace norvale::ocr
