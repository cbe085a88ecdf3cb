// A WindowSystem is what the Linux desktop asks of the display server and
// its window manager (or of a compositor): the window list, the active
// window, activation, one window's pixels, synthetic pointer and keyboard
// input, where input would be delivered now, and the display's scale.
// Everything else of the desktop (accessibility, applications, files) does
// not depend on it and lives above it.
//
// Rectangles and points are in the window system's pixels: one space for
// the whole screen, origin top left, y down, the space AT-SPI's screen
// extents use. displayScale() turns them into the host's points.
//
// Reads may keep what they learnt for a short burst (one check of a window
// before an event asks the same things several times); forgetFacts() ends
// the burst, and every input call does so too. All calls are made on the
// main thread and return within the system's own request bound.
#pragma once

#include "computer/platform/platform.h"
#include "computer/vocabulary/geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer {

// A window's id as its window system gives it: an X window, a sway
// container id. The window list hands out only ids that fit 32 bits.
using WindowId = std::uint64_t;

// What kind of window it is, where the system says; a window that says
// nothing is Normal, or Dialog when it is transient for another window.
enum class WindowKind { Normal, Dialog, Utility, Desktop, Dock, Popup };

// X11's WM_CLASS (instance and class), or a Wayland client's app id in
// className with an empty instance.
struct WindowClass {
  std::string instance;
  std::string className;
};

// Modifier keys held around a key or button event.
enum Modifier : std::uint32_t {
  kModifierShift = 1,
  kModifierControl = 2,
  kModifierAlt = 4,
  kModifierSuper = 8,
};

