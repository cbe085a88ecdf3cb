#include "computer/platform/gnome/gnome_window_system.h"

#include "computer/platform/gnome/extension_install.h"
#include "computer/platform/image_draw.h"
#include "shared/standard_error.h"
#include "shared/utf16.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace norvale::computer::gnome {
namespace {

using namespace std::chrono_literals;

constexpr auto kCaptureDeadline = 2s;
constexpr std::uint32_t kShiftL = 0xffe1;
// The overview's closing animation takes 250 ms.
constexpr auto kFocusSettles = 1s;
// As long as one burst of reads lasts (the X11 backend's bound too).
constexpr auto kFactsKept = 5ms;
// The window list is kept longer, while the shell signals no change: each
// read is a call into the shell's JavaScript (1 to 20 ms on a loaded
// machine), and a snapshot's steps asked for it 12 times.
constexpr auto kWindowListKept = 50ms;
// Keys sent through a remote desktop session younger than this were lost
// (measured: all of a text typed 0.3 s after the session started, after a
// restarted shell; none at 1.5 s).
constexpr auto kSessionSettles = 1500ms;

// The shell's own surfaces: never listed as windows.
bool listed(const ShellWindow& w) {
  static const char* const kUnlisted[] = {"override_other", "menu",         "dropdown_menu", "popup_menu",
                                          "tooltip",        "notification", "combo",         "dnd"};
  return std::none_of(std::begin(kUnlisted), std::end(kUnlisted), [&](const char* t) { return w.type == t; });
}

bool samePlace(const Rect& a, const Rect& b) {
  return std::fabs(a.x - b.x) < 1 && std::fabs(a.y - b.y) < 1 && std::fabs(a.width - b.width) < 1 &&
         std::fabs(a.height - b.height) < 1;
}

}  // namespace

GnomeWindowSystem::GnomeWindowSystem(Resample resample) : resample_(std::move(resample)) {
  shell_ = ShellWindows::connect();
  if (!shell_) throw PlatformError("no session bus");
  seenSerial_ = shell_->changedSerial();
  // A seat without a keyboard gives no window the keyboard focus (and
  // toolkits then report no focused element): the session's keyboard is
  // made at once and kept.
  inputAvailable();
}

bool GnomeWindowSystem::accessGranted() {
  try {
    facts();
    return true;
  } catch (const PlatformError&) {
    return false;
  }
}

void GnomeWindowSystem::requestAccess() {
  std::string error;
  if (!enableExtensionForUser(error)) {
    writeStandardErrorLine("The GNOME Shell extension cannot be installed: " + error);
    return;
  }
  installedForLogIn_ = true;
}

WindowSystem::AccessAdvice GnomeWindowSystem::accessAdvice() {
  return installedForLogIn_ && !accessGranted() ? AccessAdvice::LogInAgain : AccessAdvice::None;
}

GnomeWindowSystem::~GnomeWindowSystem() = default;

bool GnomeWindowSystem::answers() {
  auto shell = ShellWindows::connect();
  return shell && shell->available();
}

// --- The window list ------------------------------------------------------------

