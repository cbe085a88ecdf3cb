#include "computer/core/arguments.h"

#include "computer/core/host_error.h"
#include "computer/core/key_codes.h"
#include "computer/core/tool_catalogue.h"
#include "computer/core/tool_table.h"
#include "shared/text_bounds.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace norvale::computer {

namespace {

HostError invalid(FailureKey key, TextValues values = {}) { return fail(key, values); }

template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::int64_t integerIn(const json::Object& arguments, std::string_view key, IntegerRange range) {
  return integer(arguments, key, range.minimum, range.maximum);
}

// A JSON number as a double; booleans and everything else are not numbers.
std::optional<double> number(const json::Value* value) {
  if (!value) return std::nullopt;
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  if (value->is_double()) return value->get_double();
  return std::nullopt;
}

bool isStringWhere(const json::Value* value, bool (*test)(std::string_view)) {
  return value && value->is_string() && test(value->get_string());
}

bool hasExactlyXY(const json::Value& value) {
  if (!value.is_object()) return false;
  const auto& object = value.get_object();
  return object.size() == 2 && object.contains("x") && object.contains("y");
}

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void checkModifiers(const json::Value& value) {
  if (!value.is_array() || value.get_array().size() > kMaxModifiers) throw invalid(TextKey::modifiersInvalid);
  std::vector<std::string_view> seen;
  for (const auto& item : value.get_array()) {
    if (!item.is_string()) throw invalid(TextKey::modifiersInvalid);
    std::string_view name = item.get_string();
    if (!isOneOf(name, kModifierNames)) throw invalid(TextKey::modifiersInvalid);
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) throw invalid(TextKey::modifiersInvalid);
    seen.push_back(name);
  }
}

}  // namespace

bool isUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

bool isBundleIdentifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxBundleIdentifier) return false;
  std::size_t parts = 1;
  std::size_t partLength = 0;
  for (char c : text) {
    if (c == '.') {
      if (partLength == 0) return false;
      ++parts;
      partLength = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') {
      ++partLength;
    } else {
      return false;
    }
  }
  return partLength > 0 && parts >= 2;
}

std::int64_t integer(const json::Object& arguments, std::string_view key, std::int64_t minimum, std::int64_t maximum) {
  std::string name(key);
  auto fails = [&] { return invalid(TextKey::integerInvalid, {{"name", name}}); };
  const json::Value* value = arguments.if_contains(key);
  if (value && value->is_int64()) {
    auto v = value->get_int64();
    if (v < minimum || v > maximum) throw fails();
    return v;
  }
  if (value && value->is_uint64()) throw fails();  // above every maximum used
  auto n = number(value);
  if (!n || !std::isfinite(*n) || *n != std::round(*n)) throw fails();
  // Compare in doubles, then make sure the cast itself is defined: 2^63 rounds
  // to a double equal to INT64_MAX's.
  if (*n < static_cast<double>(minimum) || *n > static_cast<double>(maximum) || *n >= 0x1p63 || *n < -0x1p63)
    throw fails();
  return static_cast<std::int64_t>(*n);
}

double coordinate(const json::Object& arguments, std::string_view key) {
  auto n = number(arguments.if_contains(key));
  if (!n || !std::isfinite(*n) || *n < 0 || *n > static_cast<double>(kMaxCoordinate)) {
    std::string name(key);
    throw invalid(TextKey::coordinateInvalid, {{"name", name}});
  }
  return *n;
}

Point point(ImagePoint image, const ImageMapping& snapshot) {
  const double x = image.x;
  const double y = image.y;
  if (!(x >= 0 && x < snapshot.imageWidth && y >= 0 && y < snapshot.imageHeight))
    throw fail(TextKey::pointOutsideImage);
  const Rect& frame = snapshot.imageFrame;
  Point screen{frame.minX() + frame.absWidth() * x / snapshot.imageWidth,
               frame.minY() + frame.absHeight() * y / snapshot.imageHeight};
  if (!snapshot.windowFrame.contains(screen)) throw fail(TextKey::pointOutsideTarget);
  return screen;
}

