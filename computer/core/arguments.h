// Tool argument validation, and the readers tools use for numbers and image
// points. Every refusal is an argument failure (or pointOutsideImage and
// pointOutsideTarget for a point outside the snapshot), before anything else
// is touched. The limits come from the tool catalogue.
#pragma once

#include "computer/vocabulary/geometry.h"
#include "shared/json.h"

#include <cstdint>
#include <string_view>

namespace norvale::computer {

enum class HostMode { Status, Mcp };

// Checks a tool call's arguments completely; throws HostError on the first
// failure and has no side effects.
void validate(std::string_view tool, const json::Object& arguments, HostMode mode = HostMode::Mcp);

// A whole JSON number (not a boolean) within minimum..maximum.
std::int64_t integer(const json::Object& arguments, std::string_view key, std::int64_t minimum,
                     std::int64_t maximum);

// A finite JSON number within 0..1600; fractions allowed.
double coordinate(const json::Object& arguments, std::string_view key);

// What `point` needs of a snapshot: its image size in pixels, the screen frame
// the image shows and the window frame, both in points.
struct ImageMapping {
  double imageWidth = 0;
  double imageHeight = 0;
  Rect imageFrame;
  Rect windowFrame;
};

// Maps the image point arguments["x"], arguments["y"] to a screen point.
Point point(const json::Object& arguments, const ImageMapping& snapshot);

bool isUuid(std::string_view text);
bool isBundleIdentifier(std::string_view text);

}  // namespace norvale::computer
