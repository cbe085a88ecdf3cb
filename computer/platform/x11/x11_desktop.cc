#include "computer/platform/x11/x11_desktop.h"

#include "computer/vocabulary/clocks.h"
#include "computer/platform/x11/image_scale.h"
#include "computer/platform/x11/menu_bar.h"
#include "computer/platform/x11/process_info.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sys/stat.h>

namespace norvale::computer::x11 {
namespace {

bool sameRect(const Rect& a, const Rect& b) {
  return std::fabs(a.x - b.x) < 1 && std::fabs(a.y - b.y) < 1 && std::fabs(a.width - b.width) < 1 &&
         std::fabs(a.height - b.height) < 1;
}

// The modifier keys an event's flags hold. Command is the shortcut key,
// which is Control on this desktop.
std::uint32_t modifiersOf(std::uint64_t flags) {
  std::uint32_t held = 0;
  if (flags & kEventFlagShift) held |= kModifierShift;
  if (flags & (kEventFlagControl | kEventFlagCommand)) held |= kModifierControl;
  if (flags & kEventFlagAlternate) held |= kModifierAlt;
  return held;
}

bool appWindowKind(WindowKind kind) { return kind == WindowKind::Normal || kind == WindowKind::Dialog; }

}  // namespace

class X11Desktop::App final : public RunningApplication {
 public:
  App(X11Desktop& desktop, std::int32_t pid, std::string bundleIdentifier, std::optional<std::string> name,
      int policy)
      : desktop_(desktop),
        pid_(pid),
        launch_(processStartTime(pid)),
        bundleIdentifier_(std::move(bundleIdentifier)),
        name_(std::move(name)),
        policy_(policy) {}

  std::optional<std::string> localizedName() const override { return name_; }
  std::optional<std::string> bundleIdentifier() const override { return bundleIdentifier_; }
  std::int32_t processIdentifier() const override { return pid_; }
  int activationPolicy() const override { return policy_; }
  // A pid taken over by a new process counts as the old one terminated.
  bool isTerminated() const override { return !processAlive(pid_) || processStartTime(pid_) != launch_; }
  std::optional<double> launchDate() const override { return processStartTime(pid_); }

  // Activates the frontmost of the application's windows, as clicking its
  // icon in a dock would.
  bool activate(int) override {
    X11Connection& x = *desktop_.x11_;
    for (XWindow window : x.clientsFrontToBack()) {
      if (x.processID(window) == pid_ && appWindowKind(x.kind(window))) return x.requestActivation(window);
    }
    return false;
  }

 private:
  X11Desktop& desktop_;
  std::int32_t pid_;
  std::optional<double> launch_;
  std::string bundleIdentifier_;
  std::optional<std::string> name_;
  int policy_;
};

std::unique_ptr<X11Desktop> X11Desktop::open(const char* displayName) {
  auto connection = X11Connection::open(displayName);
  if (!connection) return nullptr;
  return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(connection)));
}

X11Desktop::X11Desktop(std::unique_ptr<X11Connection> connection)
    : x11_(std::move(connection)), entries_(DesktopEntries::standardDirectories()) {
  atspi_ = AtspiAccess::create(*this);
  input_ = XTestInput::create(*x11_);
}

X11Desktop::~X11Desktop() = default;

// --- Permissions and clock ----------------------------------------------------

bool X11Desktop::accessibilityTrusted() { return atspi_ && atspi_->busAnswers(); }

bool X11Desktop::screenCaptureAllowed() { return x11_->screenReadable(); }

double X11Desktop::uptimeSeconds() { return monotonicSeconds(); }

Task<void> X11Desktop::pause(double seconds) { return pauseOnSteadyTimer(seconds); }

double X11Desktop::wallClockSeconds() { return realtimeSeconds(); }

// --- Accessibility ------------------------------------------------------------

AXElement X11Desktop::axApplication(std::int32_t pid) { return atspi_ ? atspi_->application(pid) : nullptr; }

void X11Desktop::axSetMessagingTimeout(const AXElement& element, double seconds) {
  if (atspi_) atspi_->setMessagingTimeout(element, seconds);
}

AXRead X11Desktop::axAttribute(const AXElement& element, std::string_view attribute) {
  if (!atspi_) return {kAXErrorCannotComplete, AXOther{}};
  if (attribute == "AXMenuBar") return applicationMenuBar(*atspi_, element);
  return atspi_->attribute(element, attribute);
}

