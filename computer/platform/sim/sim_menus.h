// Menu bars on the simulated desktop: an application's "AXMenuBar" with its
// menu bar items, menus, items and separators, built in C++ here or from a
// scene's "menu_bar" (README.md), and what pressing and showing menus do:
// "AXShowMenu" opens an item's menu ("AXExpanded" true), "AXPress" on an
// item closes the open menus above it and switches a toggling title.
#pragma once

#include "computer/platform/sim/sim_desktop.h"

#include <cstdint>
#include <string>

namespace norvale::computer {

// Builds the menu bar of one application, the way a classic application
// shows it: bar items that hold a menu, menus that hold items.
class SimMenuBar {
 public:
  // Adds the menu bar of `pid` below its application element and makes it
  // the application's "AXMenuBar".
  SimMenuBar(SimDesktop& desktop, std::int32_t pid);

  int bar() const { return bar_; }
  // A menu bar item titled `title` (actions "AXPress", "AXShowMenu") and its
  // empty menu; returns the menu.
  int addMenu(const std::string& title);
  // An enabled or disabled item of `menu` with the action "AXPress".
  int addItem(int menu, const std::string& title, bool enabled = true);
  // An item of `menu` that opens a submenu; returns the submenu.
  int addSubmenu(int menu, const std::string& title);
  // A separator: an item without title, disabled, without actions.
  int addSeparator(int menu);
  // The bar item above a menu.
  int itemOf(int menu) const;

 private:
  int add(int parent, const std::string& role, const std::string& title);

  SimDesktop& desktop_;
  std::int32_t pid_;
  int bar_ = 0;
};

// Makes `bar` (an element of `pid` below its application element) the
// application's "AXMenuBar" and gives every menu element below it the
// reactions of a menu.
void attachMenuBar(SimDesktop& desktop, std::int32_t pid, int bar);

// Each press of `item` switches its title between the present one and
// `other`.
void setToggledTitle(SimDesktop& desktop, int item, std::string other);

}  // namespace norvale::computer