const ShellWindowList& GnomeWindowSystem::facts() {
  // A burst of reads shares one list, until the shell signals a change (it
  // signals once its burst of changes is over, within a frame) or 50 ms
  // have passed; every input event and capture reads anew.
  const auto now = std::chrono::steady_clock::now();
  if (facts_ && (now - factsAt_ > kWindowListKept || shell_->changedSerial() != factsSignalled_)) facts_.reset();
  if (!facts_) {
    factsAt_ = now;
    factsSignalled_ = shell_->changedSerial();
    auto list = shell_->windows();
    if (!list) throw PlatformError("the shell does not answer: " + shell_->lastError());
    // Mutter's window ids are unique within one shell's life only (43
    // starts them at a random number): after the shell started again an id
    // of the earlier shell might name another window. None is kept.
    if (std::uint32_t starts = shell_->shellStarts(); starts != seenShellStarts_) {
      seenShellStarts_ = starts;
      hostIds_.clear();
      mutterIds_.clear();
    }
    facts_ = std::move(*list);
    // Ids of windows that are gone are not kept.
    std::map<std::uint64_t, WindowId> live;
    for (const ShellWindow& w : facts_->frontToBack) live[w.id] = hostId(w.id);
    for (auto it = mutterIds_.begin(); it != mutterIds_.end();) {
      if (!live.count(it->second)) {
        hostIds_.erase(it->second);
        it = mutterIds_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return *facts_;
}

WindowId GnomeWindowSystem::hostId(std::uint64_t mutter) {
  auto found = hostIds_.find(mutter);
  if (found != hostIds_.end()) return found->second;
  WindowId id = nextId_++;
  hostIds_[mutter] = id;
  mutterIds_[id] = mutter;
  return id;
}

std::optional<std::uint64_t> GnomeWindowSystem::mutterId(WindowId id) const {
  auto found = mutterIds_.find(id);
  return found != mutterIds_.end() ? std::optional<std::uint64_t>(found->second) : std::nullopt;
}

const ShellWindow* GnomeWindowSystem::shellWindow(std::uint64_t mutter) {
  for (const ShellWindow& w : facts().frontToBack)
    if (w.id == mutter) return &w;
  return nullptr;
}

const ShellWindow* GnomeWindowSystem::window(WindowId id) {
  auto mutter = mutterId(id);
  return mutter ? shellWindow(*mutter) : nullptr;
}

std::optional<ShellInputState> GnomeWindowSystem::inputState() {
  // As the window list: one answer serves one burst of reads (the checks
  // before one event ask for the focus and for grabs).
  const auto now = std::chrono::steady_clock::now();
  if (!inputState_ || now - inputStateAt_ > kFactsKept) {
    inputState_ = shell_->inputState();
    inputStateAt_ = now;
  }
  return inputState_;
}

void GnomeWindowSystem::forgetFacts() {
  facts_.reset();
  inputState_.reset();
  pixelsReadable_.reset();
}

std::vector<WindowId> GnomeWindowSystem::windowsFrontToBack() {
  std::vector<WindowId> ids;
  for (const ShellWindow& w : facts().frontToBack)
    if (listed(w)) ids.push_back(hostId(w.id));
  return ids;
}

std::optional<WindowId> GnomeWindowSystem::activeWindow() {
  for (const ShellWindow& w : facts().frontToBack)
    if (w.focused && listed(w)) return hostId(w.id);
  return std::nullopt;
}

std::optional<std::int32_t> GnomeWindowSystem::processID(WindowId id) {
  const ShellWindow* w = window(id);
  return w && w->pid > 0 ? std::optional<std::int32_t>(w->pid) : std::nullopt;
}

std::optional<WindowClass> GnomeWindowSystem::windowClass(WindowId id) {
  const ShellWindow* w = window(id);
  if (!w) return std::nullopt;
  // A Wayland app id is the class, with no instance (as on sway).
  return WindowClass{w->wayland ? std::string() : w->wmClassInstance, w->wmClass};
}

std::optional<std::string> GnomeWindowSystem::title(WindowId id) {
  const ShellWindow* w = window(id);
  return w ? std::optional<std::string>(w->title) : std::nullopt;
}

std::optional<std::string> GnomeWindowSystem::applicationID(WindowId id) {
  const ShellWindow* w = window(id);
  return w && !w->appID.empty() && w->appID != w->wmClass ? std::optional<std::string>(w->appID) : std::nullopt;
}

std::optional<WindowId> GnomeWindowSystem::transientFor(WindowId id) {
  const ShellWindow* w = window(id);
  if (!w || w->transientFor == 0) return std::nullopt;
  return hostId(w->transientFor);
}

bool GnomeWindowSystem::modal(WindowId id) {
  const ShellWindow* w = window(id);
  return w && w->type == "modal_dialog";
}

WindowKind GnomeWindowSystem::kind(WindowId id) {
  const ShellWindow* w = window(id);
  if (!w) return WindowKind::Normal;
  if (w->type == "dialog" || w->type == "modal_dialog") return WindowKind::Dialog;
  if (w->type == "utility" || w->type == "toolbar" || w->type == "splashscreen") return WindowKind::Utility;
  if (w->type == "desktop") return WindowKind::Desktop;
  if (w->type == "dock") return WindowKind::Dock;
  if (!listed(*w)) return WindowKind::Popup;
  return w->transientFor != 0 ? WindowKind::Dialog : WindowKind::Normal;
}

std::optional<bool> GnomeWindowSystem::viewable(WindowId id) {
  const ShellWindow* w = window(id);
  return w ? std::optional<bool>(w->shown && !w->minimized) : std::nullopt;
}

std::optional<Rect> GnomeWindowSystem::frame(WindowId id) {
  const ShellWindow* w = window(id);
  return w ? std::optional<Rect>(w->frame) : std::nullopt;
}

std::optional<Rect> GnomeWindowSystem::contentArea(WindowId id) {
  const ShellWindow* w = window(id);
  return w ? std::optional<Rect>(w->buffer) : std::nullopt;
}

bool GnomeWindowSystem::requestActivation(WindowId id) {
  auto mutter = mutterId(id);
  forgetFacts();
  if (!mutter || !shell_->activate(*mutter)) return false;
  // Mutter hands a newly focused Wayland client the keyboard only with the
  // next key event: until then the client shows no focus, and the first key
  // meant for it is lost. A lone Shift does it, sent only once the shell says
  // the window has the keys (the overview gives them back at the end of its
  // closing animation), so that no other window gets it.
  const auto end = std::chrono::steady_clock::now() + kFocusSettles;
  bool waited = false;
  for (;;) {
    forgetFacts();
    auto state = inputState();
    if (state && state->keysReachFocus() && state->focusWindow == *mutter) {
      // Given back by the closing overview, the focus at times never
      // reached the client, whatever keys followed (the main job's task
      // failed so in 3 of 8 runs): activated once more, the shell taking
      // the focus away and giving it back, it does (10 of 10).
      if (waited) {
        shell_->activate(*mutter);
        forgetFacts();
      }
      keyboardHandedAt_.reset();
      if (inputAvailable()) handKeyboardOver();
      break;
    }
    if (!state || std::chrono::steady_clock::now() > end) break;
    waited = true;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

WindowSystem::Changes GnomeWindowSystem::takeChanges() {
  std::uint32_t serial = shell_->changedSerial();
  if (serial == seenSerial_) return {};
  seenSerial_ = serial;
  forgetFacts();
  // The signal says that something changed, not what.
  return Changes{true, true, true};
}

// --- Pixels ---------------------------------------------------------------------

bool GnomeWindowSystem::pixelsReadable() {
  // As the window list: one answer serves one burst of reads (a tool's
  // checks ask before each step).
  const auto now = std::chrono::steady_clock::now();
  if (!pixelsReadable_ || now - pixelsReadableAt_ > kFactsKept) {
    if (!cast_) cast_ = MutterScreenCast::connect();
    pixelsReadable_ = cast_ && cast_->available();
    pixelsReadableAt_ = now;
  }
  return *pixelsReadable_;
}

bool GnomeWindowSystem::shownAt(WindowId id, const Rect& expected) {
  forgetFacts();  // asked while waiting for a window to settle: always anew
  const ShellWindow* w = window(id);
  return w && w->shown && !w->minimized && samePlace(w->frame, expected);
}

std::optional<Image> GnomeWindowSystem::framePixels(const ShellWindow& w) {
  if (!cast_) cast_ = MutterScreenCast::connect();
  if (!cast_) throw PlatformError("no session bus for the screen cast");
  // The cast's first frame is lost when PipeWire had no buffer ready for
  // it, and an unchanging window sends no other: the shell is asked to
  // send it again.
  auto frame = cast_->windowFrame(w.id, kCaptureDeadline, [&](std::chrono::milliseconds left) {
    if (left.count() > 0) shell_->redraw(w.id, int(left.count()));
  });
  if (!frame) throw PlatformError("the window's screen cast gave no frame: " + cast_->lastError());
  // The cast holds the surface (shadow included) inside its crop region;
  // the frame lies inside the surface where the shell says.
  double x = frame->crop.x + (w.frame.x - w.buffer.x);
  double y = frame->crop.y + (w.frame.y - w.buffer.y);
  if (frame->crop.width != w.buffer.width || frame->crop.height != w.buffer.height || x < 0 || y < 0 ||
      x + w.frame.width > frame->width || y + w.frame.height > frame->height)
    return std::nullopt;  // the window changed size while it was cast
  Image image{std::int64_t(w.frame.width), std::int64_t(w.frame.height), {}};
  image.rgba.resize(std::size_t(image.width * image.height * 4));
  for (std::int64_t row = 0; row < image.height; ++row) {
    std::memcpy(image.rgba.data() + row * image.width * 4,
                frame->rgba.data() + ((std::int64_t(y) + row) * frame->width + std::int64_t(x)) * 4,
                std::size_t(image.width) * 4);
  }
  return image;
}

std::optional<Image> GnomeWindowSystem::windowPixels(WindowId id, std::int64_t width, std::int64_t height,
                                                     ChildWindows children) {
  if (width <= 0 || height <= 0) throw PlatformError("empty capture size");
  forgetFacts();
  const ShellWindow* found = window(id);
  if (!found || !found->shown || found->minimized) return std::nullopt;
  const ShellWindow target = *found;
  std::vector<ShellWindow> dialogs;
  if (children == ChildWindows::Include) {
    // Bottom to top, so that the topmost is drawn last.
    for (auto it = facts_->frontToBack.rbegin(); it != facts_->frontToBack.rend(); ++it)
      if (it->transientFor == target.id && it->shown && !it->minimized && listed(*it)) dialogs.push_back(*it);
  }
  auto image = framePixels(target);
  if (!image) return std::nullopt;
  for (const ShellWindow& dialog : dialogs) {
    auto pixels = framePixels(dialog);
    if (!pixels) return std::nullopt;
    drawImage(*pixels, *image, std::int64_t(dialog.frame.x - target.frame.x),
              std::int64_t(dialog.frame.y - target.frame.y));
  }
  // The cast is of a frame drawn after the request; the window must still
  // be where it was, or the cut may be of another place.
  forgetFacts();
  const ShellWindow* after = window(id);
  if (!after || !samePlace(after->frame, target.frame)) return std::nullopt;
  if (image->width == width && image->height == height) return image;
  if (!resample_) throw PlatformError("the capture has another size than asked for and nothing resamples it");
  return resample_(*image, width, height);
}

// --- Input ----------------------------------------------------------------------

bool GnomeWindowSystem::inputAvailable() {
  // A session ends with the shell that made it.
  const std::uint32_t starts = shell_->shellStarts();
  if (input_ && starts == inputShellStarts_) return true;
  input_.reset();
  keyboardHandedAt_.reset();
  std::string error;
  input_ = MutterRemoteDesktop::start(error);
  inputShellStarts_ = starts;
  inputStartedAt_ = std::chrono::steady_clock::now();
  return input_ != nullptr;
}

MutterRemoteDesktop& GnomeWindowSystem::input(const char* what) {
  if (!inputAvailable()) throw PlatformError(std::string("no remote desktop session for ") + what);
  return *input_;
}

void GnomeWindowSystem::inputRefused(const char* what) {
  std::string why = input_ ? input_->lastError() : "no session";
  // A session the shell has ended (a restarted shell) never answers again:
  // the next event starts a new one.
  input_.reset();
  keyboardHandedAt_.reset();
  throw PlatformError(std::string("mutter refused ") + what + ": " + why);
}

void GnomeWindowSystem::modifiers(std::uint32_t modifiers, bool press) {
  static const std::pair<std::uint32_t, std::uint32_t> kKeys[] = {
      {kModifierShift, 0xffe1}, {kModifierControl, 0xffe3}, {kModifierAlt, 0xffe9}, {kModifierSuper, 0xffeb}};
  for (const auto& [modifier, keysym] : kKeys) {
    if ((modifiers & modifier) && !input("modifiers").key(keysym, press)) inputRefused("a modifier key");
  }
}

void GnomeWindowSystem::movePointer(Point pixels) {
  forgetFacts();
  if (!input("the pointer").movePointer(pixels)) inputRefused("a motion");
}

void GnomeWindowSystem::button(PointerButton which, bool press, std::uint32_t held) {
  forgetFacts();
  std::int32_t code = which == PointerButton::Left    ? kButtonLeft
                      : which == PointerButton::Right ? kButtonRight
                                                      : kButtonMiddle;
  if (press) modifiers(held, true);
  bool sent = input("a button").button(code, press);
  if (!press) modifiers(held, false);
  if (!sent) inputRefused("a button");
}

void GnomeWindowSystem::scroll(std::int32_t vertical, std::int32_t horizontal) {
  forgetFacts();
  if (!input("the wheel").scroll(vertical, horizontal)) inputRefused("a wheel step");
}

void GnomeWindowSystem::handKeyboardOver() {
  // Mutter gives a client the keyboard focus only with a key event after
  // the focus moved (an activation, a menu or popup that closed): the first
  // key would be lost. A lone Shift goes first; the checks before every
  // event have made sure the window with the keys is the one meant.
  std::uint32_t serial = shell_->changedSerial();
  if (keyboardHandedAt_ && *keyboardHandedAt_ == serial) return;
  MutterRemoteDesktop& keys = input("the keyboard");
  // Once per session, and only for a session made just now (the host's
  // first is made when it starts).
  const auto settled = inputStartedAt_ + kSessionSettles;
  if (std::chrono::steady_clock::now() < settled) std::this_thread::sleep_until(settled);
  if (!keys.key(kShiftL, true) || !keys.key(kShiftL, false)) inputRefused("a key");
  keyboardHandedAt_ = serial;
}

bool GnomeWindowSystem::key(std::uint32_t keysym, bool press, std::uint32_t held) {
  forgetFacts();
  if (press) handKeyboardOver();
  if (press) modifiers(held, true);
  bool sent = input("a key").key(keysym, press);
  if (!press) modifiers(held, false);
  if (!sent) inputRefused("a key");
  return true;
}

bool GnomeWindowSystem::canType(const std::u16string& characters) {
  auto state = inputState();
  if (!state) return false;
  if (!layout_ || state->xkbLayout != layoutId_) {
    layout_ = LayoutKeysyms::compile(state->xkbLayout);
    layoutId_ = state->xkbLayout;
  }
  auto text = codePoints(characters);
  if (!layout_ || !text) return false;
  return std::all_of(text->begin(), text->end(), [&](char32_t c) {
    auto keysym = keysymFor(c);
    return keysym && (layout_->holds(*keysym) || *keysym == 0xff0d || *keysym == 0xff09);
  });
}

void GnomeWindowSystem::typeCharacters(const std::u16string& characters) {
  auto text = codePoints(characters);
  if (!text) throw PlatformError("the text holds a lone UTF-16 surrogate");
  forgetFacts();
  handKeyboardOver();
  MutterRemoteDesktop& keys = input("typing");
  for (char32_t c : *text) {
    auto keysym = keysymFor(c);
    if (!keysym) throw PlatformError("a character without a key");
    // Mutter holds Shift itself for a keysym on a key's second level.
    if (!keys.key(*keysym, true) || !keys.key(*keysym, false)) inputRefused("a key");
  }
}

// --- Where input goes now ---------------------------------------------------------

InputWindow GnomeWindowSystem::inputWindow(const ShellWindow& w) {
  InputWindow result;
  if (listed(w)) result.windowID = std::uint32_t(hostId(w.id));
  if (w.transientFor != 0) result.attachedTo = std::uint32_t(hostId(w.transientFor));
  if (w.pid > 0) result.processID = w.pid;
  return result;
}

std::optional<InputWindow> GnomeWindowSystem::pointerWindowAt(Point pixels) {
  auto pick = shell_->pickAt(pixels.x, pixels.y);
  if (!pick) return std::nullopt;  // the shell cannot say: nothing may be sent
  switch (pick->kind) {
    case ShellPick::Kind::Window:
      break;
    case ShellPick::Kind::Shell:
    case ShellPick::Kind::Grab:
      return InputWindow{};  // the shell's own interface: an unlisted window
    case ShellPick::Kind::Nothing:
      return std::nullopt;
  }
  const ShellWindow* w = shellWindow(pick->window);
  return w ? inputWindow(*w) : InputWindow{};
}

std::optional<InputWindow> GnomeWindowSystem::keyboardFocusWindow() {
  auto state = inputState();
  if (!state) return std::nullopt;
  if (state->shellKeyFocus || state->modal || state->locked) return InputWindow{};
  if (state->focusWindow == 0) return std::nullopt;
  const ShellWindow* w = shellWindow(state->focusWindow);
  return w ? inputWindow(*w) : InputWindow{};
}

// The shell's own grabs (the overview, its menus, a password prompt) take
// the pointer and keys from every window; an answer that does not come is
// taken as a grab.
bool GnomeWindowSystem::pointerGrabbed() {
  auto state = inputState();
  return !state || state->grab;
}

bool GnomeWindowSystem::keyboardGrabbed() {
  auto state = inputState();
  return !state || state->grab || state->modal || state->locked;
}

WindowSystem::KeyboardView GnomeWindowSystem::keyboardView() {
  KeyboardView view;
  auto state = inputState();
  if (!state || state->focusWindow == 0) return view;
  const ShellWindow* w = shellWindow(state->focusWindow);
  if (w && listed(*w)) {
    view.active = hostId(w->id);
    if (w->pid > 0) view.activeProcessID = w->pid;
  }
  return view;
}

}  // namespace norvale::computer::gnome
