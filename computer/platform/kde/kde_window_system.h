// KdeWindowSystem: the window system of a KDE Plasma (KWin 5.27 and later)
// Wayland session. Windows, stacking, the active window and activation come
// from plasma window management; a window's own pixels from KWin's
// ScreenShot2; pointer and keys from fake input, keys as evdev codes of
// KWin's current keymap, so a text with a character that keymap lacks is
// refused whole. KWin offers all three only to a program its desktop file
// names (see desktop_file_install.h); requestAccess installs that file.
//
// Every check before an event reads the window model anew (a round trip to
// KWin, bounded by 2 s); a KWin that stops answering or goes away is a
// PlatformError or a refusal, never a success.
#pragma once

#include "computer/platform/kde/key_strokes.h"
#include "computer/platform/kde/kwin_client.h"
#include "computer/platform/kde/kwin_screenshot.h"
#include "computer/platform/window_system.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace norvale::computer::kde {

class KdeWindowSystem : public WindowSystem {
 public:
  using Resample = std::function<Image(const Image&, std::int64_t width, std::int64_t height)>;

  // Connects to KWin at `waylandDisplay`. Throws PlatformError when no
  // compositor answers there; a KWin that does not trust this program yet
  // leaves accessGranted() false.
  KdeWindowSystem(std::string waylandDisplay, Resample resample,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  ~KdeWindowSystem() override;

  // KWin offers this process plasma window management and fake input.
  bool accessGranted() override;
  // Installs the desktop file shipped beside the host for the user and
  // rebuilds KDE's service cache; one line on standard error says what was
  // done. Waits (at most 5 s) until KWin trusts the host, so that the
  // answer to the request says what KWin grants.
  void requestAccess() override;
  // While KWin does not trust the host after a request: whether the desktop
  // file could not be installed, or KWin has not taken it up yet.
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
  std::optional<Point> toolkitOrigin(WindowId window, const Rect& reported,
                                     const std::function<std::optional<Point>()>& inner) override;
  void forgetFacts() override;
  Changes takeChanges() override;

  bool pixelsReadable() override;
  bool shownAt(WindowId window, const Rect& frame) override;
  std::optional<Image> windowPixels(WindowId window, std::int64_t width, std::int64_t height,
                                    ChildWindows children) override;
  std::unique_ptr<PendingPixels> beginWindowPixels(WindowId window, std::int64_t width, std::int64_t height,
                                                   ChildWindows children, Platform::WhenDrawn whenDrawn) override;

  bool inputAvailable() override;
  void movePointer(Point pixels) override;
  void button(PointerButton button, bool press, std::uint32_t modifiers) override;
  void scroll(std::int32_t vertical, std::int32_t horizontal) override;
  bool key(std::uint32_t keysym, bool press, std::uint32_t modifiers) override;
  bool canType(const std::u16string& characters) override;
  void typeCharacters(const std::u16string& characters) override;
  void sync() override;

  std::optional<InputWindow> pointerWindowAt(Point pixels) override;
  std::optional<InputWindow> keyboardFocusWindow() override;
  bool pointerGrabbed() override { return false; }
  bool keyboardGrabbed() override { return false; }
  KeyboardView keyboardView() override;

 private:
  // The window model of the current burst, read on first use. Throws
  // PlatformError when KWin does not answer or trusts this process no more.
  const KdeDesktop& facts();
  const KdeWindow* window(WindowId id);
  KwinClient& client(const char* what);
  const KeyStrokes& strokes();
  void holdModifiers(std::uint32_t modifiers, bool press);
  void stroke(const KeyStroke& stroke, bool press);
  class PendingKdePixels;
  // `image` of `target`, if the window is still where it was, at the size
  // asked for.
  std::optional<Image> placedPixels(const KdeWindow& target, Image image, std::int64_t width, std::int64_t height);

  std::string display_;
  Resample resample_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<KwinClient> client_;
  std::unique_ptr<KwinScreenshot> screenshot_;
  bool pixelsGranted_ = false;
  AccessAdvice requestLeft_ = AccessAdvice::None;  // what the last request for access left to do
  std::optional<KdeDesktop> facts_;
  std::chrono::steady_clock::time_point factsAt_;
  std::chrono::steady_clock::time_point reconnectedAt_;
  std::optional<KeyStrokes> strokes_;
  std::uint32_t strokesSerial_ = 0;
  std::map<std::uint32_t, KeyStroke> pressed_;  // keysym -> the stroke its press sent
};

}  // namespace norvale::computer::kde
