#include "computer/core/tool_catalogue.h"

#include "computer/core/text_keys.h"
#include "computer/core/tool_table.h"

#include <algorithm>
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

json::Object point() {
  json::Object coordinate{{"type", "number"}, {"minimum", 0}, {"maximum", kMaxCoordinate}};
  return {{"type", "object"},
          {"properties", {{"x", described(coordinate, TextKey::argX)}, {"y", described(coordinate, TextKey::argY)}}},
          {"required", {"x", "y"}},
          {"additionalProperties", false}};
}

json::Object integerSchema(const ArgumentField& field) {
  const IntegerRange range = field.range;
  switch (field.schema) {
    case IntegerSchema::Range:
      return {{"type", "integer"}, {"minimum", range.minimum}, {"maximum", range.maximum}};
    case IntegerSchema::MinimumOnly:
      return {{"type", "integer"}, {"minimum", range.minimum}};
    case IntegerSchema::Choices: {
      json::Array choices;
      for (std::int64_t n = range.minimum; n <= range.maximum; ++n) choices.emplace_back(n);
      return {{"type", "integer"}, {"enum", std::move(choices)}};
    }
  }
  return {};
}

json::Object schemaOf(const ArgumentField& field) {
  switch (field.kind) {
    case ArgumentKind::BundleIdentifier:
    case ArgumentKind::SnapshotId:
    case ArgumentKind::ObservationId:
    case ArgumentKind::KeyName:
    case ArgumentKind::ProjectPath:
    case ArgumentKind::ProjectRoot:
      return {{"type", "string"}};
    case ArgumentKind::Integer:
      return integerSchema(field);
    case ArgumentKind::Coordinate:
      return {{"type", "number"}, {"minimum", 0}, {"maximum", kMaxCoordinate}};
    case ArgumentKind::ImagePoint:
      return point();
    case ArgumentKind::DragPath:
      return {{"type", "array"}, {"minItems", kMinPathPoints}, {"maxItems", kMaxPathPoints}, {"items", point()}};
    case ArgumentKind::MouseButton:
      return {{"type", "string"}, {"enum", names(kMouseButtons)}};
    case ArgumentKind::MenuAction:
      return {{"type", "string"}, {"enum", names(kMenuActions)}};
    case ArgumentKind::Modifiers:
      return {{"type", "array"},
              {"maxItems", kMaxModifiers},
              {"uniqueItems", true},
              {"items", {{"type", "string"}, {"enum", names(kModifierNames)}}}};
    case ArgumentKind::TypedText:
      return {{"type", "string"}, {"minLength", 1}, {"maxLength", kMaxTextUnits}};
    case ArgumentKind::FieldValue:
      return {{"type", "string"}, {"maxLength", kMaxTextUnits}};
  }
  return {};
}

// The required names follow the rows' order, except that a tool whose
// arguments are all required lists them sorted.
json::Array requiredOf(const ToolDefinition& tool) {
  std::vector<std::string_view> required;
  bool all = true;
  for (const ArgumentField& field : tool.arguments) {
    if (field.kind == ArgumentKind::ProjectRoot) continue;
    if (field.presence == Presence::Required) {
      required.push_back(field.name);
    } else {
      all = false;
    }
  }
  if (all) std::sort(required.begin(), required.end());
  json::Array array;
  for (std::string_view name : required) array.emplace_back(name);
  return array;
}

json::Object entry(const ToolDefinition& tool) {
  json::Object properties;
  for (const ArgumentField& field : tool.arguments) {
    if (field.kind == ArgumentKind::ProjectRoot) continue;  // the status client's own
    properties[field.name] = field.description ? described(schemaOf(field), *field.description) : schemaOf(field);
  }
  return {{"name", tool.name},
          {"description", helperText(tool.description)},
          {"inputSchema",
           {{"type", "object"},
            {"properties", std::move(properties)},
            {"required", requiredOf(tool)},
            {"additionalProperties", false}}},
          {"annotations", {{"readOnlyHint", tool.readOnly == ReadOnly::Yes}, {"openWorldHint", true}}}};
}

json::Array buildToolCatalogue() {
  json::Array tools;
  for (const ToolDefinition& tool : toolTable()) tools.push_back(entry(tool));
  return tools;
}

}  // namespace

const json::Array& toolCatalogue() {
  // The texts never change after start-up, so neither does the catalogue.
  static const json::Array catalogue = buildToolCatalogue();
  return catalogue;
}

}  // namespace norvale::computer
