// The menus of the menu tests: the editor of the observation tests with a
// classic menu bar on the simulated desktop.
#pragma once

#include "computer/observe/observe_test_support.h"
#include "computer/platform/sim/sim_menus.h"

namespace norvale::computer {

// The Editor's menu bar, breadth first:
//   1 menu bar; 2 File, 3 Edit, 4 Window; 5-7 their menus;
//   8 New, 9 Open…, 10 a separator, 11 Close, 12 Recent ▸ (File);
//   13 Undo (disabled), 14 Show Ruler (toggles to Hide Ruler) (Edit);
//   15 Close (Window); 16 the Recent menu; 17 Notes.txt, 18 Clear Menu (disabled).
struct EditorMenus {
  explicit EditorMenus(SimDesktop& desktop) : bar(desktop, EditorScene::kPid) {
    int file = bar.addMenu("File");
    int edit = bar.addMenu("Edit");
    int window = bar.addMenu("Window");
    newItem = bar.addItem(file, "New");
    bar.addItem(file, "Open…");
    separator = bar.addSeparator(file);
    close = bar.addItem(file, "Close");
    int recent = bar.addSubmenu(file, "Recent");
    undo = bar.addItem(edit, "Undo", false);
    ruler = bar.addItem(edit, "Show Ruler");
    setToggledTitle(desktop, ruler, "Hide Ruler");
    windowClose = bar.addItem(window, "Close");
    notes = bar.addItem(recent, "Notes.txt");
    bar.addItem(recent, "Clear Menu", false);
    fileItem = bar.itemOf(file);
  }

  SimMenuBar bar;
  int fileItem = 0, newItem = 0, separator = 0, close = 0, undo = 0, ruler = 0, windowClose = 0, notes = 0;
};

}  // namespace norvale::computer
