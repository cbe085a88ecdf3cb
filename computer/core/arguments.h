// Tool argument validation, and the readers tools use for numbers and image
// points. Every refusal is an argument failure (or pointOutsideImage and
// pointOutsideTarget for a point outside the snapshot), before anything else
// is touched. The arguments and their limits come from the table of tools.
#pragma once

#include "computer/platform/platform.h"
#include "computer/vocabulary/geometry.h"
#include "shared/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer {

enum class HostMode { Status, Mcp };

// A point of a snapshot's image, in pixels.
struct ImagePoint {
  double x = 0;
  double y = 0;
};

// A tool's arguments once validation passed them: typed reads of what the
// row of the tool declared. Reading an argument the row does not declare, or
// a required one the caller did not send, is a programming error.
class ToolArguments {
 public:
  explicit ToolArguments(const json::Object& validated) : arguments_(validated) {}

  bool has(std::string_view name) const { return arguments_.contains(name); }
  std::string_view text(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  std::int64_t integerOr(std::string_view name, std::int64_t fallback) const;
  // The image point of the "x" and "y" arguments.
  ImagePoint imagePoint() const;
  // The image point of an {"x","y"} argument.
  ImagePoint imagePoint(std::string_view name) const;
  std::vector<ImagePoint> path(std::string_view name) const;
  // The "button" argument; left when absent.
  MouseButton mouseButton() const;
  // The names of "modifiers" in order; none when absent.
  std::vector<std::string> modifiers() const;
  // An argument as the caller wrote it, for answers that repeat it.
  const json::Value& echo(std::string_view name) const { return arguments_.at(name); }

 private:
  const json::Object& arguments_;
};

// Checks a tool call's arguments completely against the row of `tool`;
// throws HostError on the first failure and has no side effects.
ToolArguments validate(std::string_view tool, const json::Object& arguments, HostMode mode = HostMode::Mcp);

// A whole JSON number (not a boolean) within minimum..maximum.
std::int64_t integer(const json::Object& arguments, std::string_view key, std::int64_t minimum, std::int64_t maximum);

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

// Maps an image point to a screen point.
Point point(ImagePoint image, const ImageMapping& snapshot);

bool isUuid(std::string_view text);
bool isBundleIdentifier(std::string_view text);

}  // namespace norvale::computer
