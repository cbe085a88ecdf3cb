// LinuxDesktop: the Platform of a real Linux desktop on any window system.
// Windows, pixels and input come from a WindowSystem (X11, sway);
// accessibility from AT-SPI, installed applications from the desktop
// entries, files and processes from the kernel. README.md beside this file
// gives the mapping in full.
#pragma once

#include "computer/platform/atspi/atspi_access.h"
#include "computer/platform/linux/desktop_entries.h"
#include "computer/platform/linux/mime_types.h"
#include "computer/platform/linux/process_info.h"
#include "computer/platform/platform.h"
#include "computer/platform/window_system.h"

#include <map>
#include <memory>

namespace norvale::computer::linux_desktop {

class LinuxDesktop : public Platform, private atspi::WindowManagerFacts {
 public:
  // Without an accessibility bus the desktop still lists and captures
  // windows, but is not trusted.
  explicit LinuxDesktop(std::unique_ptr<WindowSystem> system);
  ~LinuxDesktop() override;

  // Trusted when the session's accessibility switch is on and the
  // accessibility bus answers.
  bool accessibilityTrusted() override;
  // Turns the session's accessibility switch on (as opening does).
  void requestAccessibility() override;
  bool screenCaptureAllowed() override;
  // Both requests ask the window system for access where it needs a part
  // installed first (GNOME's shell extension).
  void requestScreenCapture() override;
  AccessAdvice accessAdvice() override { return system_->accessAdvice(); }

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
  Task<std::unique_ptr<PendingCapture>> beginCapture(const CaptureWindow& window, CaptureConfiguration configuration,
                                                     WhenDrawn whenDrawn) override;
  std::vector<WindowInfo> windowInfo(std::uint32_t windowID) override;
  std::vector<WindowInfo> onScreenWindowInfo() override;

  std::optional<InputEvent> createMouseEvent(EventType type, Point location, MouseButton button) override;
  std::optional<InputEvent> createKeyboardEvent(std::uint16_t keyCode, bool keyDown) override;
  std::optional<InputEvent> createScrollWheelEvent(std::int32_t wheel1, std::int32_t wheel2) override;
  void postEvent(const InputEvent& event) override;
  bool secureEventInputEnabled() override;
  std::optional<InputWindow> pointerWindowAt(Point point) override;
  std::optional<InputWindow> keyboardFocusWindow() override;
  bool pointerGrabbed() override { return system_->pointerGrabbed(); }
  bool keyboardGrabbed() override;
  bool canTypeExactly(std::u16string_view characters) override;
  void keysSent() override;
  void forgetKeysSent() override;
  Task<void> keysTaken(KeysTaken until) override;

  // Pixels per point, as the window system says.
  double displayScale() override;

  WindowSystem& windowSystem() { return *system_; }
  // Null without an accessibility bus.
  atspi::AtspiAccess* accessibility() { return atspi_.get(); }

  class App;

 private:
  std::vector<atspi::ClientWindow> clientWindows(std::int32_t pid) override;
  std::optional<WindowId> activeWindow() override;
  std::int32_t raise(WindowId window) override;
  WindowId keyboardTarget(WindowId window) override;
  std::optional<Point> toolkitOrigin(WindowId window, const Rect& reported,
                                     const std::function<std::optional<Point>()>& inner) override {
    return system_->toolkitOrigin(window, reported, inner);
  }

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

  std::unique_ptr<WindowSystem> system_;
  std::unique_ptr<atspi::AtspiAccess> atspi_;
  // Whether the application has read the keys: asked of the window that had
  // the keyboard once they were sent, answered when typing waits for them.
  struct KeysQuestion {
    std::optional<WindowId> window;
    bool pinged = false;
  };
  KeysQuestion askWhetherKeysRead();
  std::optional<KeysQuestion> keysQuestion_;
  // Whether the process's main thread slept through a pause without using
  // the processor, within a bounded wait.
  Task<bool> mainThreadRests(std::int32_t pid);
  // The active window's process, watched while it stays active: every
  // keystroke's checks ask whether it still runs.
  std::unique_ptr<ProcessWatch> frontmost_;
  // Firefox, Qt and others expose nothing while the switch is off.
  bool accessibilitySwitchOn_ = false;
  DesktopEntries entries_;
  MimeTypes mimeTypes_;
  // When each window was last seen not viewable (minimised, unmapped): a
  // window just shown again is given a moment to paint.
  std::map<WindowId, double> hiddenAt_;
  std::map<WindowId, double> shownSince_;  // seen shown where a capture wanted it, since
};

}  // namespace norvale::computer::linux_desktop