enum class PointerButton { Left, Middle, Right };

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // --- The window list --------------------------------------------------------

  // The application windows the window manager handles, front to back (the
  // stacking order). Empty without a window manager.
  virtual std::vector<WindowId> windowsFrontToBack() = 0;
  // The active window (the one the window manager gave the keyboard), or
  // none. Always read anew.
  virtual std::optional<WindowId> activeWindow() = 0;

  // Each read answers none for a window that is gone or where the system
  // does not know.
  virtual std::optional<std::int32_t> processID(WindowId window) = 0;
  virtual std::optional<WindowClass> windowClass(WindowId window) = 0;
  virtual std::optional<std::string> title(WindowId window) = 0;
  // An application id the window declares apart from its class (GTK's
  // application id on X11; a Wayland app id is its class already).
  virtual std::optional<std::string> applicationID(WindowId window) = 0;
  virtual std::optional<WindowId> transientFor(WindowId window) = 0;
  // Whether the window declares itself modal for its owner.
  virtual bool modal(WindowId window) = 0;
  virtual WindowKind kind(WindowId window) = 0;
  // Viewable: shown on screen now (a minimised window, or one on another
  // workspace, is not; a covered one is).
  virtual std::optional<bool> viewable(WindowId window) = 0;
  // The outer frame as toolkits report their window's extents: the client
  // grown by server-side decorations, shrunk by client-side shadows.
  virtual std::optional<Rect> frame(WindowId window) = 0;
  // The area the client itself draws (its surface or client window).
  virtual std::optional<Rect> contentArea(WindowId window) = 0;

  // Asks the window manager to activate the window (raise it and give it
  // the keyboard). True when the request was sent, not that it took effect.
  virtual bool requestActivation(WindowId window) = 0;

  // Whether the session gives this process the window list at all (a
  // compositor may need a part installed first), and the request to give
  // it: what the desktop's two permissions also depend on.
  virtual bool accessGranted() { return true; }
  virtual void requestAccess() {}
  // What the person can do while the last request left access missing.
  using AccessAdvice = Platform::AccessAdvice;
  virtual AccessAdvice accessAdvice() { return AccessAdvice::None; }

  // Pixels per point on this display (1 unless the desktop is scaled).
  virtual double displayScale() = 0;

  // Where the (0, 0) of a toolkit's window-relative accessible extents lies
  // in `window`, when this system has a rule for it: `reported` is the
  // accessible window's extents (its size counts), `inner` reads where its
  // first child starts in the same coordinates (asked only when the rule
  // needs it: it costs a request to the application). None leaves the match
  // to geometry alone (window_identity.h), as on X11, where toolkits know
  // their windows' positions.
  virtual std::optional<Point> toolkitOrigin(WindowId window, const Rect& reported,
                                             const std::function<std::optional<Point>()>& inner) {
    (void)window;
    (void)reported;
    (void)inner;
    return std::nullopt;
  }

  // Reads kept for the current burst are dropped: the caller changed the
  // desktop, or wants it read anew.
  virtual void forgetFacts() = 0;

  // What the system has reported since the last call, without asking it.
  struct Changes {
    bool windowsChanged = false;  // the list, a window's properties or stacking
    bool activeWindowChanged = false;
    bool focusMoved = false;  // the keyboard focus moved (a grab moves it too)
  };
  virtual Changes takeChanges() = 0;

  // --- Pixels -----------------------------------------------------------------

  // Whether the session lets this process read pixels at all.
  virtual bool pixelsReadable() = 0;
  // Whether the window is viewable now, whole, exactly at `frame`: what a
  // capture waits for (a window manager animating a restore or a move is
  // not there yet).
  virtual bool shownAt(WindowId window, const Rect& frame) = 0;
  // The window's frame with its own pixels (and, with ChildWindows::Include,
  // those of its application's dialogs attached to it drawn over it),
  // resampled only when the size asked for differs. None whenever the
  // pixels cannot be exactly the window's now: not viewable, or covered by
  // another window where the system cannot read behind it. Never another
  // window's pixels, never an old frame.
  virtual std::optional<Image> windowPixels(WindowId window, std::int64_t width, std::int64_t height,
                                            ChildWindows children) = 0;
  // windowPixels begun now and collected once by take(), so that the caller
  // may work while a compositor draws them; by default they are read here.
  class PendingPixels {
   public:
    virtual ~PendingPixels() = default;
    virtual bool ready() const = 0;
    virtual std::optional<Image> take() = 0;
  };
  virtual std::unique_ptr<PendingPixels> beginWindowPixels(WindowId window, std::int64_t width, std::int64_t height,
                                                           ChildWindows children, Platform::WhenDrawn whenDrawn);
  // Pixels read already (or none), as a pending read that is ready.
  static std::unique_ptr<PendingPixels> readPixels(std::optional<Image> pixels);

  // --- Input ------------------------------------------------------------------

  // Whether synthetic input can be posted at all.
  virtual bool inputAvailable() = 0;
  virtual void movePointer(Point pixels) = 0;
  virtual void button(PointerButton button, bool press, std::uint32_t modifiers) = 0;
  // One line step per unit: positive `vertical` scrolls up, positive
  // `horizontal` scrolls left.
  virtual void scroll(std::int32_t vertical, std::int32_t horizontal) = 0;
  // A key by XKB keysym; false when no key can produce it. The release goes
  // to the key the press went to.
  virtual bool key(std::uint32_t keysym, bool press, std::uint32_t modifiers) = 0;
  // Whether each character (UTF-16) can be typed exactly as itself with the
  // keyboard as it stands; asked before any key of a text is sent.
  virtual bool canType(const std::u16string& characters) = 0;
  // Types the characters, each as a press and release; does not wait.
  virtual void typeCharacters(const std::u16string& characters) = 0;
  // Returns once the server has processed every event sent.
  virtual void sync() = 0;

  // Asks the client of `window` to answer as soon as it has read the events
  // before the question. False when the system has no such question.
  virtual bool sendPing(WindowId window) {
    (void)window;
    return false;
  }
  virtual bool pingAnswered() { return false; }
  virtual void endPing() {}

  // --- Where input goes now ---------------------------------------------------

  // The window a pointer event at `pixels` would reach, grabs aside (popups
  // and menus the window manager does not list included); none over no
  // window or when the server cannot say.
  virtual std::optional<InputWindow> pointerWindowAt(Point pixels) = 0;
  // The window key events would reach, grabs aside; none when keys would be
  // dropped or the server cannot say.
  virtual std::optional<InputWindow> keyboardFocusWindow() = 0;
  // Whether some client holds the pointer (or the keyboard). True when it
  // cannot be told.
  virtual bool pointerGrabbed() = 0;
  virtual bool keyboardGrabbed() = 0;

  // The active window and its process as one keystroke's checks see them:
  // the system may answer from what it learnt moments ago, as long as it
  // reported no change and no event was posted since.
  struct KeyboardView {
    std::optional<WindowId> active;
    std::optional<std::int32_t> activeProcessID;
  };
  virtual KeyboardView keyboardView() = 0;
};

}  // namespace norvale::computer
