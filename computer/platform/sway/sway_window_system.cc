#include "computer/platform/sway/sway_window_system.h"

#include "computer/platform/sway/sway_changes.h"
#include "computer/platform/sway/sway_delivery.h"
#include "shared/utf16.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace norvale::computer::sway {

// As long as one burst of reads lasts (the X11 backend keeps its facts as long).
constexpr auto kFactsKept = std::chrono::milliseconds(5);
namespace {

// A frame within this many pixels of the one asked for is the same.
constexpr double kPlaceSlack = 1;

bool samePlace(const Rect& a, const Rect& b) {
  return std::fabs(a.x - b.x) < kPlaceSlack && std::fabs(a.y - b.y) < kPlaceSlack &&
         std::fabs(a.width - b.width) < kPlaceSlack && std::fabs(a.height - b.height) < kPlaceSlack;
}

InputWindow inputWindow(const SwayWindow& window) {
  InputWindow input;
  if (window.conId >= 0 && window.conId <= std::numeric_limits<std::uint32_t>::max()) {
    input.windowID = static_cast<std::uint32_t>(window.conId);
  }
  input.processID = window.pid;
  return input;
}

WindowSystem::Changes everything() { return {true, true, true}; }

}  // namespace

SwayWindowSystem::SwayWindowSystem(std::string ipcSocket, std::string waylandDisplay, Resample resample,
                                   std::chrono::milliseconds timeout)
    : display_(std::move(waylandDisplay)),
      resample_(std::move(resample)),
      timeout_(timeout),
      ipc_(std::move(ipcSocket), IpcLimits{timeout}) {
  // Throws when sway does not answer; what it says is not kept: a look
  // starts with a fresh read.
  readDesktop();
  try {
    events_ = SwayEvents::subscribe(ipc_.socketPath(), IpcLimits{timeout});
  } catch (const SwayIpcError&) {
    // Without events every look counts as a change (see takeChanges).
  }
  try {
    keyboard_ = VirtualKeyboard::connect(display_, timeout);
    pointer_ = VirtualPointer::connect(display_, timeout);
  } catch (const PlatformError&) {
    keyboard_.reset();
    pointer_.reset();
  }
}

SwayWindowSystem::~SwayWindowSystem() = default;

SwayDesktop SwayWindowSystem::readDesktop() {
  SwayDesktop desktop = desktopFromTree(ipc_.getTree());
  settling_.note(desktop, LayoutSettling::Clock::now());
  return desktop;
}

bool SwayWindowSystem::waitForLayout(const std::function<LayoutSettling::Clock::duration()>& left) {
  const auto end = LayoutSettling::Clock::now() + timeout_;
  for (auto wait = left(); wait > LayoutSettling::Clock::duration::zero(); wait = left()) {
    if (LayoutSettling::Clock::now() + wait > end) return false;
    std::this_thread::sleep_for(wait);
    facts_ = readDesktop();
    factsAt_ = std::chrono::steady_clock::now();
  }
  return true;
}

const SwayDesktop& SwayWindowSystem::facts() {
  // One burst of reads (one check before an event) shares one model; the
  // next burst reads anew, or a list asked for seconds later would not
  // have the windows opened meanwhile.
  const auto now = std::chrono::steady_clock::now();
  if (facts_ && now - factsAt_ > kFactsKept) facts_.reset();
  if (!facts_) {
    facts_ = readDesktop();
    factsAt_ = now;
  }
  return *facts_;
}

const SwayWindow* SwayWindowSystem::window(WindowId id) {
  if (id > static_cast<WindowId>(std::numeric_limits<std::int64_t>::max())) return nullptr;
  return facts().window(static_cast<std::int64_t>(id));
}

void SwayWindowSystem::forgetFacts() { facts_.reset(); }

// --- The window list ----------------------------------------------------------

