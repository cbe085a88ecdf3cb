#include "ocr/animated_images.h"
#include "ocr/grey_reducer.h"
#include "ocr/image_pixels.h"

#include <leptonica/allheaders.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <vector>

namespace norvale::ocr {

namespace {

struct DemuxerDeleter {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
struct AnimationDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

PixPtr greyImage(const std::uint8_t* rgba, int width, int height, int targetWidth, int targetHeight) {
  GreyReducer reducer(width, height, targetWidth, targetHeight, GreyReducer::RowOrder::TopDown);
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    rgbaRowToGrey(rgba + static_cast<std::size_t>(y) * width * 4, width, grey.data());
    reducer.add(y, grey.data());
  }
  return reducer.finish();
}

class WebpImage : public ImageSource {
 public:
  WebpImage(std::string_view bytes, int width, int height, int frames, bool animated)
      : bytes_(bytes), width_(width), height_(height), frames_(frames), animated_(animated) {}

  int imageCount() const override { return frames_; }

  std::optional<PixelSize> pixelSize(int index) override {
    if (index < 0 || index >= frames_ || width_ < 1 || height_ < 1) return std::nullopt;
    return PixelSize{static_cast<double>(width_), static_cast<double>(height_)};
  }

  std::optional<WorkingImage> thumbnail(int index, int maxPixelSize) override {
    if (!pixelSize(index) || maxPixelSize < 1) return std::nullopt;
    ReducedSize target = reducedSize(width_, height_, maxPixelSize);
    PixPtr pix = animated_ ? frame(index, target) : still(target);
    if (!pix) return std::nullopt;
    return WorkingImage(pix.release());
  }

 private:
  // A still image is scaled by the decoder itself, row by row.
  PixPtr still(ReducedSize target) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return nullptr;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(target.width) * target.height * 4);
    config.options.use_scaling = target.width != width_ || target.height != height_;
    config.options.scaled_width = target.width;
    config.options.scaled_height = target.height;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgba.data();
    config.output.u.RGBA.stride = target.width * 4;
    config.output.u.RGBA.size = rgba.size();
    bool decoded =
        WebPDecode(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size(), &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    if (!decoded) return nullptr;
    return greyImage(rgba.data(), target.width, target.height, target.width, target.height);
  }

  // A frame of an animation is composed on the full canvas first.
  PixPtr frame(int index, ReducedSize target) {
    if (static_cast<double>(width_) * height_ > kDecodedPixelLimit) return nullptr;
    WebPData data{reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return nullptr;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimationDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return nullptr;
    std::uint8_t* canvas = nullptr;
    for (int frame = 0; frame <= index; ++frame) {
      int timestamp = 0;
      if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return nullptr;
    }
    return greyImage(canvas, width_, height_, target.width, target.height);
  }

  std::string_view bytes_;
  int width_, height_, frames_;
  bool animated_;
};

}  // namespace

std::unique_ptr<ImageSource> openWebpImage(std::string_view bytes) {
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  std::unique_ptr<WebPDemuxer, DemuxerDeleter> demuxer(WebPDemux(&data));
  if (!demuxer) return nullptr;
  int width = static_cast<int>(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH));
  int height = static_cast<int>(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT));
  int frames = static_cast<int>(WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT));
  bool animated = (WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
  return std::make_unique<WebpImage>(bytes, width, height, frames, animated);
}

}  // namespace norvale::ocr
