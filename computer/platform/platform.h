// A Platform is the interface through which the computer host reaches the
// desktop: permissions, accessibility elements, running applications, the
// window list and window capture, input events, the uptime clock and pauses.
// Nothing else in the host talks to the operating system.
//
// All calls are made on the main thread. Synchronous calls return at once
// (an accessibility request gives up after the element's messaging timeout);
// Task-returning calls suspend only the calling coroutine.
#pragma once

#include "computer/vocabulary/geometry.h"
#include "computer/vocabulary/task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvale::computer {

// ---------------------------------------------------------------------------
// Accessibility values

// An accessibility element. The platform object lives as long as somebody
// holds the pointer; identity is decided by Platform::axEqual, never by the
// pointer.
class AXElementObject {
 public:
  virtual ~AXElementObject() = default;
};
using AXElement = std::shared_ptr<const AXElementObject>;

// Accessibility error codes the logic tells apart (0 is success).
inline constexpr std::int32_t kAXSuccess = 0;
inline constexpr std::int32_t kAXErrorFailure = -25200;
inline constexpr std::int32_t kAXErrorIllegalArgument = -25201;
inline constexpr std::int32_t kAXErrorInvalidElement = -25202;
inline constexpr std::int32_t kAXErrorCannotComplete = -25204;
inline constexpr std::int32_t kAXErrorAttributeUnsupported = -25205;
inline constexpr std::int32_t kAXErrorActionUnsupported = -25206;
inline constexpr std::int32_t kAXErrorNoValue = -25212;

// A number object; `boolean` marks the platform's boolean numbers.
struct AXNumber {
  double value = 0;
  bool boolean = false;
  bool operator==(const AXNumber&) const = default;
};

// A text range in UTF-16 code units.
struct AXRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const AXRange&) const = default;
};

// A value of a type the logic does not read (a date, a mixed list, ...).
struct AXOther {
  bool operator==(const AXOther&) const = default;
};

using AXElementList = std::vector<AXElement>;
using AXValue = std::variant<AXOther, std::string, AXNumber, Point, Size, AXRange, AXElement, AXElementList>;

// The outcome of an attribute read: the error code and, on success, the value.
struct AXRead {
  std::int32_t error = kAXErrorNoValue;
  AXValue value;

  bool ok() const { return error == kAXSuccess; }
  template <typename T>
  const T* as() const {
    return ok() ? std::get_if<T>(&value) : nullptr;
  }
};

template <typename T>
struct AXResult {
  std::int32_t error = kAXErrorFailure;
  T value{};
  bool ok() const { return error == kAXSuccess; }
};

// ---------------------------------------------------------------------------
// Applications

inline constexpr int kActivationPolicyRegular = 0;
inline constexpr int kActivateAllWindows = 1;

// A running application as the workspace reports it. Every read is live: a
// terminated application says so, a relaunch shows a new launch date.
class RunningApplication {
 public:
  virtual ~RunningApplication() = default;
  virtual std::optional<std::string> localizedName() const = 0;
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  virtual std::int32_t processIdentifier() const = 0;
  virtual int activationPolicy() const = 0;
  virtual bool isTerminated() const = 0;
  // Seconds since the Unix epoch; absent when the platform does not know.
  virtual std::optional<double> launchDate() const = 0;
  // Asks the system to bring the application forward; returns whether the
  // request was accepted (not whether it has taken effect).
  virtual bool activate(int options) = 0;
};
using RunningApp = std::shared_ptr<RunningApplication>;

// A failure of the platform that is not a HostError (a launch refused, a
// capture service gone). The pipeline reports it as "NATIVE_ERROR".
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ResolvedFile {
  std::string path;  // with symbolic links resolved and standardised
  bool isRegularFile = false;
  bool isSymbolicLink = false;
};

// A file of a folder that the platform has opened and checked, and keeps open
// until the last holder lets go: the file it stands for is that file, whatever
// happens to its name afterwards.
class HeldFileObject {
 public:
  virtual ~HeldFileObject() = default;
  // The path it was opened under, below the folder.
  virtual const std::string& path() const = 0;
};
using HeldFile = std::shared_ptr<const HeldFileObject>;

