// Mutter's own remote desktop (org.gnome.Mutter.RemoteDesktop): pointer and
// key events as if from a device of the compositor, answered to session
// clients without a prompt. One session is kept for the host's life: keys
// sent through a session that has just started are dropped by the client
// until its first event (a lone Shift, sent at the start) has passed.
//
// Pointer positions are absolute, relative to a screen cast of the primary
// monitor that belongs to the session (no frames are read from it).
// Mutter delivers each event to whatever is under the pointer or holds the
// keyboard: the caller asks the shell's extension first.
#pragma once

#include "computer/vocabulary/geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace norvale::computer::gnome {

// Linux input event codes of the buttons (linux/input-event-codes.h).
inline constexpr std::int32_t kButtonLeft = 0x110;
inline constexpr std::int32_t kButtonRight = 0x111;
inline constexpr std::int32_t kButtonMiddle = 0x112;

class MutterRemoteDesktop {
 public:
  // Starts the session; null with `error` set when mutter refuses or does
  // not answer within the bound.
  static std::unique_ptr<MutterRemoteDesktop> start(std::string& error);
  ~MutterRemoteDesktop();
  MutterRemoteDesktop(const MutterRemoteDesktop&) = delete;
  MutterRemoteDesktop& operator=(const MutterRemoteDesktop&) = delete;

  // The primary monitor's rectangle in the desktop's pixels.
  const Rect& monitor() const { return monitor_; }

  // Each returns once mutter has taken the event; false (with lastError())
  // when it refused or the session ended.
  bool movePointer(Point pixels);
  bool button(std::int32_t code, bool press);
  // Wheel steps: positive `vertical` scrolls up, positive `horizontal` left.
  bool scroll(std::int32_t vertical, std::int32_t horizontal);
  // A key by keysym, mapped by mutter in its keymap's current group; mutter
  // drops a keysym that group lacks without saying so, so the caller asks
  // first which it holds.
  bool key(std::uint32_t keysym, bool press);

  const std::string& lastError() const { return lastError_; }

 private:
  explicit MutterRemoteDesktop(GDBusConnection* connection) : connection_(connection) {}
  bool notify(const char* method, GVariant* parameters);

  GDBusConnection* connection_;
  std::string session_;
  std::string screenCastSession_;
  std::string stream_;
  Rect monitor_;
  std::string lastError_;
};

}  // namespace norvale::computer::gnome
