// One window's own pixels from KWin's ScreenShot2 D-Bus interface
// (CaptureWindow by the window's uuid): KWin draws the window alone, so
// other windows over it never show. KWin answers only a program whose
// desktop file lists org.kde.KWin.ScreenShot2 in
// X-KDE-DBUS-Restricted-Interfaces. The pixels come through a pipe, read
// with a bound on their size and a deadline.
#pragma once

#include "computer/platform/platform.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GDBusConnection GDBusConnection;

namespace norvale::computer::kde {

class KwinScreenshot {
 public:
  // A session bus connection of its own; null, with `error`, without one.
  static std::unique_ptr<KwinScreenshot> connect(std::string& error);
  ~KwinScreenshot();

  enum class Access { Granted, Refused, NoAnswer };
  // Whether KWin lets this process capture windows, asked without capturing.
  Access access();

  // The window's frame (server-side decorations included, client shadows
  // not) at logical size. None when KWin knows no such window. Throws
  // PlatformError when KWin refuses, does not answer or sends no complete
  // image within `deadline`.
  std::optional<Image> captureWindow(const std::string& uuid, std::chrono::milliseconds deadline);

 private:
  explicit KwinScreenshot(GDBusConnection* connection) : connection_(connection) {}
  GDBusConnection* connection_;
};

// KWin's raw image (a QImage's bytes: `format` as QImage numbers it,
// `stride` bytes a row) as RGBA without premultiplied alpha. None for a
// format other than the 32-bit ones, or bytes that do not fit the size.
std::optional<Image> rgbaFromRaw(std::string_view bytes, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t stride, std::uint32_t format);

// KWin 5.27 draws a window with its client-side shadow (GTK 4's) whatever it
// is asked. The window's frame within such an image: the box of its opaque
// pixels (the shadow is translucent, the window opaque along its edges),
// when that box has the frame's size to a pixel; none otherwise.
std::optional<Image> frameInShadow(const Image& image, double width, double height);

}  // namespace norvale::computer::kde
