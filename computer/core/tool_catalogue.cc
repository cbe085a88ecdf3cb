#include "computer/core/tool_catalogue.h"

#include "computer/core/text_keys.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer {

namespace {

template <std::size_t N>
json::Array names(const std::array<std::string_view, N>& list) {
  json::Array array;
  for (std::string_view name : list) array.emplace_back(name);
  return array;
}

json::Object described(json::Object schema, TextKey description) {
  schema["description"] = helperText(description);
  return schema;
}

json::Object bundle() { return described({{"type", "string"}}, TextKey::argAppBundleId); }
json::Object id() { return described({{"type", "string"}}, TextKey::argSnapshotId); }
json::Object coordinate(TextKey description) {
  return described({{"type", "number"}, {"minimum", 0}, {"maximum", kMaxCoordinate}}, description);
}
json::Object x() { return coordinate(TextKey::argX); }
json::Object y() { return coordinate(TextKey::argY); }
json::Object element() {
  return described({{"type", "integer"}, {"minimum", kElementIdRange.minimum}, {"maximum", kElementIdRange.maximum}},
                   TextKey::argElementId);
}
json::Object modifiers() {
  return {{"type", "array"},
          {"maxItems", kMaxModifiers},
          {"uniqueItems", true},
          {"items", {{"type", "string"}, {"enum", names(kModifierNames)}}}};
}
json::Object point() {
  return {{"type", "object"},
          {"properties", {{"x", x()}, {"y", y()}}},
          {"required", {"x", "y"}},
          {"additionalProperties", false}};
}
json::Object integerRange(IntegerRange range) {
  return {{"type", "integer"}, {"minimum", range.minimum}, {"maximum", range.maximum}};
}
json::Object integerFrom(std::int64_t minimum) { return {{"type", "integer"}, {"minimum", minimum}}; }
json::Object duration() { return integerRange(kDragDurationRange); }

json::Object tool(const char* name, TextKey description, json::Object properties,
                  std::optional<std::vector<std::string>> required = std::nullopt) {
  std::vector<std::string> names;
  if (required) {
    names = *required;
  } else {
    for (const auto& p : properties) names.emplace_back(p.key());
    std::sort(names.begin(), names.end());
  }
  json::Array requiredArray;
  for (auto& n : names) requiredArray.emplace_back(n);
  bool readOnly = std::string_view(name) == "list_apps" || std::string_view(name) == "list_windows";
  return {{"name", name},
          {"description", helperText(description)},
          {"inputSchema",
           {{"type", "object"},
            {"properties", std::move(properties)},
            {"required", std::move(requiredArray)},
            {"additionalProperties", false}}},
          {"annotations", {{"readOnlyHint", readOnly}, {"openWorldHint", true}}}};
}

json::Array buildToolCatalogue() {
  using K = TextKey;
  json::Array tools;
  tools.push_back(tool("list_apps", K::toolListApps, {}));
  tools.push_back(tool("launch_app", K::toolLaunchApp, {{"app_bundle_id", bundle()}}));
  tools.push_back(tool("list_windows", K::toolListWindows, {{"app_bundle_id", bundle()}}));
  tools.push_back(tool("snapshot", K::toolSnapshot,
                       {{"app_bundle_id", bundle()}, {"window_id", integerRange(kWindowIdRange)}}));
  tools.push_back(tool("menu_snapshot", K::toolMenuSnapshot,
                       {{"app_bundle_id", bundle()}, {"window_id", integerFrom(kWindowIdRange.minimum)}},
                       std::vector<std::string>{"app_bundle_id"}));
  tools.push_back(tool("menu_action", K::toolMenuAction,
                       {{"menu_snapshot_id", id()},
                        {"element_id", integerRange(kMenuElementIdRange)},
                        {"action", {{"type", "string"}, {"enum", names(kMenuActions)}}}}));
  tools.push_back(tool("prepare_drag", K::toolPrepareDrag,
                       {{"source_snapshot_id", id()},
                        {"target_snapshot_id", id()},
                        {"source_point", point()},
                        {"target_point", point()},
                        {"duration_ms", duration()},
                        {"modifiers", modifiers()}},
                       std::vector<std::string>{"source_snapshot_id", "target_snapshot_id", "source_point",
                                                "target_point"}));
  tools.push_back(tool("execute_drag", K::toolExecuteDrag, {{"plan_id", id()}}));
  tools.push_back(tool("click", K::toolClick,
                       {{"snapshot_id", id()},
                        {"x", x()},
                        {"y", y()},
                        {"button", {{"type", "string"}, {"enum", names(kMouseButtons)}}},
                        {"click_count", {{"type", "integer"}, {"enum", {kClickCountRange.minimum, kClickCountRange.maximum}}}},
                        {"modifiers", modifiers()}},
                       std::vector<std::string>{"snapshot_id", "x", "y"}));
  tools.push_back(tool("hover", K::toolHover,
                       {{"snapshot_id", id()}, {"x", x()}, {"y", y()}, {"duration_ms", integerRange(kHoverDurationRange)}},
                       std::vector<std::string>{"snapshot_id", "x", "y"}));
  tools.push_back(tool("drag", K::toolDrag,
                       {{"snapshot_id", id()},
                        {"path",
                         {{"type", "array"},
                          {"minItems", kMinPathPoints},
                          {"maxItems", kMaxPathPoints},
                          {"items", point()}}},
                        {"duration_ms", duration()},
                        {"modifiers", modifiers()}},
                       std::vector<std::string>{"snapshot_id", "path"}));
  tools.push_back(tool("set_value", K::toolSetValue,
                       {{"snapshot_id", id()},
                        {"element_id", element()},
                        {"value", {{"type", "string"}, {"maxLength", kMaxTextUnits}}}}));
  tools.push_back(tool("select_text", K::toolSelectText,
                       {{"snapshot_id", id()},
                        {"element_id", element()},
                        {"start", integerRange(kTextOffsetRange)},
                        {"end", integerRange(kTextOffsetRange)}}));
  tools.push_back(tool("type_text", K::toolTypeText,
                       {{"snapshot_id", id()},
                        {"text", {{"type", "string"}, {"minLength", 1}, {"maxLength", kMaxTextUnits}}}}));
  tools.push_back(tool("press_key", K::toolPressKey,
                       {{"snapshot_id", id()}, {"key", {{"type", "string"}}}, {"modifiers", modifiers()}},
                       std::vector<std::string>{"snapshot_id", "key"}));
  tools.push_back(tool("scroll", K::toolScroll,
                       {{"snapshot_id", id()},
                        {"x", x()},
                        {"y", y()},
                        {"vertical", integerRange(kScrollAmountRange)},
                        {"horizontal", integerRange(kScrollAmountRange)}},
                       std::vector<std::string>{"snapshot_id", "x", "y", "vertical"}));
  tools.push_back(tool("open_file", K::toolOpenFile,
                       {{"app_bundle_id", bundle()},
                        {"path", described({{"type", "string"}}, K::argPath)}}));
  return tools;
}

}  // namespace

const json::Array& toolCatalogue() {
  // The texts never change after start-up, so neither does the catalogue.
  static const json::Array catalogue = buildToolCatalogue();
  return catalogue;
}

}  // namespace norvale::computer
