#include "computer/core/tool_table.h"

#include "computer/core/arguments.h"
#include "computer/core/host_error.h"

#include <algorithm>

namespace norvale::computer {

namespace {

using K = TextKey;
using A = ArgumentKind;
constexpr Presence kOptional = Presence::Optional;

constexpr ArgumentField bundle() { return {"app_bundle_id", A::BundleIdentifier, {}, {}, {}, K::argAppBundleId}; }
constexpr ArgumentField snapshotId() { return {"snapshot_id", A::SnapshotId, {}, {}, {}, K::argSnapshotId}; }
constexpr ArgumentField observationId(std::string_view name) {
  return {name, A::ObservationId, {}, {}, {}, K::argSnapshotId};
}
constexpr ArgumentField x() { return {"x", A::Coordinate, {}, {}, {}, K::argX}; }
constexpr ArgumentField y() { return {"y", A::Coordinate, {}, {}, {}, K::argY}; }
constexpr ArgumentField integer(std::string_view name, IntegerRange range, Presence presence = Presence::Required,
                                IntegerSchema schema = IntegerSchema::Range) {
  return {name, A::Integer, presence, range, schema, {}};
}
constexpr ArgumentField elementId() {
  return {"element_id", A::Integer, {}, kElementIdRange, IntegerSchema::Range, K::argElementId};
}
constexpr ArgumentField of(std::string_view name, ArgumentKind kind, Presence presence = Presence::Required) {
  return {name, kind, presence, {}, {}, {}};
}
constexpr ArgumentField modifiers() { return of("modifiers", A::Modifiers, kOptional); }

constexpr ArgumentField kAppOnly[] = {bundle()};
constexpr ArgumentField kSnapshot[] = {bundle(), integer("window_id", kWindowIdRange)};
constexpr ArgumentField kMenuSnapshot[] = {bundle(),
                                           integer("window_id", kWindowIdRange, kOptional, IntegerSchema::MinimumOnly)};
constexpr ArgumentField kMenuAction[] = {observationId("menu_snapshot_id"), integer("element_id", kMenuElementIdRange),
                                         of("action", A::MenuAction)};
constexpr ArgumentField kPrepareDrag[] = {observationId("source_snapshot_id"),
                                          observationId("target_snapshot_id"),
                                          of("source_point", A::ImagePoint),
                                          of("target_point", A::ImagePoint),
                                          integer("duration_ms", kDragDurationRange, kOptional),
                                          modifiers()};
constexpr ArgumentField kExecuteDrag[] = {observationId("plan_id")};
constexpr ArgumentField kClick[] = {snapshotId(),
                                    x(),
                                    y(),
                                    of("button", A::MouseButton, kOptional),
                                    integer("click_count", kClickCountRange, kOptional, IntegerSchema::Choices),
                                    modifiers()};
constexpr ArgumentField kHover[] = {snapshotId(), x(), y(), integer("duration_ms", kHoverDurationRange, kOptional)};
constexpr ArgumentField kDrag[] = {snapshotId(), of("path", A::DragPath),
                                   integer("duration_ms", kDragDurationRange, kOptional), modifiers()};
constexpr ArgumentField kSetValue[] = {snapshotId(), elementId(), of("value", A::FieldValue)};
constexpr ArgumentField kSelectText[] = {snapshotId(), elementId(), integer("start", kTextOffsetRange),
                                         integer("end", kTextOffsetRange)};
constexpr ArgumentField kTypeText[] = {snapshotId(), of("text", A::TypedText)};
constexpr ArgumentField kPressKey[] = {snapshotId(), of("key", A::KeyName), modifiers()};
constexpr ArgumentField kScroll[] = {snapshotId(), x(), y(), integer("vertical", kScrollAmountRange),
                                     integer("horizontal", kScrollAmountRange, kOptional)};
constexpr ArgumentField kOpenFile[] = {
    bundle(), {"path", A::ProjectPath, {}, {}, {}, K::argPath}, of("project_root", A::ProjectRoot, kOptional)};

// A scroll moves at least one way.
void someScroll(const ToolArguments& arguments) {
  if (arguments.integer("vertical") == 0 && arguments.integerOr("horizontal", 0) == 0)
    throw fail(TextKey::scrollAmountZero);
}

constexpr ToolDefinition kTools[] = {
    {Tool::ListApps, "list_apps", K::toolListApps, {}, ReadOnly::Yes},
    {Tool::LaunchApp, "launch_app", K::toolLaunchApp, kAppOnly},
    {Tool::ListWindows, "list_windows", K::toolListWindows, kAppOnly, ReadOnly::Yes},
    {Tool::Snapshot, "snapshot", K::toolSnapshot, kSnapshot},
    {Tool::MenuSnapshot, "menu_snapshot", K::toolMenuSnapshot, kMenuSnapshot},
    {Tool::MenuAction, "menu_action", K::toolMenuAction, kMenuAction},
    {Tool::PrepareDrag, "prepare_drag", K::toolPrepareDrag, kPrepareDrag},
    {Tool::ExecuteDrag, "execute_drag", K::toolExecuteDrag, kExecuteDrag},
    {Tool::Click, "click", K::toolClick, kClick},
    {Tool::Hover, "hover", K::toolHover, kHover},
    {Tool::Drag, "drag", K::toolDrag, kDrag},
    {Tool::SetValue, "set_value", K::toolSetValue, kSetValue},
    {Tool::SelectText, "select_text", K::toolSelectText, kSelectText},
    {Tool::TypeText, "type_text", K::toolTypeText, kTypeText},
    {Tool::PressKey, "press_key", K::toolPressKey, kPressKey},
    {Tool::Scroll, "scroll", K::toolScroll, kScroll, ReadOnly::No, someScroll},
    {Tool::OpenFile, "open_file", K::toolOpenFile, kOpenFile},
};
static_assert(std::size(kTools) == kToolCount);
static_assert(
    [] {
      for (std::size_t i = 0; i < kToolCount; ++i)
        if (static_cast<std::size_t>(kTools[i].tool) != i) return false;
      return true;
    }(),
    "the rows follow the order of Tool");

}  // namespace

std::span<const ToolDefinition> toolTable() { return kTools; }

const ToolDefinition& toolDefinition(Tool tool) { return kTools[static_cast<std::size_t>(tool)]; }

const ToolDefinition* findTool(std::string_view name) {
  auto row =
      std::find_if(std::begin(kTools), std::end(kTools), [&](const ToolDefinition& t) { return t.name == name; });
  return row == std::end(kTools) ? nullptr : row;
}

}  // namespace norvale::computer
