#include "computer/platform/kde/kwin_screenshot.h"

#include "computer/platform/gnome/session_bus.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace norvale::computer::kde {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kService = "org.kde.KWin";
constexpr const char* kPath = "/org/kde/KWin/ScreenShot2";
constexpr const char* kInterface = "org.kde.KWin.ScreenShot2";
constexpr const char* kNotAuthorized = "org.kde.KWin.ScreenShot2.Error.NoAuthorized";
constexpr const char* kInvalidWindow = "org.kde.KWin.ScreenShot2.Error.InvalidWindow";
// No uuid of a window: asking for it shows whether KWin answers at all.
constexpr const char* kNoWindow = "{00000000-0000-0000-0000-000000000000}";
// A window larger than this is not read (16384 × 16384 pixels).
constexpr std::uint64_t kMaxBytes = 16384ull * 16384 * 4;

// QImage's formats of four bytes a pixel.
enum QImageFormat : std::uint32_t {
  kRGB32 = 4,
  kARGB32 = 5,
  kARGB32Premultiplied = 6,
  kRGBX8888 = 16,
  kRGBA8888 = 17,
  kRGBA8888Premultiplied = 18,
};

// One row of KWin's pixels as straight RGBA, `width` pixels of four bytes.
using RowConversion = void (*)(const std::uint8_t* from, std::uint8_t* to, std::uint32_t width);

static_assert(std::endian::native == std::endian::little, "KWin's words are read as little-endian");

// Word by word, so that the compiler can do many at once; the division by
// alpha only for a row that holds a translucent pixel.
template <bool kBgra, bool kOpaque, bool kPremultiplied>
void convertRow(const std::uint8_t* from, std::uint8_t* to, std::uint32_t width) {
  std::uint32_t translucent = 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint32_t word;
    std::memcpy(&word, from + 4 * std::size_t(x), 4);
    // 0xAARRGGBB in a little-endian word is B, G, R, A in memory; R, G, B,
    // A in memory is the word 0xAABBGGRR.
    if constexpr (kBgra) word = (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
    if constexpr (kOpaque) word |= 0xFF000000u;
    translucent |= ~word & 0xFF000000u;
    std::memcpy(to + 4 * std::size_t(x), &word, 4);
  }
  if constexpr (kPremultiplied) {
    if (!translucent) return;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = to + 4 * std::size_t(x);
      const unsigned a = p[3];
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }
}

RowConversion conversionFor(std::uint32_t format) {
  switch (format) {
    case kRGB32:
      return convertRow<true, true, false>;
    case kARGB32:
      return convertRow<true, false, false>;
    case kARGB32Premultiplied:
      return convertRow<true, false, true>;
    case kRGBX8888:
      return convertRow<false, true, false>;
    case kRGBA8888:
      return convertRow<false, false, false>;
    case kRGBA8888Premultiplied:
      return convertRow<false, false, true>;
    default:
      return nullptr;
  }
}

struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

struct Reply {
  GVariant* value = nullptr;
  std::string errorName;
  std::string message;
};

// One CaptureWindow call, the write end of `pipe` handed to KWin.
Reply call(GDBusConnection* connection, const std::string& uuid, Pipe& pipe, int timeoutMs) {
  Reply reply;
  GUnixFDList* fds = g_unix_fd_list_new();
  GError* failure = nullptr;
  int index = g_unix_fd_list_append(fds, pipe.write, &failure);
  // KWin and the list hold the write end now: the pipe ends when KWin has
  // written the image.
  ::close(pipe.write);
  pipe.write = -1;
  if (index < 0) {
    reply.message = failure ? failure->message : "cannot pass the pipe";
    g_clear_error(&failure);
    g_object_unref(fds);
    return reply;
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "include-decoration", g_variant_new_boolean(TRUE));
  // The frame as plasma window management reports it: a client-side shadow
  // (GTK 4's) is left out, as KWin leaves it out of the window's geometry.
  g_variant_builder_add(&options, "{sv}", "include-shadow", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(FALSE));
  reply.value = g_dbus_connection_call_with_unix_fd_list_sync(
      connection, kService, kPath, kInterface, "CaptureWindow",
      g_variant_new("(sa{sv}h)", uuid.c_str(), &options, index), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, fds, nullptr, nullptr, &failure);
  g_object_unref(fds);
  if (!reply.value) {
    if (failure) {
      char* name = g_dbus_error_get_remote_error(failure);
      if (name) reply.errorName = name;
      g_free(name);
      reply.message = failure->message;
    }
    g_clear_error(&failure);
  }
  return reply;
}

std::uint32_t number(GVariant* results, const char* key) {
  std::uint32_t value = 0;
  g_variant_lookup(results, key, "u", &value);
  return value;
}

}  // namespace

std::unique_ptr<KwinScreenshot> KwinScreenshot::connect(std::string& error) {
  GDBusConnection* connection = gnome::privateSessionConnection(error);
  if (!connection) return nullptr;
  return std::unique_ptr<KwinScreenshot>(new KwinScreenshot(connection));
}

