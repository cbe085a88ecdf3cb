// Tool argument validation and the argument readers on arbitrary JSON.
// Besides memory errors and undefined behaviour this checks that validation
// only ever refuses with "INVALID_ARGUMENTS", gives the same answer twice,
// and that what the readers return lies within the bounds they promise.
//
// Input layout: the first byte picks the tool name (the seventeen tools, then
// names that are not tools), the second byte the mode and one of the integer ranges the tools use;
// the rest is the JSON text of the arguments.
#include "computer/core/arguments.h"
#include "computer/core/host_error.h"
#include "computer/core/test_texts.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace norvale;
using namespace norvale::computer;

namespace {

constexpr std::string_view kNames[] = {
    "list_apps",
    "launch_app",
    "list_windows",
    "snapshot",
    "menu_snapshot",
    "menu_action",
    "prepare_drag",
    "execute_drag",
    "click",
    "hover",
    "drag",
    "set_value",
    "select_text",
    "type_text",
    "press_key",
    "scroll",
    "open_file",
    // not tools
    "",
    "Click",
    "click ",
    std::string_view("list_apps\0", 10),
    "status",
    "tools/call",
    "x",
};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];

struct Range {
  std::int64_t minimum;
  std::int64_t maximum;
};
constexpr Range kRanges[] = {
    {1, 4294967295}, {1, 512}, {200, 3000}, {1, 2}, {0, 1000}, {1, 160}, {0, 1000000}, {-10, 10},
};

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// The outcome of one validation: empty when it passed, else the message.
std::string outcome(std::string_view name, const json::Object& arguments, HostMode mode) {
  try {
    validate(name, arguments, mode);
    return {};
  } catch (const HostError& error) {
    if (error.code != "INVALID_ARGUMENTS") broken("validate refused with another code");
    if (error.message.empty()) broken("validate refused without a message");
    return error.message;
  }
}

double numberFrom(const json::Object& arguments, std::string_view key, double fallback) {
  auto it = arguments.find(key);
  if (it == arguments.end()) return fallback;
  if (it->value().is_double()) return it->value().get_double();
  if (it->value().is_int64()) return static_cast<double>(it->value().get_int64());
  if (it->value().is_uint64()) return static_cast<double>(it->value().get_uint64());
  return fallback;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool texts = (loadTestTexts(), true);
  (void)texts;
  if (size < 2) return 0;
  std::string_view name = kNames[data[0] % kNameCount];
  const HostMode mode = (data[1] & 0x80) ? HostMode::Status : HostMode::Mcp;
  const Range range = kRanges[(data[1] & 0x7f) % (sizeof kRanges / sizeof kRanges[0])];
  auto arguments = json::parseObject(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
  if (!arguments) return 0;

  const std::string first = outcome(name, *arguments, mode);
  if (outcome(name, *arguments, mode) != first) broken("validate is not deterministic");
  if (first.empty() && data[0] % kNameCount >= 17) broken("validate accepted a name that is not a tool");
  if (first.empty() && mode == HostMode::Mcp && arguments->contains("project_root"))
    broken("validate accepted project_root in MCP mode");

  for (std::string_view key : {"x", "y", "window_id", "element_id", "duration_ms", "start", "vertical"}) {
    try {
      std::int64_t value = integer(*arguments, key, range.minimum, range.maximum);
      if (value < range.minimum || value > range.maximum) broken("integer outside its range");
      if (numberFrom(*arguments, key, NAN) != static_cast<double>(value) && !arguments->at(key).is_int64() &&
          !arguments->at(key).is_uint64())
        broken("integer differs from the number given");
    } catch (const HostError& error) {
      if (error.code != "INVALID_ARGUMENTS") broken("integer refused with another code");
    }
    try {
      double value = coordinate(*arguments, key);
      if (!(value >= 0 && value <= 1600)) broken("coordinate outside 0..1600");
    } catch (const HostError& error) {
      if (error.code != "INVALID_ARGUMENTS") broken("coordinate refused with another code");
    }
  }

  // A snapshot mapping taken from the arguments themselves, so the fuzzer
  // reaches odd geometry (negative sizes, zero, huge values).
  ImageMapping mapping;
  mapping.imageWidth = numberFrom(*arguments, "w", 1024);
  mapping.imageHeight = numberFrom(*arguments, "h", 700);
  mapping.imageFrame = {numberFrom(*arguments, "fx", 100), numberFrom(*arguments, "fy", 50),
                        numberFrom(*arguments, "fw", 512), numberFrom(*arguments, "fh", 350)};
  mapping.windowFrame = {numberFrom(*arguments, "wx", 100), numberFrom(*arguments, "wy", 50),
                         numberFrom(*arguments, "ww", 512), numberFrom(*arguments, "wh", 350)};
  try {
    Point screen = point(ImagePoint{coordinate(*arguments, "x"), coordinate(*arguments, "y")}, mapping);
    if (!mapping.windowFrame.contains(screen)) broken("point outside the window frame");
    if (!std::isfinite(screen.x) || !std::isfinite(screen.y)) broken("point not finite");
  } catch (const HostError& error) {
    if (error.code != "INVALID_ARGUMENTS" && error.code != "INVALID_COORDINATES")
      broken("point refused with another code");
  }
  return 0;
}
