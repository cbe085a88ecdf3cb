#include "computer/platform/sim/sim_menus.h"

#include <utility>
#include <vector>

namespace norvale::computer {

namespace {

bool isMenuRole(const SimElement& element) {
  auto it = element.attributes.find("AXRole");
  if (it == element.attributes.end() || !std::holds_alternative<std::string>(it->second)) return false;
  const std::string& role = std::get<std::string>(it->second);
  return role == "AXMenuBar" || role == "AXMenuBarItem" || role == "AXMenu" || role == "AXMenuItem";
}

// Pressing an item closes every open menu above it, as choosing an item
// does.
void closeMenusAbove(SimDesktop& desktop, int elementID) {
  int current = desktop.element(elementID).parent;
  for (int steps = 0; current && steps < 256; ++steps) {
    SimElement& above = desktop.element(current);
    above.attributes.erase("AXExpanded");
    current = above.parent;
  }
}

// Added once per element; a reaction it already has (a toggling title)
// runs after it.
void giveMenuReactions(SimDesktop& desktop, SimElement& element) {
  if (!isMenuRole(element)) return;
  const int id = element.id;
  element.onAction = [&desktop, id, earlier = std::move(element.onAction)](std::string_view action) {
    SimElement& self = desktop.element(id);
    if (earlier) earlier(action);
    if (action == "AXShowMenu") {
      self.attributes["AXExpanded"] = AXNumber{1, true};
    } else if (action == "AXPress") {
      closeMenusAbove(desktop, id);
      if (!self.children.empty()) self.attributes["AXExpanded"] = AXNumber{1, true};
    }
  };
}

}  // namespace

SimMenuBar::SimMenuBar(SimDesktop& desktop, std::int32_t pid) : desktop_(desktop), pid_(pid) {
  bar_ = desktop.addElement(pid, desktop.app(pid).element, "AXMenuBar").id;
  attachMenuBar(desktop, pid, bar_);
}

int SimMenuBar::add(int parent, const std::string& role, const std::string& title) {
  SimElement& element = desktop_.addElement(pid_, parent, role, std::nullopt, title);
  giveMenuReactions(desktop_, element);
  return element.id;
}

int SimMenuBar::addMenu(const std::string& title) {
  int item = add(bar_, "AXMenuBarItem", title);
  desktop_.element(item).actions = {"AXPress", "AXShowMenu"};
  desktop_.element(item).attributes["AXEnabled"] = AXNumber{1, true};
  return add(item, "AXMenu", "");
}

int SimMenuBar::addItem(int menu, const std::string& title, bool enabled) {
  int item = add(menu, "AXMenuItem", title);
  desktop_.element(item).actions = {"AXPress"};
  desktop_.element(item).attributes["AXEnabled"] = AXNumber{enabled ? 1.0 : 0.0, true};
  return item;
}

int SimMenuBar::addSubmenu(int menu, const std::string& title) {
  int item = addItem(menu, title);
  desktop_.element(item).actions = {"AXPress", "AXShowMenu"};
  return add(item, "AXMenu", "");
}

int SimMenuBar::addSeparator(int menu) {
  int item = add(menu, "AXMenuItem", "");
  desktop_.element(item).attributes["AXEnabled"] = AXNumber{0, true};
  return item;
}

int SimMenuBar::itemOf(int menu) const { return desktop_.element(menu).parent; }

void attachMenuBar(SimDesktop& desktop, std::int32_t pid, int bar) {
  desktop.element(desktop.app(pid).element).attributes["AXMenuBar"] = SimRef{bar};
  std::vector<int> stack{bar};
  while (!stack.empty()) {
    SimElement& element = desktop.element(stack.back());
    stack.pop_back();
    giveMenuReactions(desktop, element);
    stack.insert(stack.end(), element.children.begin(), element.children.end());
  }
}

void setToggledTitle(SimDesktop& desktop, int item, std::string other) {
  SimElement& element = desktop.element(item);
  auto reaction = std::move(element.onAction);
  element.onAction = [&desktop, item, other = std::move(other), reaction](std::string_view action) mutable {
    if (reaction) reaction(action);
    if (action != "AXPress") return;
    SimValue& title = desktop.element(item).attributes["AXTitle"];
    std::string present = std::holds_alternative<std::string>(title) ? std::get<std::string>(title) : "";
    title = std::exchange(other, present);
  };
}

}  // namespace norvale::computer
