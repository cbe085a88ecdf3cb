// The field tools (Tool::SetValue, Tool::SelectText): a text field named by
// element id is checked, one accessibility attribute is written once, and
// the write is confirmed by reading back up to five times, 20 ms apart, with
// the lease watched between the reads.
#pragma once

#include "computer/core/computer_host.h"
#include "computer/observe/observations.h"
#include "computer/platform/platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norvale::computer {

inline constexpr int kReadBacks = 5;
inline constexpr double kReadBackPause = 0.020;

// The range from UTF-16 offset `start` to `end` of UTF-8 `text`; fails with
// selectionRangeInvalid when it is out of order, beyond the text, or a
// boundary splits a surrogate pair.
AXRange selectionRange(std::string_view text, std::int64_t start, std::int64_t end);

// Writes `attribute` of `element` once (after a lease check) and reads back
// with `matches` until it answers yes: at once, then after up to four 20 ms
// pauses. A lease that changed or cannot be read meanwhile, or a failed
// pause, ends it with fieldActionInterrupted (a changed lease drops every
// observation first); five misses with fieldWriteUnconfirmed, naming the
// write's accessibility result.
Task<void> writeField(ToolCall& call, AXElement element, std::string attribute, AXValue value,
                      std::function<bool()> matches);

// Registers Tool::SetValue, Tool::SelectText on the snapshots of `observations`.
void registerFieldTools(ComputerHost& host, const std::shared_ptr<Observations>& observations);

Task<json::Object> setValueTool(ToolCall& call, Observations& observations);
Task<json::Object> selectTextTool(ToolCall& call, Observations& observations);

}  // namespace norvale::computer
