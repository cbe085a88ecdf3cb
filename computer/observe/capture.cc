#include "computer/observe/capture.h"

#include "computer/observe/screen_deflate.h"

#include "computer/core/diagnostics_json.h"
#include "computer/core/host_error.h"
#include "computer/observe/apps.h"
#include "computer/observe/ax_readers.h"

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace norvale::computer {

json::Object CaptureGeometryDiagnostics::json() const {
  json::Array size;
  for (auto p : pixels) size.push_back(p);
  return {{"capture_frame_xywh", rectXywh(capture)},
          {"filter_content_rect_xywh", rectXywh(content)},
          {"target_frame_xywh", rectXywh(target)},
          {"image_pixels_wh", std::move(size)}};
}

namespace {

bool isValid(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) && r.width > 0 &&
         r.height > 0;
}

// CGRectContainsRect on valid rectangles.
bool containsRect(const Rect& outer, const Rect& inner) {
  return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() && inner.maxX() <= outer.maxX() &&
         inner.maxY() <= outer.maxY();
}

// Halves away from zero.
std::int64_t roundHalfAway(double value) { return static_cast<std::int64_t>(std::round(value)); }

// CGRectIntegral followed by CGRectIntersection with the image.
Rect integralWithin(const Rect& r, double width, double height) {
  double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
  double x1 = std::ceil(r.maxX()), y1 = std::ceil(r.maxY());
  x0 = std::max(x0, 0.0);
  y0 = std::max(y0, 0.0);
  x1 = std::min(x1, width);
  y1 = std::min(y1, height);
  if (x1 <= x0 || y1 <= y0) return Rect{0, 0, 0, 0};
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

SurfaceCapturePlan::SurfaceCapturePlan(Rect capture, Rect content, Rect target, double pointPixelScale)
    : captureFrame(capture), contentRect(content), targetFrame(target) {
  auto geometry = [&](FailureKey key) {
    return fail(key, {}, CaptureGeometryDiagnostics{capture, content, target, {}});
  };
  if (!isValid(capture) || !isValid(content) || !isValid(target) || !std::isfinite(pointPixelScale) ||
      !(pointPixelScale > 0))
    throw geometry(TextKey::captureDialogMismatch);
  if (!containsRect(capture, target)) throw geometry(TextKey::captureDialogMismatch);
  if (!(std::fabs(content.width - capture.width) < 1 && std::fabs(content.height - capture.height) < 1))
    throw geometry(TextKey::captureDialogMismatch);
  bool screenCoordinates = std::fabs(content.x - capture.x) < 1 && std::fabs(content.y - capture.y) < 1;
  bool windowRelative = std::fabs(content.x) < 1 && std::fabs(content.y) < 1;
  if (!screenCoordinates && !windowRelative) throw geometry(TextKey::captureDialogMismatch);

  double scale = std::min({kMaxCapturePixels / std::max(capture.width, capture.height),
                           kMaxSurfacePixels / std::max(target.width, target.height), pointPixelScale});
  pixelWidth = std::max<std::int64_t>(1, roundHalfAway(capture.width * scale));
  pixelHeight = std::max<std::int64_t>(1, roundHalfAway(capture.height * scale));
  double sx = static_cast<double>(pixelWidth) / capture.width;
  double sy = static_cast<double>(pixelHeight) / capture.height;
  Rect raw{(target.x - capture.x) * sx, (target.y - capture.y) * sy, target.width * sx, target.height * sy};
  cropRect = integralWithin(raw, static_cast<double>(pixelWidth), static_cast<double>(pixelHeight));
  if (!(cropRect.width > 0 && cropRect.height > 0 && cropRect.width <= kMaxCutOutPixels &&
        cropRect.height <= kMaxCutOutPixels))
    throw geometry(TextKey::capturePixelSize);
  imageFrame =
      Rect{capture.x + cropRect.x / sx, capture.y + cropRect.y / sy, cropRect.width / sx, cropRect.height / sy};
}

Image SurfaceCapturePlan::extract(const Image& captured) const {
  if (captured.width != pixelWidth || captured.height != pixelHeight ||
      captured.rgba.size() != static_cast<std::size_t>(captured.width * captured.height) * 4)
    throw fail(TextKey::captureUnexpectedGeometry, {},
               CaptureGeometryDiagnostics{captureFrame, contentRect, targetFrame, {captured.width, captured.height}});
  Image cut;
  cut.width = static_cast<std::int64_t>(cropRect.width);
  cut.height = static_cast<std::int64_t>(cropRect.height);
  cut.rgba.resize(static_cast<std::size_t>(cut.width * cut.height) * 4);
  const std::size_t rowBytes = static_cast<std::size_t>(cut.width) * 4;
  const auto x0 = static_cast<std::size_t>(cropRect.x), y0 = static_cast<std::size_t>(cropRect.y);
  for (std::int64_t row = 0; row < cut.height; ++row) {
    const std::uint8_t* from =
        captured.rgba.data() +
        ((y0 + static_cast<std::size_t>(row)) * static_cast<std::size_t>(captured.width) + x0) * 4;
    std::memcpy(cut.rgba.data() + static_cast<std::size_t>(row) * rowBytes, from, rowBytes);
  }
  return cut;
}

namespace {

// A platform failure is a capture failure; the host's own pass unchanged.
[[noreturn]] void captureFailure() {
  try {
    throw;
  } catch (const HostError&) {
    throw;
  } catch (...) {
    throw because(fail(TextKey::captureFailed), std::current_exception());
  }
}

}  // namespace

SurfaceCapture PendingSurface::take() {
  try {
    return SurfaceCapture{std::move(plan), capture->take()};
  } catch (...) {
    captureFailure();
  }
}

Task<PendingSurface> beginSurfaceCapture(Platform& platform, CaptureWindow window, Rect target, std::string surfaceRole,
                                         std::function<void(const Image& cut)> whenCut) {
  ContentFilter filter = platform.contentFilter(window);
  SurfaceCapturePlan plan(window.frame, filter.contentRect, target, filter.pointPixelScale);
  CaptureConfiguration configuration;
  configuration.width = plan.pixelWidth;
  configuration.height = plan.pixelHeight;
  configuration.showsCursor = false;
  configuration.ignoreShadowsSingleWindow = true;
  configuration.ignoreGlobalClipSingleWindow = true;
  configuration.scalesToFit = true;
  configuration.preservesAspectRatio = false;
  configuration.childWindows = isPopupRole(surfaceRole) ? ChildWindows::Exclude : ChildWindows::Include;
  std::unique_ptr<Platform::PendingCapture> pending;
  try {
    Platform::WhenDrawn whenDrawn;
    if (whenCut) {
      whenDrawn = [plan, whenCut = std::move(whenCut)](const Image& image) {
        try {
          whenCut(plan.extract(image));
        } catch (...) {
          // Made again, and failed as it should, once the image is taken.
        }
      };
    }
    pending = co_await platform.beginCapture(window, configuration, std::move(whenDrawn));
  } catch (...) {
    captureFailure();
  }
  co_return PendingSurface{std::move(plan), std::move(pending)};
}

Task<SurfaceCapture> captureSurface(Platform& platform, CaptureWindow window, Rect target, std::string surfaceRole) {
  PendingSurface pending =
      co_await beginSurfaceCapture(platform, std::move(window), target, std::move(surfaceRole), {});
  co_return pending.take();
}

Task<CaptureWindow> sheetCaptureWindow(ToolCall& call, const RunningApplication& app, AXElement owner) {
  Platform& platform = call.host.platform();
  auto ownerRect = frame(platform, owner);
  if (!ownerRect) throw fail(TextKey::ownerWindowGone);
  std::string title = titleOf(platform, owner);
  std::vector<CaptureWindow> kept;
  for (CaptureWindow& w : co_await windows(platform, app))
    if (sameRect(w.frame, *ownerRect) && w.title.value_or("") == title) kept.push_back(std::move(w));
  call.host.checkLease(call.lease);
  if (kept.size() != 1) throw fail(TextKey::ownerCaptureAmbiguous);
  co_return kept.front();
}

namespace {

void appendBigEndian(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

void appendChunk(std::string& out, const char* type, const std::uint8_t* data, std::size_t length) {
  appendBigEndian(out, static_cast<std::uint32_t>(length));
  std::size_t start = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), length);
  std::uint32_t crc = static_cast<std::uint32_t>(
      libdeflate_crc32(0, reinterpret_cast<const std::uint8_t*>(out.data()) + start, length + 4));
  appendBigEndian(out, crc);
}

// A buffer that is not zero-filled first: every byte is written before use.
struct Bytes {
  explicit Bytes(std::size_t size) : data(new std::uint8_t[size]), size(size) {}
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size;
};

// Rows with their filter byte in front, made in one pass from RGBA: SUB (each
// byte minus the one a pixel to the left) when chosen, otherwise none; the
// alpha channel is left out when `channels` is 3. Returns false when a pixel
// that is not opaque turns up in a 3-channel pass.
bool filterRows(const Image& image, std::size_t channels, bool sub, std::uint8_t* rows) {
  const std::size_t width = static_cast<std::size_t>(image.width), height = static_cast<std::size_t>(image.height);
  const std::size_t stride = width * channels;
  std::uint8_t alpha = 0xFF;
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* out = rows + y * (stride + 1);
    const std::uint8_t* in = image.rgba.data() + y * width * 4;
    *out++ = sub ? 1 : 0;
    if (channels == 3 && sub) {  // the common case, kept simple for the compiler
      std::uint8_t r = 0, g = 0, b = 0;
      for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = static_cast<std::uint8_t>(in[0] - r);
        out[1] = static_cast<std::uint8_t>(in[1] - g);
        out[2] = static_cast<std::uint8_t>(in[2] - b);
        r = in[0];
        g = in[1];
        b = in[2];
        alpha &= in[3];
      }
    } else {
      std::uint8_t previous[4] = {0, 0, 0, 0};
      for (std::size_t x = 0; x < width; ++x, in += 4, out += channels) {
        for (std::size_t c = 0; c < channels; ++c) {
          out[c] = sub ? static_cast<std::uint8_t>(in[c] - previous[c]) : in[c];
          previous[c] = in[c];
        }
        alpha &= in[3];
      }
    }
  }
  return channels == 4 || alpha == 0xFF;
}