// The name no longer leads, without symbolic links, to a regular file below
// the folder, or no longer to the file that was checked.
class FileOutsideFolder : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// ---------------------------------------------------------------------------
// Window list and capture

// One entry of the shareable window list.
struct CaptureWindow {
  std::uint32_t windowID = 0;
  std::optional<std::string> title;
  Rect frame;  // global screen points
  bool onScreen = false;
  std::optional<std::int32_t> owningProcessID;  // absent without an owning application
};

// What a single-window content filter reports.
struct ContentFilter {
  Rect contentRect;
  double pointPixelScale = 1;
};

enum class ChildWindows { Exclude, Include };

struct CaptureConfiguration {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool showsCursor = false;
  bool ignoreShadowsSingleWindow = true;
  bool ignoreGlobalClipSingleWindow = true;
  bool scalesToFit = true;
  bool preservesAspectRatio = false;
  ChildWindows childWindows = ChildWindows::Include;
};

// 8-bit RGBA pixels, rows top to bottom, no padding.
struct Image {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// One entry of the per-window info list; each member may be missing.
struct WindowInfo {
  std::optional<std::uint32_t> number;
  std::optional<std::int32_t> ownerPID;
  std::optional<bool> onScreen;
  std::optional<Rect> bounds;
};

// ---------------------------------------------------------------------------
// Input events

enum class EventType {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  MouseMoved = 5,
  LeftMouseDragged = 6,
  KeyDown = 10,
  KeyUp = 11,
  ScrollWheel = 22,
};

enum class MouseButton { Left = 0, Right = 1 };

inline constexpr std::uint64_t kEventFlagShift = 1ull << 17;
inline constexpr std::uint64_t kEventFlagControl = 1ull << 18;
inline constexpr std::uint64_t kEventFlagAlternate = 1ull << 19;
inline constexpr std::uint64_t kEventFlagCommand = 1ull << 20;

// An input event being built. The create calls fill the kind-specific
// members; the caller then sets flags, click state, characters and the
// timestamp before posting.
struct InputEvent {
  EventType type = EventType::MouseMoved;
  Point location;
  MouseButton button = MouseButton::Left;
  std::uint16_t keyCode = 0;
  std::int32_t wheel1 = 0;
  std::int32_t wheel2 = 0;
  std::u16string characters;  // replaces the key's own characters when set
  std::uint64_t flags = 0;
  std::int64_t clickState = 0;
  std::uint64_t timestampNanoseconds = 0;
};

// A window as the display server sees it when it decides where input goes.
struct InputWindow {
  // The window-list id; none for a window the list leaves out (a popup, a
  // menu, a notification bubble, a window no window manager handles).
  std::optional<std::uint32_t> windowID;
  // The listed window this one is a dialog of, when it is one.
  std::optional<std::uint32_t> attachedTo;
  // The process that owns the window, when it can be told.
  std::optional<std::int32_t> processID;
  bool operator==(const InputWindow&) const = default;
};

// ---------------------------------------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  // Permissions.

  // Whether the host may read and drive other applications' accessibility.
  virtual bool accessibilityTrusted() = 0;
  // Asks the system to grant accessibility (it may prompt); returns at once.
  virtual void requestAccessibility() = 0;
  // Whether the host may read window contents.
  virtual bool screenCaptureAllowed() = 0;
  // Asks the system to grant screen capture; returns at once.
  virtual void requestScreenCapture() = 0;
  // What the person can do when a request for access left it missing: the
  // reply holds only the permissions, so the host says this beside it.
  enum class AccessAdvice {
    None,
    // Installed; the desktop takes it up only when the person logs in again
    // (GNOME Shell loads a new extension only then).
    LogInAgain,
    // Installed; the desktop has not taken it up within the request's wait
    // (KWin trusts the host only once it has read its rebuilt service cache).
    TrustPending,
    // What the desktop needs could not be installed (the host's own files or
    // the desktop's tool to take them up are missing).
    InstallFailed,
  };
  virtual AccessAdvice accessAdvice() { return AccessAdvice::None; }

  // Clock.

  // Seconds since an arbitrary fixed point, monotonic; observation lifetimes
  // are measured on it.
  virtual double uptimeSeconds() = 0;
  // Completes after `seconds` on the uptime clock. The loop keeps running.
  virtual Task<void> pause(double seconds) = 0;
  // Seconds since the Unix epoch, for "captured_at".
  virtual double wallClockSeconds() = 0;

