// How AT-SPI's vocabulary reads as the accessibility vocabulary the host's
// logic speaks ("AXWindow", "AXPress", "AXFocused"). The whole mapping is
// the tables in ax_mapping.cc; README.md beside this file lists it.
#pragma once

#include <optional>
#include <string_view>

namespace norvale::computer::x11 {

// What decides the role of one accessible besides its AT-SPI role.
struct RoleInput {
  int atspiRole = 0;         // an AtspiRole value
  int parentRole = -1;       // the parent's AtspiRole, -1 when unknown
  bool topLevel = false;     // a child of the application (a window)
  bool attached = false;     // a top-level dialog transient for a window of its application
  bool multiLine = false;    // ATSPI_STATE_MULTI_LINE
  bool editable = false;     // ATSPI_STATE_EDITABLE
};

struct AXRoleName {
  std::string_view role;
  std::string_view subrole;  // empty when there is none
};

AXRoleName axRole(const RoleInput& input);

// Whether a child of the application with this role is a window.
bool isWindowRole(int atspiRole);
// Whether "AXValue" of such a role is its checked state (0 or 1).
bool isToggleRole(int atspiRole);

// The AX action an AT-SPI action name stands for ("click" → "AXPress"),
// or none for actions the host does not use.
std::optional<std::string_view> axAction(std::string_view atspiAction);

// The AtspiStateType behind a boolean AX attribute ("AXFocused" →
// ATSPI_STATE_FOCUSED), or -1.
int stateForAttribute(std::string_view attribute);

}  // namespace norvale::computer::x11
