#include "computer/platform/linux/linux_desktop.h"

#include "computer/platform/atspi/accessibility_switch.h"
#include "computer/platform/input_events.h"
#include "computer/platform/linux/held_file.h"
#include "computer/platform/linux/process_info.h"
#include "computer/platform/linux/virtual_keys.h"
#include "computer/vocabulary/clocks.h"

#include <sys/stat.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <utility>

namespace norvale::computer::linux_desktop {
namespace {

// How long a capture waits for its window to be shown where it was listed.
constexpr double kSettleSeconds = 1.0;
// How long a window shown again after being hidden is left to paint.
constexpr double kRepaintAllowance = 0.15;
constexpr std::size_t kWindowsRemembered = 1024;  // shown since when, for this many windows at most
// How long a launch waits for the window of the process it started, and
// how often it looks.
constexpr double kLaunchWindowSeconds = 5;
constexpr double kLaunchPollSeconds = 0.05;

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

class LinuxDesktop::App final : public RunningApplication {
 public:
  App(LinuxDesktop& desktop, std::int32_t pid, std::string bundleIdentifier, std::optional<std::string> name,
      int policy)
      : desktop_(desktop),
        pid_(pid),
        process_(pid),
        bundleIdentifier_(std::move(bundleIdentifier)),
        name_(std::move(name)),
        policy_(policy) {}

  std::optional<std::string> localizedName() const override { return name_; }
  std::optional<std::string> bundleIdentifier() const override { return bundleIdentifier_; }
  std::int32_t processIdentifier() const override { return pid_; }
  int activationPolicy() const override { return policy_; }
  // A pid taken over by a new process counts as the old one terminated.
  bool isTerminated() const override { return process_.ended(); }
  std::optional<double> launchDate() const override { return process_.startTime(); }

  // Activates the frontmost of the application's windows, as clicking its
  // icon in a dock would (its modal dialog, when one is open over it).
  bool activate(int) override {
    WindowSystem& x = *desktop_.system_;
    for (WindowId window : x.windowsFrontToBack()) {
      if (x.processID(window) == pid_ && appWindowKind(x.kind(window)))
        return x.requestActivation(desktop_.keyboardTarget(window));
    }
    return false;
  }