// The rows' zlib stream from libdeflate at `level`; empty on failure.
std::string libdeflateStream(const std::uint8_t* rows, std::size_t size, int level) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(std::clamp(level, 1, 12)), libdeflate_free_compressor);
  if (!compressor) return {};
  Bytes compressed(libdeflate_zlib_compress_bound(compressor.get(), size));
  const std::size_t length =
      libdeflate_zlib_compress(compressor.get(), rows, size, compressed.data.get(), compressed.size);
  return std::string(reinterpret_cast<const char*>(compressed.data.get()), length);
}

// Opaque images (every window capture) go out as RGB: a quarter less to
// filter and compress. The screen matcher reads unfiltered rows; a picture
// it gives up on (a photograph) goes to libdeflate with the chosen filter.
std::string encodeImage(const Image& image, const PngSettings& settings) {
  const bool sub = settings.filters & 16;
  const std::size_t pixels = static_cast<std::size_t>(image.width * image.height);
  std::size_t channels = 3;
  Bytes rows(pixels * 4 + static_cast<std::size_t>(image.height));
  auto rowsSize = [&] { return pixels * channels + static_cast<std::size_t>(image.height); };
  auto filter = [&](bool withSub) {
    if (!filterRows(image, channels, withSub, rows.data.get())) {
      channels = 4;
      filterRows(image, 4, withSub, rows.data.get());
    }
  };
  std::string compressed;
  if (settings.screen) {
    filter(false);
    compressed =
        screenDeflate(rows.data.get(), rowsSize(), channels, static_cast<std::size_t>(image.width) * channels + 1);
  }
  if (compressed.empty()) {
    if (!settings.screen || sub) filter(sub);
    compressed = libdeflateStream(rows.data.get(), rowsSize(), settings.compressionLevel);
  }
  const std::size_t length = compressed.size();
  if (length == 0) return {};
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::uint8_t header[13];
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(image.width) >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(image.height) >> (24 - 8 * i));
  }
  header[8] = 8;                      // bit depth
  header[9] = channels == 3 ? 2 : 6;  // truecolour, with alpha when needed
  header[10] = header[11] = header[12] = 0;
  png.reserve(length + 64);
  appendChunk(png, "IHDR", header, sizeof header);
  appendChunk(png, "IDAT", reinterpret_cast<const std::uint8_t*>(compressed.data()), length);
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace

bool encodable(const Image& image) {
  return image.width >= 1 && image.height >= 1 && image.width <= 65535 && image.height <= 65535 &&
         image.rgba.size() == static_cast<std::size_t>(image.width * image.height) * 4;
}

std::string encodePng(const Image& image, PngSettings settings, std::size_t limit) {
  auto failed = [] { return fail(TextKey::pngFailed); };
  if (!encodable(image)) throw failed();
  std::string png = encodeImage(image, settings);
  if (png.empty() || png.size() > limit) throw failed();
  return png;
}

}  // namespace norvale::computer