KwinScreenshot::~KwinScreenshot() {
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

KwinScreenshot::Access KwinScreenshot::access() {
  Pipe pipe;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Access::NoAnswer;
  pipe.read = ends[0];
  pipe.write = ends[1];
  Reply reply = call(connection_, kNoWindow, pipe, 2000);
  if (reply.value) {
    g_variant_unref(reply.value);
    return Access::Granted;
  }
  if (reply.errorName == kInvalidWindow) return Access::Granted;
  if (reply.errorName == kNotAuthorized) return Access::Refused;
  return Access::NoAnswer;
}

std::optional<Image> KwinScreenshot::captureWindow(const std::string& uuid, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  Pipe pipe;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw PlatformError(std::string("pipe: ") + std::strerror(errno));
  pipe.read = ends[0];
  pipe.write = ends[1];
  Reply reply = call(connection_, uuid, pipe, int(deadline.count()));
  if (!reply.value) {
    if (reply.errorName == kInvalidWindow) return std::nullopt;
    throw PlatformError("KWin's ScreenShot2 gave no window image: " + reply.message);
  }
  GVariant* results = nullptr;
  g_variant_get(reply.value, "(@a{sv})", &results);
  g_variant_unref(reply.value);
  const char* type = nullptr;
  std::string kind = g_variant_lookup(results, "type", "&s", &type) && type ? type : "";
  const std::uint32_t width = number(results, "width"), height = number(results, "height"),
                      stride = number(results, "stride"), format = number(results, "format");
  g_variant_unref(results);
  if (kind != "raw") throw PlatformError("KWin's ScreenShot2 sent an image of type \"" + kind.substr(0, 40) + "\"");
  const std::uint64_t size = std::uint64_t(stride) * height;
  if (width == 0 || height == 0 || size > kMaxBytes || stride < std::uint64_t(width) * 4)
    throw PlatformError("KWin's ScreenShot2 sent an image of an unusable size");
  const RowConversion convert = conversionFor(format);
  if (!convert) throw PlatformError("KWin's ScreenShot2 sent an image in format " + std::to_string(format));
  // Unfilled: every byte is read from the pipe before it is used. A pipe as
  // large as the system allows takes KWin's image in fewer turns; the rows
  // that have come are converted while KWin writes the next.
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  ::fcntl(pipe.read, F_SETPIPE_SZ, int(std::min<std::uint64_t>(size, 1 << 20)));
  std::uint64_t have = 0;
  std::uint32_t converted = 0;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd entry{pipe.read, POLLIN, 0};
    int ready = left > 0 ? ::poll(&entry, 1, int(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw PlatformError("KWin's ScreenShot2 image did not arrive in time");
    char spill[1];
    ssize_t got = have < size ? ::read(pipe.read, bytes.get() + have, size - have) : ::read(pipe.read, spill, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) throw PlatformError(std::string("reading KWin's image: ") + std::strerror(errno));
    if (got == 0) break;
    if (have >= size) throw PlatformError("KWin's ScreenShot2 sent more bytes than its image holds");
    have += std::uint64_t(got);
    for (; converted < height && std::uint64_t(converted) * stride + std::uint64_t(width) * 4 <= have; ++converted)
      convert(bytes.get() + std::size_t(converted) * stride, image.rgba.data() + std::size_t(converted) * width * 4,
              width);
  }
  if (have != size) throw PlatformError("KWin's ScreenShot2 image ended early");
  return image;
}

std::optional<Image> frameInShadow(const Image& image, double width, double height) {
  std::int64_t left = image.width, right = -1, top = image.height, bottom = -1;
  for (std::int64_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.rgba.data() + y * image.width * 4;
    for (std::int64_t x = 0; x < image.width; ++x) {
      if (row[x * 4 + 3] != 255) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < left || bottom < top) return std::nullopt;
  const std::int64_t w = right - left + 1, h = bottom - top + 1;
  if (std::fabs(double(w) - width) >= 1 || std::fabs(double(h) - height) >= 1) return std::nullopt;
  Image frame{w, h, std::vector<std::uint8_t>(std::size_t(w * h * 4))};
  for (std::int64_t y = 0; y < h; ++y)
    std::memcpy(frame.rgba.data() + y * w * 4, image.rgba.data() + ((top + y) * image.width + left) * 4,
                std::size_t(w) * 4);
  return frame;
}

std::optional<Image> rgbaFromRaw(std::string_view bytes, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t stride, std::uint32_t format) {
  const RowConversion convert = conversionFor(format);
  if (!convert || width == 0 || height == 0 || stride < std::uint64_t(width) * 4 ||
      bytes.size() < std::uint64_t(stride) * height)
    return std::nullopt;
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y)
    convert(reinterpret_cast<const std::uint8_t*>(bytes.data()) + std::size_t(y) * stride,
            image.rgba.data() + std::size_t(y) * width * 4, width);
  return image;
}

}  // namespace norvale::computer::kde
