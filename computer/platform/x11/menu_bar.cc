#include "computer/platform/x11/menu_bar.h"

#include <deque>

namespace norvale::computer::x11 {

namespace {

bool hasRole(AtspiAccess& access, const AXElement& element, std::string_view role) {
  AXRead read = access.attribute(element, "AXRole");
  const std::string* value = read.as<std::string>();
  return value && *value == role;
}

// Menus hold no menu bar: their items are not searched.
bool isMenuPart(AtspiAccess& access, const AXElement& element) {
  AXRead read = access.attribute(element, "AXRole");
  const std::string* value = read.as<std::string>();
  return value && (*value == "AXMenu" || *value == "AXMenuItem" || *value == "AXMenuBarItem");
}

}  // namespace

AXRead applicationMenuBar(AtspiAccess& access, const AXElement& application) {
  if (!hasRole(access, application, "AXApplication")) return {kAXErrorAttributeUnsupported, AXOther{}};
  AXElementList windows;
  AXRead focused = access.attribute(application, "AXFocusedWindow");
  if (const AXElement* window = focused.as<AXElement>()) windows.push_back(*window);
  AXRead all = access.attribute(application, "AXWindows");
  if (const AXElementList* list = all.as<AXElementList>()) windows.insert(windows.end(), list->begin(), list->end());

  std::size_t visited = 0;
  for (const AXElement& window : windows) {
    std::deque<AXElement> queue{window};
    while (!queue.empty() && visited < kMenuBarSearchLimit) {
      AXElement element = std::move(queue.front());
      queue.pop_front();
      ++visited;
      if (hasRole(access, element, "AXMenuBar")) return {kAXSuccess, element};
      if (isMenuPart(access, element)) continue;
      AXRead children = access.attribute(element, "AXChildren");
      if (const AXElementList* list = children.as<AXElementList>())
        queue.insert(queue.end(), list->begin(), list->end());
    }
  }
  return {kAXErrorNoValue, AXOther{}};
}

}  // namespace norvale::computer::x11
