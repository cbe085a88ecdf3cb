// X11Connection: one Xlib connection to the display and the window-manager
// conventions (EWMH) the desktop backend reads: the client list, each
// client's process, class, title, type, map state and frame, the active
// window, activation through the window manager, and reading pixels.
//
// Window ids are the client windows the window manager lists, never its
// frame windows. Rectangles are in root coordinates (origin top left, y
// down), the space AT-SPI screen extents use.
#pragma once

#include "computer/platform/window_system.h"
#include "computer/vocabulary/geometry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace norvale::computer::x11 {

using XWindow = unsigned long;

// 8-bit RGBA pixels, rows top to bottom, no padding.
using RgbaImage = Image;

// WindowClass and WindowKind (window_system.h) come from WM_CLASS and
// _NET_WM_WINDOW_TYPE here.

class X11Connection {
 public:
  // Null when the display cannot be opened. `name` null means $DISPLAY.
  static std::unique_ptr<X11Connection> open(const char* name = nullptr);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // The managed client windows, front to back (_NET_CLIENT_LIST_STACKING,
  // else _NET_CLIENT_LIST). Empty without a window manager.
  std::vector<XWindow> clientsFrontToBack();
  // _NET_ACTIVE_WINDOW, or none (also when it is 0, and while the window
  // manager still brings it back from its icon).
  std::optional<XWindow> activeWindow();

  // Each read answers none for a window that is gone or lacks the property.
  std::optional<std::int32_t> processID(XWindow window);
  std::optional<WindowClass> windowClass(XWindow window);
  std::optional<std::string> title(XWindow window);  // _NET_WM_NAME, else WM_NAME
  std::optional<std::string> gtkApplicationID(XWindow window);
  std::optional<XWindow> transientFor(XWindow window);
  // Whether the window declares itself modal (_NET_WM_STATE_MODAL).
  bool modal(XWindow window);
  WindowKind kind(XWindow window);
  // Viewable: mapped with all its ancestors. A minimised window is not, nor
  // one still on its way back from its icon.
  std::optional<bool> viewable(XWindow window);
  // The outer frame: the client area grown by the window manager's
  // decorations (_NET_FRAME_EXTENTS) and shrunk by client-side shadows
  // (_GTK_FRAME_EXTENTS), as toolkits report their window's extents.
  std::optional<Rect> frame(XWindow window);
  // The client area alone.
  std::optional<Rect> clientArea(XWindow window);

  // Asks the window manager to activate the window (a _NET_ACTIVE_WINDOW
  // client message from a pager). True when the request was sent.
  bool requestActivation(XWindow window);
  // Asks the window manager to minimise the window.
  bool requestMinimize(XWindow window);
  // Asks the window manager to move the client area's top left corner.
  bool requestMove(XWindow window, int x, int y);

  // The window that holds a client among the root window's children: the
  // window manager's frame, or the client itself when it has none.
  std::optional<XWindow> topWindow(XWindow client);
  // The root window's children, bottom to top, with their outer rectangles
  // (override-redirect menus and tooltips included).
  struct Stacked {
    XWindow id = 0;
    Rect rect;
    bool viewable = false;
  };
  std::vector<Stacked> stackingBottomToTop();
  // One child of the root window as the list above gives it; none when it
  // is gone.
  std::optional<Stacked> topLevel(XWindow window);

  // Where the server itself would send input now (what the window manager
  // lists does not matter here).
  //
  // The root window's child that takes pointer input at a point (root
  // coordinates): the topmost viewable one whose input shape holds it,
  // override-redirect popups and notifications included. None over the bare
  // root.
  std::optional<XWindow> topLevelAt(double x, double y);
  // The window that has the input focus. None when keys are dropped (focus
  // None, or the root); with PointerRoot, the root's child under the pointer.
  std::optional<XWindow> inputFocus();
  // Whether another client holds an active grab of the pointer or the
  // keyboard (an open menu, a password prompt, a screen locker; also the
  // automatic grab of a pressed button). Asked with a grab on a window that
  // is never mapped: the server answers AlreadyGrabbed before it looks at
  // the window, and otherwise refuses without grabbing, so no client sees a
  // focus or crossing event. True when the server answers otherwise.
  bool pointerGrabbed();
  bool keyboardGrabbed();

