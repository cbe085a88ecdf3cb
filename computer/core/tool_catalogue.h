// The answer to "tools/list", built from the table of tools (tool_table.h): the
// seventeen tools with their descriptions and input schemas, and the limits of
// their arguments. Only the descriptions vary, with the helper-text variant.
#pragma once

#include "shared/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace norvale::computer {

// The limits of the tools' arguments, defined once: the schemas publish
// them and validation enforces them.
struct IntegerRange {
  std::int64_t minimum;
  std::int64_t maximum;
};

inline constexpr IntegerRange kWindowIdRange{1, 4294967295};
inline constexpr IntegerRange kMenuElementIdRange{1, 512};
inline constexpr IntegerRange kElementIdRange{1, 160};
inline constexpr IntegerRange kDragDurationRange{200, 3000};
inline constexpr IntegerRange kHoverDurationRange{0, 1000};
inline constexpr IntegerRange kClickCountRange{1, 2};
inline constexpr IntegerRange kTextOffsetRange{0, 1000000};
inline constexpr IntegerRange kScrollAmountRange{-10, 10};
inline constexpr std::int64_t kMaxCoordinate = 1600;  // image points run from 0 to this
inline constexpr std::size_t kMinPathPoints = 2;
inline constexpr std::size_t kMaxPathPoints = 32;
inline constexpr std::size_t kMaxTextUnits = 10000;  // UTF-16 code units of "text" and "value"
inline constexpr std::size_t kMaxModifiers = 4;
// Enforced but not published: the schemas give these as plain strings.
inline constexpr std::size_t kMaxBundleIdentifier = 200;
inline constexpr std::size_t kMaxProjectPathBytes = 4096;

inline constexpr std::array<std::string_view, 4> kModifierNames{"command", "shift", "option", "control"};
inline constexpr std::array<std::string_view, 2> kMouseButtons{"left", "right"};
inline constexpr std::array<std::string_view, 2> kMenuActions{"AXPress", "AXShowMenu"};

// Built once, on first use (the helper texts must be loaded by then).
const json::Array& toolCatalogue();

}  // namespace norvale::computer
