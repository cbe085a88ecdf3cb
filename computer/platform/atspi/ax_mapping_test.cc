#include "computer/platform/atspi/ax_mapping.h"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

namespace norvale::computer::atspi {
namespace {

struct RoleCase {
  const char* what;
  RoleInput input;
  const char* role;
  const char* subrole;
};

class RoleMapping : public ::testing::TestWithParam<RoleCase> {};

TEST_P(RoleMapping, ReadsAsTheAccessibilityRole) {
  const RoleCase& c = GetParam();
  AXRoleName name = axRole(c.input);
  EXPECT_EQ(name.role, c.role) << c.what;
  EXPECT_EQ(name.subrole, c.subrole) << c.what;
}

RoleInput topLevel(int role, bool attached = false) {
  RoleInput input{role, ATSPI_ROLE_APPLICATION, true, attached, false, false};
  return input;
}
RoleInput inside(int role, int parent = ATSPI_ROLE_PANEL) {
  return RoleInput{role, parent, false, false, false, false};
}
// A top level with an X window of its own.
RoleInput ownWindow(int role, bool attached = false) {
  RoleInput input = topLevel(role, attached);
  input.ownsWindow = true;
  return input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RoleMapping,
    ::testing::Values(
        RoleCase{"application frame", topLevel(ATSPI_ROLE_FRAME), "AXWindow", "AXStandardWindow"},
        RoleCase{"free-standing dialog", topLevel(ATSPI_ROLE_DIALOG), "AXWindow", "AXDialog"},
        RoleCase{"dialog attached to a window", topLevel(ATSPI_ROLE_DIALOG, true), "AXSheet", ""},
        RoleCase{"attached alert", topLevel(ATSPI_ROLE_ALERT, true), "AXSheet", ""},
        RoleCase{"dialog role below a window is no window", inside(ATSPI_ROLE_DIALOG), "AXGroup", ""},
        RoleCase{"frame below a window is no window (Qt's QFrame)", inside(ATSPI_ROLE_FRAME), "AXGroup", ""},
        RoleCase{"frame as a window", ownWindow(ATSPI_ROLE_FRAME), "AXWindow", "AXStandardWindow"},
        RoleCase{"Qt's plain top-level widget", ownWindow(ATSPI_ROLE_FILLER), "AXWindow", "AXStandardWindow"},
        RoleCase{"GTK 4's file chooser attached to a window", ownWindow(ATSPI_ROLE_FILLER, true), "AXSheet", ""},
        RoleCase{"top-level panel with its own window", ownWindow(ATSPI_ROLE_PANEL), "AXWindow", "AXStandardWindow"},
        RoleCase{"top-level filler without a window of its own", topLevel(ATSPI_ROLE_FILLER), "AXGroup", ""},
        RoleCase{"dialog with its own window", ownWindow(ATSPI_ROLE_DIALOG), "AXWindow", "AXDialog"},
        RoleCase{"attached dialog with its own window", ownWindow(ATSPI_ROLE_DIALOG, true), "AXSheet", ""},
        RoleCase{"menu bar", inside(ATSPI_ROLE_MENU_BAR), "AXMenuBar", ""},
        RoleCase{"menu in the menu bar", inside(ATSPI_ROLE_MENU, ATSPI_ROLE_MENU_BAR), "AXMenuBarItem", ""},
        RoleCase{"item in the menu bar", inside(ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_MENU_BAR), "AXMenuBarItem", ""},
        RoleCase{"submenu", inside(ATSPI_ROLE_MENU, ATSPI_ROLE_MENU), "AXMenu", ""},
        RoleCase{"menu item", inside(ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_MENU), "AXMenuItem", ""},
        RoleCase{"check menu item", inside(ATSPI_ROLE_CHECK_MENU_ITEM, ATSPI_ROLE_MENU), "AXMenuItem", ""},
        RoleCase{"push button", inside(ATSPI_ROLE_PUSH_BUTTON), "AXButton", ""},
        RoleCase{"toggle button", inside(ATSPI_ROLE_TOGGLE_BUTTON), "AXCheckBox", "AXToggle"},
        RoleCase{"single-line text", inside(ATSPI_ROLE_TEXT), "AXTextField", ""},
        RoleCase{"multi-line text", RoleInput{ATSPI_ROLE_TEXT, ATSPI_ROLE_SCROLL_PANE, false, false, true, true},
                 "AXTextArea", ""},
        RoleCase{"password text", inside(ATSPI_ROLE_PASSWORD_TEXT), "AXTextField", "AXSecureTextField"},
        RoleCase{"label", inside(ATSPI_ROLE_LABEL), "AXStaticText", ""},
        RoleCase{"panel", inside(ATSPI_ROLE_PANEL), "AXGroup", ""},
        RoleCase{"filler", inside(ATSPI_ROLE_FILLER), "AXGroup", ""},
        RoleCase{"combo box with an entry",
                 RoleInput{ATSPI_ROLE_COMBO_BOX, ATSPI_ROLE_PANEL, false, false, false, true}, "AXComboBox", ""},
        RoleCase{"combo box without entry", inside(ATSPI_ROLE_COMBO_BOX), "AXPopUpButton", ""},
        RoleCase{"page tab", inside(ATSPI_ROLE_PAGE_TAB), "AXRadioButton", "AXTabButton"},
        RoleCase{"role without counterpart", inside(ATSPI_ROLE_REDUNDANT_OBJECT), "AXUnknown", ""}));

TEST(ActionMapping, ActivatingActionsPressAndMenuActionsShowTheMenu) {
  EXPECT_EQ(axAction("click"), "AXPress");
  EXPECT_EQ(axAction("activate"), "AXPress");
  EXPECT_EQ(axAction("press"), "AXPress");
  EXPECT_EQ(axAction("menu"), "AXShowMenu");
  EXPECT_EQ(axAction("popup"), "AXShowMenu");
  EXPECT_FALSE(axAction("expand or contract"));
  EXPECT_FALSE(axAction(""));
}

// Qt names its actions with capitals.
TEST(ActionMapping, NamesCompareWithoutCase) {
  EXPECT_EQ(axAction("Press"), "AXPress");
  EXPECT_EQ(axAction("ShowMenu"), "AXShowMenu");
  EXPECT_EQ(axAction("CLICK"), "AXPress");
  EXPECT_FALSE(axAction("SetFocus"));
  EXPECT_FALSE(axAction("Pres"));
  EXPECT_FALSE(axAction("Presse"));
}

TEST(StateMapping, BooleanAttributesComeFromStates) {
  EXPECT_EQ(stateForAttribute("AXFocused"), ATSPI_STATE_FOCUSED);
  EXPECT_EQ(stateForAttribute("AXEnabled"), ATSPI_STATE_SENSITIVE);
  EXPECT_EQ(stateForAttribute("AXTitle"), -1);
}

TEST(RoleClasses, WindowsAndToggles) {
  EXPECT_TRUE(isWindowRole(ATSPI_ROLE_FRAME));
  EXPECT_TRUE(isWindowRole(ATSPI_ROLE_DIALOG));
  EXPECT_FALSE(isWindowRole(ATSPI_ROLE_PANEL));
  EXPECT_TRUE(isToggleRole(ATSPI_ROLE_CHECK_BOX));
  EXPECT_FALSE(isToggleRole(ATSPI_ROLE_PUSH_BUTTON));
}

// GTK 3's boxes are fillers, GTK 4's and Qt's panels, the web's sections.
TEST(RoleClasses, LayoutContainersOfEveryToolkit) {
  for (int role : {ATSPI_ROLE_FILLER, ATSPI_ROLE_PANEL, ATSPI_ROLE_SECTION}) EXPECT_TRUE(isLayoutRole(role)) << role;
  for (int role : {ATSPI_ROLE_FRAME, ATSPI_ROLE_SCROLL_PANE, ATSPI_ROLE_TOOL_BAR, ATSPI_ROLE_PARAGRAPH, ATSPI_ROLE_LIST,
                   ATSPI_ROLE_FORM})
    EXPECT_FALSE(isLayoutRole(role)) << role;
}

// GTK 4.8 names unnamed widgets by their type; a person's names differ.
TEST(TypeNames, WidgetTypesButNoWordsOrSentences) {
  for (const char* name : {"GtkBox", "AdwTabBar", "EditorPage", "GtkStackPage", "GtkTextViewChild", "Gtk4Box"})
    EXPECT_TRUE(isTypeName(name)) << name;
  for (const char* name :
       {"", "Open", "Start or Open a Document", "OK", "gtkBox", "Gtk Box", "Gtk_Box", "New tab", "EditorPage…", "X"})
    EXPECT_FALSE(isTypeName(name)) << name;
}

}  // namespace
}  // namespace norvale::computer::atspi
