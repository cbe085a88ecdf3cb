#include "computer/platform/x11/x11_desktop.h"

#include "computer/vocabulary/clocks.h"
#include "computer/platform/x11/held_file.h"
#include "computer/platform/x11/accessibility_switch.h"
#include "computer/platform/x11/image_scale.h"
#include "computer/platform/x11/process_info.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace norvale::computer::x11 {
namespace {

// How long a capture waits for its window to be shown where it was listed.
constexpr double kSettleSeconds = 1.0;
// How long a window shown again after being hidden is left to paint.
constexpr double kRepaintAllowance = 0.15;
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
  // icon in a dock would (its modal dialog, when one is open over it).
  bool activate(int) override {
    X11Connection& x = *desktop_.x11_;
    for (XWindow window : x.clientsFrontToBack()) {
      if (x.processID(window) == pid_ && appWindowKind(x.kind(window)))
        return x.requestActivation(desktop_.keyboardTarget(window));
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
    : x11_(std::move(connection)),
      entries_(DesktopEntries::standardDirectories()),
      mimeTypes_(MimeTypes::standardDirectories()) {
  // On before libatspi starts, so that applications begin to register
  // while it does.
  accessibilitySwitchOn_ = switchAccessibilityOn() == AccessibilitySwitch::On;
  atspi_ = AtspiAccess::create(*this);
  input_ = XTestInput::create(*x11_);
}

X11Desktop::~X11Desktop() = default;

// --- Permissions and clock ----------------------------------------------------

bool X11Desktop::accessibilityTrusted() { return accessibilitySwitchOn_ && atspi_ && atspi_->busAnswers(); }

void X11Desktop::requestAccessibility() {
  accessibilitySwitchOn_ = switchAccessibilityOn() == AccessibilitySwitch::On;
}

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
  const double scale = displayScale();
  const Point pixels{x * scale, y * scale};
  // The window on top at the point, as the window manager stacks them.
  for (XWindow window : x11_->clientsFrontToBack()) {
    if (!x11_->viewable(window).value_or(false)) continue;
    auto frame = x11_->frame(window);
    if (!frame || !frame->contains(pixels)) continue;
    auto pid = x11_->processID(window);
    if (!pid) break;
    return atspi_->elementAt(*pid, window, pixels);
  }
  return {kAXErrorNoValue, nullptr};
}

bool X11Desktop::axEqual(const AXElement& a, const AXElement& b) { return atspi_ && atspi_->equal(a, b); }

// --- Window-manager facts for the accessibility side ---------------------------

std::vector<ClientWindow> X11Desktop::clientWindows(std::int32_t pid) {
  std::vector<ClientWindow> list;
  for (XWindow window : x11_->clientsFrontToBack()) {
    if (x11_->processID(window) != pid) continue;
    auto frame = x11_->frame(window);
    auto client = x11_->clientArea(window);
    if (!frame || !client) continue;  // gone meanwhile
    list.push_back(ClientWindow{window, x11_->title(window).value_or(""), *frame, *client,
                                x11_->viewable(window).value_or(false), x11_->transientFor(window),
                                x11_->modal(window), x11_->kind(window) == WindowKind::Dialog});
  }
  return list;
}

std::optional<XWindow> X11Desktop::activeWindow() { return x11_->activeWindow(); }

XWindow X11Desktop::keyboardTarget(XWindow window) {
  auto pid = x11_->processID(window);
  if (!pid) return window;
  // Asked before every focus check: only what the answer needs is read.
  std::vector<ClientWindow> dialogs;
  for (XWindow w : x11_->clientsFrontToBack()) {
    if (w == window || x11_->processID(w) != pid) continue;
    auto owner = x11_->transientFor(w);
    if (!owner) continue;
    ClientWindow dialog;
    dialog.id = w;
    dialog.transientFor = owner;
    dialog.viewable = x11_->viewable(w).value_or(false);
    dialog.modal = x11_->modal(w);
    dialog.dialog = x11_->kind(w) == WindowKind::Dialog;
    dialogs.push_back(std::move(dialog));
  }
  return x11::keyboardTarget(window, dialogs);
}

std::int32_t X11Desktop::raise(XWindow window) {
  return x11_->requestActivation(keyboardTarget(window)) ? kAXSuccess : kAXErrorCannotComplete;
}

double X11Desktop::displayScale() {
  // Read at most once a second: a burst of reads needs one look.
  const double t = monotonicSeconds();
  if (scaleReadAt_ < 0 || t - scaleReadAt_ > 1) {
    auto dpi = x11_->resourceDpi();
    scale_ = dpi ? std::clamp(std::round(*dpi / 96), 1.0, 4.0) : 1.0;
    scaleReadAt_ = t;
  }
  return scale_;
}

Rect X11Desktop::toPoints(const Rect& pixels) {
  const double scale = displayScale();
  return {pixels.x / scale, pixels.y / scale, pixels.width / scale, pixels.height / scale};
}

// --- Workspace ----------------------------------------------------------------

RunningApp X11Desktop::appFor(std::int32_t pid, std::optional<std::string> bundleIdentifier) {
  std::optional<WindowClass> windowClass;
  const auto known = identifiers_.find(std::make_pair(pid, processStartTime(pid).value_or(0)));
  const bool idKnown = bundleIdentifier || known != identifiers_.end();
  std::vector<std::string> ids;  // one per window
  int policy = 1;  // accessory until a normal window shows up
  for (XWindow window : x11_->clientsFrontToBack()) {
    if (x11_->processID(window) != pid) continue;
    auto cls = x11_->windowClass(window);
    if (!windowClass) windowClass = cls;
    if (!idKnown && cls) ids.push_back(entries_.applicationID(*cls, x11_->gtkApplicationID(window)));
    if (appWindowKind(x11_->kind(window))) policy = kActivationPolicyRegular;
  }
  if (!bundleIdentifier && known != identifiers_.end()) {
    bundleIdentifier = known->second;
  } else if (!bundleIdentifier) {
    if (ids.empty()) ids.push_back(entries_.applicationID(WindowClass{processName(pid).value_or(""), ""}, std::nullopt));
    bundleIdentifier = lifelongIdentifier(pid, ids);
  } else {
    policy = kActivationPolicyRegular;
  }
  std::optional<std::string> name = entries_.name(*bundleIdentifier);
  if (!name && windowClass && !windowClass->className.empty()) name = windowClass->className;
  if (!name) name = processName(pid);
  return std::make_shared<App>(*this, pid, std::move(*bundleIdentifier), std::move(name), policy);
}

std::string X11Desktop::lifelongIdentifier(std::int32_t pid, std::vector<std::string> ids) {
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
  std::int32_t pid = 0, session = 0;
  try {
    pid = launchDetached(*argv, {}, &session);
  } catch (const std::runtime_error& error) {
    throw PlatformError(error.what());
  }
  co_return appFor(co_await windowOwnerOfLaunch(pid, session, entry->id), entry->id);
}

Task<std::int32_t> X11Desktop::windowOwnerOfLaunch(std::int32_t pid, std::int32_t session, std::string id) {
  // What an entry starts is often a launcher (a shell script, a wrapper that
  // hands over to a running instance), not the application: the process
  // that shows a window is the application. It is one of the launch's
  // session, whoever its parent became, or, when the session ended without
  // a window, the running instance the launcher handed over to.
  const double start = monotonicSeconds();
  while (session > 0 && monotonicSeconds() - start < kLaunchWindowSeconds) {
    x11_->forgetFacts();
    for (XWindow window : x11_->clientsFrontToBack()) {
      auto owner = x11_->processID(window);
      if (owner && (*owner == pid || processSession(*owner) == session) && appWindowKind(x11_->kind(window)))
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

HeldFile X11Desktop::holdFile(std::string_view root, std::string_view path) { return X11HeldFile::open(root, path); }

// The first bytes tell text from the rest when no glob names the type.
constexpr std::size_t kContentHead = 4096;

bool X11Desktop::opensFile(std::string_view applicationLocation, const HeldFile& file) {
  auto entry = entries_.read(applicationLocation);
  auto* held = dynamic_cast<const X11HeldFile*>(file.get());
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

Task<void> X11Desktop::openFile(HeldFile file, std::string applicationLocation) {
  auto* held = dynamic_cast<const X11HeldFile*>(file.get());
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

Task<std::vector<CaptureWindow>> X11Desktop::shareableWindows() {
  std::vector<CaptureWindow> list;
  for (XWindow window : x11_->clientsFrontToBack()) {
    WindowKind kind = x11_->kind(window);
    if (kind == WindowKind::Desktop || kind == WindowKind::Dock) continue;
    auto frame = x11_->frame(window);
    if (!frame || window > UINT32_MAX) continue;  // gone meanwhile
    const bool shown = x11_->viewable(window).value_or(false);
    if (!shown) hiddenAt_[window] = monotonicSeconds();
    list.push_back(CaptureWindow{static_cast<std::uint32_t>(window), x11_->title(window), toPoints(*frame), shown,
                                 x11_->processID(window)});
  }
  co_return list;
}

ContentFilter X11Desktop::contentFilter(const CaptureWindow& window) {
  // The content rectangle is the frame itself, in screen coordinates, at
  // the display's pixels per point.
  auto frame = x11_->frame(window.windowID);
  return ContentFilter{frame ? toPoints(*frame) : window.frame, displayScale()};
}

std::vector<XWindow> X11Desktop::attachedWindows(XWindow window) {
  std::vector<XWindow> attached;
  auto pid = x11_->processID(window);
  if (!pid) return attached;
  auto clients = x11_->clientsFrontToBack();
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    if (*it != window && x11_->transientFor(*it) == window && x11_->processID(*it) == pid &&
        x11_->viewable(*it).value_or(false))
      attached.push_back(*it);
  }
  return attached;
}

bool X11Desktop::covered(XWindow window, const Rect& area, const std::vector<XWindow>& included) {
  auto top = x11_->topWindow(window);
  if (!top) return true;
  std::vector<XWindow> ours{*top};
  for (XWindow w : included) {
    if (auto t = x11_->topWindow(w)) ours.push_back(*t);
  }
  bool above = false;
  for (const auto& stacked : x11_->stackingBottomToTop()) {
    if (stacked.id == *top) {
      above = true;
      continue;
    }
    if (!above || !stacked.viewable || std::find(ours.begin(), ours.end(), stacked.id) != ours.end()) continue;
    const Rect& r = stacked.rect;
    if (r.x < area.x + area.width && area.x < r.x + r.width && r.y < area.y + area.height && area.y < r.y + r.height)
      return true;
  }
  return false;
}

std::optional<RgbaImage> X11Desktop::capturePixels(XWindow window, std::int64_t width, std::int64_t height,
                                                   ChildWindows children) {
  auto frame = x11_->frame(window);
  if (!frame || !x11_->viewable(window).value_or(false)) return std::nullopt;
  std::vector<XWindow> attached;
  if (children == ChildWindows::Include) attached = attachedWindows(window);
  std::optional<RgbaImage> shown;
  if (x11_->ownPixels()) {
    // The window's own pixels, with its attached dialogs drawn over it in
    // their stacking order, as the screen would show them alone.
    auto top = x11_->topWindow(window);
    if (!top) return std::nullopt;
    shown = x11_->readWindow(*top, *frame);
    if (!shown) return std::nullopt;
    for (XWindow dialog : attached) {
      auto dialogTop = x11_->topWindow(dialog);
      auto dialogFrame = x11_->frame(dialog);
      if (!dialogTop || !dialogFrame) continue;
      auto over = x11_->readWindow(*dialogTop, *dialogFrame);
      if (!over) continue;
      const auto dx = static_cast<std::int64_t>(std::lround(dialogFrame->x - frame->x));
      const auto dy = static_cast<std::int64_t>(std::lround(dialogFrame->y - frame->y));
      for (std::int64_t row = 0; row < over->height; ++row) {
        const std::int64_t y = row + dy;
        if (y < 0 || y >= shown->height) continue;
        for (std::int64_t column = 0; column < over->width; ++column) {
          const std::int64_t x = column + dx;
          if (x < 0 || x >= shown->width) continue;
          std::memcpy(&shown->rgba[static_cast<std::size_t>(y * shown->width + x) * 4],
                      &over->rgba[static_cast<std::size_t>(row * over->width + column) * 4], 4);
        }
      }
    }
  } else {
    // Without pixels of its own the screen is read, which is only the
    // window's when nothing else lies over it.
    if (covered(window, *frame, attached)) return std::nullopt;
    shown = x11_->readScreen(static_cast<int>(std::lround(frame->x)), static_cast<int>(std::lround(frame->y)),
                             static_cast<int>(std::lround(frame->width)), static_cast<int>(std::lround(frame->height)));
  }
  if (!shown) return std::nullopt;
  if (shown->width == width && shown->height == height) return shown;
  return resample(*shown, width, height);
}

Task<Image> X11Desktop::captureWindow(const CaptureWindow& window, CaptureConfiguration configuration) {
  if (configuration.width <= 0 || configuration.height <= 0) throw PlatformError("empty capture size");
  // Never a frame of a window that is hidden, minimised or still moving
  // (a window manager animates a restore): the window must be viewable
  // where the list had it, inside its window manager frame, and a window
  // that was hidden a moment ago gets time to paint itself again.
  const XWindow id = window.windowID;
  const double scale = displayScale();
  const Rect expected{window.frame.x * scale, window.frame.y * scale, window.frame.width * scale,
                      window.frame.height * scale};
  const double start = monotonicSeconds();
  double shownSince = -1;
  while (true) {
    const double t = monotonicSeconds();
    auto frame = x11_->frame(id);
    auto top = x11_->topWindow(id);
    bool ready = x11_->viewable(id).value_or(false) && frame && top &&
                 std::fabs(frame->x - expected.x) < 1 && std::fabs(frame->y - expected.y) < 1 &&
                 std::fabs(frame->width - expected.width) < 1 && std::fabs(frame->height - expected.height) < 1;
    if (ready) {
      // The frame window holds the whole frame once an animation is over.
      auto stacked = x11_->topLevel(*top);
      ready = stacked && stacked->viewable && stacked->rect.x <= frame->x + 0.5 &&
              stacked->rect.y <= frame->y + 0.5 &&
              stacked->rect.x + stacked->rect.width >= frame->x + frame->width - 0.5 &&
              stacked->rect.y + stacked->rect.height >= frame->y + frame->height - 0.5;
    }
    if (!ready) {
      shownSince = -1;
    } else if (shownSince < 0) {
      shownSince = t;
    }
    auto hidden = hiddenAt_.find(id);
    const bool justShown = hidden != hiddenAt_.end() && t - hidden->second < kRepaintAllowance * 10;
    if (ready && (!justShown || t - shownSince >= kRepaintAllowance)) break;
    if (t - start > kSettleSeconds)
      throw PlatformError("the window is not shown where it was listed (hidden, minimised or moving)");
    co_await pauseOnSteadyTimer(0.02);
  }
  auto pixels = capturePixels(id, configuration.width, configuration.height, configuration.childWindows);
  if (!pixels) throw PlatformError("the window cannot be captured alone");
  co_return Image{pixels->width, pixels->height, std::move(pixels->rgba)};
}

std::vector<WindowInfo> X11Desktop::windowInfo(std::uint32_t windowID) {
  for (XWindow window : x11_->clientsFrontToBack()) {
    if (window != windowID) continue;
    auto frame = x11_->frame(window);
    return {WindowInfo{windowID, x11_->processID(window), x11_->viewable(window),
                       frame ? std::optional<Rect>(toPoints(*frame)) : std::nullopt}};
  }
  return {};
}

std::vector<WindowInfo> X11Desktop::onScreenWindowInfo() {
  std::vector<WindowInfo> list;
  for (XWindow window : x11_->clientsFrontToBack()) {
    if (!x11_->viewable(window).value_or(false) || window > UINT32_MAX) continue;
    auto frame = x11_->frame(window);
    list.push_back(WindowInfo{static_cast<std::uint32_t>(window), x11_->processID(window), true,
                              frame ? std::optional<Rect>(toPoints(*frame)) : std::nullopt});
  }
  return list;
}

// --- Input delivery ---------------------------------------------------------------

InputWindow X11Desktop::inputWindow(XWindow window) {
  const std::vector<XWindow> clients = x11_->clientsFrontToBack();
  auto isListed = [&](XWindow w) { return std::find(clients.begin(), clients.end(), w) != clients.end(); };
  auto listed = [&](XWindow client) {
    InputWindow found;
    if (client <= UINT32_MAX) found.windowID = static_cast<std::uint32_t>(client);
    if (auto owner = x11_->transientFor(client); owner && *owner <= UINT32_MAX && isListed(*owner))
      found.attachedTo = static_cast<std::uint32_t>(*owner);
    found.processID = x11_->processID(client);
    return found;
  };
  if (isListed(window)) return listed(window);
  auto top = x11_->topWindow(window);
  if (!top) return InputWindow{};
  // Usually the front client's frame: the list is walked front to back.
  for (XWindow client : clients) {
    if (x11_->topWindow(client) == top) return listed(client);
  }
  // A window no window manager handles: a popup, a menu, a notification.
  InputWindow unlisted;
  unlisted.processID = x11_->processID(*top);
  if (!unlisted.processID && *top != window) unlisted.processID = x11_->processID(window);
  return unlisted;
}

std::optional<InputWindow> X11Desktop::pointerWindowAt(Point point) {
  const double scale = displayScale();
  auto top = x11_->topLevelAt(point.x * scale, point.y * scale);
  if (!top) return std::nullopt;
  return inputWindow(*top);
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
  // What an event may change (focus, stacking, a window it opens) is read
  // anew after it.
  x11_->forgetFacts();
  ++posted_;
  const std::uint32_t held = modifiersOf(event.flags);
  const double scale = displayScale();
  const Point at{event.location.x * scale, event.location.y * scale};
  switch (event.type) {
    case EventType::MouseMoved:
    case EventType::LeftMouseDragged:
      input_->movePointer(at.x, at.y);
      break;
    case EventType::LeftMouseDown:
    case EventType::LeftMouseUp:
    case EventType::RightMouseDown:
    case EventType::RightMouseUp: {
      const bool down = event.type == EventType::LeftMouseDown || event.type == EventType::RightMouseDown;
      const bool right = event.type == EventType::RightMouseDown || event.type == EventType::RightMouseUp;
      input_->movePointer(at.x, at.y);
      input_->button(right ? 3 : 1, down, held);
      break;
    }
    case EventType::KeyDown:
    case EventType::KeyUp:
      if (!event.characters.empty()) {
        // The characters replace the key: typed once, on the key down. Sent
        // without waiting for the server, as a keyboard would: the server
        // keeps the order, and typing does not pay a round trip per key.
        if (event.type == EventType::KeyDown) input_->typeCharacters(event.characters);
        return;
      } else if (auto keysym = keysymForVirtualKey(event.keyCode)) {
        input_->key(*keysym, event.type == EventType::KeyDown, held);
      }
      break;
    case EventType::ScrollWheel:
      input_->movePointer(at.x, at.y);
      input_->scroll(event.wheel1, event.wheel2);
      break;
  }
  input_->sync();
}

// --- Exact typing -------------------------------------------------------------

namespace {

// How long typing waits for the application to answer the ping: far more
// than a responsive toolkit needs (well under a millisecond when idle; over
// 100 ms was seen on a loaded machine with other tests running), short
// enough that an application that never answers costs little.
constexpr double kKeysTakenLimit = 0.5;
constexpr double kKeysTakenStep = 0.0005;
// The focused element's caret is read until two reads 2 ms apart agree, for
// 100 ms at the most.
constexpr double kCaretSettleLimit = 0.1;
constexpr double kCaretSettleStep = 0.002;

}  // namespace

bool X11Desktop::canTypeExactly(std::u16string_view characters) {
  return input_ && input_->canType(std::u16string(characters));
}

Task<void> X11Desktop::keysTaken() {
  if (!input_) co_return;
  input_->sync();
  // The keys went to the focus the window manager gave the active window.
  const std::optional<XWindow> window = x11_->activeWindow();
  if (!window) co_return;
  if (!ping_) ping_ = ClientPing::open(x11_->display());
  if (!ping_ || !ping_->send(*window)) co_return;
  const double end = uptimeSeconds() + kKeysTakenLimit;
  while (!ping_->answered() && uptimeSeconds() < end) co_await pause(kKeysTakenStep);
  const bool answered = ping_->answered();
  ping_->finish();
  if (!answered || !atspi_) co_return;
  // The answer says the keys were read; the toolkit may still be handing
  // them to the widget (GTK dispatches one event per turn of its loop and
  // answers accessibility requests in between), which moves the caret.
  const std::optional<std::int32_t> pid = x11_->processID(*window);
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

}  // namespace norvale::computer::x11
