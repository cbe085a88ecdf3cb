// The table of tools: one row per tool with its name, its arguments and
// their limits, and the text key of its description. The catalogue publishes
// the rows, validation enforces them and the host dispatches a call to the
// handler registered for its row; nothing else names a tool.
#pragma once

#include "computer/core/text_keys.h"
#include "computer/core/tool_catalogue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace norvale::computer {

// Every tool, in the order the catalogue lists them.
enum class Tool {
  ListApps,
  LaunchApp,
  ListWindows,
  Snapshot,
  MenuSnapshot,
  MenuAction,
  PrepareDrag,
  ExecuteDrag,
  Click,
  Hover,
  Drag,
  SetValue,
  SelectText,
  TypeText,
  PressKey,
  Scroll,
  OpenFile,
};
inline constexpr std::size_t kToolCount = static_cast<std::size_t>(Tool::OpenFile) + 1;

// What an argument holds, which decides both its schema and its check.
enum class ArgumentKind {
  BundleIdentifier,  // "com.example.App"; refused as bundleIdRequired
  SnapshotId,        // a UUID; refused as snapshotIdRequired
  ObservationId,     // a UUID naming a menu snapshot or a plan; observationIdRequired
  Integer,           // a whole number within `range`; integerInvalid
  Coordinate,        // an image coordinate, 0..kMaxCoordinate; coordinateInvalid
  ImagePoint,        // {"x","y"}; imagePointRequired
  DragPath,          // kMinPathPoints..kMaxPathPoints image points; dragPathLength, dragPointShape
  MouseButton,       // one of kMouseButtons; mouseButtonInvalid
  MenuAction,        // one of kMenuActions; menuActionRequired
  Modifiers,         // distinct names of kModifierNames; modifiersInvalid
  TypedText,         // 1..kMaxTextUnits UTF-16 units, no NUL; textLengthInvalid
  FieldValue,        // 0..kMaxTextUnits UTF-16 units, no NUL; fieldValueLength
  KeyName,           // a key the keyboard knows; keyUnsupported
  ProjectPath,       // an absolute path without control characters; projectFilePathRequired
  ProjectRoot,       // accepted from the status client only, never published
};

enum class Presence { Required, Optional };

// How an integer's limits appear in the schema.
enum class IntegerSchema { Range, MinimumOnly, Choices };

struct ArgumentField {
  std::string_view name;
  ArgumentKind kind;
  Presence presence = Presence::Required;
  IntegerRange range{0, 0};  // Integer only
  IntegerSchema schema = IntegerSchema::Range;
  std::optional<TextKey> description;
};

enum class ReadOnly { No, Yes };

class ToolArguments;

struct ToolDefinition {
  Tool tool;
  std::string_view name;
  TextKey description;
  std::span<const ArgumentField> arguments;
  ReadOnly readOnly = ReadOnly::No;
  // Runs after every field passed: what no single field can say.
  void (*check)(const ToolArguments&) = nullptr;
};

// The rows, in catalogue order.
std::span<const ToolDefinition> toolTable();
const ToolDefinition& toolDefinition(Tool tool);
// The row of `name`; none for a name no tool has.
const ToolDefinition* findTool(std::string_view name);

}  // namespace norvale::computer
