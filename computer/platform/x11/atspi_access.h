// AtspiAccess: the accessibility half of the X11 backend. It reads the
// AT-SPI tree through libatspi and presents it in the attribute, action
// and error vocabulary of the Platform interface ("AXRole", "AXChildren",
// "AXPress", kAXErrorNoValue, ...); ax_mapping.cc holds the role, state and
// action tables.
//
// Two things AT-SPI lacks come from the window manager through
// WindowManagerFacts: which dialog is attached to which window (such a
// dialog reads as an "AXSheet" child of its owner window), and which
// window is active.
//
// What libatspi caches (role, name, description, states, children, parent)
// is read from its cache, kept current by dispatching the bus's pending
// change events before each request; extents, text, values and actions are
// bus requests. "AXPosition" then "AXSize" of one element is one request
// (the size takes the extents the position read fetched, once, within 5 ms).
#pragma once

#include "computer/platform/platform.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer::x11 {

// A top-level window as both sides can name it.
struct TopLevel {
  std::int32_t pid = 0;
  std::string title;
  Rect frame;
};

class WindowManagerFacts {
 public:
  virtual ~WindowManagerFacts() = default;
  // The window `dialog` is transient for, when it belongs to the same process.
  virtual std::optional<TopLevel> ownerOf(const TopLevel& dialog) = 0;
  // The active window, when it belongs to `pid`.
  virtual std::optional<TopLevel> activeWindowOf(std::int32_t pid) = 0;
  // Raises and focuses the window; an accessibility error code.
  virtual std::int32_t raise(const TopLevel& window) = 0;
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
  // The deepest element under a screen point inside `window`.
  AXResult<AXElement> elementAt(const TopLevel& window, Point point);
  bool equal(const AXElement& a, const AXElement& b);
  // Whether the focused element of the process is a password field.
  bool passwordFocused(std::int32_t pid);

  class Impl;

 private:
  explicit AtspiAccess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// UTF-16 code units before the code point at `offset` of UTF-8 `text`
// (offsets past the end count to the end), and the reverse.
std::int64_t utf16Offset(std::string_view text, std::int64_t codePoints);
std::int64_t codePointOffset(std::string_view text, std::int64_t utf16Units);

}  // namespace norvale::computer::x11
