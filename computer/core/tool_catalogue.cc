#include "computer/core/tool_catalogue.h"

#include "computer/core/text_keys.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer {

namespace {

json::Object described(json::Object schema, TextKey description) {
  schema["description"] = helperText(description);
  return schema;
}

json::Object bundle() { return described({{"type", "string"}}, TextKey::argAppBundleId); }
json::Object id() { return described({{"type", "string"}}, TextKey::argSnapshotId); }
json::Object coordinate(TextKey description) {
  return described({{"type", "number"}, {"minimum", 0}, {"maximum", 1600}}, description);
}
json::Object x() { return coordinate(TextKey::argX); }
json::Object y() { return coordinate(TextKey::argY); }
json::Object element() {
  return described({{"type", "integer"}, {"minimum", 1}, {"maximum", 160}}, TextKey::argElementId);
}
json::Object modifiers() {
  return {{"type", "array"},
          {"maxItems", 4},
          {"uniqueItems", true},
          {"items", {{"type", "string"}, {"enum", {"command", "shift", "option", "control"}}}}};
}
json::Object point() {
  return {{"type", "object"},
          {"properties", {{"x", x()}, {"y", y()}}},
          {"required", {"x", "y"}},
          {"additionalProperties", false}};
}
json::Object duration() { return {{"type", "integer"}, {"minimum", 200}, {"maximum", 3000}}; }
json::Object integerRange(std::int64_t minimum, std::optional<std::int64_t> maximum = std::nullopt) {
  json::Object schema{{"type", "integer"}, {"minimum", minimum}};
  if (maximum) schema["maximum"] = *maximum;
  return schema;
}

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
                       {{"app_bundle_id", bundle()}, {"window_id", integerRange(1, 4294967295)}}));
  tools.push_back(tool("menu_snapshot", K::toolMenuSnapshot,
                       {{"app_bundle_id", bundle()}, {"window_id", integerRange(1)}},
                       std::vector<std::string>{"app_bundle_id"}));
  tools.push_back(tool("menu_action", K::toolMenuAction,
                       {{"menu_snapshot_id", id()},
                        {"element_id", integerRange(1, 512)},
                        {"action", {{"type", "string"}, {"enum", {"AXPress", "AXShowMenu"}}}}}));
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
                        {"button", {{"type", "string"}, {"enum", {"left", "right"}}}},
                        {"click_count", {{"type", "integer"}, {"enum", {1, 2}}}},
                        {"modifiers", modifiers()}},
                       std::vector<std::string>{"snapshot_id", "x", "y"}));
  tools.push_back(tool("hover", K::toolHover,
                       {{"snapshot_id", id()}, {"x", x()}, {"y", y()}, {"duration_ms", integerRange(0, 1000)}},
                       std::vector<std::string>{"snapshot_id", "x", "y"}));
  tools.push_back(tool("drag", K::toolDrag,
                       {{"snapshot_id", id()},
                        {"path", {{"type", "array"}, {"minItems", 2}, {"maxItems", 32}, {"items", point()}}},
                        {"duration_ms", duration()},
                        {"modifiers", modifiers()}},
                       std::vector<std::string>{"snapshot_id", "path"}));
  tools.push_back(tool("set_value", K::toolSetValue,
                       {{"snapshot_id", id()},
                        {"element_id", element()},
                        {"value", {{"type", "string"}, {"maxLength", 10000}}}}));
  tools.push_back(tool("select_text", K::toolSelectText,
                       {{"snapshot_id", id()},
                        {"element_id", element()},
                        {"start", integerRange(0, 1000000)},
                        {"end", integerRange(0, 1000000)}}));
  tools.push_back(tool("type_text", K::toolTypeText,
                       {{"snapshot_id", id()},
                        {"text", {{"type", "string"}, {"minLength", 1}, {"maxLength", 10000}}}}));
  tools.push_back(tool("press_key", K::toolPressKey,
                       {{"snapshot_id", id()}, {"key", {{"type", "string"}}}, {"modifiers", modifiers()}},
                       std::vector<std::string>{"snapshot_id", "key"}));
  tools.push_back(tool("scroll", K::toolScroll,
                       {{"snapshot_id", id()},
                        {"x", x()},
                        {"y", y()},
                        {"vertical", integerRange(-10, 10)},
                        {"horizontal", integerRange(-10, 10)}},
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
