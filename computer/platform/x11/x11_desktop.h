// X11Desktop: the Platform of a real Linux desktop. Windows and pixels come
// from the X server and its EWMH window manager, accessibility from AT-SPI,
// installed applications from the desktop entries, input from XTest.
// README.md beside this file gives the mapping in full.
#pragma once

#include "computer/platform/platform.h"
#include "computer/platform/atspi/atspi_access.h"
#include "computer/platform/x11/client_ping.h"
#include "computer/platform/linux/desktop_entries.h"
#include "computer/platform/linux/mime_types.h"
#include "computer/platform/x11/x11_connection.h"
#include "computer/platform/x11/xtest_input.h"

#include <map>
#include <memory>

namespace norvale::computer::x11 {

using atspi::AtspiAccess;
using atspi::ClientWindow;
using atspi::WindowManagerFacts;
using linux_desktop::DesktopEntries;
using linux_desktop::MimeTypes;

class X11Desktop final : public Platform, private WindowManagerFacts {
 public:
  // Null when the display cannot be opened. Without an accessibility bus
  // the desktop still lists and captures windows, but is not trusted.
  static std::unique_ptr<X11Desktop> open(const char* displayName = nullptr);
  ~X11Desktop() override;

  // Trusted when the session's accessibility switch is on and the
  // accessibility bus answers.
  bool accessibilityTrusted() override;
  // Turns the session's accessibility switch on (as opening does).
  void requestAccessibility() override;
  bool screenCaptureAllowed() override;
  void requestScreenCapture() override {}

  double uptimeSeconds() override;
  Task<void> pause(double seconds) override;
  double wallClockSeconds() override;

  AXElement axApplication(std::int32_t pid) override;
  void axSetMessagingTimeout(const AXElement& element, double seconds) override;
  AXRead axAttribute(const AXElement& element, std::string_view attribute) override;
  AXResult<std::int32_t> axProcessID(const AXElement& element) override;
  AXResult<bool> axIsSettable(const AXElement& element, std::string_view attribute) override;
  AXResult<std::vector<std::string>> axActionNames(const AXElement& element) override;
  std::int32_t axPerformAction(const AXElement& element, std::string_view action) override;
  std::int32_t axSetAttribute(const AXElement& element, std::string_view attribute, const AXValue& value) override;
  AXResult<AXElement> axElementAtPosition(float x, float y) override;
  bool axEqual(const AXElement& a, const AXElement& b) override;

  std::vector<RunningApp> runningApplications() override;
  std::vector<RunningApp> runningApplications(std::string_view bundleIdentifier) override;
  RunningApp frontmostApplication() override;
  std::optional<std::int32_t> frontmostProcessID() override;
  std::optional<std::uint32_t> keyboardWindow() override;
  std::optional<std::string> applicationLocation(std::string_view bundleIdentifier) override;
  std::string_view applicationBundleExtension() const override { return ".desktop"; }
  std::optional<std::string> bundleIdentifierAt(std::string_view location) override;
  Task<RunningApp> openApplication(std::string location) override;
  std::optional<ResolvedFile> resolveFile(std::string_view path) override;
  HeldFile holdFile(std::string_view root, std::string_view path) override;
  bool opensFile(std::string_view applicationLocation, const HeldFile& file) override;
  // Starts the entry with the file's path, after checking in the new process
  // right before exec that the path still names the held file. The path,
  // not the descriptor: single-instance applications hand their arguments to
  // the running instance, where "/dev/fd/N" is another file, and editors
  // show and save under the name they were given (README.md).
  Task<void> openFile(HeldFile file, std::string applicationLocation) override;

  Task<std::vector<CaptureWindow>> shareableWindows() override;
  ContentFilter contentFilter(const CaptureWindow& window) override;
  Task<Image> captureWindow(const CaptureWindow& window, CaptureConfiguration configuration) override;
  std::vector<WindowInfo> windowInfo(std::uint32_t windowID) override;
  std::vector<WindowInfo> onScreenWindowInfo() override;

