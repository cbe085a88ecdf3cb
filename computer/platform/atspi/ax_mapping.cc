#include "computer/platform/atspi/ax_mapping.h"

#include <atspi/atspi-constants.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace norvale::computer::atspi {
namespace {

// When a row applies beyond its AT-SPI role.
enum class When {
  Always,
  TopLevel,            // a child of the application
  TopLevelAttached,    // a window transient for another of its application
  OwnsWindow,          // a child of the application with a system window of its own
  OwnsWindowAttached,  // the same, transient for another window of its application
  InMenuBar,           // the parent is a menu bar
  MultiLine,
  Editable,
};

struct RoleRow {
  AtspiRole atspi;
  When when;
  std::string_view role;
  std::string_view subrole;
};

// Rows of this role apply to every AT-SPI role.
constexpr AtspiRole kAnyRole = ATSPI_ROLE_LAST_DEFINED;

// The first row whose role and condition match wins, so conditional rows
// come before the plain row of the same role. Roles not listed are
// "AXUnknown".
constexpr RoleRow kRoles[] = {
    // Windows: dialogs transient for a window of the same application are
    // sheets attached to it; every other top level is a window. So is a
    // top level of any other role that has a system window of its own: Qt's
    // plain top-level widgets and GTK 4's file chooser are fillers. A frame
    // below the top level is no window (Qt's QFrame is a frame).
    {ATSPI_ROLE_DIALOG, When::TopLevelAttached, "AXSheet", ""},
    {ATSPI_ROLE_ALERT, When::TopLevelAttached, "AXSheet", ""},
    {ATSPI_ROLE_FILE_CHOOSER, When::TopLevelAttached, "AXSheet", ""},
    {ATSPI_ROLE_COLOR_CHOOSER, When::TopLevelAttached, "AXSheet", ""},
    {ATSPI_ROLE_FONT_CHOOSER, When::TopLevelAttached, "AXSheet", ""},
    {ATSPI_ROLE_DIALOG, When::TopLevel, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_ALERT, When::TopLevel, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_FILE_CHOOSER, When::TopLevel, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_COLOR_CHOOSER, When::TopLevel, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_FONT_CHOOSER, When::TopLevel, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_FRAME, When::TopLevel, "AXWindow", "AXStandardWindow"},
    {ATSPI_ROLE_WINDOW, When::TopLevel, "AXWindow", "AXStandardWindow"},
    {kAnyRole, When::OwnsWindowAttached, "AXSheet", ""},
    {kAnyRole, When::OwnsWindow, "AXWindow", "AXStandardWindow"},
    {ATSPI_ROLE_FRAME, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_DIALOG, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_ALERT, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_FILE_CHOOSER, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_COLOR_CHOOSER, When::Always, "AXColorWell", ""},
    {ATSPI_ROLE_FONT_CHOOSER, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_WINDOW, When::Always, "AXGroup", ""},

    // Menus: GTK gives a menu bar's items the menu role when they open a menu.
    {ATSPI_ROLE_MENU_BAR, When::Always, "AXMenuBar", ""},
    {ATSPI_ROLE_MENU, When::InMenuBar, "AXMenuBarItem", ""},
    {ATSPI_ROLE_MENU_ITEM, When::InMenuBar, "AXMenuBarItem", ""},
    {ATSPI_ROLE_MENU, When::Always, "AXMenu", ""},
    {ATSPI_ROLE_POPUP_MENU, When::Always, "AXMenu", ""},
    {ATSPI_ROLE_MENU_ITEM, When::Always, "AXMenuItem", ""},
    {ATSPI_ROLE_CHECK_MENU_ITEM, When::Always, "AXMenuItem", ""},
    {ATSPI_ROLE_RADIO_MENU_ITEM, When::Always, "AXMenuItem", ""},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, When::Always, "AXMenuItem", ""},
    {ATSPI_ROLE_SEPARATOR, When::Always, "AXSplitter", ""},

