// The target and focus checks run immediately before and between the input
// events of every action: the point still lands on the observed surface, the
// keyboard would not reach a password field or another application, and a
// field named by element id is still there, settable, visible and uncovered.
// The checks only read; each passes or throws the HostError of its failure.
//
// The check bundles at the end are what the action tools (pointer, keyboard,
// field writes, drags) call at the moments their sequences name.
#pragma once

#include "computer/core/computer_host.h"
#include "computer/observe/observations.h"
#include "computer/platform/platform.h"

#include <string_view>

namespace norvale::computer {

// The messaging timeout set on a field before it is checked and written.
inline constexpr double kFieldTimeout = 0.2;
// A field is visible when its part inside the window is more than this many
// points wide and high.
inline constexpr double kMinVisibleFieldSize = 1;

// What a checked field is about to do; the names are the tools'.
enum class FieldAction { SetValue, SelectText };
std::string_view fieldActionName(FieldAction action);

// `focused` of the snapshot's application, launch date, surface, owner,
// window id and frame.
void focusedOn(Platform& platform, const Snapshot& snapshot);

// Secure input off, keyboard focus inside an observed menu or popover, and no
// password field focused. Fails with inputProtected, popupKeyboardFocus or
// passwordField.
void secureInput(Platform& platform, const Snapshot& snapshot);

// The element at a screen point, when it lies on the observed surface; fails
// with hitUnavailable or hitOtherWindow, both with HitTargetDiagnostics.
AXElement hitTarget(Platform& platform, const Snapshot& snapshot, Point point);

// The field named by "element_id", after the lease check, `focused`,
// `secureInput` and the field's own checks (on the surface, supports the
// action, visible, not covered, and for selecting: holding keyboard focus).
// Fails with elementNotInSnapshot, fieldNotSettable, fieldNotVisible,
// fieldObscured, fieldNotFocused or the failures of the checks it runs.
AXElement checkedField(ToolCall& call, const Snapshot& snapshot, FieldAction action);

// Cheap enough to run between keystrokes: the snapshot's process is still
// the frontmost one, its observed window still takes the keys (for a plain
// window, where the platform can tell without accessibility requests), and
// secure input is off. Fails with keyboardForegroundLost (which wins) or
// typingProtected.
void keyboardForegroundCheck(Platform& platform, const Snapshot& snapshot);

// A drag point lies on the source or the target surface; fails with
// dragPathObscured.
void dragHit(Platform& platform, const Snapshot& source, const Snapshot& target, Point point);
// The source or the target surface holds focus; fails with dragFocusChanged.
void dragFocus(Platform& platform, const Snapshot& source, const Snapshot& target);

// --- Check bundles -----------------------------------------------------------

// Before each pointer event: lease check, `focused`, `hitTarget` at the point.
void pointerCheck(ToolCall& call, const Snapshot& snapshot, Point point);
// Before each chunk of typed text: lease check, `focused`, `secureInput`.
void typingCheck(ToolCall& call, const Snapshot& snapshot);
// Before each event of a planned drag: both snapshots' window identity
// (without content), `dragFocus`, `dragHit` at the point.
void planPointCheck(ToolCall& call, const Snapshot& source, const Snapshot& target, Point point);
// Before the button-up of a planned drag: both identities, `dragFocus`, and
// `hitTarget` on the target at the last point.
void planEndCheck(ToolCall& call, const Snapshot& source, const Snapshot& target, Point last);

}  // namespace norvale::computer
