#include "computer/core/arguments.h"

#include "computer/core/host_error.h"
#include "computer/core/key_codes.h"
#include "computer/core/tool_catalogue.h"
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

const std::vector<std::string_view>* acceptedFields(std::string_view tool) {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table{
      {"list_apps", {}},
      {"launch_app", {"app_bundle_id"}},
      {"list_windows", {"app_bundle_id"}},
      {"snapshot", {"app_bundle_id", "window_id"}},
      {"menu_snapshot", {"app_bundle_id", "window_id"}},
      {"menu_action", {"menu_snapshot_id", "element_id", "action"}},
      {"prepare_drag",
       {"source_snapshot_id", "target_snapshot_id", "source_point", "target_point", "duration_ms", "modifiers"}},
      {"execute_drag", {"plan_id"}},
      {"click", {"snapshot_id", "x", "y", "button", "click_count", "modifiers"}},
      {"hover", {"snapshot_id", "x", "y", "duration_ms"}},
      {"drag", {"snapshot_id", "path", "duration_ms", "modifiers"}},
      {"set_value", {"snapshot_id", "element_id", "value"}},
      {"select_text", {"snapshot_id", "element_id", "start", "end"}},
      {"type_text", {"snapshot_id", "text"}},
      {"press_key", {"snapshot_id", "key", "modifiers"}},
      {"scroll", {"snapshot_id", "x", "y", "vertical", "horizontal"}},
      {"open_file", {"app_bundle_id", "path", "project_root"}},
  };
  for (const auto& [name, fields] : table) {
    if (name == tool) return &fields;
  }
  return nullptr;
}