  // Accessibility.

  // The application element of a process; null when the platform has none.
  virtual AXElement axApplication(std::int32_t pid) = 0;
  // Later requests to `element` give up after `seconds`.
  virtual void axSetMessagingTimeout(const AXElement& element, double seconds) = 0;
  // Error code and typed value of one attribute.
  virtual AXRead axAttribute(const AXElement& element, std::string_view attribute) = 0;
  // Error code and the process id that owns the element.
  virtual AXResult<std::int32_t> axProcessID(const AXElement& element) = 0;
  // Error code and whether the attribute can be written.
  virtual AXResult<bool> axIsSettable(const AXElement& element, std::string_view attribute) = 0;
  // Error code and the element's action names.
  virtual AXResult<std::vector<std::string>> axActionNames(const AXElement& element) = 0;
  // Performs an action ("AXRaise", "AXPress", "AXShowMenu"); the error code.
  virtual std::int32_t axPerformAction(const AXElement& element, std::string_view action) = 0;
  // Writes an attribute (a string to "AXValue", a range to
  // "AXSelectedTextRange"); the error code.
  virtual std::int32_t axSetAttribute(const AXElement& element, std::string_view attribute, const AXValue& value) = 0;
  // The element under a screen point, through the system-wide element. The
  // point is passed in single precision, as the platform takes it.
  virtual AXResult<AXElement> axElementAtPosition(float x, float y) = 0;
  // Whether two elements are the same platform object. Null equals nothing.
  virtual bool axEqual(const AXElement& a, const AXElement& b) = 0;

  // Workspace.

  virtual std::vector<RunningApp> runningApplications() = 0;
  virtual std::vector<RunningApp> runningApplications(std::string_view bundleIdentifier) = 0;
  // The frontmost application, or null.
  virtual RunningApp frontmostApplication() = 0;
  // The process id of the frontmost application, or none; what
  // frontmostApplication() would say, where the platform can tell it more
  // cheaply (it runs between keystrokes).
  virtual std::optional<std::int32_t> frontmostProcessID() {
    RunningApp front = frontmostApplication();
    if (!front) return std::nullopt;
    return front->processIdentifier();
  }
  // The window-list id of the window keyboard input goes to, when the
  // platform knows it without accessibility requests; none otherwise.
  virtual std::optional<std::uint32_t> keyboardWindow() { return std::nullopt; }
  // Location of the installed bundle with this identifier, or none.
  virtual std::optional<std::string> applicationLocation(std::string_view bundleIdentifier) = 0;
  // The ending of an application bundle's file name on this desktop: ".app"
  // for bundles, ".desktop" for desktop entries.
  virtual std::string_view applicationBundleExtension() const { return ".app"; }
  // The identifier the bundle at `location` declares, or none.
  virtual std::optional<std::string> bundleIdentifierAt(std::string_view location) = 0;
  // Launches (or brings forward) the bundle at `location`, activating it.
  // Completes with the running application; throws PlatformError.
  virtual Task<RunningApp> openApplication(std::string location) = 0;
  // The file behind `path` with links resolved, or none when it cannot be read.
  virtual std::optional<ResolvedFile> resolveFile(std::string_view path) = 0;
  // Opens `path` (a resolved path below the folder `root`) beneath `root`
  // without following any symbolic link, and checks that it is a regular
  // file. Throws FileOutsideFolder when it is not, PlatformError when it
  // cannot be opened (it does not exist).
  virtual HeldFile holdFile(std::string_view root, std::string_view path) = 0;
  // Whether the bundle at `applicationLocation` may open this file: it takes
  // files, declares the file's type, and neither runs it (an interpreter, a
  // shell) nor puts it in a terminal.
  virtual bool opensFile(std::string_view applicationLocation, const HeldFile& file) = 0;
  // Opens the held file with the bundle at `applicationLocation`. Throws
  // FileOutsideFolder when the file's path no longer names the held file
  // (the application is then not asked), PlatformError otherwise.
  virtual Task<void> openFile(HeldFile file, std::string applicationLocation) = 0;

  // Window list and capture.

