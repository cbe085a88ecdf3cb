#include "ocr/leptonica_images.h"

#include "ocr/exif_orientation.h"

#include <leptonica/allheaders.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace norvale::ocr {

namespace {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

bool isTiff(int format) { return L_FORMAT_IS_TIFF(format); }

bool isDecodable(int format) {
  switch (format) {
    case IFF_BMP: case IFF_JFIF_JPEG: case IFF_PNG: case IFF_PNM: case IFF_GIF: case IFF_JP2: case IFF_WEBP:
      return true;
    default:
      return isTiff(format);
  }
}

// Turns a decoded image upright for its EXIF orientation (1 to 8).
PixPtr oriented(PixPtr pix, int orientation) {
  auto step = [](Pix* result) { return PixPtr(result); };
  switch (orientation) {
    case 2: return step(pixFlipLR(nullptr, pix.get()));
    case 3: return step(pixRotateOrth(pix.get(), 2));
    case 4: return step(pixFlipTB(nullptr, pix.get()));
    case 5: {
      PixPtr turned = step(pixRotateOrth(pix.get(), 1));
      return turned ? step(pixFlipLR(nullptr, turned.get())) : nullptr;
    }
    case 6: return step(pixRotateOrth(pix.get(), 1));
    case 7: {
      PixPtr turned = step(pixRotateOrth(pix.get(), 1));
      return turned ? step(pixFlipTB(nullptr, turned.get())) : nullptr;
    }
    case 8: return step(pixRotateOrth(pix.get(), 3));
    default: return pix;
  }
}

// 8-bit grey; transparent parts over white, as a page would show them.
PixPtr grey(PixPtr pix) {
  if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
    PixPtr flat(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    if (!flat) return nullptr;
    pix = std::move(flat);
  }
  if (pixGetDepth(pix.get()) == 8 && !pixGetColormap(pix.get())) return pix;
  return PixPtr(pixConvertTo8(pix.get(), 0));
}

class LeptonicaImage : public ImageSource {
 public:
  LeptonicaImage(std::string_view bytes, int format, int count)
      : data_(reinterpret_cast<const l_uint8*>(bytes.data())), size_(bytes.size()), format_(format), count_(count) {}

  int imageCount() const override { return count_; }

  std::optional<PixelSize> pixelSize(int index) override {
    if (index < 0 || index >= count_) return std::nullopt;
    l_int32 width = 0, height = 0, bps = 0, spp = 0, resolution = 0, colormap = 0, format = 0;
    l_ok failed = isTiff(format_)
                      ? readHeaderMemTiff(data_, size_, index, &width, &height, &bps, &spp, &resolution, &colormap, &format)
                      : pixReadHeaderMem(data_, size_, &format, &width, &height, &bps, &spp, &colormap);
    if (failed) return std::nullopt;
    return PixelSize{static_cast<double>(width), static_cast<double>(height)};
  }

  std::optional<WorkingImage> thumbnail(int index, int maxPixelSize) override {
    auto size = pixelSize(index);
    if (!size || maxPixelSize < 1) return std::nullopt;
    double longest = std::max(size->width, size->height);

    PixPtr pix;
    int orientation = 1;
    if (format_ == IFF_JFIF_JPEG) {
      // Let the decoder skip what the reduction would throw away.
      int reduction = 1;
      while (reduction < 8 && longest / (reduction * 2) >= maxPixelSize) reduction *= 2;
      if (size->width * size->height / (reduction * reduction) > kDecodedPixelLimit) return std::nullopt;
      pix.reset(pixReadMemJpeg(data_, size_, 0, reduction, nullptr, L_JPEG_READ_LUMINANCE));
      orientation = jpegExifOrientation(std::string_view(reinterpret_cast<const char*>(data_), size_));
    } else {
      if (size->width * size->height > kDecodedPixelLimit) return std::nullopt;
      pix.reset(isTiff(format_) ? pixReadMemTiff(data_, size_, index) : pixReadMem(data_, size_));
    }
    if (!pix) return std::nullopt;
    l_int32 xres = pixGetXRes(pix.get());

    pix = grey(std::move(pix));
    if (!pix) return std::nullopt;
    pix = oriented(std::move(pix), orientation);
    if (!pix) return std::nullopt;

    int width = pixGetWidth(pix.get());
    int height = pixGetHeight(pix.get());
    int longSide = std::max(width, height);
    if (longSide > maxPixelSize) {
      double factor = static_cast<double>(maxPixelSize) / longSide;
      int targetWidth = std::max(1, static_cast<int>(std::lround(width * factor)));
      int targetHeight = std::max(1, static_cast<int>(std::lround(height * factor)));
      if (width == longSide) targetWidth = maxPixelSize;
      if (height == longSide) targetHeight = maxPixelSize;
      pix.reset(pixScaleToSize(pix.get(), targetWidth, targetHeight));
      if (!pix) return std::nullopt;
    }
    // The file's resolution (of its stored size) follows the reduction.
    double resolution = 0;
    if (xres > 0) {
      resolution = xres * std::max(pixGetWidth(pix.get()), pixGetHeight(pix.get())) / longest;
    }
    return WorkingImage(pix.release(), resolution);
  }

 private:
  const l_uint8* data_;
  std::size_t size_;
  int format_;
  int count_;
};

int tiffPageCount(std::string_view bytes) {
  FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!file) return 0;
  l_int32 count = 0;
  if (tiffGetCount(file, &count)) count = 0;
  std::fclose(file);
  return count;
}

}  // namespace

std::unique_ptr<ImageSource> openLeptonicaImage(std::string_view bytes) {
  // The format test looks at a fixed-size head; pad short files with zeros.
  l_uint8 head[16] = {};
  std::memcpy(head, bytes.data(), std::min(bytes.size(), sizeof head));
  l_int32 format = IFF_UNKNOWN;
  if (findFileFormatBuffer(head, &format) || !isDecodable(format)) return nullptr;
  int count = isTiff(format) ? tiffPageCount(bytes) : 1;
  return std::make_unique<LeptonicaImage>(bytes, format, count);
}

void silenceLeptonica() {
  setMsgSeverity(L_SEVERITY_NONE);
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}

}  // namespace norvale::ocr
