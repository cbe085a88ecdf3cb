#include "ocr/animated_images.h"
#include "ocr/grey_reducer.h"
#include "ocr/image_pixels.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace norvale::ocr {

namespace {

struct Reader {
  std::string_view bytes;
  std::size_t at = 0;
};

int readBytes(GifFileType* file, GifByteType* out, int wanted) {
  auto* reader = static_cast<Reader*>(file->UserData);
  std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)), reader->bytes.size() - reader->at);
  std::memcpy(out, reader->bytes.data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* file) const {
    int ignored = 0;
    DGifCloseFile(file, &ignored);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

// The reader must outlive the file.
GifFile openFile(Reader& reader) {
  int error = 0;
  return GifFile(DGifOpen(&reader, readBytes, &error));
}

bool skipImageData(GifFileType* file) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(file, &codeSize, &block) != GIF_OK) return false;
  while (block) {
    if (DGifGetCodeNext(file, &block) != GIF_OK) return false;
  }
  return true;
}

// Reads an extension; a graphic control block updates `control`.
bool readExtension(GifFileType* file, GraphicsControlBlock& control) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(file, &code, &block) != GIF_OK) return false;
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) DGifExtensionToGCB(block[0], block + 1, &control);
  while (block) {
    if (DGifGetExtensionNext(file, &block) != GIF_OK) return false;
  }
  return true;
}

GraphicsControlBlock noControl() {
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSAL_UNSPECIFIED;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  return control;
}

// The grey of each palette index; indices without a colour are black.
std::vector<std::uint8_t> greyPalette(const ColorMapObject* map) {
  std::vector<std::uint8_t> grey(256, 0);
  if (!map) {
    for (int i = 0; i < 256; ++i) grey[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return grey;
  }
  for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
    const GifColorType& c = map->Colors[i];
    grey[static_cast<std::size_t>(i)] = greyOf(c.Red, c.Green, c.Blue);
  }
  return grey;
}

struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // grey, white where nothing was drawn

  void fill(int left, int top, int w, int h, const std::vector<std::uint8_t>* from) {
    for (int y = std::max(top, 0); y < std::min(top + h, height); ++y) {
      for (int x = std::max(left, 0); x < std::min(left + w, width); ++x) {
        std::size_t at = static_cast<std::size_t>(y) * width + x;
        pixels[at] = from ? (*from)[at] : 255;
      }
    }
  }
};

// Draws the current image's pixels onto the canvas, transparent ones left out.
bool drawFrame(GifFileType* file, Canvas& canvas, const GraphicsControlBlock& control) {
  const GifImageDesc& image = file->Image;
  std::vector<std::uint8_t> palette = greyPalette(image.ColorMap ? image.ColorMap : file->SColorMap);
  std::vector<GifPixelType> line(static_cast<std::size_t>(image.Width));
  // Interlaced images store every 8th row from 0, every 8th from 4, every 4th
  // from 2, then every 2nd from 1.
  static constexpr int kPassStart[4] = {0, 4, 2, 1};
  static constexpr int kPassStep[4] = {8, 8, 4, 2};
  std::vector<int> order;
  if (image.Interlace) {
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kPassStart[pass]; y < image.Height; y += kPassStep[pass]) order.push_back(y);
    }
  } else {
    for (int y = 0; y < image.Height; ++y) order.push_back(y);
  }
  for (int row : order) {
    if (DGifGetLine(file, line.data(), image.Width) != GIF_OK) return false;
    int y = image.Top + row;
    if (y < 0 || y >= canvas.height) continue;
    for (int i = 0; i < image.Width; ++i) {
      int x = image.Left + i;
      if (x < 0 || x >= canvas.width || line[static_cast<std::size_t>(i)] == control.TransparentColor) continue;
      canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x] = palette[line[static_cast<std::size_t>(i)]];
    }
  }
  return true;
}

class GifImage : public ImageSource {
 public:
  GifImage(std::string_view bytes, int width, int height, int frames)
      : bytes_(bytes), width_(width), height_(height), frames_(frames) {}

  int imageCount() const override { return frames_; }

  std::optional<PixelSize> pixelSize(int index) override {
    if (index < 0 || index >= frames_) return std::nullopt;
    return PixelSize{static_cast<double>(width_), static_cast<double>(height_)};
  }

  std::optional<WorkingImage> thumbnail(int index, int maxPixelSize) override {
    if (index < 0 || index >= frames_ || maxPixelSize < 1) return std::nullopt;
    if (static_cast<double>(width_) * height_ > kDecodedPixelLimit) return std::nullopt;
    auto canvas = composed(index);
    if (!canvas) return std::nullopt;
    ReducedSize target = reducedSize(width_, height_, maxPixelSize);
    GreyReducer reducer(width_, height_, target.width, target.height, GreyReducer::RowOrder::TopDown);
    for (int y = 0; y < height_; ++y) reducer.add(y, canvas->pixels.data() + static_cast<std::size_t>(y) * width_);
    PixPtr pix = reducer.finish();
    if (!pix) return std::nullopt;
    return WorkingImage(pix.release());
  }

 private:
  // The canvas after frame `index`, each earlier frame disposed of as it asks.
  std::optional<Canvas> composed(int index) {
    Reader reader{bytes_};
    GifFile file = openFile(reader);
    if (!file) return std::nullopt;
    Canvas canvas{width_, height_, std::vector<std::uint8_t>(static_cast<std::size_t>(width_) * height_, 255)};
    std::vector<std::uint8_t> previous;
    GraphicsControlBlock control = noControl();
    for (int frame = 0;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(file.get(), &type) != GIF_OK) return std::nullopt;
      if (type == TERMINATE_RECORD_TYPE) return std::nullopt;
      if (type == EXTENSION_RECORD_TYPE) {
        if (!readExtension(file.get(), control)) return std::nullopt;
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(file.get()) != GIF_OK) return std::nullopt;
      GifImageDesc image = file->Image;
      if (control.DisposalMode == DISPOSE_PREVIOUS && frame < index) previous = canvas.pixels;
      if (!drawFrame(file.get(), canvas, control)) return std::nullopt;
      if (frame == index) return canvas;
      if (control.DisposalMode == DISPOSE_BACKGROUND)
        canvas.fill(image.Left, image.Top, image.Width, image.Height, nullptr);
      if (control.DisposalMode == DISPOSE_PREVIOUS) canvas.pixels.swap(previous);
      control = noControl();
      ++frame;
    }
  }

  std::string_view bytes_;
  int width_, height_, frames_;
};

}  // namespace

std::unique_ptr<ImageSource> openGifImage(std::string_view bytes) {
  Reader reader{bytes};
  GifFile file = openFile(reader);
  if (!file) return nullptr;
  // Counting walks the records without decoding any pixels; a file cut short
  // counts the frames before the cut.
  int frames = 0;
  GraphicsControlBlock ignored = noControl();
  while (true) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(file.get(), &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      if (!readExtension(file.get(), ignored)) break;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(file.get()) != GIF_OK) break;
      ++frames;
      if (!skipImageData(file.get())) break;
    }
  }
  return std::make_unique<GifImage>(bytes, file->SWidth, file->SHeight, frames);
}

}  // namespace norvale::ocr