 private:
  LinuxDesktop& desktop_;
  std::int32_t pid_;
  ProcessWatch process_;
  std::string bundleIdentifier_;
  std::optional<std::string> name_;
  int policy_;
};

LinuxDesktop::LinuxDesktop(std::unique_ptr<WindowSystem> system)
    : system_(std::move(system)),
      entries_(DesktopEntries::standardDirectories()),
      mimeTypes_(MimeTypes::standardDirectories()) {
  // On before libatspi starts, so that applications begin to register
  // while it does.
  accessibilitySwitchOn_ = atspi::switchAccessibilityOn() == atspi::AccessibilitySwitch::On;
  atspi_ = atspi::AtspiAccess::create(*this);
}

LinuxDesktop::~LinuxDesktop() = default;

// --- Permissions and clock ----------------------------------------------------

bool LinuxDesktop::accessibilityTrusted() {
  return accessibilitySwitchOn_ && atspi_ && atspi_->busAnswers() && system_->accessGranted();
}

void LinuxDesktop::requestAccessibility() {
  accessibilitySwitchOn_ = atspi::switchAccessibilityOn() == atspi::AccessibilitySwitch::On;
  if (!system_->accessGranted()) system_->requestAccess();
}

bool LinuxDesktop::screenCaptureAllowed() { return system_->accessGranted() && system_->pixelsReadable(); }

void LinuxDesktop::requestScreenCapture() {
  if (!system_->accessGranted()) system_->requestAccess();
}

double LinuxDesktop::uptimeSeconds() { return monotonicSeconds(); }

Task<void> LinuxDesktop::pause(double seconds) { return pauseOnSteadyTimer(seconds); }

double LinuxDesktop::wallClockSeconds() { return realtimeSeconds(); }

// --- Accessibility ------------------------------------------------------------

AXElement LinuxDesktop::axApplication(std::int32_t pid) { return atspi_ ? atspi_->application(pid) : nullptr; }

void LinuxDesktop::axSetMessagingTimeout(const AXElement& element, double seconds) {
  if (atspi_) atspi_->setMessagingTimeout(element, seconds);
}

AXRead LinuxDesktop::axAttribute(const AXElement& element, std::string_view attribute) {
  if (!atspi_) return {kAXErrorCannotComplete, AXOther{}};
  return atspi_->attribute(element, attribute);
}

AXResult<std::int32_t> LinuxDesktop::axProcessID(const AXElement& element) {
  if (!atspi_) return {kAXErrorCannotComplete, 0};
  return atspi_->processID(element);
}

AXResult<bool> LinuxDesktop::axIsSettable(const AXElement& element, std::string_view attribute) {
  if (!atspi_) return {kAXErrorCannotComplete, false};
  return atspi_->isSettable(element, attribute);
}

AXResult<std::vector<std::string>> LinuxDesktop::axActionNames(const AXElement& element) {
  if (!atspi_) return {kAXErrorCannotComplete, {}};
  return atspi_->actionNames(element);
}

std::int32_t LinuxDesktop::axPerformAction(const AXElement& element, std::string_view action) {
  if (!atspi_) return kAXErrorCannotComplete;
  return atspi_->performAction(element, action);
}

std::int32_t LinuxDesktop::axSetAttribute(const AXElement& element, std::string_view attribute, const AXValue& value) {
  if (!atspi_) return kAXErrorCannotComplete;
  return atspi_->setAttribute(element, attribute, value);
}

AXResult<AXElement> LinuxDesktop::axElementAtPosition(float x, float y) {
  if (!atspi_) return {kAXErrorCannotComplete, nullptr};
  const double scale = displayScale();
  const Point pixels{x * scale, y * scale};
  // The window on top at the point, as the window manager stacks them.
  for (WindowId window : system_->windowsFrontToBack()) {
    if (!system_->viewable(window).value_or(false)) continue;
    auto frame = system_->frame(window);
    if (!frame || !frame->contains(pixels)) continue;
    auto pid = system_->processID(window);
    if (!pid) break;
    return atspi_->elementAt(*pid, window, pixels);
  }
  return {kAXErrorNoValue, nullptr};
}

bool LinuxDesktop::axEqual(const AXElement& a, const AXElement& b) { return atspi_ && atspi_->equal(a, b); }

// --- Window-manager facts for the accessibility side ---------------------------

std::vector<atspi::ClientWindow> LinuxDesktop::clientWindows(std::int32_t pid) {
  std::vector<atspi::ClientWindow> list;
  for (WindowId window : system_->windowsFrontToBack()) {
    if (system_->processID(window) != pid) continue;
    auto frame = system_->frame(window);
    auto client = system_->contentArea(window);
    if (!frame || !client) continue;  // gone meanwhile
    list.push_back(atspi::ClientWindow{window, system_->title(window).value_or(""), *frame, *client,
                                       system_->viewable(window).value_or(false), system_->transientFor(window),
                                       system_->modal(window), system_->kind(window) == WindowKind::Dialog});
  }
  return list;
}

std::optional<WindowId> LinuxDesktop::activeWindow() { return system_->activeWindow(); }

WindowId LinuxDesktop::keyboardTarget(WindowId window) {
  auto pid = system_->processID(window);
  if (!pid) return window;
  // Asked before every focus check: only what the answer needs is read.
  std::vector<atspi::ClientWindow> dialogs;
  for (WindowId w : system_->windowsFrontToBack()) {
    if (w == window || system_->processID(w) != pid) continue;
    auto owner = system_->transientFor(w);
    if (!owner) continue;
    atspi::ClientWindow dialog;
    dialog.id = w;
    dialog.transientFor = owner;
    dialog.viewable = system_->viewable(w).value_or(false);
    dialog.modal = system_->modal(w);
    dialog.dialog = system_->kind(w) == WindowKind::Dialog;
    dialogs.push_back(std::move(dialog));
  }
  return atspi::keyboardTarget(window, dialogs);
}

std::int32_t LinuxDesktop::raise(WindowId window) {
  return system_->requestActivation(keyboardTarget(window)) ? kAXSuccess : kAXErrorCannotComplete;
}

double LinuxDesktop::displayScale() { return system_->displayScale(); }

Rect LinuxDesktop::toPoints(const Rect& pixels) {
  const double scale = displayScale();
  return {pixels.x / scale, pixels.y / scale, pixels.width / scale, pixels.height / scale};
}

// --- Workspace ----------------------------------------------------------------

RunningApp LinuxDesktop::appFor(std::int32_t pid, std::optional<std::string> bundleIdentifier) {
  std::optional<WindowClass> windowClass;
  const auto known = identifiers_.find(std::make_pair(pid, processStartTime(pid).value_or(0)));
  const bool idKnown = bundleIdentifier || known != identifiers_.end();
  std::vector<std::string> ids;  // one per window
  int policy = 1;                // accessory until a normal window shows up
  for (WindowId window : system_->windowsFrontToBack()) {
    if (system_->processID(window) != pid) continue;
    auto cls = system_->windowClass(window);
    if (!windowClass) windowClass = cls;
    if (!idKnown && cls) ids.push_back(entries_.applicationID(*cls, system_->applicationID(window)));
    if (appWindowKind(system_->kind(window))) policy = kActivationPolicyRegular;
  }
  if (!bundleIdentifier && known != identifiers_.end()) {
    bundleIdentifier = known->second;
  } else if (!bundleIdentifier) {
    if (ids.empty())
      ids.push_back(entries_.applicationID(WindowClass{processName(pid).value_or(""), ""}, std::nullopt));
    bundleIdentifier = lifelongIdentifier(pid, ids);
  } else {
    policy = kActivationPolicyRegular;
  }
  std::optional<std::string> name = entries_.name(*bundleIdentifier);
  if (!name && windowClass && !windowClass->className.empty()) name = windowClass->className;
  if (!name) name = processName(pid);
  return std::make_shared<App>(*this, pid, std::move(*bundleIdentifier), std::move(name), policy);
}

std::string LinuxDesktop::lifelongIdentifier(std::int32_t pid, std::vector<std::string> ids) {
  const auto started = processStartTime(pid);
  const auto key = std::make_pair(pid, started.value_or(0));
  if (auto known = identifiers_.find(key); known != identifiers_.end()) return known->second;
  // Not the front window's: one application's windows may carry different
  // classes (LibreOffice's documents and its dialogs). An id of an installed
  // entry wins over a class's fallback, and among several the first
  // alphabetically, whatever the windows' stacking.
  std::sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
    const bool entryA = entries_.name(a).has_value(), entryB = entries_.name(b).has_value();
    return entryA != entryB ? entryA : a < b;
  });
  if (entries_.name(ids.front())) {
    // Kept for the process's life; the ids of processes gone are dropped.
    std::erase_if(identifiers_, [](const auto& entry) {
      return processStartTime(entry.first.first).value_or(0) != entry.first.second;
    });
    if (identifiers_.size() < kIdentifiersKept) identifiers_.emplace(key, ids.front());
  }
  return ids.front();
}

