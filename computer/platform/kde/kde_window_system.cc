#include "computer/platform/kde/kde_window_system.h"

#include "computer/platform/image_draw.h"
#include "computer/platform/kde/desktop_file_install.h"
#include "computer/platform/kde/toolkit_origin.h"
#include "shared/standard_error.h"
#include "shared/utf16.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

namespace norvale::computer::kde {
namespace {

using namespace std::chrono_literals;

// As long as one burst of reads lasts (the other backends' bound too).
constexpr auto kFactsKept = 5ms;
// A KWin that did not trust this process is asked again at most this often.
constexpr auto kReconnectPause = 1s;
constexpr auto kCaptureDeadline = 2s;
// How long a request for access waits for KWin to trust the host after its
// desktop file was installed, asking this often.
constexpr auto kTrustLimit = 5s;
constexpr auto kTrustStep = 100ms;
// evdev's buttons.
constexpr std::uint32_t kButtonLeft = 0x110, kButtonRight = 0x111, kButtonMiddle = 0x112;
// One wheel step as libinput reports it, in KWin's axis units.
constexpr double kWheelStep = 15;
constexpr std::int32_t kMaxWheelSteps = 1000;

bool samePlace(const Rect& a, const Rect& b) {
  return std::fabs(a.x - b.x) < 1 && std::fabs(a.y - b.y) < 1 && std::fabs(a.width - b.width) < 1 &&
         std::fabs(a.height - b.height) < 1;
}

InputWindow inputWindow(const KdeWindow& w) {
  InputWindow result;
  result.windowID = w.id;
  result.attachedTo = w.parent;
  result.processID = w.pid;
  return result;
}

}  // namespace

KdeWindowSystem::KdeWindowSystem(std::string waylandDisplay, Resample resample, std::chrono::milliseconds timeout)
    : display_(std::move(waylandDisplay)), resample_(std::move(resample)), timeout_(timeout) {
  client_ = KwinClient::connect(display_, timeout_);
  reconnectedAt_ = std::chrono::steady_clock::now();
}

KdeWindowSystem::~KdeWindowSystem() = default;

KwinClient& KdeWindowSystem::client(const char* what) {
  // A KWin that went away, or that trusts this program since the last
  // connection (its desktop file was installed meanwhile), gets a new one.
  const auto now = std::chrono::steady_clock::now();
  const bool stale = !client_ || client_->broken() || !client_->windowsOffered() || !client_->inputOffered();
  if (stale && now - reconnectedAt_ >= kReconnectPause) {
    reconnectedAt_ = now;
    facts_.reset();
    try {
      client_ = KwinClient::connect(display_, timeout_);
    } catch (const PlatformError& error) {
      client_.reset();
      throw PlatformError(std::string("KWin does not answer for ") + what + ": " + error.what());
    }
  }
  if (!client_ || client_->broken()) throw PlatformError(std::string("KWin went away before ") + what);
  return *client_;
}

bool KdeWindowSystem::accessGranted() {
  try {
    KwinClient& c = client("the access check");
    return c.windowsOffered() && c.inputOffered();
  } catch (const PlatformError&) {
    return false;
  }
}

void KdeWindowSystem::requestAccess() {
  std::string error;
  auto folder = userApplicationsFolder();
  requestLeft_ = AccessAdvice::InstallFailed;
  if (!folder) {
    writeStandardErrorLine("The KDE desktop file cannot be installed: no home folder");
  } else if (!installDesktopFile(*folder, error)) {
    writeStandardErrorLine("The KDE desktop file cannot be installed: " + error);
  } else {
    requestLeft_ = AccessAdvice::TrustPending;
    writeStandardErrorLine(std::string("The KDE desktop file ") + *folder + "/" + kDesktopFileName +
                           " is installed for this user and KDE's service cache rebuilt (kbuildsycoca5); KWin trusts "
                           "the computer host once it has read that cache.");
    // KWin looks a program up when it connects, and reads a rebuilt cache
    // at most every 1.5 s or so: connecting anew until it trusts the host
    // lets the answer to the request say what KWin grants now.
    const auto end = std::chrono::steady_clock::now() + kTrustLimit;
    for (;;) {
      reconnectedAt_ = {};
      if (accessGranted() || std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(kTrustStep);
    }
  }
}

WindowSystem::AccessAdvice KdeWindowSystem::accessAdvice() {
  // Trusted after all (a file installed before, or a cache KWin read since):
  // nothing left to do.
  return requestLeft_ != AccessAdvice::None && !accessGranted() ? requestLeft_ : AccessAdvice::None;
}

// --- The window list ------------------------------------------------------------

const KdeDesktop& KdeWindowSystem::facts() {
  const auto now = std::chrono::steady_clock::now();
  if (facts_ && now - factsAt_ > kFactsKept) facts_.reset();
  if (!facts_) {
    KwinClient& c = client("reading the windows");
    if (!c.windowsOffered()) throw PlatformError("KWin does not offer this program its window list");
    facts_ = c.read();
    factsAt_ = now;
  }
  return *facts_;
}

const KdeWindow* KdeWindowSystem::window(WindowId id) {
  if (id > 0xffffffffu) return nullptr;
  return facts().window(std::uint32_t(id));
}

void KdeWindowSystem::forgetFacts() { facts_.reset(); }

std::vector<WindowId> KdeWindowSystem::windowsFrontToBack() {
  std::vector<WindowId> ids;
  for (const KdeWindow& w : facts().frontToBack) ids.push_back(w.id);
  return ids;
}

std::optional<WindowId> KdeWindowSystem::activeWindow() {
  forgetFacts();
  const KdeWindow* w = facts().active();
  return w ? std::optional<WindowId>(w->id) : std::nullopt;
}

std::optional<std::int32_t> KdeWindowSystem::processID(WindowId id) {
  const KdeWindow* w = window(id);
  return w ? w->pid : std::nullopt;
}

std::optional<WindowClass> KdeWindowSystem::windowClass(WindowId id) {
  const KdeWindow* w = window(id);
  if (!w) return std::nullopt;
  // A Wayland app id is the class, with no instance (as on sway); KWin
  // gives an X11 window's WM_CLASS as its resource name.
  return WindowClass{"", w->appId.empty() ? w->resourceName : w->appId};
}

std::optional<std::string> KdeWindowSystem::title(WindowId id) {
  const KdeWindow* w = window(id);
  return w ? std::optional<std::string>(w->title) : std::nullopt;
}

std::optional<std::string> KdeWindowSystem::applicationID(WindowId) { return std::nullopt; }

std::optional<WindowId> KdeWindowSystem::transientFor(WindowId id) {
  const KdeWindow* w = window(id);
  return w && w->parent ? std::optional<WindowId>(*w->parent) : std::nullopt;
}

// Plasma window management does not say whether a dialog is modal.
bool KdeWindowSystem::modal(WindowId) { return false; }

WindowKind KdeWindowSystem::kind(WindowId id) {
  const KdeWindow* w = window(id);
  return w && w->parent ? WindowKind::Dialog : WindowKind::Normal;
}

std::optional<bool> KdeWindowSystem::viewable(WindowId id) {
  const KdeWindow* w = window(id);
  return w ? std::optional<bool>(w->shown()) : std::nullopt;
}

std::optional<Rect> KdeWindowSystem::frame(WindowId id) {
  const KdeWindow* w = window(id);
  return w ? std::optional<Rect>(w->geometry) : std::nullopt;
}

// KWin does not say where a server-side decoration ends: the content is
// the frame as far as it tells.
std::optional<Rect> KdeWindowSystem::contentArea(WindowId id) { return frame(id); }

bool KdeWindowSystem::requestActivation(WindowId id) {
  forgetFacts();
  if (id > 0xffffffffu) return false;
  return client("activating a window").activate(std::uint32_t(id));
}

std::optional<Point> KdeWindowSystem::toolkitOrigin(WindowId id, const Rect& reported,
                                                    const std::function<std::optional<Point>()>& inner) {
  const KdeWindow* w = window(id);
  if (!w) return std::nullopt;
  const Rect geometry = w->geometry;
  return kde::toolkitOrigin(reported, geometry, inner);
}

WindowSystem::Changes KdeWindowSystem::takeChanges() {
  try {
    if (!client_ || client_->broken() || client_->takeChanged()) {
      forgetFacts();
      return {true, true, true};
    }
  } catch (const PlatformError&) {
    forgetFacts();
    return {true, true, true};
  }
  return {};
}

// --- Pixels ---------------------------------------------------------------------

bool KdeWindowSystem::pixelsReadable() {
  if (pixelsGranted_) return true;
  if (!screenshot_) {
    std::string error;
    screenshot_ = KwinScreenshot::connect(error);
    if (!screenshot_) return false;
  }
  pixelsGranted_ = screenshot_->access() == KwinScreenshot::Access::Granted;
  return pixelsGranted_;
}

bool KdeWindowSystem::shownAt(WindowId id, const Rect& expected) {
  forgetFacts();  // asked while waiting for a window to settle: always anew
  const KdeWindow* w = window(id);
  return w && w->shown() && samePlace(w->geometry, expected);
}

namespace {

// One window's own pixels from KWin: the frame, cut out of a client-side
// shadow around it; none when the image is not of that window's size.
std::optional<Image> pixelsOf(KwinScreenshot& screenshots, const KdeWindow& w) {
  auto image = screenshots.captureWindow(w.uuid, kCaptureDeadline);
  if (!image) return std::nullopt;
  const double extraX = double(image->width) - w.geometry.width, extraY = double(image->height) - w.geometry.height;
  if (std::fabs(extraX) < 1 && std::fabs(extraY) < 1) return image;
  // A window that changed size meanwhile is not the one asked for.
  if (extraX >= 1 && extraY >= 1 && extraX <= 2 * kMaxMargin && extraY <= 2 * kMaxMargin)
    return frameInShadow(*image, w.geometry.width, w.geometry.height);
  return std::nullopt;
}

// The window with its dialogs drawn over it (bottom to top).
std::optional<Image> framesOf(KwinScreenshot& screenshots, const KdeWindow& target,
                              const std::vector<KdeWindow>& dialogs) {
  auto image = pixelsOf(screenshots, target);
  if (!image) return std::nullopt;
  for (const KdeWindow& dialog : dialogs) {
    auto pixels = pixelsOf(screenshots, dialog);
    if (!pixels) return std::nullopt;
    drawImage(*pixels, *image, std::int64_t(dialog.geometry.x - target.geometry.x),
              std::int64_t(dialog.geometry.y - target.geometry.y));
  }
  return image;
}

}  // namespace

// KWin draws the pixels in its own process, on a second thread of ours that
// only talks to the screenshot connection; the window model stays on this
// one.
class KdeWindowSystem::PendingKdePixels : public PendingPixels {
 public:
  PendingKdePixels(KdeWindowSystem& system, KdeWindow target, std::vector<KdeWindow> dialogs, std::int64_t width,
                   std::int64_t height, Platform::WhenDrawn whenDrawn)
      : system_(system), target_(std::move(target)), width_(width), height_(height) {
    drawn_ =
        std::async(std::launch::async, [shots = system.screenshot_.get(), target = target_,
                                        dialogs = std::move(dialogs), width, height, whenDrawn = std::move(whenDrawn)] {
          auto image = framesOf(*shots, target, dialogs);
          // Only an image take() gives unchanged (none to resample).
          if (image && whenDrawn && image->width == width && image->height == height) whenDrawn(*image);
          return image;
        });
  }
  bool ready() const override { return drawn_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  std::optional<Image> take() override {
    auto image = drawn_.get();
    if (!image) return std::nullopt;
    return system_.placedPixels(target_, std::move(*image), width_, height_);
  }

 private:
  KdeWindowSystem& system_;
  KdeWindow target_;
  std::int64_t width_, height_;
  std::future<std::optional<Image>> drawn_;
};

std::unique_ptr<WindowSystem::PendingPixels> KdeWindowSystem::beginWindowPixels(WindowId id, std::int64_t width,
                                                                                std::int64_t height,
                                                                                ChildWindows children,
                                                                                Platform::WhenDrawn whenDrawn) {
  if (width <= 0 || height <= 0) throw PlatformError("empty capture size");
  forgetFacts();
  const KdeWindow* found = window(id);
  if (!found || !found->shown()) return readPixels(std::nullopt);
  const KdeWindow target = *found;
  std::vector<KdeWindow> dialogs;
  if (children == ChildWindows::Include) {
    // Bottom to top, so that the topmost is drawn last.
    for (auto it = facts_->frontToBack.rbegin(); it != facts_->frontToBack.rend(); ++it)
      if (it->parent == target.id && it->shown()) dialogs.push_back(*it);
  }
  // Made here, never on the drawing thread, and never replaced.
  if (!screenshot_) {
    std::string error;
    screenshot_ = KwinScreenshot::connect(error);
    if (!screenshot_) throw PlatformError(error);
  }
  // KWin draws the window alone: other windows over it never show, so a
  // covered window needs no refusal.
  return std::make_unique<PendingKdePixels>(*this, target, std::move(dialogs), width, height, std::move(whenDrawn));
}

std::optional<Image> KdeWindowSystem::placedPixels(const KdeWindow& target, Image image, std::int64_t width,
                                                   std::int64_t height) {
  // The image is of a frame drawn after the request; the window must still
  // be where it was, or the image may not match its place.
  forgetFacts();
  const KdeWindow* after = window(target.id);
  if (!after || !after->shown() || !samePlace(after->geometry, target.geometry)) return std::nullopt;
  if (image.width == width && image.height == height) return image;
  if (!resample_) throw PlatformError("the capture has another size than asked for and nothing resamples it");
  return resample_(image, width, height);
}

std::optional<Image> KdeWindowSystem::windowPixels(WindowId id, std::int64_t width, std::int64_t height,
                                                   ChildWindows children) {
  return beginWindowPixels(id, width, height, children, {})->take();
}

// --- Input ----------------------------------------------------------------------

bool KdeWindowSystem::inputAvailable() {
  try {
    return client("input").inputOffered();
  } catch (const PlatformError&) {
    return false;
  }
}

const KeyStrokes& KdeWindowSystem::strokes() {
  KwinClient& c = client("the keymap");
  if (!strokes_ || strokesSerial_ != c.keymapSerial()) {
    // KWin sends its keymap at once; until then its default, the US layout.
    strokes_ = c.keymap().empty() ? KeyStrokes::fromNames("us") : KeyStrokes::fromKeymap(c.keymap(), 0);
    strokesSerial_ = c.keymapSerial();
    if (!strokes_) throw PlatformError("KWin's keymap does not compile");
  }
  return *strokes_;
}

void KdeWindowSystem::holdModifiers(std::uint32_t modifiers, bool press) {
  static const std::pair<std::uint32_t, std::uint32_t> kKeys[] = {{kModifierShift, kKeyLeftShift},
                                                                  {kModifierControl, kKeyLeftControl},
                                                                  {kModifierAlt, kKeyLeftAlt},
                                                                  {kModifierSuper, kKeyLeftMeta}};
  for (const auto& [modifier, code] : kKeys)
    if (modifiers & modifier) client("a modifier").key(code, press);
}

void KdeWindowSystem::stroke(const KeyStroke& s, bool press) {
  KwinClient& c = client("a key");
  auto levelThree = s.levelThree ? strokes().levelThreeKey() : std::nullopt;
  if (s.levelThree && !levelThree) throw PlatformError("the layout has no third-level key");
  if (press) {
    if (levelThree) c.key(*levelThree, true);
    if (s.shift) c.key(kKeyLeftShift, true);
    c.key(s.key, true);
  } else {
    c.key(s.key, false);
    if (s.shift) c.key(kKeyLeftShift, false);
    if (levelThree) c.key(*levelThree, false);
  }
}

void KdeWindowSystem::movePointer(Point pixels) {
  forgetFacts();
  KwinClient& c = client("moving the pointer");
  if (!c.inputOffered()) throw PlatformError("KWin offers this program no fake input");
  c.moveTo(pixels.x, pixels.y);
}

void KdeWindowSystem::button(PointerButton which, bool press, std::uint32_t held) {
  forgetFacts();
  KwinClient& c = client("a button");
  if (!c.inputOffered()) throw PlatformError("KWin offers this program no fake input");
  const std::uint32_t code = which == PointerButton::Left    ? kButtonLeft
                             : which == PointerButton::Right ? kButtonRight
                                                             : kButtonMiddle;
  if (press) holdModifiers(held, true);
  c.button(code, press);
  if (!press) holdModifiers(held, false);
}

void KdeWindowSystem::scroll(std::int32_t vertical, std::int32_t horizontal) {
  forgetFacts();
  KwinClient& c = client("the wheel");
  if (!c.inputOffered()) throw PlatformError("KWin offers this program no fake input");
  vertical = std::clamp(vertical, -kMaxWheelSteps, kMaxWheelSteps);
  horizontal = std::clamp(horizontal, -kMaxWheelSteps, kMaxWheelSteps);
  // Here positive is up and left; on Wayland's axes (0 vertical, 1
  // horizontal) it is down and right.
  if (vertical != 0) c.axis(0, -vertical * kWheelStep);
  if (horizontal != 0) c.axis(1, -horizontal * kWheelStep);
}

bool KdeWindowSystem::key(std::uint32_t keysym, bool press, std::uint32_t held) {
  forgetFacts();
  if (!client("a key").inputOffered()) throw PlatformError("KWin offers this program no fake input");
  if (press) {
    auto found = strokes().strokeFor(keysym);
    if (!found) return false;
    holdModifiers(held, true);
    stroke(*found, true);
    pressed_[keysym] = *found;
    return true;
  }
  // The release goes to the key the press went to.
  auto found = pressed_.find(keysym);
  if (found == pressed_.end()) return false;
  stroke(found->second, false);
  holdModifiers(held, false);
  pressed_.erase(found);
  return true;
}

bool KdeWindowSystem::canType(const std::u16string& characters) {
  auto text = codePoints(characters);
  if (!text) return false;
  try {
    return strokes().untypable(*text).empty();
  } catch (const PlatformError&) {
    return false;
  }
}

void KdeWindowSystem::typeCharacters(const std::u16string& characters) {
  auto text = codePoints(characters);
  if (!text) throw PlatformError("the text holds a lone UTF-16 surrogate");
  forgetFacts();
  if (!client("typing").inputOffered()) throw PlatformError("KWin offers this program no fake input");
  const KeyStrokes& keys = strokes();
  // Every stroke is known before the first key goes out: a text is typed
  // whole or not at all.
  std::vector<KeyStroke> plan;
  for (char32_t c : *text) {
    auto keysym = KeyStrokes::keysymFor(c);
    auto found = keysym ? keys.strokeFor(*keysym) : std::nullopt;
    if (!found) throw PlatformError("a character KWin's keymap has no key for");
    plan.push_back(*found);
  }
  for (const KeyStroke& s : plan) {
    stroke(s, true);
    stroke(s, false);
  }
}

void KdeWindowSystem::sync() { client("waiting for input").sync("waiting for input"); }

// --- Where input goes now ---------------------------------------------------------

std::optional<InputWindow> KdeWindowSystem::pointerWindowAt(Point pixels) {
  try {
    const KdeWindow* w = windowAt(facts(), pixels);
    return w ? std::optional<InputWindow>(inputWindow(*w)) : std::nullopt;
  } catch (const PlatformError&) {
    return std::nullopt;  // KWin cannot say: nothing may be sent
  }
}

std::optional<InputWindow> KdeWindowSystem::keyboardFocusWindow() {
  try {
    const KdeWindow* w = facts().active();
    return w ? std::optional<InputWindow>(inputWindow(*w)) : std::nullopt;
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

WindowSystem::KeyboardView KdeWindowSystem::keyboardView() {
  KeyboardView view;
  try {
    const KdeWindow* w = facts().active();
    if (w) {
      view.active = w->id;
      view.activeProcessID = w->pid;
    }
  } catch (const PlatformError&) {
  }
  return view;
}

}  // namespace norvale::computer::kde