std::vector<WindowId> SwayWindowSystem::windowsFrontToBack() {
  std::vector<WindowId> ids;
  for (const SwayWindow& w : facts().windows) {
    if (w.conId >= 0 && w.conId <= std::numeric_limits<std::uint32_t>::max())
      ids.push_back(static_cast<WindowId>(w.conId));
  }
  return ids;
}

std::optional<WindowId> SwayWindowSystem::activeWindow() {
  facts_ = readDesktop();
  const SwayWindow* focused = facts_->focused();
  if (focused == nullptr || focused->conId < 0) return std::nullopt;
  return static_cast<WindowId>(focused->conId);
}

std::optional<std::int32_t> SwayWindowSystem::processID(WindowId id) {
  const SwayWindow* w = window(id);
  return w != nullptr ? w->pid : std::nullopt;
}

std::optional<WindowClass> SwayWindowSystem::windowClass(WindowId id) {
  const SwayWindow* w = window(id);
  if (w == nullptr) return std::nullopt;
  if (w->shell == Shell::XWayland) return WindowClass{w->x11Instance, w->x11Class};
  return WindowClass{"", w->appId};
}

std::optional<std::string> SwayWindowSystem::title(WindowId id) {
  const SwayWindow* w = window(id);
  return w != nullptr ? std::optional<std::string>(w->title) : std::nullopt;
}

// A Wayland app id is the class already; sway reports no other.
std::optional<std::string> SwayWindowSystem::applicationID(WindowId) { return std::nullopt; }
// sway 1.7's IPC says neither whom a dialog belongs to nor whether it is modal.
std::optional<WindowId> SwayWindowSystem::transientFor(WindowId) { return std::nullopt; }
bool SwayWindowSystem::modal(WindowId) { return false; }
WindowKind SwayWindowSystem::kind(WindowId) { return WindowKind::Normal; }

std::optional<bool> SwayWindowSystem::viewable(WindowId id) {
  const SwayWindow* w = window(id);
  return w != nullptr ? std::optional<bool>(w->shown) : std::nullopt;
}

std::optional<Rect> SwayWindowSystem::frame(WindowId id) {
  const SwayWindow* w = window(id);
  return w != nullptr ? std::optional<Rect>(w->frame) : std::nullopt;
}

std::optional<Rect> SwayWindowSystem::contentArea(WindowId id) {
  const SwayWindow* w = window(id);
  return w != nullptr ? std::optional<Rect>(w->content) : std::nullopt;
}

bool SwayWindowSystem::requestActivation(WindowId id) {
  forgetFacts();
  keyboardLook_.reset();
  try {
    ipc_.focus(static_cast<std::int64_t>(id));
  } catch (const SwayIpcError& error) {
    if (error.fault() == IpcFault::Refused) return false;  // no such window any more
    throw;
  }
  return true;
}

// Layout coordinates are the host's points; captures of a scaled output are
// resampled to the size asked for.
double SwayWindowSystem::displayScale() { return 1; }

std::optional<Point> SwayWindowSystem::toolkitOrigin(WindowId id, const Rect& reported,
                                                     const std::function<std::optional<Point>()>& inner) {
  const SwayWindow* w = window(id);
  if (w == nullptr || w->shell == Shell::XWayland) return std::nullopt;
  const SwayWindow target = *w;
  // The first child is read only when the sizes leave open whether there is
  // a shadow (larger on every side).
  auto placement = toolkitPlacement(reported, std::nullopt, target);
  if (!placement || placement->kind == ToolkitOrigin::ShadowedSurface)
    placement = toolkitPlacement(reported, inner(), target);
  if (!placement) return std::nullopt;
  return placement->origin;
}

// --- Changes ------------------------------------------------------------------