std::vector<RunningApp> LinuxDesktop::runningApplications() {
  std::vector<std::int32_t> pids;
  for (WindowId window : system_->windowsFrontToBack()) {
    auto pid = system_->processID(window);
    if (pid && std::find(pids.begin(), pids.end(), *pid) == pids.end()) pids.push_back(*pid);
  }
  std::sort(pids.begin(), pids.end());  // a stable order: by process id, as launched
  std::vector<RunningApp> apps;
  for (std::int32_t pid : pids) {
    if (processAlive(pid)) apps.push_back(appFor(pid));
  }
  return apps;
}

std::vector<RunningApp> LinuxDesktop::runningApplications(std::string_view bundleIdentifier) {
  std::vector<RunningApp> matching;
  for (auto& app : runningApplications()) {
    if (app->bundleIdentifier() == bundleIdentifier) matching.push_back(std::move(app));
  }
  return matching;
}

RunningApp LinuxDesktop::frontmostApplication() {
  auto active = system_->activeWindow();
  if (!active) return nullptr;
  auto pid = system_->processID(*active);
  if (!pid || !processAlive(*pid)) return nullptr;
  return appFor(*pid);
}

std::optional<std::string> LinuxDesktop::applicationLocation(std::string_view bundleIdentifier) {
  return entries_.locate(bundleIdentifier);
}