AXResult<std::int32_t> X11Desktop::axProcessID(const AXElement& element) {
  if (!atspi_) return {kAXErrorCannotComplete, 0};
  return atspi_->processID(element);
}

AXResult<bool> X11Desktop::axIsSettable(const AXElement& element, std::string_view attribute) {
  if (!atspi_) return {kAXErrorCannotComplete, false};
  return atspi_->isSettable(element, attribute);
}

AXResult<std::vector<std::string>> X11Desktop::axActionNames(const AXElement& element) {
  if (!atspi_) return {kAXErrorCannotComplete, {}};
  return atspi_->actionNames(element);
}

std::int32_t X11Desktop::axPerformAction(const AXElement& element, std::string_view action) {
  if (!atspi_) return kAXErrorCannotComplete;
  return atspi_->performAction(element, action);
}

std::int32_t X11Desktop::axSetAttribute(const AXElement& element, std::string_view attribute,
                                        const AXValue& value) {
  if (!atspi_) return kAXErrorCannotComplete;
  return atspi_->setAttribute(element, attribute, value);
}

AXResult<AXElement> X11Desktop::axElementAtPosition(float x, float y) {
  if (!atspi_) return {kAXErrorCannotComplete, nullptr};
  // The window on top at the point, as the window manager stacks them.
  for (XWindow window : x11_->clientsFrontToBack()) {
    if (!x11_->viewable(window).value_or(false)) continue;
    auto frame = x11_->frame(window);
    if (!frame || !frame->contains(Point{x, y})) continue;
    auto top = topLevelOf(window);
    if (!top) break;
    return atspi_->elementAt(*top, Point{x, y});
  }
  return {kAXErrorNoValue, nullptr};
}

bool X11Desktop::axEqual(const AXElement& a, const AXElement& b) { return atspi_ && atspi_->equal(a, b); }

// --- Window-manager facts for the accessibility side ---------------------------

std::optional<TopLevel> X11Desktop::topLevelOf(XWindow window) {
  auto pid = x11_->processID(window);
  auto frame = x11_->frame(window);
  if (!pid || !frame) return std::nullopt;
  return TopLevel{*pid, x11_->title(window).value_or(""), *frame};
}

std::optional<XWindow> X11Desktop::clientFor(const TopLevel& top) {
  for (XWindow window : x11_->clientsFrontToBack()) {
    if (x11_->processID(window) != top.pid || x11_->title(window).value_or("") != top.title) continue;
    auto frame = x11_->frame(window);
    if (frame && sameRect(*frame, top.frame)) return window;
  }
  return std::nullopt;
}

std::optional<TopLevel> X11Desktop::ownerOf(const TopLevel& dialog) {
  auto window = clientFor(dialog);
  if (!window) return std::nullopt;
  auto owner = x11_->transientFor(*window);
  if (!owner || x11_->processID(*owner) != dialog.pid) return std::nullopt;
  return topLevelOf(*owner);
}

std::optional<TopLevel> X11Desktop::activeWindowOf(std::int32_t pid) {
  auto active = x11_->activeWindow();
  if (!active || x11_->processID(*active) != pid) return std::nullopt;
  return topLevelOf(*active);
}

std::int32_t X11Desktop::raise(const TopLevel& top) {
  auto window = clientFor(top);
  if (!window) return kAXErrorCannotComplete;
  return x11_->requestActivation(*window) ? kAXSuccess : kAXErrorCannotComplete;
}

// --- Workspace ----------------------------------------------------------------

RunningApp X11Desktop::appFor(std::int32_t pid, std::optional<std::string> bundleIdentifier) {
  std::optional<WindowClass> windowClass;
  std::optional<std::string> gtkID;
  int policy = 1;  // accessory until a normal window shows up
  for (XWindow window : x11_->clientsFrontToBack()) {
    if (x11_->processID(window) != pid) continue;
    if (!windowClass) {
      windowClass = x11_->windowClass(window);
      gtkID = x11_->gtkApplicationID(window);
    }
    if (appWindowKind(x11_->kind(window))) policy = kActivationPolicyRegular;
  }
  if (!bundleIdentifier) {
    if (!windowClass) windowClass = WindowClass{processName(pid).value_or(""), ""};
    bundleIdentifier = entries_.applicationID(*windowClass, gtkID);
  } else {
    policy = kActivationPolicyRegular;
  }
  std::optional<std::string> name = entries_.name(*bundleIdentifier);
  if (!name && windowClass && !windowClass->className.empty()) name = windowClass->className;
  if (!name) name = processName(pid);
  return std::make_shared<App>(*this, pid, std::move(*bundleIdentifier), std::move(name), policy);
}

