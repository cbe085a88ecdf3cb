// The windows of a sway desktop, read from one GET_TREE reply: who owns each
// window, where it is, whether it can be seen, and which windows lie in front
// of which. A pure function of the JSON; nothing here talks to sway.
//
// Rectangles are in sway's layout coordinates (logical pixels, one space for
// all outputs, origin top left, y down): the space of the window list, the
// captures and the pointer.
#pragma once

#include "computer/platform/platform.h"
#include "computer/vocabulary/geometry.h"
#include "shared/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer::sway {

enum class Shell { XdgShell, XWayland, Other };

enum class Layer {
  GlobalFullscreen,  // fullscreen across all outputs
  Floating,
  Fullscreen,  // fullscreen on its output
  Tiled,
};

struct SwayWindow {
  std::int64_t conId = 0;
  std::optional<std::int32_t> pid;  // none when sway does not know it
  Shell shell = Shell::Other;
  std::string appId;     // native Wayland (xdg_shell) windows
  std::string x11Class;  // XWayland windows: WM_CLASS class and instance
  std::string x11Instance;
  std::optional<std::uint32_t> x11Window;  // XWayland: the X11 window id
  std::string title;

  Rect frame;        // the whole container on screen, borders and its own title bar included
  Rect content;      // the area sway gives the client, inside the borders; a client whose window
                     // stays smaller is centred in it (sway's IPC does not say when)
  Size naturalSize;  // the size the client asked for when it first mapped (sway's "geometry")

  bool focused = false;  // has the seat's keyboard focus
  bool shown = false;    // on the visible workspace of an active output, and not hidden
                         // (under a fullscreen window, a background tab)
  Layer layer = Layer::Tiled;
  std::string workspace;
  std::string output;
};

struct SwayOutput {
  std::string name;
  Rect rect;
  double scale = 1;
  bool active = true;
  std::string currentWorkspace;
};

struct SwayDesktop {
  // Front to back: the shown windows first, each above every window after it
  // that it overlaps; then the windows nobody sees, in the tree's order.
  std::vector<SwayWindow> windows;
  std::vector<SwayOutput> outputs;

  const SwayWindow* window(std::int64_t conId) const;
  const SwayWindow* focused() const;
};

struct TreeLimits {
  int maxDepth = 64;  // sway nests a few levels; 64 is far beyond any real layout
  std::size_t maxNodes = 20'000;
  std::size_t maxTextCharacters = 500;  // titles, app ids, classes, names
};

// A tree that is not what sway sends: the node and field in the message.
class TreeError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// Throws TreeError for a tree of the wrong shape (a required field missing
// or of another type, a number out of range) or beyond the limits.
SwayDesktop desktopFromTree(const json::Value& tree, const TreeLimits& limits = {});

}  // namespace norvale::computer::sway