    // Text.
    {ATSPI_ROLE_PASSWORD_TEXT, When::Always, "AXTextField", "AXSecureTextField"},
    {ATSPI_ROLE_TEXT, When::MultiLine, "AXTextArea", ""},
    {ATSPI_ROLE_TEXT, When::Always, "AXTextField", ""},
    {ATSPI_ROLE_ENTRY, When::MultiLine, "AXTextArea", ""},
    {ATSPI_ROLE_ENTRY, When::Always, "AXTextField", ""},
    {ATSPI_ROLE_EDITBAR, When::Always, "AXTextField", ""},
    {ATSPI_ROLE_SPIN_BUTTON, When::Always, "AXTextField", ""},
    {ATSPI_ROLE_TERMINAL, When::Always, "AXTextArea", ""},
    {ATSPI_ROLE_DATE_EDITOR, When::Always, "AXDateField", ""},
    {ATSPI_ROLE_LABEL, When::Always, "AXStaticText", ""},
    {ATSPI_ROLE_ACCELERATOR_LABEL, When::Always, "AXStaticText", ""},
    {ATSPI_ROLE_CAPTION, When::Always, "AXStaticText", ""},
    {ATSPI_ROLE_STATIC, When::Always, "AXStaticText", ""},
    {ATSPI_ROLE_TIMER, When::Always, "AXStaticText", ""},
    {ATSPI_ROLE_HEADING, When::Always, "AXHeading", ""},
    {ATSPI_ROLE_LINK, When::Always, "AXLink", ""},
    {ATSPI_ROLE_DOCUMENT_FRAME, When::Always, "AXWebArea", ""},
    {ATSPI_ROLE_DOCUMENT_WEB, When::Always, "AXWebArea", ""},
    {ATSPI_ROLE_DOCUMENT_TEXT, When::Always, "AXTextArea", ""},

    // Controls.
    {ATSPI_ROLE_PUSH_BUTTON, When::Always, "AXButton", ""},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, When::Always, "AXMenuButton", ""},
    {ATSPI_ROLE_TOGGLE_BUTTON, When::Always, "AXCheckBox", "AXToggle"},
    {ATSPI_ROLE_CHECK_BOX, When::Always, "AXCheckBox", ""},
    {ATSPI_ROLE_RADIO_BUTTON, When::Always, "AXRadioButton", ""},
    {ATSPI_ROLE_COMBO_BOX, When::Editable, "AXComboBox", ""},
    {ATSPI_ROLE_COMBO_BOX, When::Always, "AXPopUpButton", ""},
    {ATSPI_ROLE_AUTOCOMPLETE, When::Always, "AXComboBox", ""},
    {ATSPI_ROLE_SLIDER, When::Always, "AXSlider", ""},
    {ATSPI_ROLE_DIAL, When::Always, "AXSlider", ""},
    {ATSPI_ROLE_SCROLL_BAR, When::Always, "AXScrollBar", ""},
    {ATSPI_ROLE_PROGRESS_BAR, When::Always, "AXProgressIndicator", ""},
    {ATSPI_ROLE_LEVEL_BAR, When::Always, "AXLevelIndicator", ""},
    {ATSPI_ROLE_RATING, When::Always, "AXLevelIndicator", ""},
    {ATSPI_ROLE_PAGE_TAB, When::Always, "AXRadioButton", "AXTabButton"},
    {ATSPI_ROLE_PAGE_TAB_LIST, When::Always, "AXTabGroup", ""},
    {ATSPI_ROLE_TOOL_TIP, When::Always, "AXHelpTag", ""},
    {ATSPI_ROLE_IMAGE, When::Always, "AXImage", ""},
    {ATSPI_ROLE_ICON, When::Always, "AXImage", ""},
    {ATSPI_ROLE_DESKTOP_ICON, When::Always, "AXImage", ""},
    {ATSPI_ROLE_ANIMATION, When::Always, "AXImage", ""},
    {ATSPI_ROLE_IMAGE_MAP, When::Always, "AXImage", ""},
    {ATSPI_ROLE_ARROW, When::Always, "AXImage", ""},

    // Collections.
    {ATSPI_ROLE_LIST, When::Always, "AXList", ""},
    {ATSPI_ROLE_LIST_BOX, When::Always, "AXList", ""},
    {ATSPI_ROLE_DESCRIPTION_LIST, When::Always, "AXList", ""},
    {ATSPI_ROLE_LIST_ITEM, When::Always, "AXCell", ""},
    {ATSPI_ROLE_TABLE, When::Always, "AXTable", ""},
    {ATSPI_ROLE_TREE_TABLE, When::Always, "AXOutline", ""},
    {ATSPI_ROLE_TREE, When::Always, "AXOutline", ""},
    {ATSPI_ROLE_TABLE_ROW, When::Always, "AXRow", ""},
    {ATSPI_ROLE_TREE_ITEM, When::Always, "AXRow", ""},
    {ATSPI_ROLE_TABLE_CELL, When::Always, "AXCell", ""},
    {ATSPI_ROLE_COLUMN_HEADER, When::Always, "AXCell", ""},
    {ATSPI_ROLE_ROW_HEADER, When::Always, "AXCell", ""},
    {ATSPI_ROLE_TABLE_COLUMN_HEADER, When::Always, "AXCell", ""},
    {ATSPI_ROLE_TABLE_ROW_HEADER, When::Always, "AXCell", ""},

    // Containers.
    {ATSPI_ROLE_TOOL_BAR, When::Always, "AXToolbar", ""},
    {ATSPI_ROLE_SCROLL_PANE, When::Always, "AXScrollArea", ""},
    {ATSPI_ROLE_SPLIT_PANE, When::Always, "AXSplitGroup", ""},
    {ATSPI_ROLE_APPLICATION, When::Always, "AXApplication", ""},
    {ATSPI_ROLE_PANEL, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_FILLER, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_GROUPING, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_SECTION, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_FORM, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_PARAGRAPH, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_HEADER, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_FOOTER, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_STATUS_BAR, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_INFO_BAR, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_NOTIFICATION, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_VIEWPORT, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_ROOT_PANE, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_LAYERED_PANE, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_GLASS_PANE, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_OPTION_PANE, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_INTERNAL_FRAME, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_DESKTOP_FRAME, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_DIRECTORY_PANE, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_DRAWING_AREA, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_CANVAS, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_CALENDAR, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_HTML_CONTAINER, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_LANDMARK, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_ARTICLE, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_BLOCK_QUOTE, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_LOG, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_MARQUEE, When::Always, "AXGroup", ""},
    {ATSPI_ROLE_TITLE_BAR, When::Always, "AXGroup", ""},
};