std::optional<std::string> LinuxDesktop::bundleIdentifierAt(std::string_view location) {
  auto entry = entries_.read(location);
  if (!entry) return std::nullopt;
  return entry->id;
}

Task<RunningApp> LinuxDesktop::openApplication(std::string location) {
  auto entry = entries_.read(location);
  if (!entry) throw PlatformError("no application entry at " + location);
  auto argv = execArguments(*entry);
  if (!argv) throw PlatformError("the entry's command line cannot be read: " + location);
  std::int32_t pid = 0, session = 0;
  try {
    pid = launchDetached(*argv, {}, &session);
  } catch (const std::runtime_error& error) {
    throw PlatformError(error.what());
  }
  co_return appFor(co_await windowOwnerOfLaunch(pid, session, entry->id), entry->id);
}

Task<std::int32_t> LinuxDesktop::windowOwnerOfLaunch(std::int32_t pid, std::int32_t session, std::string id) {
  // What an entry starts is often a launcher (a shell script, a wrapper that
  // hands over to a running instance), not the application: the process
  // that shows a window is the application. It is one of the launch's
  // session, whoever its parent became, or, when the session ended without
  // a window, the running instance the launcher handed over to.
  const double start = monotonicSeconds();
  while (session > 0 && monotonicSeconds() - start < kLaunchWindowSeconds) {
    system_->forgetFacts();
    for (WindowId window : system_->windowsFrontToBack()) {
      auto owner = system_->processID(window);
      if (owner && (*owner == pid || processSession(*owner) == session) && appWindowKind(system_->kind(window)))
        co_return *owner;
    }
    if (!processAlive(pid) && !sessionAlive(session)) {
      auto running = runningApplications(id);
      if (running.size() == 1) co_return running.front()->processIdentifier();
      break;
    }
    co_await pauseOnSteadyTimer(kLaunchPollSeconds);
  }
  co_return pid;
}

