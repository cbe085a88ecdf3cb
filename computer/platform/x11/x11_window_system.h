// X11WindowSystem: the window system of an X server with an EWMH window
// manager. Windows come from the window manager's client list, pixels from
// XComposite (or the screen, when nothing covers the window), input from
// XTest, and where input goes from the server itself (the input focus, the
// window under a point, grabs). README.md beside this file gives the
// mapping in full.
#pragma once

#include "computer/platform/window_system.h"
#include "computer/platform/x11/client_ping.h"
#include "computer/platform/x11/x11_connection.h"
#include "computer/platform/x11/xtest_input.h"

#include <map>
#include <memory>

namespace norvale::computer::x11 {

class X11WindowSystem final : public WindowSystem {
 public:
  // Null when the display cannot be opened. `displayName` null means
  // $DISPLAY.
  static std::unique_ptr<X11WindowSystem> open(const char* displayName = nullptr);
  ~X11WindowSystem() override;

  std::vector<WindowId> windowsFrontToBack() override { return x11_->clientsFrontToBack(); }
  std::optional<WindowId> activeWindow() override { return x11_->activeWindow(); }
  std::optional<std::int32_t> processID(WindowId window) override { return x11_->processID(window); }
  std::optional<WindowClass> windowClass(WindowId window) override { return x11_->windowClass(window); }
  std::optional<std::string> title(WindowId window) override { return x11_->title(window); }
  // _GTK_APPLICATION_ID.
  std::optional<std::string> applicationID(WindowId window) override { return x11_->gtkApplicationID(window); }
  std::optional<WindowId> transientFor(WindowId window) override { return x11_->transientFor(window); }
  bool modal(WindowId window) override { return x11_->modal(window); }
  WindowKind kind(WindowId window) override { return x11_->kind(window); }
  std::optional<bool> viewable(WindowId window) override { return x11_->viewable(window); }
  std::optional<Rect> frame(WindowId window) override { return x11_->frame(window); }
  std::optional<Rect> contentArea(WindowId window) override { return x11_->clientArea(window); }
  bool requestActivation(WindowId window) override { return x11_->requestActivation(window); }
  // The desktop's scale from Xft.dpi (192 is 2), 1 when it is not set.
  double displayScale() override;
  void forgetFacts() override { x11_->forgetFacts(); }
  Changes takeChanges() override;

  bool pixelsReadable() override { return x11_->screenReadable(); }
  // Viewable at `frame`, and the window manager's frame window holds the
  // whole frame (it does once an animation is over).
  bool shownAt(WindowId window, const Rect& frame) override;
  // The window's own pixels through XComposite, with its attached dialogs
  // drawn over it in their stacking order, as the screen would show them
  // alone; without XComposite the screen, only when nothing else lies over
  // the frame.
  std::optional<Image> windowPixels(WindowId window, std::int64_t width, std::int64_t height,
                                    ChildWindows children) override;

  bool inputAvailable() override { return input_ != nullptr; }
  void movePointer(Point pixels) override;
  void button(PointerButton button, bool press, std::uint32_t modifiers) override;
  void scroll(std::int32_t vertical, std::int32_t horizontal) override;
  bool key(std::uint32_t keysym, bool press, std::uint32_t modifiers) override;
  bool canType(const std::u16string& characters) override;
  // Sent without waiting for the server, as a keyboard would: the server
  // keeps the order, and typing does not pay a round trip per key.
  void typeCharacters(const std::u16string& characters) override;
  void sync() override;
  // _NET_WM_PING, on a connection of its own opened on the first ping.
  bool sendPing(WindowId window) override;
  bool pingAnswered() override;
  void endPing() override;

  std::optional<InputWindow> pointerWindowAt(Point pixels) override;
  std::optional<InputWindow> keyboardFocusWindow() override;
  bool pointerGrabbed() override { return x11_->pointerGrabbed(); }
  bool keyboardGrabbed() override;
  KeyboardView keyboardView() override;

  X11Connection& connection() { return *x11_; }

 private:
  explicit X11WindowSystem(std::unique_ptr<X11Connection> connection);

  // Every input event: what it may change (focus, stacking, a window it
  // opens) is read anew after it, and the keyboard look is over.
  void posting();
  // Whether another window covers part of `area` above `window` (dialogs of
  // `window`'s application attached to it excepted).
  bool covered(XWindow window, const Rect& area, const std::vector<XWindow>& included);
  // The listed window a window the server named stands for: a client, or a
  // root child holding one (its frame); otherwise an unlisted window.
  InputWindow inputWindow(XWindow window);
  // The viewable dialogs of the application attached to `window`, bottom to top.
  std::vector<XWindow> attachedWindows(XWindow window);

  // What the server reported, kept for both of its readers: the keyboard
  // look and takeChanges().
  void takeReported();
  X11Connection::Reported forLook_;
  Changes forCaller_;

  // Where keys go, looked at once per keystroke (see x11_keyboard.cc): one
  // round trip for the input focus, then what the server reported before
  // it. The active window, the grab answer and what each focus window stands
  // for serve until the server reports a change to them.
  struct KeyboardLook {
    std::uint64_t posted = 0;  // events posted before the look
    double at = -1;
    std::optional<XWindow> focus;
    bool activeKnown = false;
    std::optional<XWindow> active;
    std::optional<std::int32_t> activePid;
    bool grabKnown = false;
    bool grabbed = false;
    std::map<XWindow, InputWindow> windows;
  };
  KeyboardLook& keyboardLook();
  KeyboardLook look_;
  std::uint64_t posted_ = 0;

  std::unique_ptr<X11Connection> x11_;
  std::unique_ptr<XTestInput> input_;
  std::unique_ptr<ClientPing> ping_;  // opened on the first ping
  double scale_ = 1;
  double scaleReadAt_ = -1;
};

}  // namespace norvale::computer::x11