std::vector<RunningApp> X11Desktop::runningApplications() {
  std::vector<std::int32_t> pids;
  for (XWindow window : x11_->clientsFrontToBack()) {
    auto pid = x11_->processID(window);
    if (pid && std::find(pids.begin(), pids.end(), *pid) == pids.end()) pids.push_back(*pid);
  }
  std::sort(pids.begin(), pids.end());  // a stable order: by process id, as launched
  std::vector<RunningApp> apps;
  for (std::int32_t pid : pids) {
    if (processAlive(pid)) apps.push_back(appFor(pid));
  }
  return apps;
}

std::vector<RunningApp> X11Desktop::runningApplications(std::string_view bundleIdentifier) {
  std::vector<RunningApp> matching;
  for (auto& app : runningApplications()) {
    if (app->bundleIdentifier() == bundleIdentifier) matching.push_back(std::move(app));
  }
  return matching;
}

RunningApp X11Desktop::frontmostApplication() {
  auto active = x11_->activeWindow();
  if (!active) return nullptr;
  auto pid = x11_->processID(*active);
  if (!pid || !processAlive(*pid)) return nullptr;
  return appFor(*pid);
}

std::optional<std::string> X11Desktop::applicationLocation(std::string_view bundleIdentifier) {
  return entries_.locate(bundleIdentifier);
}

std::optional<std::string> X11Desktop::bundleIdentifierAt(std::string_view location) {
  auto entry = entries_.read(location);
  if (!entry) return std::nullopt;
  return entry->id;
}

Task<RunningApp> X11Desktop::openApplication(std::string location) {
  auto entry = entries_.read(location);
  if (!entry) throw PlatformError("no application entry at " + location);
  auto argv = execArguments(*entry);
  if (!argv) throw PlatformError("the entry's command line cannot be read: " + location);
  std::int32_t pid = 0;
  try {
    pid = launchDetached(*argv);
  } catch (const std::runtime_error& error) {
    throw PlatformError(error.what());
  }
  co_return appFor(pid, entry->id);
}

Task<void> X11Desktop::openFile(std::string path, std::string applicationLocation) {
  auto entry = entries_.read(applicationLocation);
  if (!entry) throw PlatformError("no application entry at " + applicationLocation);
  auto argv = execArguments(*entry, path);
  if (!argv) throw PlatformError("the entry's command line cannot be read: " + applicationLocation);
  try {
    launchDetached(*argv);
  } catch (const std::runtime_error& error) {
    throw PlatformError(error.what());
  }
  co_return;
}

