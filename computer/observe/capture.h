// Capture planning and image extraction: which window is captured at which
// pixel size, which pixels of the image show the observed surface, and which
// screen rectangle those pixels show. The plan is made before the capture and
// checked again after it, so an image of unexpected size is refused rather
// than mis-mapped.
#pragma once

#include "computer/core/computer_host.h"
#include "computer/platform/platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvale::computer {

inline constexpr double kMaxCapturePixels = 4096;
inline constexpr double kMaxSurfacePixels = 1598;
inline constexpr double kMaxCutOutPixels = 1600;
inline constexpr std::size_t kMaxPngBytes = 12'582'912;

// The geometry behind a refused capture plan or cut-out; `pixels` holds the
// captured image's width and height when there is one.
struct CaptureGeometryDiagnostics {
  Rect capture;
  Rect content;
  Rect target;
  std::vector<std::int64_t> pixels;

  json::Object json() const;
};

struct SurfaceCapturePlan {
  // Plans the capture of `captureFrame` showing `targetFrame`; throws
  // captureDialogMismatch or capturePixelSize.
  SurfaceCapturePlan(Rect captureFrame, Rect contentRect, Rect targetFrame, double pointPixelScale);

  // The cut-out of a captured image; throws captureUnexpectedGeometry when
  // the image is not of the planned size.
  Image extract(const Image& captured) const;

  Rect captureFrame;
  Rect contentRect;
  Rect targetFrame;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  Rect cropRect;    // pixels of the captured image, whole values
  Rect imageFrame;  // screen points the cut-out shows
};

struct SurfaceCapture {
  SurfaceCapturePlan plan;
  Image image;
};

// Plans and takes one screenshot of `window` showing `target`; popups are
// captured without child windows. Throws the plan's failures or
// captureFailed.
Task<SurfaceCapture> captureSurface(Platform& platform, CaptureWindow window, Rect target, std::string surfaceRole);

// The same screenshot, begun: the plan is known, the image may still be
// drawn elsewhere (see Platform::beginCapture); `whenCut`, if set, may get
// the cut-out there, on another thread, as soon as it is drawn.
struct PendingSurface {
  SurfaceCapturePlan plan;
  std::unique_ptr<Platform::PendingCapture> capture;
  // The image, once; throws captureFailed.
  SurfaceCapture take();
};
Task<PendingSurface> beginSurfaceCapture(Platform& platform, CaptureWindow window, Rect target, std::string surfaceRole,
                                         std::function<void(const Image& cut)> whenCut);

// The capture window of a sheet's owner: the one window of the application
// with the owner's rectangle and title. Throws ownerWindowGone,
// ownerCaptureAmbiguous, the window list's failures and the lease check's.
Task<CaptureWindow> sheetCaptureWindow(ToolCall& call, const RunningApplication& app, AXElement owner);

// How the PNG is made: the compression effort, the row filters (PNG
// filter-choice bits: 8 none, 16 sub, 32 up, 64 average, 128 Paeth), for
// the zlib encoders measured against ours the strategy, and whether the
// screen matcher (screen_deflate.h) is tried first; the level and filters
// are then libdeflate's for the pictures it gives up on.
struct PngSettings {
  int compressionLevel = 1;
  int filters = 16;
  int strategy = 0;  // zlib: 0 default, 1 filtered, 2 Huffman only, 3 RLE
  bool screen = false;
};
inline constexpr PngSettings kPngFast{2, 16, 0, true};

// The image as PNG bytes, made by the screen matcher or libdeflate; throws pngFailed when
// encoding fails or the result is larger than 12 MiB.
std::string encodePng(const Image& image, PngSettings settings = kPngFast, std::size_t limit = kMaxPngBytes);

// Whether `image` can be a PNG at all: a size within 1..65535 each way and
// four bytes per pixel.
bool encodable(const Image& image);

}  // namespace norvale::computer
