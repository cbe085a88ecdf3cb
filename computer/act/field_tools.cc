#include "computer/act/field_tools.h"

#include "computer/act/target_checks.h"
#include "computer/core/arguments.h"
#include "computer/core/host_error.h"
#include "computer/core/tool_catalogue.h"
#include "computer/observe/ax_readers.h"

#include "shared/utf16.h"

namespace norvale::computer {

namespace {

// The call's lease must still be the active one; a change drops every
// observation, as the lease check does, but reports the interrupted write.
void watchLease(ToolCall& call) {
  Lease current;
  try {
    current = call.host.activeLease();
  } catch (...) {
    throw because(fail(TextKey::fieldActionInterrupted), std::current_exception());
  }
  if (current != call.lease) {
    call.host.invalidateObservations();
    throw fail(TextKey::fieldActionInterrupted);
  }
}

}  // namespace

AXRange selectionRange(std::string_view text, std::int64_t start, std::int64_t end) {
  const std::u16string units = utf16(text);
  const auto count = static_cast<std::int64_t>(units.size());
  auto splits = [&](std::int64_t boundary) {
    return boundary >= 0 && splitsSurrogatePair(units, static_cast<std::size_t>(boundary));
  };
  if (!(0 <= start && start <= end && end <= count) || splits(start) || splits(end))
    throw fail(TextKey::selectionRangeInvalid);
  return AXRange{start, end - start};
}

Task<void> writeField(ToolCall& call, AXElement element, std::string attribute, AXValue value,
                      std::function<bool()> matches) {
  Platform& platform = call.host.platform();
  call.host.checkLease(call.lease);
  // The result alone decides nothing: some fields report a failure and take
  // the value, others report success and change it.
  const std::int32_t written = platform.axSetAttribute(element, attribute, value);
  for (int attempt = 0;; ++attempt) {
    watchLease(call);
    if (matches()) co_return;
    if (attempt == kReadBacks - 1) throw fail(TextKey::fieldWriteUnconfirmed, {{"axResult", std::to_string(written)}});
    std::exception_ptr stopped;
    try {
      co_await platform.pause(kReadBackPause);
    } catch (...) {
      stopped = std::current_exception();
    }
    if (stopped) throw because(fail(TextKey::fieldActionInterrupted), stopped);
  }
}

void registerFieldTools(ComputerHost& host, const std::shared_ptr<Observations>& observations) {
  host.registerTool(Tool::SetValue, [observations](ToolCall& call) { return setValueTool(call, *observations); });
  host.registerTool(Tool::SelectText, [observations](ToolCall& call) { return selectTextTool(call, *observations); });
}

Task<json::Object> setValueTool(ToolCall& call, Observations& observations) {
  Platform& platform = call.host.platform();
  Snapshot snapshot = co_await checkedSnapshot(call, observations);
  AXElement field = checkedField(call, snapshot, FieldAction::SetValue);
  const std::string value(call.arguments.text("value"));
  co_await writeField(call, field, "AXValue", value, [&] { return text(platform, field, "AXValue") == value; });
  co_return json::Object{{"attribute_applied", true},
                         {"attribute", "AXValue"},
                         {"element_id", call.arguments.echo("element_id")},
                         {"next", helperText(TextKey::nextSetValue)}};
}

Task<json::Object> selectTextTool(ToolCall& call, Observations& observations) {
  Platform& platform = call.host.platform();
  Snapshot snapshot = co_await checkedSnapshot(call, observations);
  AXElement field = checkedField(call, snapshot, FieldAction::SelectText);
  const std::optional<std::string> current = text(platform, field, "AXValue");
  if (!current) throw fail(TextKey::fieldTextUnavailable);
  const std::int64_t start = call.arguments.integer("start");
  const std::int64_t end = call.arguments.integer("end");
  const AXRange range = selectionRange(*current, start, end);
  co_await writeField(call, field, "AXSelectedTextRange", range, [&] {
    AXRead selected = platform.axAttribute(field, "AXSelectedTextRange");
    const AXRange* now = selected.as<AXRange>();
    return now && *now == range && text(platform, field, "AXValue") == current;
  });
  co_return json::Object{{"attribute_applied", true},
                         {"attribute", "AXSelectedTextRange"},
                         {"element_id", call.arguments.echo("element_id")},
                         {"start", range.location},
                         {"end", range.location + range.length},
                         {"next", helperText(TextKey::nextSelectText)}};
}

}  // namespace norvale::computer