std::optional<ResolvedFile> X11Desktop::resolveFile(std::string_view path) {
  std::string text(path);
  char* resolved = ::realpath(text.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  ResolvedFile file{resolved, false, false};
  std::free(resolved);
  struct stat info{};
  if (::lstat(file.path.c_str(), &info) != 0) return std::nullopt;
  file.isRegularFile = S_ISREG(info.st_mode);
  file.isSymbolicLink = S_ISLNK(info.st_mode);
  return file;
}

// --- Window list and capture -----------------------------------------------------

Task<std::vector<CaptureWindow>> X11Desktop::shareableWindows() {
  std::vector<CaptureWindow> list;
  for (XWindow window : x11_->clientsFrontToBack()) {
    WindowKind kind = x11_->kind(window);
    if (kind == WindowKind::Desktop || kind == WindowKind::Dock) continue;
    auto frame = x11_->frame(window);
    if (!frame || window > UINT32_MAX) continue;  // gone meanwhile
    list.push_back(CaptureWindow{static_cast<std::uint32_t>(window), x11_->title(window), *frame,
                                 x11_->viewable(window).value_or(false), x11_->processID(window)});
  }
  co_return list;
}

ContentFilter X11Desktop::contentFilter(const CaptureWindow& window) {
  // The screen shows windows at one pixel per point; the content rectangle
  // is the frame itself, in screen coordinates.
  Rect frame = x11_->frame(window.windowID).value_or(window.frame);
  return ContentFilter{frame, 1.0};
}

std::optional<RgbaImage> X11Desktop::capturePixels(XWindow window, std::int64_t width, std::int64_t height) {
  auto frame = x11_->frame(window);
  if (!frame || !x11_->viewable(window).value_or(false)) return std::nullopt;
  auto shown = x11_->readScreen(static_cast<int>(std::lround(frame->x)), static_cast<int>(std::lround(frame->y)),
                                static_cast<int>(std::lround(frame->width)),
                                static_cast<int>(std::lround(frame->height)));
  if (!shown) return std::nullopt;
  if (shown->width == width && shown->height == height) return shown;
  return resample(*shown, width, height);
}

Task<Image> X11Desktop::captureWindow(const CaptureWindow& window, CaptureConfiguration configuration) {
  if (configuration.width <= 0 || configuration.height <= 0) throw PlatformError("empty capture size");
  auto pixels = capturePixels(window.windowID, configuration.width, configuration.height);
  if (!pixels) throw PlatformError("the window cannot be captured");
  co_return Image{pixels->width, pixels->height, std::move(pixels->rgba)};
}

std::vector<WindowInfo> X11Desktop::windowInfo(std::uint32_t windowID) {
  for (XWindow window : x11_->clientsFrontToBack()) {
    if (window != windowID) continue;
    return {WindowInfo{windowID, x11_->processID(window), x11_->viewable(window), x11_->frame(window)}};
  }
  return {};
}

std::vector<WindowInfo> X11Desktop::onScreenWindowInfo() {
  std::vector<WindowInfo> list;
  for (XWindow window : x11_->clientsFrontToBack()) {
    if (!x11_->viewable(window).value_or(false) || window > UINT32_MAX) continue;
    list.push_back(
        WindowInfo{static_cast<std::uint32_t>(window), x11_->processID(window), true, x11_->frame(window)});
  }
  return list;
}

// --- Input events ---------------------------------------------------------------

std::optional<InputEvent> X11Desktop::createMouseEvent(EventType type, Point location, MouseButton button) {
  if (!input_) return std::nullopt;
  switch (type) {
    case EventType::LeftMouseDown: case EventType::LeftMouseUp: case EventType::RightMouseDown:
    case EventType::RightMouseUp: case EventType::MouseMoved: case EventType::LeftMouseDragged:
      break;
    default:
      return std::nullopt;
  }
  InputEvent event;
  event.type = type;
  event.location = location;
  event.button = button;
  return event;
}

std::optional<InputEvent> X11Desktop::createKeyboardEvent(std::uint16_t keyCode, bool keyDown) {
  if (!input_) return std::nullopt;
  InputEvent event;
  event.type = keyDown ? EventType::KeyDown : EventType::KeyUp;
  event.keyCode = keyCode;
  return event;
}

std::optional<InputEvent> X11Desktop::createScrollWheelEvent(std::int32_t wheel1, std::int32_t wheel2) {
  if (!input_) return std::nullopt;
  InputEvent event;
  event.type = EventType::ScrollWheel;
  event.wheel1 = wheel1;
  event.wheel2 = wheel2;
  return event;
}

void X11Desktop::postEvent(const InputEvent& event) {
  if (!input_) return;
  const std::uint32_t held = modifiersOf(event.flags);
  switch (event.type) {
    case EventType::MouseMoved:
    case EventType::LeftMouseDragged:
      input_->movePointer(event.location.x, event.location.y);
      break;
    case EventType::LeftMouseDown:
    case EventType::LeftMouseUp:
    case EventType::RightMouseDown:
    case EventType::RightMouseUp: {
      const bool down = event.type == EventType::LeftMouseDown || event.type == EventType::RightMouseDown;
      const bool right = event.type == EventType::RightMouseDown || event.type == EventType::RightMouseUp;
      input_->movePointer(event.location.x, event.location.y);
      input_->button(right ? 3 : 1, down, held);
      break;
    }
    case EventType::KeyDown:
    case EventType::KeyUp:
      if (!event.characters.empty()) {
        // The characters replace the key: typed once, on the key down.
        if (event.type == EventType::KeyDown) input_->typeCharacters(event.characters);
      } else if (auto keysym = keysymForVirtualKey(event.keyCode)) {
        input_->key(*keysym, event.type == EventType::KeyDown, held);
      }
      break;
    case EventType::ScrollWheel:
      input_->movePointer(event.location.x, event.location.y);
      input_->scroll(event.wheel1, event.wheel2);
      break;
  }
  input_->sync();
}

bool X11Desktop::secureEventInputEnabled() {
  if (!atspi_) return false;
  auto active = x11_->activeWindow();
  if (!active) return false;
  auto pid = x11_->processID(*active);
  return pid && atspi_->passwordFocused(*pid);
}

}  // namespace norvale::computer::x11
