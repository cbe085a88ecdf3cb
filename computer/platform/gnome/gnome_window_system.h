// GnomeWindowSystem: the window system of a GNOME Shell (43 and later)
// Wayland session. Windows, stacking, activation and where input would land
// come from the host's shell extension; a window's pixels from mutter's
// screen cast of that window alone; pointer and keys from one mutter remote
// desktop session kept for the host's life.
//
// Mutter delivers remote-desktop events to whatever is under the pointer or
// holds the keyboard, so every delivery question is asked of the shell's
// stage through the extension, never answered from the window list.
// Every request is bounded (2 s); a shell that stops answering, or an
// extension that is gone, is a PlatformError or a refusal, never a success.
#pragma once

#include "computer/platform/gnome/layout_keysyms.h"
#include "computer/platform/gnome/mutter_remote_desktop.h"
#include "computer/platform/gnome/mutter_screencast.h"
#include "computer/platform/gnome/shell_windows.h"
#include "computer/platform/window_system.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace norvale::computer::gnome {

class GnomeWindowSystem : public WindowSystem {
 public:
  using Resample = std::function<Image(const Image&, std::int64_t width, std::int64_t height)>;

  // Throws PlatformError without a session bus. Without the extension the
  // system grants no access until it is installed (requestAccess) and the
  // shell has loaded it. Input is started at once (a seat without a
  // keyboard focuses no window) and again on use when that failed, so a
  // session without remote desktop still lists and captures windows.
  explicit GnomeWindowSystem(Resample resample);
  ~GnomeWindowSystem() override;

  // Whether a GNOME session with the extension answers on the session bus.
  static bool answers();

  // The extension answers this process.
  bool accessGranted() override;
  // Installs the extension shipped beside the host for this user and
  // enables it; a running shell loads it only at the next log-in (a Wayland
  // session cannot load a new extension): accessAdvice says so until
  // the extension answers.
  void requestAccess() override;
  AccessAdvice accessAdvice() override;

  std::vector<WindowId> windowsFrontToBack() override;
  std::optional<WindowId> activeWindow() override;
  std::optional<std::int32_t> processID(WindowId window) override;
  std::optional<WindowClass> windowClass(WindowId window) override;
  std::optional<std::string> title(WindowId window) override;
  std::optional<std::string> applicationID(WindowId window) override;
  std::optional<WindowId> transientFor(WindowId window) override;
  bool modal(WindowId window) override;
  WindowKind kind(WindowId window) override;
  std::optional<bool> viewable(WindowId window) override;
  std::optional<Rect> frame(WindowId window) override;
  std::optional<Rect> contentArea(WindowId window) override;
  bool requestActivation(WindowId window) override;
  double displayScale() override { return 1; }
  void forgetFacts() override;
  Changes takeChanges() override;

  bool pixelsReadable() override;
  bool shownAt(WindowId window, const Rect& frame) override;
  std::optional<Image> windowPixels(WindowId window, std::int64_t width, std::int64_t height,
                                    ChildWindows children) override;

  bool inputAvailable() override;
  void movePointer(Point pixels) override;
  void button(PointerButton button, bool press, std::uint32_t modifiers) override;
  void scroll(std::int32_t vertical, std::int32_t horizontal) override;
  bool key(std::uint32_t keysym, bool press, std::uint32_t modifiers) override;
  bool canType(const std::u16string& characters) override;
  void typeCharacters(const std::u16string& characters) override;
  void sync() override {}  // each event returns once mutter has taken it

  std::optional<InputWindow> pointerWindowAt(Point pixels) override;
  std::optional<InputWindow> keyboardFocusWindow() override;
  bool pointerGrabbed() override;
  bool keyboardGrabbed() override;
  KeyboardView keyboardView() override;

 private:
  // The window list of the current burst, read on first use.
  const ShellWindowList& facts();
  const ShellWindow* window(WindowId id);
  const ShellWindow* shellWindow(std::uint64_t mutterId);
  // The shell's input state of the current burst.
  std::optional<ShellInputState> inputState();
  // The host's 32-bit id of a mutter window, handed out once per window.
  WindowId hostId(std::uint64_t mutterId);
  std::optional<std::uint64_t> mutterId(WindowId id) const;
  InputWindow inputWindow(const ShellWindow& w);
  MutterRemoteDesktop& input(const char* what);
  // Throws PlatformError for an event mutter did not take, and drops the
  // session.
  [[noreturn]] void inputRefused(const char* what);
  void modifiers(std::uint32_t modifiers, bool press);
  void handKeyboardOver();
  // A frame's pixels from the cast, cut to the window's frame.
  std::optional<Image> framePixels(const ShellWindow& w);

  Resample resample_;
  std::unique_ptr<ShellWindows> shell_;
  std::unique_ptr<MutterScreenCast> cast_;
  std::unique_ptr<MutterRemoteDesktop> input_;
  std::optional<ShellWindowList> facts_;
  std::chrono::steady_clock::time_point factsAt_;
  std::uint32_t factsSignalled_ = 0;  // the last change signal when the list was read
  std::optional<ShellInputState> inputState_;
  std::chrono::steady_clock::time_point inputStateAt_;
  std::optional<bool> pixelsReadable_;
  std::chrono::steady_clock::time_point pixelsReadableAt_;
  std::uint32_t seenSerial_ = 0;
  bool installedForLogIn_ = false;
  std::uint32_t seenShellStarts_ = 0;
  std::uint32_t inputShellStarts_ = 0;
  std::chrono::steady_clock::time_point inputStartedAt_;
  // The change serial when the keyboard was last handed to the focused
  // client; none before any key.
  std::optional<std::uint32_t> keyboardHandedAt_;
  std::map<std::uint64_t, WindowId> hostIds_;
  std::map<WindowId, std::uint64_t> mutterIds_;
  WindowId nextId_ = 1;
  std::string layoutId_;
  std::optional<LayoutKeysyms> layout_;
};

}  // namespace norvale::computer::gnome