void SwayWindowSystem::drainEvents() {
  if (!events_) {
    try {
      events_ = SwayEvents::subscribe(ipc_.socketPath(), IpcLimits{timeout_});
    } catch (const SwayIpcError&) {
    }
    // Whatever happened while nobody listened is unknown.
    pending_ = everything();
    keyboardLook_.reset();
    return;
  }
  try {
    while (std::optional<IpcEvent> event = events_->next(std::chrono::milliseconds(0))) {
      Changes changes;
      addChanges(*event, changes);
      pending_.windowsChanged |= changes.windowsChanged;
      pending_.activeWindowChanged |= changes.activeWindowChanged;
      pending_.focusMoved |= changes.focusMoved;
      if (changes.activeWindowChanged) keyboardLook_.reset();
    }
  } catch (const SwayIpcError&) {
    events_.reset();
    pending_ = everything();
    keyboardLook_.reset();
  }
}

WindowSystem::Changes SwayWindowSystem::takeChanges() {
  drainEvents();
  return std::exchange(pending_, Changes{});
}

// --- Pixels -------------------------------------------------------------------

bool SwayWindowSystem::pixelsReadable() {
  if (copy_) return true;
  try {
    copy_ = ScreenCopy::connect(display_, timeout_);
  } catch (const CaptureError&) {
    return false;
  }
  return true;
}

bool SwayWindowSystem::shownAt(WindowId id, const Rect& expected) {
  facts_ = readDesktop();  // asked while waiting for a window to settle: always anew
  const SwayWindow* w = window(id);
  return w != nullptr && w->shown && samePlace(w->frame, expected);
}

std::optional<Image> SwayWindowSystem::windowPixels(WindowId id, std::int64_t width, std::int64_t height,
                                                    ChildWindows children) {
  return beginWindowPixels(id, width, height, children, {})->take();
}

namespace {

// After a copy: the window still where it was, and nothing but `allowed`
// over it.
bool stillClear(const SwayDesktop& desktop, const SwayWindow& target, const std::vector<std::int64_t>& allowed) {
  const SwayWindow* now = desktop.window(target.conId);
  return now != nullptr && samePlace(now->frame, target.frame) && !captureRefusal(desktop, target.conId, allowed);
}

}  // namespace

