// The accessibility element snapshot: a bounded breadth-first listing of the
// surface's controls for the assistant, the elements behind the listed ids,
// and a digest of the content that later checks compare.
#pragma once

#include "computer/platform/platform.h"
#include "shared/json.h"

#include <string>
#include <vector>

namespace norvale::computer {

// The list's budget. The walk goes as deep as the tree does: an editor's
// text area may lie fourteen levels down, and the 160 elements bound the
// walk whatever the depth.
inline constexpr std::size_t kMaxElements = 160;
inline constexpr std::size_t kMaxChildrenPerElement = 160;
inline constexpr std::size_t kValueCharacters = 1000;

struct AXSnapshot {
  json::Array nodes;
  AXElementList elements;
  std::string digest;  // 64 lower-case hexadecimal digits
  bool truncated = false;
  bool secureField = false;  // a password field was among the elements read
};

// Lists the surface's elements with bounds in the pixels of a `width` x
// `height` image that shows `imageFrame`. Throws only when the digest list
// cannot be serialised.
AXSnapshot axSnapshot(Platform& platform, const AXElement& surface, std::int64_t width, std::int64_t height,
                      const Rect& imageFrame);

// The field actions the element supports: "set_value" and/or "select_text".
std::vector<std::string> fieldCapabilities(Platform& platform, const AXElement& element);

}  // namespace norvale::computer