bool accepts(const std::vector<std::string_view>& fields, std::string_view name) {
  return std::find(fields.begin(), fields.end(), name) != fields.end();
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

std::int64_t integer(const json::Object& arguments, std::string_view key, std::int64_t minimum,
                     std::int64_t maximum) {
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

Point point(const json::Object& arguments, const ImageMapping& snapshot) {
  double x = coordinate(arguments, "x");
  double y = coordinate(arguments, "y");
  if (!(x >= 0 && x < snapshot.imageWidth && y >= 0 && y < snapshot.imageHeight))
    throw fail(TextKey::pointOutsideImage);
  const Rect& frame = snapshot.imageFrame;
  Point screen{frame.minX() + frame.absWidth() * x / snapshot.imageWidth,
               frame.minY() + frame.absHeight() * y / snapshot.imageHeight};
  if (!snapshot.windowFrame.contains(screen)) throw fail(TextKey::pointOutsideTarget);
  return screen;
}

void validate(std::string_view tool, const json::Object& arguments, HostMode mode) {
  const auto* fields = acceptedFields(tool);
  if (!fields) throw invalid(TextKey::unknownToolArguments);
  for (const auto& argument : arguments) {
    if (!accepts(*fields, argument.key())) throw invalid(TextKey::unknownToolArguments);
  }
  if (mode == HostMode::Mcp && arguments.contains("project_root")) throw invalid(TextKey::unknownToolArguments);

  auto get = [&](std::string_view key) { return arguments.if_contains(key); };
  if (accepts(*fields, "app_bundle_id") && !isStringWhere(get("app_bundle_id"), isBundleIdentifier))
    throw invalid(TextKey::bundleIdRequired);
  if (accepts(*fields, "snapshot_id") && !isStringWhere(get("snapshot_id"), isUuid))
    throw invalid(TextKey::snapshotIdRequired);
  if (tool == "snapshot") integerIn(arguments, "window_id", kWindowIdRange);
  if (tool == "menu_snapshot" && get("window_id")) integerIn(arguments, "window_id", kWindowIdRange);
  for (std::string_view key : {"menu_snapshot_id", "source_snapshot_id", "target_snapshot_id", "plan_id"}) {
    if (accepts(*fields, key) && !isStringWhere(get(key), isUuid)) throw invalid(TextKey::observationIdRequired);
  }
  if (tool == "menu_action") {
    integerIn(arguments, "element_id", kMenuElementIdRange);
    const json::Value* action = get("action");
    if (!action || !action->is_string() || !isOneOf(action->get_string(), kMenuActions))
      throw invalid(TextKey::menuActionRequired);
  }
  if (tool == "prepare_drag") {
    for (std::string_view key : {"source_point", "target_point"}) {
      const json::Value* p = get(key);
      if (!p || !hasExactlyXY(*p)) throw invalid(TextKey::imagePointRequired);
      coordinate(p->get_object(), "x");
      coordinate(p->get_object(), "y");
    }
    if (get("duration_ms")) integerIn(arguments, "duration_ms", kDragDurationRange);
  }
  if (tool == "click" || tool == "scroll" || tool == "hover") {
    coordinate(arguments, "x");
    coordinate(arguments, "y");
  }
  if (tool == "click") {
    if (const json::Value* button = get("button");
        button && !(button->is_string() && isOneOf(button->get_string(), kMouseButtons)))
      throw invalid(TextKey::mouseButtonInvalid);
    if (get("click_count")) integerIn(arguments, "click_count", kClickCountRange);
  }
  if (tool == "type_text") {
    const json::Value* text = get("text");
    if (!text || !text->is_string() || text->get_string().empty() ||
        utf16Length(text->get_string()) > kMaxTextUnits || hasNul(text->get_string()))
      throw invalid(TextKey::textLengthInvalid);
  }
  if (tool == "hover" && get("duration_ms")) integerIn(arguments, "duration_ms", kHoverDurationRange);
  if (tool == "drag") {
    const json::Value* path = get("path");
    if (!path || !path->is_array() || path->get_array().size() < kMinPathPoints ||
        path->get_array().size() > kMaxPathPoints ||
        !std::all_of(path->get_array().begin(), path->get_array().end(),
                     [](const json::Value& v) { return v.is_object(); }))
      throw invalid(TextKey::dragPathLength);
    for (const auto& p : path->get_array()) {
      if (!hasExactlyXY(p)) throw invalid(TextKey::dragPointShape);
      coordinate(p.get_object(), "x");
      coordinate(p.get_object(), "y");
    }
    if (get("duration_ms")) integerIn(arguments, "duration_ms", kDragDurationRange);
  }
  if (tool == "set_value" || tool == "select_text") integerIn(arguments, "element_id", kElementIdRange);
  if (tool == "set_value") {
    const json::Value* value = get("value");
    if (!value || !value->is_string() || utf16Length(value->get_string()) > kMaxTextUnits ||
        hasNul(value->get_string()))
      throw invalid(TextKey::fieldValueLength);
  }
  if (tool == "select_text") {
    integerIn(arguments, "start", kTextOffsetRange);
    integerIn(arguments, "end", kTextOffsetRange);
  }
  if (tool == "press_key") {
    const json::Value* key = get("key");
    if (!key || !key->is_string() || !keyCode(key->get_string())) throw invalid(TextKey::keyUnsupported);
  }
  if (accepts(*fields, "modifiers")) {
    if (const json::Value* modifiers = get("modifiers")) checkModifiers(*modifiers);
  }
  if (tool == "scroll") {
    auto vertical = integerIn(arguments, "vertical", kScrollAmountRange);
    std::int64_t horizontal = get("horizontal") ? integerIn(arguments, "horizontal", kScrollAmountRange) : 0;
    if (vertical == 0 && horizontal == 0) throw invalid(TextKey::scrollAmountZero);
  }
  if (tool == "open_file") {
    const json::Value* path = get("path");
    bool ok = path && path->is_string();
    if (ok) {
      std::string_view p = path->get_string();
      ok = !p.empty() && p[0] == '/' && p.size() <= kMaxProjectPathBytes &&
           std::none_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    }
    if (!ok) throw invalid(TextKey::projectFilePathRequired);
  }
}

}  // namespace norvale::computer