// The copy is made on a second thread that only talks to the copy's own
// connection, while the caller works (the application lists its elements):
// sway copies the region when it next draws the output, up to a frame
// later. Every check on the window model stays on this thread.
class SwayWindowSystem::PendingSwayPixels : public PendingPixels {
 public:
  PendingSwayPixels(SwayWindowSystem& system, SwayWindow target, std::vector<std::int64_t> allowed,
                    const SwayOutput& output, std::int64_t width, std::int64_t height, Platform::WhenDrawn whenDrawn)
      : system_(system), target_(std::move(target)), allowed_(std::move(allowed)), width_(width), height_(height) {
    copied_ =
        std::async(std::launch::async,
                   [copy = system.copy_.get(), ipc = system.copyIpc_.get(), output, target = target_,
                    allowed = allowed_, width, height, whenDrawn = std::move(whenDrawn)]() -> std::optional<Image> {
                     RgbaImage copied = copy->capture(output, target.frame);
                     // Checked at once on the copy's own IPC connection, as a copy made
                     // in one go was: a window that covered the rectangle during the copy
                     // and left while the elements were listed would pass the check when
                     // the capture is taken.
                     if (!stillClear(desktopFromTree(ipc->getTree()), target, allowed)) return std::nullopt;
                     Image image{copied.width, copied.height, std::move(copied.rgba)};
                     // Only an image take() gives unchanged (none to resample).
                     if (whenDrawn && image.width == width && image.height == height) whenDrawn(image);
                     return image;
                   });
  }
  bool ready() const override { return copied_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  std::optional<Image> take() override {
    std::optional<Image> image;
    try {
      image = copied_.get();
    } catch (const CaptureError& error) {
      if (error.fault() == CaptureFault::Timeout || error.fault() == CaptureFault::Closed) system_.copy_.reset();
      throw;
    }
    if (!image) return std::nullopt;
    return system_.checkedPixels(target_, allowed_, std::move(*image), width_, height_);
  }

 private:
  SwayWindowSystem& system_;
  SwayWindow target_;
  std::vector<std::int64_t> allowed_;
  std::int64_t width_, height_;
  std::future<std::optional<Image>> copied_;
};

std::unique_ptr<WindowSystem::PendingPixels> SwayWindowSystem::beginWindowPixels(WindowId id, std::int64_t width,
                                                                                 std::int64_t height,
                                                                                 ChildWindows children,
                                                                                 Platform::WhenDrawn whenDrawn) {
  if (width <= 0 || height <= 0) throw PlatformError("empty capture size");
  facts_ = readDesktop();
  factsAt_ = std::chrono::steady_clock::now();
  // A layout sway has told but may not have drawn yet: a copy now could
  // hold what lay there before, another application's pixels among them.
  if (!waitForLayout([this] { return settling_.layoutUnsettledFor(LayoutSettling::Clock::now()); }))
    return readPixels(std::nullopt);
  const SwayWindow* w = window(id);
  if (w == nullptr) return readPixels(std::nullopt);
  const SwayWindow target = *w;
  // The application's other windows may lie over it when they are wanted.
  std::vector<std::int64_t> allowed;
  if (children == ChildWindows::Include && target.pid) {
    for (const SwayWindow& other : facts_->windows) {
      if (other.conId != target.conId && other.pid == target.pid) allowed.push_back(other.conId);
    }
  }
  if (captureRefusal(*facts_, target.conId, allowed)) return readPixels(std::nullopt);
  const SwayOutput* output = nullptr;
  for (const SwayOutput& candidate : facts_->outputs) {
    if (candidate.name == target.output) output = &candidate;
  }
  if (output == nullptr) return readPixels(std::nullopt);
  // Made here, never on the copying thread.
  if (!copy_) copy_ = ScreenCopy::connect(display_, timeout_);
  if (!copyIpc_) copyIpc_ = std::make_unique<SwayIpc>(ipc_.socketPath(), IpcLimits{timeout_});
  return std::make_unique<PendingSwayPixels>(*this, target, std::move(allowed), *output, width, height,
                                             std::move(whenDrawn));
}

std::optional<Image> SwayWindowSystem::checkedPixels(const SwayWindow& target, const std::vector<std::int64_t>& allowed,
                                                     Image image, std::int64_t width, std::int64_t height) {
  // The copy is of a frame drawn after the request; the window must still
  // be where it was and uncovered, or the copy may hold something else.
  facts_ = readDesktop();
  if (!stillClear(*facts_, target, allowed)) return std::nullopt;
  if (image.width == width && image.height == height) return image;
  if (!resample_) throw PlatformError("the capture has another size than asked for and nothing resamples it");
  return resample_(image, width, height);
}

// --- Input --------------------------------------------------------------------

bool SwayWindowSystem::inputAvailable() {
  if (keyboard_ && pointer_ && !keyboard_->broken() && !pointer_->broken()) return true;
  // A compositor that restarted (or came back) gets new devices.
  try {
    keyboard_ = VirtualKeyboard::connect(display_, timeout_);
    pointer_ = VirtualPointer::connect(display_, timeout_);
  } catch (const PlatformError&) {
    keyboard_.reset();
    pointer_.reset();
    return false;
  }
  return true;
}

void SwayWindowSystem::inputUsable(const char* what) const {
  if (!keyboard_ || !pointer_) throw PlatformError(std::string("no virtual keyboard and pointer for ") + what);
}

std::uint32_t SwayWindowSystem::modifierMask(std::uint32_t modifiers) const {
  const TypingKeymap& keymap = keyboard_->keymap();
  std::uint32_t mask = 0;
  if (modifiers & kModifierShift) mask |= keymap.modifierMask("Shift");
  if (modifiers & kModifierControl) mask |= keymap.modifierMask("Control");
  if (modifiers & kModifierAlt) mask |= keymap.modifierMask("Mod1");
  if (modifiers & kModifierSuper) mask |= keymap.modifierMask("Mod4");
  return mask;
}

// The keys an X11 client on Xwayland gets differ; the window that has the
// focus says which, from the keystroke's look.
KeycodeRange SwayWindowSystem::keyRange() { return keyboardLook().x11 ? KeycodeRange::X11 : KeycodeRange::Wayland; }

void SwayWindowSystem::movePointer(Point pixels) {
  inputUsable("moving the pointer");
  Rect layout;
  bool first = true;
  for (const SwayOutput& output : facts().outputs) {
    if (!output.active) continue;
    if (first) {
      layout = output.rect;
      first = false;
      continue;
    }
    double minX = std::min(layout.minX(), output.rect.minX()), minY = std::min(layout.minY(), output.rect.minY());
    double maxX = std::max(layout.maxX(), output.rect.maxX()), maxY = std::max(layout.maxY(), output.rect.maxY());
    layout = {minX, minY, maxX - minX, maxY - minY};
  }
  forgetFacts();
  keyboardLook_.reset();
  pointer_->moveTo(pixels, layout);
}

void SwayWindowSystem::button(computer::PointerButton button, bool press, std::uint32_t modifiers) {
  inputUsable("a button");
  forgetFacts();
  keyboardLook_.reset();
  const std::uint32_t mask = modifierMask(modifiers);
  if (press) keyboard_->holdModifiers(mask);
  const PointerButton code = button == computer::PointerButton::Left    ? PointerButton::Left
                             : button == computer::PointerButton::Right ? PointerButton::Right
                                                                        : PointerButton::Middle;
  pointer_->button(code, press ? ButtonState::Pressed : ButtonState::Released);
  if (!press && mask != 0) keyboard_->holdModifiers(0);
}

void SwayWindowSystem::scroll(std::int32_t vertical, std::int32_t horizontal) {
  inputUsable("scrolling");
  forgetFacts();
  keyboardLook_.reset();
  // Here positive is up and left; on Wayland's axes it is down and right.
  pointer_->scroll(-vertical, -horizontal);
}

bool SwayWindowSystem::key(std::uint32_t keysym, bool press, std::uint32_t modifiers) {
  inputUsable("a key");
  const KeycodeRange range = keyRange();
  forgetFacts();
  // A key that moves the focus (a binding of sway's) is reported as an
  // event before sway answers the next look's sync: the keyboard returns
  // once sway has handled the keys.
  lookSynced_.reset();
  return keyboard_->key(keysym, press, modifierMask(modifiers), range);
}

bool SwayWindowSystem::canType(const std::u16string& characters) {
  if (!keyboard_) return false;
  std::optional<std::u32string> text = codePoints(characters);
  return text && keyboard_->canType(*text, keyRange());
}

void SwayWindowSystem::typeCharacters(const std::u16string& characters) {
  inputUsable("typing");
  std::optional<std::u32string> text = codePoints(characters);
  if (!text) throw UntypableText({}, "the text holds a lone UTF-16 surrogate");
  const KeycodeRange range = keyRange();
  forgetFacts();
  // A key that moves the focus (a binding of sway's) is reported as an
  // event before sway answers the next look's sync: the keyboard returns
  // once sway has handled the keys.
  lookSynced_.reset();
  keyboard_->type(*text, range);
}

void SwayWindowSystem::sync() {
  inputUsable("waiting for input");
  keyboard_->sync();
}

bool SwayWindowSystem::sendPing(WindowId id) {
  const SwayWindow* w = window(id);
  if (w == nullptr || w->shell == Shell::XWayland || !w->pid) {
    pinged_.clear();
    return false;
  }
  // The same client as before a moment ago (every chunk of a text asks):
  // its connections while they last, without listing every socket again.
  if (*w->pid == pingedPid_ && !pinged_.empty() &&
      std::all_of(pinged_.begin(), pinged_.end(),
                  [&](const UnixSocket& connection) { return queuedBytes(connection, timeout_).has_value(); })) {
    return true;
  }
  pinged_.clear();
  std::string path = display_;
  if (!path.starts_with("/")) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') return false;
    path = std::string(runtime) + "/" + path;
  }
  auto sockets = unixSockets(timeout_);
  if (!sockets) return false;
  pinged_ = connectionsTo(*sockets, socketInodes(*w->pid), path);
  pingedPid_ = *w->pid;
  return !pinged_.empty();
}

