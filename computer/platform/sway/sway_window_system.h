// SwayWindowSystem: the window system of a sway 1.7 session. Windows, focus
// and stacking come from sway's IPC (XWayland windows included), changes
// from its window and workspace events, pixels from a screen copy of a
// window's frame taken only when nothing else lies over it, input from one
// virtual pointer and one virtual keyboard kept for the host's life.
//
// Positions are sway's layout coordinates (logical pixels); a capture of a
// scaled output has more pixels and is resampled to the size asked for.
// Every request to sway is bounded (2 s); a sway that stopped answering or
// went away is a PlatformError, never an empty success.
#pragma once

#include "computer/platform/sway/client_queue.h"
#include "computer/platform/sway/layout_settling.h"
#include "computer/platform/sway/screencopy.h"
#include "computer/platform/sway/sway_ipc.h"
#include "computer/platform/sway/sway_tree.h"
#include "computer/platform/sway/toolkit_origin.h"
#include "computer/platform/sway/virtual_keyboard.h"
#include "computer/platform/sway/virtual_pointer.h"
#include "computer/platform/window_system.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norvale::computer::sway {

class SwayWindowSystem : public WindowSystem {
 public:
  // Turns an image into one of another size (the desktop's resampler).
  using Resample = std::function<Image(const Image&, std::int64_t width, std::int64_t height)>;

  // Connects to sway's IPC at `ipcSocket` and to its Wayland display; the
  // keyboard and pointer are made now. Throws PlatformError when the IPC
  // does not answer; missing input protocols leave inputAvailable() false.
  SwayWindowSystem(std::string ipcSocket, std::string waylandDisplay, Resample resample,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  ~SwayWindowSystem() override;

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
  double displayScale() override;
  // Native Wayland windows: placed by the toolkit's convention against
  // sway's content area; XWayland windows: none (X11 clients know their
  // position).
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
  void button(computer::PointerButton button, bool press, std::uint32_t modifiers) override;
  void scroll(std::int32_t vertical, std::int32_t horizontal) override;
  bool key(std::uint32_t keysym, bool press, std::uint32_t modifiers) override;
  bool canType(const std::u16string& characters) override;
  void typeCharacters(const std::u16string& characters) override;
  void sync() override;
  // The client's end of its connection to sway read empty: it has read every
  // key sent before (Wayland has no ping between clients). No such question
  // for an X11 client on Xwayland.
  bool sendPing(WindowId window) override;
  bool pingAnswered() override;
  void endPing() override;

  std::optional<InputWindow> pointerWindowAt(Point pixels) override;
  std::optional<InputWindow> keyboardFocusWindow() override;
  bool pointerGrabbed() override;
  bool keyboardGrabbed() override;
  KeyboardView keyboardView() override;

 private:
  // The window model of the current burst, read on first use.
  const SwayDesktop& facts();
  // A look at sway's tree, its places noted in settling_.
  SwayDesktop readDesktop();
  // Waits while `left` (asked after each fresh look) says a layout sway has
  // told may not be on screen yet, looking again after each wait; false when
  // it still moved after the request bound.
  bool waitForLayout(const std::function<LayoutSettling::Clock::duration()>& left);
  const SwayWindow* window(WindowId id);
  std::uint32_t modifierMask(std::uint32_t modifiers) const;
  KeycodeRange keyRange();
  void drainEvents();
  void inputUsable(const char* what) const;
  // The keyboard's side of one look (the active window, its process, the
  // window that takes the keys), kept while sway reports no change that
  // may move the focus.
  struct KeyboardLook {
    KeyboardView view;
    std::optional<InputWindow> focus;
    bool x11 = false;  // the focused window is an X11 client's
  };
  const KeyboardLook& keyboardLook();
  class PendingSwayPixels;
  // `image` of `target`, if the window is still where it was and nothing
  // but `allowed` covers it, at the size asked for.
  std::optional<Image> checkedPixels(const SwayWindow& target, const std::vector<std::int64_t>& allowed, Image image,
                                     std::int64_t width, std::int64_t height);

  std::string display_;
  Resample resample_;
  std::chrono::milliseconds timeout_;
  SwayIpc ipc_;
  std::optional<SwayEvents> events_;
  std::unique_ptr<ScreenCopy> copy_;
  // The copying thread's own request connection, for its check right after
  // the copy (a connection serves one thread).
  std::unique_ptr<SwayIpc> copyIpc_;
  std::unique_ptr<VirtualKeyboard> keyboard_;
  std::unique_ptr<VirtualPointer> pointer_;
  std::optional<SwayDesktop> facts_;
  std::chrono::steady_clock::time_point factsAt_;
  LayoutSettling settling_;
  Changes pending_;
  std::optional<KeyboardLook> keyboardLook_;
  // When the look was last synced with sway's events; none once input was
  // sent since.
  std::optional<std::chrono::steady_clock::time_point> lookSynced_;
  // The connections of the client last asked whether it has read its keys.
  std::vector<UnixSocket> pinged_;
  std::int32_t pingedPid_ = 0;
};

}  // namespace norvale::computer::sway