namespace {

bool declares(const ToolDefinition& tool, std::string_view name) {
  return std::any_of(tool.arguments.begin(), tool.arguments.end(),
                     [&](const ArgumentField& field) { return field.name == name; });
}

void checkTextUnits(const json::Value* value, std::size_t minimum, FailureKey refusal) {
  if (!value || !value->is_string()) throw invalid(refusal);
  std::string_view text = value->get_string();
  if (text.size() < minimum || utf16Length(text) > kMaxTextUnits || hasNul(text)) throw invalid(refusal);
}

void checkImagePoint(const json::Object& point) {
  coordinate(point, "x");
  coordinate(point, "y");
}

void checkField(const ArgumentField& field, const json::Object& arguments) {
  const json::Value* value = arguments.if_contains(field.name);
  if (!value && field.presence == Presence::Optional) return;
  switch (field.kind) {
    case ArgumentKind::BundleIdentifier:
      if (!isStringWhere(value, isBundleIdentifier)) throw invalid(TextKey::bundleIdRequired);
      return;
    case ArgumentKind::SnapshotId:
      if (!isStringWhere(value, isUuid)) throw invalid(TextKey::snapshotIdRequired);
      return;
    case ArgumentKind::ObservationId:
      if (!isStringWhere(value, isUuid)) throw invalid(TextKey::observationIdRequired);
      return;
    case ArgumentKind::Integer:
      integerIn(arguments, field.name, field.range);
      return;
    case ArgumentKind::Coordinate:
      coordinate(arguments, field.name);
      return;
    case ArgumentKind::ImagePoint:
      if (!value || !hasExactlyXY(*value)) throw invalid(TextKey::imagePointRequired);
      checkImagePoint(value->get_object());
      return;
    case ArgumentKind::DragPath: {
      if (!value || !value->is_array() || value->get_array().size() < kMinPathPoints ||
          value->get_array().size() > kMaxPathPoints ||
          !std::all_of(value->get_array().begin(), value->get_array().end(),
                       [](const json::Value& v) { return v.is_object(); }))
        throw invalid(TextKey::dragPathLength);
      for (const auto& p : value->get_array()) {
        if (!hasExactlyXY(p)) throw invalid(TextKey::dragPointShape);
        checkImagePoint(p.get_object());
      }
      return;
    }
    case ArgumentKind::MouseButton:
      if (!(value->is_string() && isOneOf(value->get_string(), kMouseButtons)))
        throw invalid(TextKey::mouseButtonInvalid);
      return;
    case ArgumentKind::MenuAction:
      if (!value || !value->is_string() || !isOneOf(value->get_string(), kMenuActions))
        throw invalid(TextKey::menuActionRequired);
      return;
    case ArgumentKind::Modifiers:
      checkModifiers(*value);
      return;
    case ArgumentKind::TypedText:
      checkTextUnits(value, 1, TextKey::textLengthInvalid);
      return;
    case ArgumentKind::FieldValue:
      checkTextUnits(value, 0, TextKey::fieldValueLength);
      return;
    case ArgumentKind::KeyName:
      if (!value || !value->is_string() || !keyCode(value->get_string())) throw invalid(TextKey::keyUnsupported);
      return;
    case ArgumentKind::ProjectPath: {
      bool ok = value && value->is_string();
      if (ok) {
        std::string_view p = value->get_string();
        ok = !p.empty() && p[0] == '/' && p.size() <= kMaxProjectPathBytes &&
             std::none_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
      }
      if (!ok) throw invalid(TextKey::projectFilePathRequired);
      return;
    }
    case ArgumentKind::ProjectRoot:
      return;  // the status client's own; admitted as it is
  }
}

// A validated whole number, which the caller may have written as 2.0.
std::int64_t wholeNumber(const json::Value& value) {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64()) return static_cast<std::int64_t>(value.get_uint64());
  return static_cast<std::int64_t>(value.get_double());
}

double realNumber(const json::Value& value) { return *number(&value); }

ImagePoint imagePointOf(const json::Object& point) { return {realNumber(point.at("x")), realNumber(point.at("y"))}; }

}  // namespace

ToolArguments validate(std::string_view name, const json::Object& arguments, HostMode mode) {
  const ToolDefinition* tool = findTool(name);
  if (!tool) throw invalid(TextKey::unknownToolArguments);
  for (const auto& argument : arguments) {
    if (!declares(*tool, argument.key())) throw invalid(TextKey::unknownToolArguments);
  }
  if (mode == HostMode::Mcp && arguments.contains("project_root")) throw invalid(TextKey::unknownToolArguments);
  for (const ArgumentField& field : tool->arguments) checkField(field, arguments);
  ToolArguments valid(arguments);
  if (tool->check) tool->check(valid);
  return valid;
}

std::string_view ToolArguments::text(std::string_view name) const { return arguments_.at(name).get_string(); }

std::int64_t ToolArguments::integer(std::string_view name) const { return wholeNumber(arguments_.at(name)); }

std::int64_t ToolArguments::integerOr(std::string_view name, std::int64_t fallback) const {
  const json::Value* value = arguments_.if_contains(name);
  return value ? wholeNumber(*value) : fallback;
}

ImagePoint ToolArguments::imagePoint() const { return imagePointOf(arguments_); }

ImagePoint ToolArguments::imagePoint(std::string_view name) const {
  return imagePointOf(arguments_.at(name).get_object());
}

std::vector<ImagePoint> ToolArguments::path(std::string_view name) const {
  std::vector<ImagePoint> points;
  for (const json::Value& corner : arguments_.at(name).get_array()) points.push_back(imagePointOf(corner.get_object()));
  return points;
}

MouseButton ToolArguments::mouseButton() const {
  const json::Value* button = arguments_.if_contains("button");
  return button && button->get_string() == "right" ? MouseButton::Right : MouseButton::Left;
}

std::vector<std::string> ToolArguments::modifiers() const {
  std::vector<std::string> names;
  if (const json::Value* list = arguments_.if_contains("modifiers"))
    for (const json::Value& name : list->get_array()) names.emplace_back(name.get_string());
  return names;
}

}  // namespace norvale::computer