// A connection that is gone or cannot be asked stops nobody: the checks
// after the wait find a client that went away.
bool SwayWindowSystem::pingAnswered() {
  for (const UnixSocket& connection : pinged_) {
    if (queuedBytes(connection, timeout_).value_or(0) > 0) return false;
  }
  return true;
}

// The connections stay known for the next question to the same client.
void SwayWindowSystem::endPing() {}

// --- Where input goes now -------------------------------------------------------

std::optional<InputWindow> SwayWindowSystem::pointerWindowAt(Point pixels) {
  try {
    // sway picks the window by the place its tree tells, but the spot in it
    // by where the window is drawn: until a new place is drawn, a point may
    // reach another part of the window than the one asked for.
    const SwayWindow* w = nullptr;
    if (!waitForLayout([&] {
          w = windowAt(facts(), pixels);
          return w ? settling_.windowUnsettledFor(w->conId, LayoutSettling::Clock::now())
                   : LayoutSettling::Clock::duration::zero();
        }))
      return std::nullopt;
    return w != nullptr ? std::optional<InputWindow>(inputWindow(*w)) : std::nullopt;
  } catch (const PlatformError&) {
    return std::nullopt;  // sway cannot say: nothing may be sent
  }
}

std::optional<InputWindow> SwayWindowSystem::keyboardFocusWindow() {
  try {
    return keyboardLook().focus;
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

// Wayland lets no client take the pointer or keyboard from others; a popup's
// grab keeps input inside its own application.
bool SwayWindowSystem::pointerGrabbed() { return false; }
bool SwayWindowSystem::keyboardGrabbed() { return false; }

WindowSystem::KeyboardView SwayWindowSystem::keyboardView() { return keyboardLook().view; }

// One small round trip on the event connection per keystroke's checks:
// every event sway sent before it is then read, so a look kept since is
// exact while none of them may have moved the focus. Without the event
// connection the look is read anew every time.
const SwayWindowSystem::KeyboardLook& SwayWindowSystem::keyboardLook() {
  // The checks of one keystroke share one sync.
  const auto now = std::chrono::steady_clock::now();
  if (keyboardLook_ && lookSynced_ && now - *lookSynced_ < kFactsKept) return *keyboardLook_;
  lookSynced_.reset();
  if (events_) {
    try {
      events_->sync();
    } catch (const SwayIpcError&) {
      // A sway that does not answer the sync would not answer a new
      // subscription or a tree either: the check fails within one limit.
      events_.reset();
      pending_ = everything();
      keyboardLook_.reset();
      throw;
    }
  }
  drainEvents();
  if (!events_)
    keyboardLook_.reset();
  else
    lookSynced_ = now;
  if (keyboardLook_) return *keyboardLook_;
  facts_ = readDesktop();
  factsAt_ = std::chrono::steady_clock::now();
  KeyboardLook look;
  if (const SwayWindow* focused = facts_->focused(); focused != nullptr && focused->conId >= 0) {
    look.view.active = static_cast<WindowId>(focused->conId);
    look.view.activeProcessID = focused->pid;
    look.x11 = focused->shell == Shell::XWayland;
  }
  if (const SwayWindow* w = keyboardWindow(*facts_)) look.focus = inputWindow(*w);
  keyboardLook_ = look;
  return *keyboardLook_;
}

}  // namespace norvale::computer::sway
