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

// Whether a grab of the pointer is expected: while the button of a drag is
// held, the press's own grab (or the dragging application's) takes the
// events.
enum class PointerGrab { Refused, Expected };

// The display server's answer to where a pointer event at the point goes:
// the snapshot's window, or a dialog of its application attached to it (an
// observed menu or popover: the application's own unlisted windows too),
// and no grab unless one is expected (then the dragging application's own
// unlisted windows, its drag image, count too) or the snapshot observes a
// menu or popover (which holds its own). Fails with hitUnavailable
// or hitOtherWindow, both with HitTargetDiagnostics.
void pointerReceiver(Platform& platform, const Snapshot& snapshot, Point point,
                     PointerGrab grab = PointerGrab::Refused);

// The display server's answer to where keys go: the input focus is the
// snapshot's window (for an observed dialog, the dialog; for an observed menu
// or popover, the application's own windows, whose grab it may hold), and
// no other client holds the keyboard. Fails with keyboardForegroundLost.
void keyboardReceiver(Platform& platform, const Snapshot& snapshot);

// The field named by "element_id", after the lease check, `focused`,
// `secureInput` and the field's own checks (on the surface, supports the
// action, visible, not covered, and for selecting: holding keyboard focus).
// Fails with elementNotInSnapshot, fieldNotSettable, fieldNotVisible,
// fieldObscured, fieldNotFocused or the failures of the checks it runs.
AXElement checkedField(ToolCall& call, const Snapshot& snapshot, FieldAction action);

// Cheap enough to run between keystrokes: the snapshot's process is still
// the frontmost one, its observed window still takes the keys (for a plain
// window, where the platform can tell without accessibility requests), the
// display server sends the keys there (`keyboardReceiver`), and secure input
// is off. Fails with keyboardForegroundLost (which wins) or typingProtected.
void keyboardForegroundCheck(Platform& platform, const Snapshot& snapshot);

// A drag point lies on the source or the target surface, and the display
// server sends events there to that surface's window; fails with
// dragPathObscured.
void dragHit(Platform& platform, const Snapshot& source, const Snapshot& target, Point point,
             PointerGrab grab = PointerGrab::Refused);
// The source or the target surface holds focus; fails with dragFocusChanged.
void dragFocus(Platform& platform, const Snapshot& source, const Snapshot& target);

// --- Check bundles -----------------------------------------------------------

// Before each pointer event: lease check, `focused`, `hitTarget` and
// `pointerReceiver` at the point.
void pointerCheck(ToolCall& call, const Snapshot& snapshot, Point point, PointerGrab grab = PointerGrab::Refused);
// Before each chunk of typed text: lease check, `focused`, `secureInput`.
void typingCheck(ToolCall& call, const Snapshot& snapshot);
// Before each event of a planned drag: both snapshots' window identity
// (without content), `dragFocus`, `dragHit` at the point (where the display
// server must send the event to the source or the target window).
void planPointCheck(ToolCall& call, const Snapshot& source, const Snapshot& target, Point point,
                    PointerGrab grab = PointerGrab::Refused);
// Before the button-up of a planned drag: both identities, `dragFocus`, and
// `hitTarget` and `pointerReceiver` on the target at the last point (the
// button being held).
void planEndCheck(ToolCall& call, const Snapshot& source, const Snapshot& target, Point last);

}  // namespace norvale::computer
