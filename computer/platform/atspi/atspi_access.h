// AtspiAccess: the accessibility half of the Linux desktop, whatever its
// window system. It reads the AT-SPI tree through libatspi and presents it in the attribute, action
// and error vocabulary of the Platform interface ("AXRole", "AXChildren",
// "AXPress", kAXErrorNoValue, ...); ax_mapping.cc holds the role, state and
// action tables.
//
// What AT-SPI lacks comes from the window system through
// WindowManagerFacts: which of its windows an accessible window is (matched
// by process and geometry, window_identity.h), so that windows and elements
// are reported in the window list's screen space; which dialog is attached
// to which window (such a dialog reads as an "AXSheet" child of its owner
// window); and which window is active.
//
// Every request goes out with the messaging timeout of the element it was
// made for (elements read from an element inherit its timeout). A request
// that runs into its timeout marks the application unresponsive: its later
// requests fail at once, until it sends an event again or a few seconds have
// passed, so a hung application costs one timeout per call, not one per
// element. A failed read is always reported as an error, never as an empty
// value.
//
// What libatspi caches (role, name, description, states, children, parent)
// is read from its cache, kept current by dispatching the bus's pending
// change events before each request; extents, text, values and actions are
// bus requests. "AXPosition" then "AXSize" of one element is one request
// (the size takes the extents the position read fetched, once, within 5 ms).
#pragma once

#include "computer/platform/atspi/window_identity.h"
#include "computer/platform/platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer::atspi {

class WindowManagerFacts {
 public:
  virtual ~WindowManagerFacts() = default;
  // The managed windows of a process, front to back.
  virtual std::vector<ClientWindow> clientWindows(std::int32_t pid) = 0;
  // The window the window manager has active, if any.
  virtual std::optional<WindowId> activeWindow() = 0;
  // Raises and focuses the window; an accessibility error code.
  virtual std::int32_t raise(WindowId window) = 0;
  // The window that takes the keyboard when `window` is asked to the front:
  // its modal dialog, if one is open over it (keyboardTarget of
  // window_identity.h), else itself.
  virtual WindowId keyboardTarget(WindowId window) = 0;
  // Pixels per point on this display.
  virtual double displayScale() = 0;
  // Where the window system puts the (0, 0) of a toolkit's window-relative
  // extents in `window` (WindowSystem::toolkitOrigin); none without a rule.
  virtual std::optional<Point> toolkitOrigin(WindowId window, const Rect& reported,
                                             const std::function<std::optional<Point>()>& inner) {
    return std::nullopt;
  }
};

class AtspiAccess {
 public:
  // Null when libatspi cannot start. `facts` must outlive this.
  static std::unique_ptr<AtspiAccess> create(WindowManagerFacts& facts);
  ~AtspiAccess();
  AtspiAccess(const AtspiAccess&) = delete;
  AtspiAccess& operator=(const AtspiAccess&) = delete;

  // Whether the accessibility bus and its registry answer.
  bool busAnswers();
  // Whether the registry answers a request within `seconds`: its list of
  // registered events, which it answers on its own loop in the order its
  // requests came (a D-Bus library may answer a Peer ping ahead of them).
  // The key events a toolkit hands it (GTK 3 and Qt wait for its verdict on
  // each before they handle the key) are answered first.
  bool registryAnswers(double seconds);
  // Dispatches the change events that arrived since the last call.
  void dispatchPending();

  // The application element of a process, or null when the process has no
  // accessible application (yet).
  AXElement application(std::int32_t pid);
  void setMessagingTimeout(const AXElement& element, double seconds);
  AXRead attribute(const AXElement& element, std::string_view name);
  AXResult<std::int32_t> processID(const AXElement& element);
  AXResult<bool> isSettable(const AXElement& element, std::string_view name);
  AXResult<std::vector<std::string>> actionNames(const AXElement& element);
  std::int32_t performAction(const AXElement& element, std::string_view action);
  std::int32_t setAttribute(const AXElement& element, std::string_view name, const AXValue& value);
  // The deepest element of `window` (a window of process `pid`) under a
  // point given in pixels of the root window.
  AXResult<AXElement> elementAt(std::int32_t pid, WindowId window, Point pixels);
  bool equal(const AXElement& a, const AXElement& b);
  // Whether the focused element of the process is a password field.
  bool passwordFocused(std::int32_t pid);
  // Whether a GTK 4 listing asks the facts of a container's children
  // together (the default) or each when it is read.
  void readLevelsTogether(bool together);

  class Impl;

 private:
  explicit AtspiAccess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvale::computer::atspi
