// Feeds arbitrary bytes to the speech helper as its standard input: lines are
// split, decoded, validated and handled on the fake platform (time running
// freely), then the input ends and the helper shuts down.
#include "audio/input_reader.h"
#include "audio/loop.h"
#include "audio/platform/fake_platform.h"
#include "audio/session.h"
#include "audio/text_keys.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace norvale;
using namespace norvale::audio;

namespace {

constexpr std::string_view kScript = R"({"supportedLocales":["en-US","de-DE"],"installedLocales":["en-US"],
  "installable":["de-DE"],"voices":["en-GB","de"],"microphone":"restricted","speechSeconds":1})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TextCatalog* catalog = textCatalog([] {
    TextCatalog texts;
    for (std::string_view key : audioTextKeys()) texts.set(std::string(key), std::string(key) + " {detail}");
    return std::optional<TextCatalog>(std::move(texts));
  });
  (void)catalog;

  HelperLoop loop;
  FakePlatform platform(kScript, nullptr);
  platform.virtualClock().runFreely();
  loop.setIdleHook([&platform] { return platform.virtualClock().fireNext(); });
  std::size_t written = 0;
  {
    AudioSession session(loop, platform, [&written](std::string_view line) { written += line.size(); });
    InputLines lines(65536);
    auto deliver = [&](InputLine line) { session.receive(std::move(line)); };
    lines.feed(std::string_view(reinterpret_cast<const char*>(data), size), deliver);
    lines.end(deliver);
    loop.runUntilIdle();
    bool ended = false;
    session.shutdown([&ended] { ended = true; });
    loop.runUntilIdle();
    if (!ended) __builtin_trap();
  }
  return 0;
}
