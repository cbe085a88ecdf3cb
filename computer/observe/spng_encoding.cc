#include "computer/observe/spng_encoding.h"

#include "computer/core/host_error.h"

#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace norvale::computer {

namespace {

std::string encodeWithSpng(const std::uint8_t* pixels, std::size_t bytes, std::int64_t width, std::int64_t height,
                           bool opaque, const PngSettings& settings) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!context) return {};
  spng_ctx* ctx = context.get();
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(width);
  header.height = static_cast<std::uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) || spng_set_ihdr(ctx, &header) ||
      spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, settings.compressionLevel) ||
      spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, settings.strategy) ||
      spng_set_option(ctx, SPNG_FILTER_CHOICE, settings.filters))
    return {};
  if (spng_encode_image(ctx, pixels, bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) return {};
  std::size_t length = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx, &length, &error);
  if (!buffer || error) {
    std::free(buffer);
    return {};
  }
  std::string png(static_cast<const char*>(buffer), length);
  std::free(buffer);
  return png;
}

}  // namespace

std::string encodePngWithSpng(const Image& image, PngSettings settings, std::size_t limit) {
  auto failed = [] { return fail(TextKey::pngFailed); };
  if (!encodable(image)) throw failed();
  bool opaque = true;
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) opaque = opaque && image.rgba[i] == 0xFF;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* pixels = image.rgba.data();
  std::size_t bytes = image.rgba.size();
  if (opaque) {
    rgb.resize(static_cast<std::size_t>(image.width * image.height) * 3);
    for (std::size_t i = 0, j = 0; i < image.rgba.size(); i += 4, j += 3) {
      rgb[j] = image.rgba[i];
      rgb[j + 1] = image.rgba[i + 1];
      rgb[j + 2] = image.rgba[i + 2];
    }
    pixels = rgb.data();
    bytes = rgb.size();
  }
  std::string png = encodeWithSpng(pixels, bytes, image.width, image.height, opaque, settings);
  if (png.empty() || png.size() > limit) throw failed();
  return png;
}

std::optional<Image> decodePngWithSpng(const std::string& png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return std::nullopt;
  std::size_t size = 0;
  spng_ihdr header{};
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0 || spng_get_ihdr(ctx.get(), &header) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0)
    return std::nullopt;
  Image image{header.width, header.height, std::vector<std::uint8_t>(size)};
  if (spng_decode_image(ctx.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0) return std::nullopt;
  return image;
}

}  // namespace norvale::computer
