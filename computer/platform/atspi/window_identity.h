// Which window of the window system an accessible top-level window is, and
// how the toolkit's extents turn into screen pixels.
//
// Toolkits disagree about the rectangle they report for their windows:
// GTK 3 gives the window manager's frame, Qt 5 and Chromium the client
// window (with or without invisible resize borders), GTK 4 a rectangle
// relative to its own window with the origin at (0, 0), and a toolkit
// scaled with GDK_SCALE reports in its own units, not in pixels. The
// system's window and the accessible window share no identifier, so they are
// matched by process and geometry under each of these conventions; the
// match also gives the transform for every element of that window.
#pragma once

#include "computer/platform/window_system.h"
#include "computer/vocabulary/geometry.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer::atspi {

// One managed window of a process, in the window system's pixels.
struct ClientWindow {
  WindowId id = 0;
  std::string title;
  Rect frame;   // as the window list reports it: client grown by decorations, shrunk by shadows
  Rect client;  // the area the client draws itself
  bool viewable = false;
  std::optional<WindowId> transientFor;
  bool modal = false;   // declares itself modal for the window it is transient for
  bool dialog = false;  // of the dialog type
};

// The window that takes the keyboard when `window` (one of `windows`, the
// windows of its process) is asked to the front: the front-most viewable
// modal dialog transient for it, followed down a chain of them, else the
// window itself. Whatever the window manager allows, the window behind a
// modal dialog never gets the keys meant for the dialog. A window of the
// dialog type transient for it counts as modal whether it says so or not:
// GTK 4 and LibreOffice declare none of their modal dialogs (GTK 4's Open
// File, LibreOffice's Tip of the Day), and keys that reach the document
// behind one are worse than keys refused while a modeless one is open.
WindowId keyboardTarget(WindowId window, const std::vector<ClientWindow>& windows);

enum class ExtentsConvention {
  Screen,          // extents are screen positions (in toolkit units)
  WindowRelative,  // extents are relative to the toolkit's window origin
};

// How an accessible window maps onto the system's window. A toolkit
// position t lies at pixel t * toolkitScale + origin.
struct WindowIdentity {
  WindowId window = 0;
  std::string title;  // the system window's title
  Rect frame;         // the system window's frame, pixels
  ExtentsConvention convention = ExtentsConvention::Screen;
  double toolkitScale = 1;
  Point origin;  // (0, 0) for screen extents

  Point toPixels(Point t) const { return {t.x * toolkitScale + origin.x, t.y * toolkitScale + origin.y}; }
  Rect toPixels(const Rect& t) const {
    Point p = toPixels(Point{t.x, t.y});
    return {p.x, p.y, t.width * toolkitScale, t.height * toolkitScale};
  }
  Point toToolkit(Point pixels) const {
    return {(pixels.x - origin.x) / toolkitScale, (pixels.y - origin.y) / toolkitScale};
  }
};

// Margins up to this many pixels around a window-relative toolkit window
// are taken for client-side resize borders.
inline constexpr double kMaxClientSideMargin = 32;

// The window among `candidates` (the system's windows of the accessible
// window's process) whose geometry fits `reported` (the accessible window's extents)
// under one of the conventions, at toolkit scale 1, 2 or 3. When several
// fit, only those whose title equals `name` (unless it is empty) stay. None
// when no window or more than one fits.
std::optional<WindowIdentity> identifyWindow(const Rect& reported, std::string_view name,
                                             const std::vector<ClientWindow>& candidates);

// The toolkit's (0, 0) in a window, in the window system's pixels, where
// the window system has a rule for it.
using PlacementOf = std::function<std::optional<Point>(const ClientWindow&)>;

// Where the window system itself places a toolkit's window-relative
// extents (Wayland, where no client knows its position): the window among
// `candidates` for which `origin` gives the toolkit's (0, 0), the title
// deciding between several as above. None when `reported` is not
// window-relative (it does not start at (0, 0)), when no window is placed,
// or when more than one remains.
std::optional<WindowIdentity> identifyByPlacement(const Rect& reported, std::string_view name,
                                                  const std::vector<ClientWindow>& candidates,
                                                  const PlacementOf& origin);

}  // namespace norvale::computer::atspi