struct ActionRow {
  std::string_view atspi;
  std::string_view ax;
};

// GTK names its activating action "click" (buttons, menu items) or
// "activate" (entries); "press" and "jump" come from other toolkits. Qt
// writes its names capitalised ("Press", "ShowMenu"), so names compare
// without case.
constexpr ActionRow kActions[] = {
    {"click", "AXPress"},   {"press", "AXPress"},    {"activate", "AXPress"},    {"jump", "AXPress"},
    {"menu", "AXShowMenu"}, {"popup", "AXShowMenu"}, {"showmenu", "AXShowMenu"},
};

struct StateRow {
  std::string_view attribute;
  AtspiStateType state;
};

// Boolean attributes read from the state set. "AXFocusedWindow" is the
// application's window with ATSPI_STATE_ACTIVE and "AXFocusedUIElement" its
// element with ATSPI_STATE_FOCUSED (see AtspiAccess).
constexpr StateRow kStates[] = {
    {"AXFocused", ATSPI_STATE_FOCUSED},   {"AXEnabled", ATSPI_STATE_SENSITIVE}, {"AXSelected", ATSPI_STATE_SELECTED},
    {"AXExpanded", ATSPI_STATE_EXPANDED}, {"AXMain", ATSPI_STATE_ACTIVE},       {"AXMinimized", ATSPI_STATE_ICONIFIED},
};

bool applies(When when, const RoleInput& input) {
  switch (when) {
    case When::Always:
      return true;
    case When::TopLevel:
      return input.topLevel;
    case When::TopLevelAttached:
      return input.topLevel && input.attached;
    case When::OwnsWindow:
      return input.topLevel && input.ownsWindow;
    case When::OwnsWindowAttached:
      return input.topLevel && input.ownsWindow && input.attached;
    case When::InMenuBar:
      return input.parentRole == ATSPI_ROLE_MENU_BAR;
    case When::MultiLine:
      return input.multiLine;
    case When::Editable:
      return input.editable;
  }
  return false;
}

}  // namespace

AXRoleName axRole(const RoleInput& input) {
  for (const auto& row : kRoles) {
    if ((row.atspi == input.atspiRole || row.atspi == kAnyRole) && applies(row.when, input))
      return {row.role, row.subrole};
  }
  return {"AXUnknown", ""};
}

bool isWindowRole(int atspiRole) {
  switch (atspiRole) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER:
      return true;
    default:
      return false;
  }
}

bool isToggleRole(int atspiRole) {
  switch (atspiRole) {
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
      return true;
    default:
      return false;
  }
}

bool isLayoutRole(int atspiRole) {
  return atspiRole == ATSPI_ROLE_FILLER || atspiRole == ATSPI_ROLE_PANEL || atspiRole == ATSPI_ROLE_SECTION;
}

bool isTypeName(std::string_view name) {
  // An identifier in upper camel case: a capital, letters and digits, and
  // at least one more capital and a small letter ("Gtk" + "Box", not "OK").
  if (name.empty() || name.size() > 64 || name.front() < 'A' || name.front() > 'Z') return false;
  int capitals = 0, smalls = 0;
  for (char c : name) {
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    if (!upper && !lower && !(c >= '0' && c <= '9')) return false;
    capitals += upper;
    smalls += lower;
  }
  return capitals >= 2 && smalls > 0;
}

std::optional<std::string_view> axAction(std::string_view atspiAction) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& row : kActions) {
    if (std::ranges::equal(row.atspi, atspiAction, {}, lower, lower)) return row.ax;
  }
  return std::nullopt;
}

int stateForAttribute(std::string_view attribute) {
  for (const auto& row : kStates) {
    if (row.attribute == attribute) return row.state;
  }
  return -1;
}

}  // namespace norvale::computer::atspi
