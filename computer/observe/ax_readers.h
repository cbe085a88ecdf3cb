// Small accessibility readers shared by window resolution, focus checks, the
// element snapshot and the actions: each turns a read that fails or returns
// the wrong type into "none".
#pragma once

#include "computer/platform/platform.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::computer {

inline constexpr int kMaxParentSteps = 16;

// The element's rectangle from "AXPosition" and "AXSize"; none unless both
// reads succeed with a point and a size.
std::optional<Rect> frame(Platform& platform, const AXElement& element);

// The attribute's value when it is an element.
AXElement axElement(Platform& platform, const AXElement& element, std::string_view attribute);

// "AXChildren": no value or an unsupported attribute read as an empty list, a
// list of elements as itself, anything else as none (unreadable).
std::optional<AXElementList> discoveryChildren(Platform& platform, const AXElement& element);

// Less than 1 point apart in each of minimum x, minimum y, width and height.
bool sameRect(const Rect& a, const Rect& b);

// The attribute as text, or none.
std::optional<std::string> text(Platform& platform, const AXElement& element, std::string_view attribute);
// "AXTitle" as text, or "".
std::string titleOf(Platform& platform, const AXElement& element);
// "AXRole" as text, or "".
std::string roleOf(Platform& platform, const AXElement& element);
// The owning process id, or none when it cannot be read.
std::optional<std::int32_t> pidOf(Platform& platform, const AXElement& element);

bool isSurfaceRole(std::string_view role);  // "AXSheet", "AXPopover", "AXMenu"
bool isPopupRole(std::string_view role);    // "AXMenu", "AXPopover"

// Whether the attribute names an element that is neither `surface` nor, when
// given, `extra` (an absent attribute names nothing).
bool namesAnotherElement(Platform& platform, const AXElement& element, std::string_view attribute,
                         const AXElement& surface, const AXElement& extra);

// What a parent walk's visitor answers for an element: go on to its parent,
// or stop here.
enum class Walk { Up, Stop };
// How a parent walk ended: the visitor stopped it; the element had no parent
// or its parent was met before; kMaxParentSteps parents were taken.
enum class WalkEnd { Stopped, NoParent, Limit };
struct WalkResult {
  WalkEnd end;
  int steps;  // parents taken before the end
};

// The one walk up "AXParent": visits `from`, then each parent in turn, with
// the number of steps taken so far, until the visitor stops, an element has
// no parent or repeats one already visited, or kMaxParentSteps steps.
WalkResult walkParents(Platform& platform, const AXElement& from,
                       const std::function<Walk(const AXElement& element, int steps)>& visit);

// Whether an upward walk may pass a window, sheet, popover or menu on its
// way to the element it looks for.
enum class Surfaces { Cross, Stop };

// Walks "AXParent" up from `from` (at most 16 steps, every element owned by
// `pid`, no element twice, and with Surfaces::Stop no other window, sheet,
// popover or menu) and answers whether it reaches `to`.
bool walksUpTo(Platform& platform, const AXElement& from, const AXElement& to, std::int32_t pid,
               Surfaces surfaces = Surfaces::Cross);

}  // namespace norvale::computer