  std::optional<InputEvent> createMouseEvent(EventType type, Point location, MouseButton button) override;
  std::optional<InputEvent> createKeyboardEvent(std::uint16_t keyCode, bool keyDown) override;
  std::optional<InputEvent> createScrollWheelEvent(std::int32_t wheel1, std::int32_t wheel2) override;
  void postEvent(const InputEvent& event) override;
  bool secureEventInputEnabled() override;
  std::optional<InputWindow> pointerWindowAt(Point point) override;
  std::optional<InputWindow> keyboardFocusWindow() override;
  bool pointerGrabbed() override { return x11_->pointerGrabbed(); }
  bool keyboardGrabbed() override;
  bool canTypeExactly(std::u16string_view characters) override;
  Task<void> keysTaken() override;

  // The one window capture, outside the coroutine, for tests and the
  // benchmark: the window's frame with its own pixels (and, unless
  // excluded, those of its application's dialogs attached to it), resampled
  // only when the size asked for differs. None when the window is not
  // viewable, or when windows cannot keep their own pixels and another
  // window covers part of the frame.
  std::optional<RgbaImage> capturePixels(XWindow window, std::int64_t width, std::int64_t height,
                                         ChildWindows children = ChildWindows::Include);

  // Pixels per point: the desktop's scale from Xft.dpi (192 is 2), 1 when
  // it is not set.
  double displayScale() override;

  X11Connection& connection() { return *x11_; }

  class App;

 private:
  explicit X11Desktop(std::unique_ptr<X11Connection> connection);

  std::vector<ClientWindow> clientWindows(std::int32_t pid) override;
  std::optional<XWindow> activeWindow() override;
  std::int32_t raise(XWindow window) override;
  XWindow keyboardTarget(XWindow window) override;

  RunningApp appFor(std::int32_t pid, std::optional<std::string> bundleIdentifier = std::nullopt);
  // The process whose window a launch of `pid` in `session` (entry `id`)
  // shows; `pid` when none shows within a bound.
  Task<std::int32_t> windowOwnerOfLaunch(std::int32_t pid, std::int32_t session, std::string id);
  // The application id of a process from the ids its windows give: the
  // same for the process's whole life once it is an installed entry's.
  std::string lifelongIdentifier(std::int32_t pid, std::vector<std::string> ids);
  static constexpr std::size_t kIdentifiersKept = 1024;
  std::map<std::pair<std::int32_t, double>, std::string> identifiers_;
  Rect toPoints(const Rect& pixels);
  // Whether another window covers part of `area` above `window` (dialogs of
  // `window`'s application attached to it excepted).
  bool covered(XWindow window, const Rect& area, const std::vector<XWindow>& included);
  // The listed window a window the server named stands for: a client, or a
  // root child holding one (its frame); otherwise an unlisted window.
  InputWindow inputWindow(XWindow window);
  // The viewable dialogs of the application attached to `window`, bottom to top.
  std::vector<XWindow> attachedWindows(XWindow window);

  // Where keys go, looked at once per keystroke (see x11_keyboard.cc): one
  // round trip for the input focus, then what the server reported before
  // it. The active window, the grab answer and what each focus window stands
  // for serve until the server reports a change to them.
  struct KeyboardLook {
    std::uint64_t posted = 0;  // events posted before the look
    double at = -1;
    std::optional<XWindow> focus;
    bool activeKnown = false;
    std::optional<XWindow> active;
    std::optional<std::int32_t> activePid;
    bool grabKnown = false;
    bool grabbed = false;
    std::map<XWindow, InputWindow> windows;
  };
  KeyboardLook& keyboardLook();
  KeyboardLook look_;
  std::uint64_t posted_ = 0;

  std::unique_ptr<X11Connection> x11_;
  std::unique_ptr<AtspiAccess> atspi_;
  // Firefox, Qt and others expose nothing while the switch is off.
  bool accessibilitySwitchOn_ = false;
  std::unique_ptr<XTestInput> input_;
  std::unique_ptr<ClientPing> ping_;  // opened on the first typing
  DesktopEntries entries_;
  MimeTypes mimeTypes_;
  double scale_ = 1;
  double scaleReadAt_ = -1;
  // When each window was last seen not viewable (minimised, unmapped): a
  // window just shown again is given a moment to paint.
  std::map<XWindow, double> hiddenAt_;
};

}  // namespace norvale::computer::x11