  // What the server has reported to this connection since the last call,
  // taken from its queue without a round trip (after one, everything that
  // happened before it is there): root properties changed (the active
  // window among them), and the focus moved to or from a watched window,
  // which a grab of the keyboard by anybody does too.
  struct Reported {
    bool rootChanged = false;
    bool activeWindowChanged = false;
    bool focusMoved = false;
  };
  Reported takeReported();
  // Reports the focus moving to or from `window` from now on.
  void watchFocus(XWindow window);

  // Whether every top window keeps its own pixels, whatever covers it
  // (XComposite redirection, turned on when the connection opens).
  bool ownPixels() const { return ownPixels_; }
  // The pixels of a rectangle (root coordinates) of a viewable top window
  // as the window itself draws them; parts outside it come out black. None
  // without ownPixels() or when the window is not viewable.
  std::optional<RgbaImage> readWindow(XWindow top, const Rect& area);

  // Xft.dpi of the resource database on the root window, when set.
  std::optional<double> resourceDpi();

  // The screen size in pixels.
  Size screenSize();
  // Whether pixels of the screen can be read at all.
  bool screenReadable();
  // The pixels of a screen rectangle as shown now (whole pixels; parts off
  // the screen come out black). None when the server refuses.
  std::optional<RgbaImage> readScreen(int x, int y, int width, int height);

  // The Xlib display, for the input code that shares this connection.
  void* display() const { return display_; }

  // A burst of reads (one check of a window before an event) asks for the
  // same windows' properties, attributes and positions several times: what
  // was read within kFactsSeconds of the burst's first read serves again.
  // The active window is always read anew. Whoever changes the desktop (an
  // input event, a request to the window manager) forgets what was kept.
  static constexpr double kFactsSeconds = 0.005;
  void forgetFacts();
  // Tests keep facts longer to see who forgets them.
  void keepFactsFor(double seconds) { factsSeconds_ = seconds; }

 private:
  explicit X11Connection(void* display);
  std::optional<std::vector<unsigned long>> cardinals(XWindow window, const char* property);
  std::optional<std::vector<unsigned long>> readCardinals(XWindow window, const char* property);
  std::optional<std::string> text(XWindow window, const char* property, const char* type);
  unsigned long atom(const char* name);
  struct Attributes {
    bool viewable = false;
    int width = 0;
    int height = 0;
  };
  std::optional<Attributes> attributes(XWindow window);
  std::optional<std::pair<int, int>> origin(XWindow window);  // in root coordinates
  // Starts a new burst when the kept facts are older than kFactsSeconds.
  void ageFacts();

  void* display_;
  unsigned long root_ = 0;
  // Never mapped: the grab probes' window.
  unsigned long probe_ = 0;
  std::vector<XWindow> watched_;
  Reported reported_;
  // Moves the queued events into `reported_`; `mode` is Xlib's (whether to
  // read the socket too).
  void drain(int mode);
  bool ownPixels_ = false;
  double factsSeconds_ = kFactsSeconds;
  double factsSince_ = -1;
  std::map<std::pair<XWindow, std::string>, std::optional<std::vector<unsigned long>>> keptCardinals_;
  std::map<std::tuple<XWindow, std::string, std::string>, std::optional<std::string>> keptTexts_;
  std::map<XWindow, std::optional<Attributes>> keptAttributes_;
  std::map<XWindow, std::optional<std::pair<int, int>>> keptOrigins_;
  std::map<XWindow, std::optional<XWindow>> keptOwners_;
  // Whether the window manager is still bringing a window minimised
  // meanwhile back to its place.
  bool restoring(XWindow window);
  // Where each window was last seen at rest (its client area), and since
  // when a window hidden meanwhile is shown again: see clientArea.
  struct ShownArea {
    Rect area;
    bool hiddenSince = false;
    std::optional<double> reshownAt;
    bool moving = false;  // shown again, and not at its place
  };
  std::map<XWindow, ShownArea> shownAreas_;
  // How long a window manager's animation of a restore may take.
  static constexpr double kRestoreSeconds = 1.0;
};

}  // namespace norvale::computer::x11
