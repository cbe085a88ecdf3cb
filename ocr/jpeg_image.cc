#include "ocr/exif_orientation.h"
#include "ocr/grey_reducer.h"
#include "ocr/image_pixels.h"
#include "ocr/streamed_images.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <optional>
#include <vector>

#include <jpeglib.h>

namespace norvale::ocr {

namespace {

// What libjpeg may allocate for one decode: a progressive file keeps all its
// coefficients, about three bytes a pixel, whatever the output scale.
constexpr long kDecoderMemory = 1L << 30;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf escape;
};

[[noreturn]] void leave(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1); }

void keepQuiet(j_common_ptr) {}

// Grey of a CMYK pixel. Adobe's files (the ones with its marker, which is
// every CMYK or YCCK JPEG that Photoshop or ImageMagick writes) store the
// inks inverted.
std::uint8_t greyOfInk(unsigned c, unsigned m, unsigned y, unsigned k, bool inverted) {
  if (!inverted) {
    c = 255 - c;
    m = 255 - m;
    y = 255 - y;
    k = 255 - k;
  }
  return greyOf(c * k / 255, m * k / 255, y * k / 255);
}

class JpegImage : public ImageSource {
 public:
  JpegImage(std::string_view bytes, std::optional<PixelSize> size) : bytes_(bytes), size_(size) {}

  int imageCount() const override { return 1; }

  std::optional<PixelSize> pixelSize(int index) override {
    if (index != 0) return std::nullopt;
    return size_;
  }

  std::optional<WorkingImage> thumbnail(int index, int maxPixelSize) override {
    if (index != 0 || !size_ || maxPixelSize < 1) return std::nullopt;
    int width = static_cast<int>(size_->width);
    int height = static_cast<int>(size_->height);
    ReducedSize target = reducedSize(width, height, maxPixelSize);
    // Let the decoder skip what the reduction would throw away.
    int reduction = 1;
    while (reduction < 8 && std::max(width, height) / (reduction * 2) >= maxPixelSize) reduction *= 2;

    PixPtr pix;
    double resolution = 0;
    if (!decode(reduction, target, pix, resolution)) return std::nullopt;
    pix = oriented(std::move(pix), jpegExifOrientation(bytes_));
    if (!pix) return std::nullopt;
    return WorkingImage(pix.release(), resolution * std::max(target.width, target.height) / std::max(width, height));
  }

 private:
  // Everything that must survive a jump out of libjpeg is made before it.
  bool decode(int reduction, ReducedSize target, PixPtr& pix, double& resolution) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    std::optional<GreyReducer> reducer;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> grey;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = leave;
    errors.base.output_message = keepQuiet;
    if (setjmp(errors.escape)) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kDecoderMemory;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size());
    jpeg_read_header(&info, TRUE);
    bool ink = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    bool inverted = ink && info.saw_Adobe_marker;
    info.out_color_space = ink ? JCS_CMYK : JCS_GRAYSCALE;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(reduction);
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);

    int decodedWidth = static_cast<int>(info.output_width);
    int decodedHeight = static_cast<int>(info.output_height);
    reducer.emplace(decodedWidth, decodedHeight, std::min(target.width, decodedWidth),
                    std::min(target.height, decodedHeight), GreyReducer::RowOrder::TopDown);
    row.resize(static_cast<std::size_t>(decodedWidth) * static_cast<std::size_t>(info.output_components));
    grey.resize(static_cast<std::size_t>(decodedWidth));
    while (info.output_scanline < info.output_height) {
      int y = static_cast<int>(info.output_scanline);
      JSAMPROW rows[1] = {row.data()};
      if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
      if (!ink) {
        reducer->add(y, row.data());
        continue;
      }
      for (int x = 0; x < decodedWidth; ++x) {
        const std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * 4;
        grey[static_cast<std::size_t>(x)] = greyOfInk(p[0], p[1], p[2], p[3], inverted);
      }
      reducer->add(y, grey.data());
    }
    bool complete = info.output_scanline == info.output_height;
    if (complete) jpeg_finish_decompress(&info);
    // A damaged file decodes with warnings and made-up pixels: refused.
    bool clean = complete && errors.base.num_warnings == 0;
    if (info.density_unit == 1) resolution = info.X_density;
    if (info.density_unit == 2) resolution = std::floor(info.X_density * 2.54 + 0.5);
    jpeg_destroy_decompress(&info);
    if (!clean) return false;
    pix = reducer->finish();
    return pix != nullptr;
  }

  std::string_view bytes_;
  std::optional<PixelSize> size_;
};

// The stored size from the frame header; absent when it cannot be read.
std::optional<ImageSource::PixelSize> jpegSize(std::string_view bytes) {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = leave;
  errors.base.output_message = keepQuiet;
  if (setjmp(errors.escape)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  ImageSource::PixelSize size{static_cast<double>(info.image_width), static_cast<double>(info.image_height)};
  jpeg_destroy_decompress(&info);
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return size;
}

}  // namespace

std::unique_ptr<ImageSource> openJpegImage(std::string_view bytes) {
  return std::make_unique<JpegImage>(bytes, jpegSize(bytes));
}

}  // namespace norvale::ocr