std::optional<ResolvedFile> LinuxDesktop::resolveFile(std::string_view path) {
  std::string text(path);
  char* resolved = ::realpath(text.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  ResolvedFile file{resolved, false, false};
  std::free(resolved);
  struct stat info {};
  if (::lstat(file.path.c_str(), &info) != 0) return std::nullopt;
  file.isRegularFile = S_ISREG(info.st_mode);
  file.isSymbolicLink = S_ISLNK(info.st_mode);
  return file;
}

HeldFile LinuxDesktop::holdFile(std::string_view root, std::string_view path) {
  return LinuxHeldFile::open(root, path);
}

// The first bytes tell text from the rest when no glob names the type.
constexpr std::size_t kContentHead = 4096;

bool LinuxDesktop::opensFile(std::string_view applicationLocation, const HeldFile& file) {
  auto entry = entries_.read(applicationLocation);
  auto* held = dynamic_cast<const LinuxHeldFile*>(file.get());
  if (!entry || !held) return false;
  std::string name = held->path().substr(held->path().rfind('/') + 1);
  std::optional<std::string> type = mimeTypes_.typeOfName(name);
  if (!type) {
    // Unreadable, it is nothing an application could show either.
    std::optional<std::string> head = held->head(kContentHead);
    type = std::string(head ? typeOfContent(*head) : kOctetStream);
  }
  return !fileOpeningRefusal(*entry, *type, mimeTypes_, currentDesktops());
}

Task<void> LinuxDesktop::openFile(HeldFile file, std::string applicationLocation) {
  auto* held = dynamic_cast<const LinuxHeldFile*>(file.get());
  if (!held) throw PlatformError("not a file of this desktop");
  if (!opensFile(applicationLocation, file)) throw PlatformError("the application cannot open this file");
  auto entry = entries_.read(applicationLocation);
  if (!entry) throw PlatformError("no application entry at " + applicationLocation);
  auto argv = execArguments(*entry, held->path());
  if (!argv) throw PlatformError("the entry's command line cannot be read: " + applicationLocation);
  try {
    launchDetached(*argv, [held] { return held->stillNamed(); });
  } catch (const LaunchRefused&) {
    throw FileOutsideFolder("the file's path names another file than the one checked");
  } catch (const std::runtime_error& error) {
    throw PlatformError(error.what());
  }
  co_return;
}

// --- Window list and capture -----------------------------------------------------

Task<std::vector<CaptureWindow>> LinuxDesktop::shareableWindows() {
  std::vector<CaptureWindow> list;
  for (WindowId window : system_->windowsFrontToBack()) {
    WindowKind kind = system_->kind(window);
    if (kind == WindowKind::Desktop || kind == WindowKind::Dock) continue;
    auto frame = system_->frame(window);
    if (!frame || window > UINT32_MAX) continue;  // gone meanwhile
    const bool shown = system_->viewable(window).value_or(false);
    if (!shown) hiddenAt_[window] = monotonicSeconds();
    list.push_back(CaptureWindow{static_cast<std::uint32_t>(window), system_->title(window), toPoints(*frame), shown,
                                 system_->processID(window)});
  }
  co_return list;
}

ContentFilter LinuxDesktop::contentFilter(const CaptureWindow& window) {
  // The content rectangle is the frame itself, in screen coordinates, at
  // the display's pixels per point.
  auto frame = system_->frame(window.windowID);
  return ContentFilter{frame ? toPoints(*frame) : window.frame, displayScale()};
}

Task<Image> LinuxDesktop::captureWindow(const CaptureWindow& window, CaptureConfiguration configuration) {
  std::unique_ptr<PendingCapture> pending = co_await beginCapture(window, configuration, {});
  co_return pending->take();
}

namespace {

class PendingWindowPixels : public Platform::PendingCapture {
 public:
  explicit PendingWindowPixels(std::unique_ptr<WindowSystem::PendingPixels> pixels) : pixels_(std::move(pixels)) {}
  bool ready() const override { return pixels_->ready(); }
  Image take() override {
    auto pixels = pixels_->take();
    if (!pixels) throw PlatformError("the window cannot be captured alone");
    return std::move(*pixels);
  }

 private:
  std::unique_ptr<WindowSystem::PendingPixels> pixels_;
};

}  // namespace

Task<std::unique_ptr<Platform::PendingCapture>> LinuxDesktop::beginCapture(const CaptureWindow& window,
                                                                           CaptureConfiguration configuration,
                                                                           WhenDrawn whenDrawn) {
  if (configuration.width <= 0 || configuration.height <= 0) throw PlatformError("empty capture size");
  // Never a frame of a window that is hidden, minimised or still moving
  // (a window manager animates a restore): the window must be viewable
  // where the list had it, inside its window manager frame, and a window
  // that was hidden a moment ago gets time to paint itself again.
  const WindowId id = window.windowID;
  const double scale = displayScale();
  const Rect expected{window.frame.x * scale, window.frame.y * scale, window.frame.width * scale,
                      window.frame.height * scale};
  // The time it has been shown since is kept across captures: once it had
  // its time to paint, the next capture does not wait again.
  const double start = monotonicSeconds();
  while (true) {
    const double t = monotonicSeconds();
    const bool ready = system_->shownAt(id, expected);
    auto hidden = hiddenAt_.find(id);
    if (!ready) {
      shownSince_.erase(id);
    } else if (auto since = shownSince_.find(id); since == shownSince_.end()) {
      if (shownSince_.size() >= kWindowsRemembered) shownSince_.clear();
      shownSince_.emplace(id, t);
    } else if (hidden != hiddenAt_.end() && since->second < hidden->second) {
      since->second = t;  // listed as hidden after it was seen shown
    }
    const bool justShown = hidden != hiddenAt_.end() && t - hidden->second < kRepaintAllowance * 10;
    if (ready && (!justShown || t - shownSince_.at(id) >= kRepaintAllowance)) break;
    if (t - start > kSettleSeconds)
      throw PlatformError("the window is not shown where it was listed (hidden, minimised or moving)");
    co_await pauseOnSteadyTimer(0.02);
  }
  co_return std::make_unique<PendingWindowPixels>(system_->beginWindowPixels(
      id, configuration.width, configuration.height, configuration.childWindows, std::move(whenDrawn)));
}

std::vector<WindowInfo> LinuxDesktop::windowInfo(std::uint32_t windowID) {
  for (WindowId window : system_->windowsFrontToBack()) {
    if (window != windowID) continue;
    auto frame = system_->frame(window);
    return {WindowInfo{windowID, system_->processID(window), system_->viewable(window),
                       frame ? std::optional<Rect>(toPoints(*frame)) : std::nullopt}};
  }
  return {};
}

std::vector<WindowInfo> LinuxDesktop::onScreenWindowInfo() {
  std::vector<WindowInfo> list;
  for (WindowId window : system_->windowsFrontToBack()) {
    if (!system_->viewable(window).value_or(false) || window > UINT32_MAX) continue;
    auto frame = system_->frame(window);
    list.push_back(WindowInfo{static_cast<std::uint32_t>(window), system_->processID(window), true,
                              frame ? std::optional<Rect>(toPoints(*frame)) : std::nullopt});
  }
  return list;
}

// --- Input delivery ---------------------------------------------------------------

std::optional<InputWindow> LinuxDesktop::pointerWindowAt(Point point) {
  const double scale = displayScale();
  return system_->pointerWindowAt(Point{point.x * scale, point.y * scale});
}

// --- Input events ---------------------------------------------------------------

std::optional<InputEvent> LinuxDesktop::createMouseEvent(EventType type, Point location, MouseButton button) {
  if (!system_->inputAvailable() || !isMouseEventType(type)) return std::nullopt;
  return mouseEventOf(type, location, button);
}

std::optional<InputEvent> LinuxDesktop::createKeyboardEvent(std::uint16_t keyCode, bool keyDown) {
  if (!system_->inputAvailable()) return std::nullopt;
  return keyboardEventOf(keyCode, keyDown);
}

std::optional<InputEvent> LinuxDesktop::createScrollWheelEvent(std::int32_t wheel1, std::int32_t wheel2) {
  if (!system_->inputAvailable()) return std::nullopt;
  return scrollWheelEventOf(wheel1, wheel2);
}

void LinuxDesktop::postEvent(const InputEvent& event) {
  WindowSystem& input = *system_;
  if (!input.inputAvailable()) return;
  // What an event may change (focus, stacking, a window it opens) is read
  // anew after it.
  input.forgetFacts();
  const std::uint32_t held = modifiersOf(event.flags);
  const double scale = displayScale();
  const Point at{event.location.x * scale, event.location.y * scale};
  switch (event.type) {
    case EventType::MouseMoved:
    case EventType::LeftMouseDragged:
      input.movePointer(at);
      break;
    case EventType::LeftMouseDown:
    case EventType::LeftMouseUp:
    case EventType::RightMouseDown:
    case EventType::RightMouseUp: {
      const bool down = event.type == EventType::LeftMouseDown || event.type == EventType::RightMouseDown;
      const bool right = event.type == EventType::RightMouseDown || event.type == EventType::RightMouseUp;
      input.movePointer(at);
      input.button(right ? PointerButton::Right : PointerButton::Left, down, held);
      break;
    }
    case EventType::KeyDown:
    case EventType::KeyUp:
      if (!event.characters.empty()) {
        // The characters replace the key: typed once, on the key down. Sent
        // without waiting for the server, as a keyboard would: the server
        // keeps the order, and typing does not pay a round trip per key.
        if (event.type == EventType::KeyDown) input.typeCharacters(event.characters);
        return;
      } else if (auto keysym = keysymForVirtualKey(event.keyCode)) {
        input.key(*keysym, event.type == EventType::KeyDown, held);
      }
      break;
    case EventType::ScrollWheel:
      input.movePointer(at);
      input.scroll(event.wheel1, event.wheel2);
      break;
  }
  input.sync();
}

// --- Where keys go -------------------------------------------------------------
//
// These run between keystrokes (the frontmost process, the key window, the
// input focus, a grab, secure input): the window system answers them from
// one look per keystroke. No accessibility request but the cached one.

std::optional<std::int32_t> LinuxDesktop::frontmostProcessID() {
  const WindowSystem::KeyboardView view = system_->keyboardView();
  if (!view.activeProcessID) return std::nullopt;
  if (!frontmost_ || frontmost_->pid() != *view.activeProcessID || frontmost_->ended()) {
    // Another process, or the pid taken over by one: watched anew.
    frontmost_ = std::make_unique<ProcessWatch>(*view.activeProcessID);
    if (frontmost_->ended()) return std::nullopt;
  }
  return view.activeProcessID;
}

std::optional<std::uint32_t> LinuxDesktop::keyboardWindow() {
  const WindowSystem::KeyboardView view = system_->keyboardView();
  if (!view.active || *view.active > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*view.active);
}

std::optional<InputWindow> LinuxDesktop::keyboardFocusWindow() { return system_->keyboardFocusWindow(); }

bool LinuxDesktop::keyboardGrabbed() { return system_->keyboardGrabbed(); }

bool LinuxDesktop::secureEventInputEnabled() {
  if (!atspi_) return false;
  const WindowSystem::KeyboardView view = system_->keyboardView();
  return view.activeProcessID && atspi_->passwordFocused(*view.activeProcessID);
}

// --- Exact typing -------------------------------------------------------------

namespace {

// How long typing waits for the application to answer the ping: far more
// than a responsive toolkit needs (well under a millisecond when idle; over
// 100 ms was seen on a loaded machine with other tests running), short
// enough that an application that never answers costs little.
constexpr double kKeysTakenLimit = 0.5;
constexpr double kKeysTakenStep = 0.0005;
// How long the application's main thread is watched for a rest once it has
// read the keys (the CPU time it used is compared 1 ms apart), and the
// longest it may stay busy: one that never rests (an animation drawn
// without pause, a stream of output) costs this much per key.
constexpr double kKeysHandledLimit = 0.25;
constexpr double kKeysHandledStep = 0.001;
// The focused element's caret is read until two reads 2 ms apart agree, for
// 100 ms at the most.
constexpr double kCaretSettleLimit = 0.1;
constexpr double kCaretSettleStep = 0.002;

}  // namespace

bool LinuxDesktop::canTypeExactly(std::u16string_view characters) {
  return system_->inputAvailable() && system_->canType(std::u16string(characters));
}

LinuxDesktop::KeysQuestion LinuxDesktop::askWhetherKeysRead() {
  WindowSystem& system = *system_;
  system.sync();
  // The keys went to the focus the window manager gave the active window.
  KeysQuestion question{system.activeWindow(), false};
  if (question.window) question.pinged = system.sendPing(*question.window);
  return question;
}

void LinuxDesktop::keysSent() {
  forgetKeysSent();
  // Asked right behind the keys, the application answers during the pause
  // that follows them rather than after it.
  if (system_->inputAvailable()) keysQuestion_ = askWhetherKeysRead();
}

void LinuxDesktop::forgetKeysSent() {
  if (keysQuestion_ && keysQuestion_->pinged) system_->endPing();
  keysQuestion_.reset();
}

Task<bool> LinuxDesktop::mainThreadRests(std::int32_t pid) {
  auto rests = [](const std::optional<ThreadActivity>& before, const std::optional<ThreadActivity>& after) {
    return before && after && before->sleeping && after->sleeping && after->cpuNanoseconds == before->cpuNanoseconds;
  };
  std::optional<ThreadActivity> before = mainThreadActivity(pid);
  const double end = uptimeSeconds() + kKeysHandledLimit;
  while (before) {
    co_await pause(kKeysHandledStep);
    std::optional<ThreadActivity> after = mainThreadActivity(pid);
    // GTK 3 and Qt hand each key to the accessibility registry and sleep
    // until it answers: once the registry has answered two requests in turn,
    // it has answered them too, and a thread that waited for it has woken.
    // A registry that does not answer leaves the rest as it was seen.
    if (rests(before, after)) {
      if (atspi_ && atspi_->registryAnswers(kKeysHandledLimit)) atspi_->registryAnswers(kKeysHandledLimit);
      std::optional<ThreadActivity> later = mainThreadActivity(pid);
      if (rests(after, later)) co_return true;
      after = later;
    }
    if (uptimeSeconds() >= end) break;
    before = after;
  }
  co_return false;
}

Task<void> LinuxDesktop::keysTaken(KeysTaken until) {
  WindowSystem& system = *system_;
  if (!system.inputAvailable()) co_return;
  std::optional<KeysQuestion> asked = std::exchange(keysQuestion_, std::nullopt);
  const KeysQuestion question = asked ? *asked : askWhetherKeysRead();
  if (!question.window) co_return;
  const WindowId window = *question.window;
  if (question.pinged) {
    const double end = uptimeSeconds() + kKeysTakenLimit;
    while (!system.pingAnswered() && uptimeSeconds() < end) co_await pause(kKeysTakenStep);
    const bool answered = system.pingAnswered();
    system.endPing();
    if (!answered) co_return;
  } else if (atspi_) {
    // No ping (Wayland): the application's answer to one accessibility
    // request stands in for it. A toolkit answers once its loop turns
    // again, after the key events already in its socket; under load the
    // checks before the next chunk otherwise found it still busy.
    const std::optional<std::int32_t> pid = system.processID(window);
    if (AXElement app = pid ? atspi_->application(*pid) : nullptr) atspi_->attribute(app, "AXFocusedUIElement");
  }
  // The checks before the next chunk need only an application that answers;
  // reading the caret until it rests cost two reads and a 2 ms pause per
  // chunk (typing 1,000 characters went from 695 to 1,126 per second).
  if (!atspi_ || until == KeysTaken::Read) co_return;
  // The answer says the keys were read; the toolkit may still be handing
  // them to the widget: GTK dispatches one event per turn of its loop and
  // answers one accessibility request in between, so two reads of the caret
  // could agree across a key's release while the next key waited. A loop
  // with events queued never sleeps: once its thread sleeps through a
  // pause without using the processor, the keys it read are handled.
  const std::optional<std::int32_t> pid = system.processID(window);
  const bool rested = pid && co_await mainThreadRests(*pid);
  if (question.pinged && rested) co_return;
  // Without a ping (GNOME, KDE), the compositor has passed the keys on but
  // the application may not have read them: the reads below wait for it to
  // answer and its caret to stand.
  AXElement app = pid ? atspi_->application(*pid) : nullptr;
  AXRead focusRead = app ? atspi_->attribute(app, "AXFocusedUIElement") : AXRead{};
  const AXElement* focused = focusRead.as<AXElement>();
  if (!focused || !*focused) co_return;
  const AXElement field = *focused;
  std::optional<AXRange> last;
  const double settleEnd = uptimeSeconds() + kCaretSettleLimit;
  while (uptimeSeconds() < settleEnd) {
    AXRead read = atspi_->attribute(field, "AXSelectedTextRange");
    const AXRange* caret = read.as<AXRange>();
    if (!caret || (last && *last == *caret)) break;
    last = *caret;
    co_await pause(kCaretSettleStep);
  }
}

}  // namespace norvale::computer::linux_desktop
