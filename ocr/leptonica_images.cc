#include "ocr/leptonica_images.h"

#include "ocr/image_pixels.h"

#include <leptonica/allheaders.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace norvale::ocr {

namespace {

bool isTiff(int format) { return L_FORMAT_IS_TIFF(format); }

bool isDecodable(int format) {
  switch (format) {
    case IFF_BMP:
    case IFF_PNM:
    case IFF_JP2:
      return true;
    default:
      return isTiff(format);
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
    l_ok failed = isTiff(format_) ? readHeaderMemTiff(data_, size_, index, &width, &height, &bps, &spp, &resolution,
                                                      &colormap, &format)
                                  : pixReadHeaderMem(data_, size_, &format, &width, &height, &bps, &spp, &colormap);
    if (failed) return std::nullopt;
    return PixelSize{static_cast<double>(width), static_cast<double>(height)};
  }

  std::optional<WorkingImage> thumbnail(int index, int maxPixelSize) override {
    auto size = pixelSize(index);
    if (!size || maxPixelSize < 1) return std::nullopt;
    double longest = std::max(size->width, size->height);

    if (size->width * size->height > kDecodedPixelLimit) return std::nullopt;
    PixPtr pix(isTiff(format_) ? pixReadMemTiff(data_, size_, index) : pixReadMem(data_, size_));
    if (!pix) return std::nullopt;
    l_int32 xres = pixGetXRes(pix.get());

    pix = grey(std::move(pix));
    if (!pix) return std::nullopt;

    int width = pixGetWidth(pix.get());
    int height = pixGetHeight(pix.get());
    ReducedSize target = reducedSize(width, height, maxPixelSize);
    if (target.width != width || target.height != height) {
      pix.reset(pixScaleToSize(pix.get(), target.width, target.height));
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

std::unique_ptr<ImageSource> openLeptonicaImage(std::string_view bytes, int format) {
  if (!isDecodable(format)) return nullptr;
  int count = isTiff(format) ? tiffPageCount(bytes) : 1;
  return std::make_unique<LeptonicaImage>(bytes, format, count);
}

void silenceLeptonica() {
  setMsgSeverity(L_SEVERITY_NONE);
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}

}  // namespace norvale::ocr
