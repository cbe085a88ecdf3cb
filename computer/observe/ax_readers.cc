#include "computer/observe/ax_readers.h"

#include <cmath>
#include <vector>

namespace norvale::computer {

std::optional<Rect> frame(Platform& platform, const AXElement& element) {
  AXRead position = platform.axAttribute(element, "AXPosition");
  AXRead size = platform.axAttribute(element, "AXSize");
  const Point* p = position.as<Point>();
  const Size* s = size.as<Size>();
  if (!p || !s) return std::nullopt;
  return Rect{p->x, p->y, s->width, s->height};
}

AXElement axElement(Platform& platform, const AXElement& element, std::string_view attribute) {
  AXRead read = platform.axAttribute(element, attribute);
  const AXElement* value = read.as<AXElement>();
  return value ? *value : nullptr;
}

std::optional<AXElementList> discoveryChildren(Platform& platform, const AXElement& element) {
  AXRead read = platform.axAttribute(element, "AXChildren");
  if (read.error == kAXErrorNoValue || read.error == kAXErrorAttributeUnsupported) return AXElementList{};
  if (const AXElementList* list = read.as<AXElementList>()) return *list;
  return std::nullopt;
}

bool sameRect(const Rect& a, const Rect& b) {
  return std::fabs(a.x - b.x) < 1 && std::fabs(a.y - b.y) < 1 && std::fabs(a.width - b.width) < 1 &&
         std::fabs(a.height - b.height) < 1;
}

std::optional<std::string> text(Platform& platform, const AXElement& element, std::string_view attribute) {
  AXRead read = platform.axAttribute(element, attribute);
  if (const std::string* value = read.as<std::string>()) return *value;
  return std::nullopt;
}

std::string titleOf(Platform& platform, const AXElement& element) {
  return text(platform, element, "AXTitle").value_or("");
}

std::string roleOf(Platform& platform, const AXElement& element) {
  return text(platform, element, "AXRole").value_or("");
}

std::optional<std::int32_t> pidOf(Platform& platform, const AXElement& element) {
  auto read = platform.axProcessID(element);
  if (!read.ok()) return std::nullopt;
  return read.value;
}

bool isSurfaceRole(std::string_view role) { return role == "AXSheet" || role == "AXPopover" || role == "AXMenu"; }
bool isPopupRole(std::string_view role) { return role == "AXMenu" || role == "AXPopover"; }

bool namesAnotherElement(Platform& platform, const AXElement& element, std::string_view attribute,
                         const AXElement& surface, const AXElement& extra) {
  AXElement value = axElement(platform, element, attribute);
  if (!value) return false;
  return !platform.axEqual(value, surface) && !(extra && platform.axEqual(value, extra));
}

WalkResult walkParents(Platform& platform, const AXElement& from,
                       const std::function<Walk(const AXElement& element, int steps)>& visit) {
  AXElement current = from;
  std::vector<AXElement> visited;
  for (int steps = 0;;) {
    if (visit(current, steps) == Walk::Stop) return {WalkEnd::Stopped, steps};
    visited.push_back(current);
    AXElement parent = axElement(platform, current, "AXParent");
    if (!parent) return {WalkEnd::NoParent, steps};
    for (const AXElement& seen : visited)
      if (platform.axEqual(parent, seen)) return {WalkEnd::NoParent, steps};
    current = parent;
    if (++steps == kMaxParentSteps) return {WalkEnd::Limit, steps};
  }
}

bool walksUpTo(Platform& platform, const AXElement& from, const AXElement& to, std::int32_t pid, Surfaces surfaces) {
  bool reached = false;
  walkParents(platform, from, [&](const AXElement& current, int) {
    if (pidOf(platform, current) != pid) return Walk::Stop;
    if (platform.axEqual(current, to)) {
      reached = true;
      return Walk::Stop;
    }
    if (surfaces == Surfaces::Stop) {
      const std::string role = roleOf(platform, current);
      if (role == "AXWindow" || isSurfaceRole(role)) return Walk::Stop;
    }
    return Walk::Up;
  });
  return reached;
}

}  // namespace norvale::computer
