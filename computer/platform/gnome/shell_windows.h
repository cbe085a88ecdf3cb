// ShellWindows: the host's side of the GNOME Shell extension shipped with it
// (../wayland/gnome-shell/computer-host@norvale/). The shell keeps its window list, stacking
// and input routing to itself; the extension answers these questions on the
// session bus to the host's executable alone.
//
// Every call is one D-Bus round trip bounded by kCallTimeoutMs; a shell that
// is gone, restarting or without the extension answers none, with the
// reason in lastError(). Answers are checked for shape and size before use.
#pragma once

#include "computer/vocabulary/geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
typedef struct _GMainContext GMainContext;

namespace norvale::computer::gnome {

inline constexpr const char* kShellBusName = "org.gnome.Shell";
inline constexpr const char* kExtensionPath = "/org/norvale/ComputerHost";
inline constexpr const char* kExtensionInterface = "org.norvale.ComputerHost1";
inline constexpr int kCallTimeoutMs = 2000;
// More windows than any desktop shows; a longer list is refused as malformed.
inline constexpr std::size_t kMaxWindows = 4096;
inline constexpr std::size_t kMaxTextBytes = 4096;

struct ShellWindow {
  std::uint64_t id = 0;  // mutter's window id, stable for the window's life
  std::int32_t pid = 0;  // 0 or less when mutter does not know
  std::string appID;     // GTK application id or sandboxed app id; may be empty
  std::string wmClass;   // Wayland app id or X11 class
  std::string wmClassInstance;
  std::string title;
  Rect frame;        // the window as its decorations draw it, shadows excluded
  Rect buffer;       // the client's whole surface, client-side shadows included
  std::string type;  // "normal", "dialog", "modal_dialog", "popup_menu", ...
  std::uint64_t transientFor = 0;
  bool minimized = false;
  bool shown = false;  // on the active workspace and not hidden
  bool focused = false;
  bool wayland = false;  // a native Wayland client, not an XWayland one
};

struct ShellWindowList {
  std::uint32_t serial = 0;  // grows with every change the shell saw
  std::vector<ShellWindow> frontToBack;
};

// What the shell's stage would give a pointer event at a point.
struct ShellPick {
  enum class Kind { Window, Shell, Grab, Nothing };
  Kind kind = Kind::Nothing;
  std::uint64_t window = 0;  // with Kind::Window
};

struct ShellInputState {
  std::uint64_t focusWindow = 0;  // 0: no window has the keyboard
  bool shellKeyFocus = false;     // the shell's own interface takes keys
  bool grab = false;              // the shell holds a grab (overview, menu, prompt)
  bool modal = false;             // a modal shell dialog is up
  bool locked = false;            // the screen is locked
  std::string xkbLayout;          // the input source's layout ("de+nodeadkeys"); empty: the system's
  // Whether keys would reach focusWindow, and nothing of the shell's.
  bool keysReachFocus() const { return focusWindow != 0 && !shellKeyFocus && !grab && !modal && !locked; }
};

// Parsers of the extension's answers, for the client and its tests: none
// for an answer of the wrong shape, a list past kMaxWindows or a text past
// kMaxTextBytes.
std::optional<ShellWindowList> parseWindows(GVariant* answer);     // (uaa{sv})
std::optional<ShellPick> parsePick(GVariant* answer);              // (a{sv})
std::optional<ShellInputState> parseInputState(GVariant* answer);  // (a{sv})

class ShellWindows {
 public:
  // Null without a session bus. The connection is the process's own, not
  // the shared one, so that the host's other D-Bus users do not dispatch
  // its signals.
  static std::unique_ptr<ShellWindows> connect();
  ~ShellWindows();
  ShellWindows(const ShellWindows&) = delete;
  ShellWindows& operator=(const ShellWindows&) = delete;

  // Whether the shell answers with the extension in place.
  bool available();
  std::optional<ShellWindowList> windows();
  // True when the shell took the request (not that the window is active yet).
  bool activate(std::uint64_t window);
  // Has the window's screen casts send its picture again (as a change to
  // the window would); false when the shell has no such window or gave no
  // answer within `timeoutMs`.
  bool redraw(std::uint64_t window, int timeoutMs = kCallTimeoutMs);
  std::optional<ShellPick> pickAt(double x, double y);
  std::optional<ShellInputState> inputState();

  // The serial of the latest change signal received, without a round trip;
  // 0 before any.
  std::uint32_t changedSerial();
  // How often the shell's bus name changed owner (the shell ended or
  // started) since this object was made, without a round trip. Asked after
  // a call, it counts the start of the shell that answered it: the bus
  // announces a new owner before it passes that owner's replies on.
  std::uint32_t shellStarts();

  const std::string& lastError() const { return lastError_; }

 private:
  explicit ShellWindows(GDBusConnection* connection);
  // One bounded call; null with lastError_ set on failure.
  GVariant* call(const char* method, GVariant* parameters, const char* replyType, int timeoutMs = kCallTimeoutMs);
  static void onChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void*);

  GDBusConnection* connection_;
  GMainContext* context_ = nullptr;
  unsigned subscription_ = 0;
  unsigned ownerSubscription_ = 0;
  std::uint32_t changed_ = 0;
  std::uint32_t ownerChanges_ = 0;
  std::string lastError_;
};

}  // namespace norvale::computer::gnome