  // The shareable window list, desktop windows excluded, off-screen windows
  // included. Throws PlatformError when it cannot be fetched.
  virtual Task<std::vector<CaptureWindow>> shareableWindows() = 0;
  // The content filter of one window.
  virtual ContentFilter contentFilter(const CaptureWindow& window) = 0;
  // One image of the window at exactly the configured pixel size (unless
  // the service misbehaves); throws PlatformError when the capture fails.
  virtual Task<Image> captureWindow(const CaptureWindow& window, CaptureConfiguration configuration) = 0;
  // A capture begun by beginCapture, its image collected once by take().
  class PendingCapture {
   public:
    virtual ~PendingCapture() = default;
    // Whether take() answers at once: the image is here already.
    virtual bool ready() const = 0;
    // The image, or the failure, as captureWindow gives them.
    virtual Image take() = 0;
  };
  // What to do with an image as soon as it is drawn, on the thread that
  // reads it (a PNG made meanwhile); given only the image take() will give.
  using WhenDrawn = std::function<void(const Image&)>;
  // Begins the capture captureWindow makes. Where a compositor draws the
  // pixels in its own process, the caller may do other work before take(),
  // and `whenDrawn` (if set) runs on another thread; by default the image
  // is captured whole here and `whenDrawn` is not called. Throws as
  // captureWindow.
  virtual Task<std::unique_ptr<PendingCapture>> beginCapture(const CaptureWindow& window,
                                                             CaptureConfiguration configuration, WhenDrawn whenDrawn);
  // The window-list entries for this one window (option "including window").
  virtual std::vector<WindowInfo> windowInfo(std::uint32_t windowID) = 0;
  // The entries of every on-screen window, front to back.
  virtual std::vector<WindowInfo> onScreenWindowInfo() = 0;

  // Input events.

  // Each create call returns none when the event cannot be created.
  virtual std::optional<InputEvent> createMouseEvent(EventType type, Point location, MouseButton button) = 0;
  virtual std::optional<InputEvent> createKeyboardEvent(std::uint16_t keyCode, bool keyDown) = 0;
  virtual std::optional<InputEvent> createScrollWheelEvent(std::int32_t wheel1, std::int32_t wheel2) = 0;
  // Posts the event as if from hardware; cannot fail.
  virtual void postEvent(const InputEvent& event) = 0;
  // Whether some application has secure text entry on.
  virtual bool secureEventInputEnabled() = 0;

  // Input delivery, as the display server would decide it now: the window
  // manager's view (stacking, the active window) leaves out popups,
  // notifications and grabs. Each answer holds for the server's state at
  // the call (a backend keeps one only while the server reports no change
  // to it).

  // The window a pointer event at `point` would reach, grabs aside: the
  // topmost window that takes input there. None when no window does, or
  // when the server cannot say.
  virtual std::optional<InputWindow> pointerWindowAt(Point point) = 0;
  // The window key events would reach, grabs aside: the server's input
  // focus. None when keys would be dropped, or the server cannot say.
  virtual std::optional<InputWindow> keyboardFocusWindow() = 0;
  // Whether some client holds the pointer (or the keyboard): its events then
  // go to that client wherever they are aimed. True when it cannot be told.
  virtual bool pointerGrabbed() = 0;
  virtual bool keyboardGrabbed() = 0;

  // Exact typing. Whether the keyboard, as it stands (layout, locks), can
  // type each character of `characters` as itself; typing asks this once,
  // before it posts any key, and sends nothing when the answer is no.
  virtual bool canTypeExactly(std::u16string_view characters) {
    (void)characters;
    return true;
  }
  // Completes once the application that has the keyboard has taken the
  // keys posted so far, or after a short bound when it cannot tell: `Read`
  // once it has read them (enough before the next checks), `Shown` once its
  // focused field also shows them (before the reply, so the next snapshot
  // finds the whole text).
  enum class KeysTaken { Read, Shown };
  virtual Task<void> keysTaken(KeysTaken until) { co_return; }
  // Typing has posted a run of keys and pauses before the next: a platform
  // that asks the application whether it has read them asks now, and
  // keysTaken awaits that answer, unless typing stopped and forgot it.
  virtual void keysSent() {}
  virtual void forgetKeysSent() {}
};

}  // namespace norvale::computer
