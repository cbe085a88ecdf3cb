// How AT-SPI's vocabulary reads as the accessibility vocabulary the host's
// logic speaks ("AXWindow", "AXPress", "AXFocused"). The whole mapping is
// the tables in ax_mapping.cc; README.md beside this file lists it.
#pragma once

#include <optional>
#include <string_view>

namespace norvale::computer::atspi {

// What decides the role of one accessible besides its AT-SPI role.
struct RoleInput {
  int atspiRole = 0;        // an AtspiRole value
  int parentRole = -1;      // the parent's AtspiRole, -1 when unknown
  bool topLevel = false;    // a child of the application
  bool attached = false;    // a top-level dialog transient for a window of its application
  bool multiLine = false;   // ATSPI_STATE_MULTI_LINE
  bool editable = false;    // ATSPI_STATE_EDITABLE
  bool ownsWindow = false;  // a top level with a system window of its own
};

struct AXRoleName {
  std::string_view role;
  std::string_view subrole;  // empty when there is none
};

AXRoleName axRole(const RoleInput& input);

// Whether a child of the application with this role is a window even
// without a system window of its own (a popup menu's window). A child of any
// other role is a window when it has one.
bool isWindowRole(int atspiRole);
// Whether "AXValue" of such a role is its checked state (0 or 1).
bool isToggleRole(int atspiRole);

// The AX action an AT-SPI action name stands for ("click" → "AXPress"),
// or none for actions the host does not use. Case does not matter.
std::optional<std::string_view> axAction(std::string_view atspiAction);

// Whether a container of this role only lays out its children when it has
// neither name nor action (the boxes and grids of GTK 3, GTK 4 and Qt, the
// generic sections of web pages).
bool isLayoutRole(int atspiRole);

// Whether an accessible name is only a widget type's name ("GtkBox",
// "AdwTabBar", "EditorPage"): GTK 4.8 names unnamed widgets so.
bool isTypeName(std::string_view name);

// The AtspiStateType behind a boolean AX attribute ("AXFocused" →
// ATSPI_STATE_FOCUSED), or -1.
int stateForAttribute(std::string_view attribute);

}  // namespace norvale::computer::atspi
