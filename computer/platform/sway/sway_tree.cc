#include "computer/platform/sway/sway_tree.h"

#include "shared/text_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <tuple>

namespace norvale::computer::sway {
namespace {

// Layout coordinates of any real output arrangement stay far below this.
constexpr double kMaxCoordinate = 1e7;
// sway's name of the output that holds the scratchpad; nothing on it is shown.
constexpr std::string_view kScratchOutput = "__i3";

[[noreturn]] void malformed(const std::string& where, const std::string& what) {
  throw TreeError("sway window tree: " + where + ": " + what);
}

const json::Value* member(const json::Object& node, std::string_view key) {
  const json::Value* value = node.if_contains(key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

std::optional<std::int64_t> optionalInteger(const json::Object& node, std::string_view key, const std::string& where,
                                            std::int64_t min, std::int64_t max) {
  const json::Value* value = member(node, key);
  if (value == nullptr) return std::nullopt;
  std::int64_t number = 0;
  if (value->is_int64()) {
    number = value->as_int64();
  } else if (value->is_uint64()) {
    if (value->as_uint64() > static_cast<std::uint64_t>(max)) malformed(where, std::string(key) + " is out of range");
    number = static_cast<std::int64_t>(value->as_uint64());
  } else {
    malformed(where, std::string(key) + " is not an integer");
  }
  if (number < min || number > max) malformed(where, std::string(key) + " is out of range");
  return number;
}

std::int64_t requiredInteger(const json::Object& node, std::string_view key, const std::string& where, std::int64_t min,
                             std::int64_t max) {
  auto number = optionalInteger(node, key, where, min, max);
  if (!number) malformed(where, "no " + std::string(key));
  return *number;
}

double coordinate(const json::Object& box, std::string_view key, const std::string& where, bool isSize) {
  const json::Value* value = member(box, key);
  double number = 0;
  if (value == nullptr) malformed(where, "no " + std::string(key));
  if (value->is_int64()) {
    number = static_cast<double>(value->as_int64());
  } else if (value->is_uint64()) {
    number = static_cast<double>(value->as_uint64());
  } else if (value->is_double()) {
    number = value->as_double();
  } else {
    malformed(where, std::string(key) + " is not a number");
  }
  if (!std::isfinite(number) || std::fabs(number) > kMaxCoordinate || (isSize && number < 0)) {
    malformed(where, std::string(key) + " is out of range");
  }
  return number;
}

std::optional<Rect> optionalRect(const json::Object& node, std::string_view key, const std::string& where) {
  const json::Value* value = member(node, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_object()) malformed(where, std::string(key) + " is not an object");
  const json::Object& box = value->as_object();
  std::string inner = where + " " + std::string(key);
  return Rect{coordinate(box, "x", inner, false), coordinate(box, "y", inner, false),
              coordinate(box, "width", inner, true), coordinate(box, "height", inner, true)};
}

std::optional<std::string> optionalText(const json::Object& node, std::string_view key, const std::string& where,
                                        std::size_t limit) {
  const json::Value* value = member(node, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) malformed(where, std::string(key) + " is not a string");
  return prefixCharacters(value->as_string(), limit);
}

std::optional<bool> optionalFlag(const json::Object& node, std::string_view key, const std::string& where) {
  const json::Value* value = member(node, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_bool()) malformed(where, std::string(key) + " is not a boolean");
  return value->as_bool();
}

const json::Array* children(const json::Object& node, std::string_view key, const std::string& where) {
  const json::Value* value = member(node, key);
  if (value == nullptr) return nullptr;
  if (!value->is_array()) malformed(where, std::string(key) + " is not a list");
  return &value->as_array();
}

// What a node inherits from the nodes above it.
struct Place {
  std::size_t output = 0;  // index into Walk::outputs
  std::string workspace;
  bool onScratch = false;
  bool floating = false;
  std::size_t floatingIndex = 0;  // position of the top floating container in its workspace's list
  int fullscreenMode = 0;         // 1: on its output, 2: global
  std::size_t titleRows = 1;      // title bars above a child: its siblings' too in a stacked parent
};

struct Candidate {
  SwayWindow window;
  std::size_t treeIndex = 0;
  std::size_t output = 0;
  std::size_t floatingIndex = 0;
};

class Walk {
 public:
  explicit Walk(const TreeLimits& limits) : limits_(limits) {}

  void root(const json::Value& tree) {
    if (!tree.is_object()) malformed("root", "not an object");
    const json::Object& node = tree.as_object();
    auto type = optionalText(node, "type", "root", 64);
    if (type != "root") malformed("root", "its type is not root");
    count();
    if (const json::Array* outputs = children(node, "nodes", "root")) {
      for (const json::Value& output : *outputs) this->output(output);
    }
  }

  std::vector<Candidate> candidates;
  std::vector<SwayOutput> outputs;

 private:
  void count() {
    if (++nodes_ > limits_.maxNodes) malformed("tree", "more than " + std::to_string(limits_.maxNodes) + " nodes");
  }

  std::size_t titleRows(const json::Object& parent, const json::Array& tiled, const std::string& where) {
    return optionalText(parent, "layout", where, 64) == "stacked" ? std::max<std::size_t>(tiled.size(), 1) : 1;
  }

  static const json::Object& object(const json::Value& value, const std::string& where) {
    if (!value.is_object()) malformed(where, "a node is not an object");
    return value.as_object();
  }

  static std::string nameOf(std::int64_t id) { return "node " + std::to_string(id); }

  void output(const json::Value& value) {
    const json::Object& node = object(value, "root");
    count();
    std::int64_t id = requiredInteger(node, "id", "an output", 1, std::numeric_limits<std::int64_t>::max());
    std::string where = nameOf(id);
    if (optionalText(node, "type", where, 64) != "output") malformed(where, "a child of the root is not an output");
    SwayOutput output;
    output.name = optionalText(node, "name", where, limits_.maxTextCharacters).value_or("");
    output.rect = optionalRect(node, "rect", where).value_or(Rect{});
    output.active = optionalFlag(node, "active", where).value_or(true);
    output.currentWorkspace = optionalText(node, "current_workspace", where, limits_.maxTextCharacters).value_or("");
    if (const json::Value* scale = member(node, "scale")) {
      if (!scale->is_number()) malformed(where, "scale is not a number");
      output.scale = scale->to_number<double>();
      if (!std::isfinite(output.scale) || output.scale <= 0 || output.scale > 16)
        malformed(where, "scale is out of range");
    }
    Place place;
    place.output = outputs.size();
    place.onScratch = output.name == kScratchOutput;
    outputs.push_back(output);
    if (const json::Array* workspaces = children(node, "nodes", where)) {
      for (const json::Value& workspace : *workspaces) this->workspace(workspace, place);
    }
  }

  void workspace(const json::Value& value, Place place) {
    const json::Object& node = object(value, "an output's child");
    count();
    std::int64_t id = requiredInteger(node, "id", "a workspace", 1, std::numeric_limits<std::int64_t>::max());
    std::string where = nameOf(id);
    if (optionalText(node, "type", where, 64) != "workspace")
      malformed(where, "a child of an output is not a workspace");
    place.workspace = optionalText(node, "name", where, limits_.maxTextCharacters).value_or("");
    if (const json::Array* tiled = children(node, "nodes", where)) {
      Place inside = place;
      inside.titleRows = titleRows(node, *tiled, where);
      for (const json::Value& child : *tiled) container(child, inside, 3);
    }
    if (const json::Array* floating = children(node, "floating_nodes", where)) {
      for (std::size_t i = 0; i < floating->size(); ++i) {
        Place above = place;
        above.floating = true;
        above.floatingIndex = i;
        container((*floating)[i], above, 3);
      }
    }
  }

  void container(const json::Value& value, Place place, int depth) {
    if (depth > limits_.maxDepth)
      malformed("tree", "nested deeper than " + std::to_string(limits_.maxDepth) + " levels");
    const json::Object& node = object(value, "a container's child");
    count();
    std::int64_t id = requiredInteger(node, "id", "a container", 1, std::numeric_limits<std::int64_t>::max());
    std::string where = nameOf(id);
    auto type = optionalText(node, "type", where, 64);
    if (type != "con" && type != "floating_con") malformed(where, "a container's type is neither con nor floating_con");
    auto mode = optionalInteger(node, "fullscreen_mode", where, 0, 2).value_or(0);
    place.fullscreenMode = std::max<int>(place.fullscreenMode, static_cast<int>(mode));
    auto shell = optionalText(node, "shell", where, 64);
    if (shell) {
      window(node, id, where, *shell, place);
    }
    if (const json::Array* tiled = children(node, "nodes", where)) {
      Place inside = place;
      inside.titleRows = titleRows(node, *tiled, where);
      for (const json::Value& child : *tiled) container(child, inside, depth + 1);
    }
    if (const json::Array* floating = children(node, "floating_nodes", where)) {
      Place inside = place;
      inside.titleRows = 1;
      for (const json::Value& child : *floating) container(child, inside, depth + 1);
    }
  }

  void window(const json::Object& node, std::int64_t id, const std::string& where, const std::string& shell,
              const Place& place) {
    Candidate candidate;
    SwayWindow& window = candidate.window;
    window.conId = id;
    if (auto pid = optionalInteger(node, "pid", where, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max());
        pid && *pid > 0) {
      window.pid = static_cast<std::int32_t>(*pid);
    }
    window.shell = shell == "xdg_shell" ? Shell::XdgShell : shell == "xwayland" ? Shell::XWayland : Shell::Other;
    window.appId = optionalText(node, "app_id", where, limits_.maxTextCharacters).value_or("");
    if (auto x11 = optionalInteger(node, "window", where, 0, std::numeric_limits<std::uint32_t>::max());
        x11 && *x11 > 0) {
      window.x11Window = static_cast<std::uint32_t>(*x11);
    }
    if (const json::Value* properties = member(node, "window_properties")) {
      if (!properties->is_object()) malformed(where, "window_properties is not an object");
      std::string inner = where + " window_properties";
      window.x11Class = optionalText(properties->as_object(), "class", inner, limits_.maxTextCharacters).value_or("");
      window.x11Instance =
          optionalText(properties->as_object(), "instance", inner, limits_.maxTextCharacters).value_or("");
    }
    window.title = optionalText(node, "name", where, limits_.maxTextCharacters).value_or("");

    auto rect = optionalRect(node, "rect", where);
    if (!rect) malformed(where, "a window has no rect");
    // sway's rect leaves out the title bar above it (deco_rect, relative to
    // the parent): its own, a row of tabs, or in a stacked parent one title
    // per sibling. The frame is the container's whole box.
    Rect deco = optionalRect(node, "deco_rect", where).value_or(Rect{});
    double titles = deco.height * static_cast<double>(place.floating ? 1 : place.titleRows);
    window.frame = Rect{rect->x, rect->y - titles, rect->width, rect->height + titles};
    Rect inside = optionalRect(node, "window_rect", where).value_or(Rect{0, 0, rect->width, rect->height});
    window.content = Rect{rect->x + inside.x, rect->y + inside.y, inside.width, inside.height};
    // sway 1.7 reports the client's first size here, x and y always 0: not
    // where its window geometry lies inside its surface.
    Rect natural = optionalRect(node, "geometry", where).value_or(Rect{});
    window.naturalSize = Size{natural.width, natural.height};

    window.focused = optionalFlag(node, "focused", where).value_or(false);
    const SwayOutput& output = outputs[place.output];
    bool visible = optionalFlag(node, "visible", where).value_or(true);
    window.shown = !place.onScratch && output.active && place.workspace == output.currentWorkspace && visible;
    window.layer = place.fullscreenMode == 2   ? Layer::GlobalFullscreen
                   : place.fullscreenMode == 1 ? Layer::Fullscreen
                   : place.floating            ? Layer::Floating
                                               : Layer::Tiled;
    window.workspace = place.workspace;
    window.output = output.name;
    candidate.treeIndex = candidates.size();
    candidate.output = place.output;
    candidate.floatingIndex = place.floatingIndex;
    candidates.push_back(std::move(candidate));
  }

  const TreeLimits& limits_;
  std::size_t nodes_ = 0;
};

// Sort key, smaller in front: shown before hidden; then by layer; floating
// windows of later outputs and later in their workspace's list are drawn
// later, so lie above; everything else keeps the tree's order.
auto frontToBack(const Candidate& c) {
  const SwayWindow& w = c.window;
  bool floating = w.layer == Layer::Floating;
  std::int64_t output = floating ? -static_cast<std::int64_t>(c.output) : 0;
  std::int64_t floatingIndex = floating ? -static_cast<std::int64_t>(c.floatingIndex) : 0;
  return std::make_tuple(!w.shown, w.shown ? static_cast<int>(w.layer) : 0, output, floatingIndex, c.treeIndex);
}

}  // namespace

const SwayWindow* SwayDesktop::window(std::int64_t conId) const {
  for (const SwayWindow& w : windows) {
    if (w.conId == conId) return &w;
  }
  return nullptr;
}

const SwayWindow* SwayDesktop::focused() const {
  for (const SwayWindow& w : windows) {
    if (w.focused) return &w;
  }
  return nullptr;
}

SwayDesktop desktopFromTree(const json::Value& tree, const TreeLimits& limits) {
  Walk walk(limits);
  walk.root(tree);
  std::stable_sort(walk.candidates.begin(), walk.candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return frontToBack(a) < frontToBack(b); });
  SwayDesktop desktop;
  desktop.windows.reserve(walk.candidates.size());
  for (Candidate& c : walk.candidates) desktop.windows.push_back(std::move(c.window));
  for (SwayOutput& output : walk.outputs) {
    if (output.name != kScratchOutput) desktop.outputs.push_back(std::move(output));
  }
  return desktop;
}

}  // namespace norvale::computer::sway
