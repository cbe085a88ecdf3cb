#include "audio/helper.h"

#include "audio/input_reader.h"
#include "audio/session.h"
#include "audio/text_keys.h"
#include "shared/standard_error.h"
#include "shared/text_catalog.h"
#include "shared/usage.h"
#include "shared/version.h"

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <semaphore>
#include <string>
#include <thread>

namespace norvale::audio {

namespace {

// How many read lines may wait for the main thread before the reader pauses.
inline constexpr std::ptrdiff_t kQueuedLines = 64;
inline constexpr std::size_t kReadChunk = 65536;

}  // namespace

int runAudioHelper(HelperLoop& loop, SpeechPlatform& platform, int inputFd) {
  AudioSession session(loop, platform, [](std::string_view line) {
    // One write for the JSON, one for the line feed; a parent that stopped
    // reading loses nothing it could still read.
    if (writeAll(1, line)) writeAll(1, "\n");
  });
  std::counting_semaphore<kQueuedLines> slots(kQueuedLines);
  std::thread reader([&loop, &session, &slots, inputFd] {
    InputLines lines(kReadChunk);
    auto deliver = [&](InputLine line) {
      slots.acquire();
      loop.post([&session, &slots, line = std::move(line)]() mutable {
        slots.release();
        session.receive(std::move(line));
      });
    };
    std::string chunk(kReadChunk, '\0');
    for (;;) {
      ssize_t n = ::read(inputFd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      lines.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), deliver);
    }
    lines.end(deliver);
    loop.post([&loop, &session] { session.shutdown([&loop] { loop.finish(); }); });
  });
  loop.run();
  // Every posted line ran before the shutdown, so the reader is not waiting
  // for a slot any more.
  reader.join();
  return 0;
}

int runAudioProcess(int argc, char** argv,
                    const std::function<std::unique_ptr<SpeechPlatform>(HelperLoop&)>& makePlatform) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (isVersionRequest(arguments)) {
    writeAll(1, audioVersionLine());
    return 0;
  }
  if (isHelpRequest(arguments)) {
    writeAll(1, audioUsage());
    return 0;
  }
  const TextCatalog* catalog = textCatalog([] { return loadTextCatalog(audioTextSource(), audioTextKeys()); });
  if (!catalog) {
    writeStandardErrorLine("The helper texts named by ZORVIK_TEXTE and ZORVIK_VARIANTE are missing or incomplete.");
    return 2;
  }
  // A parent that stops reading must not kill the helper mid-line.
  std::signal(SIGPIPE, SIG_IGN);
  // The loop outlives the platform: the platform's threads post to it until
  // they are joined.
  HelperLoop loop;
  std::unique_ptr<SpeechPlatform> platform = makePlatform(loop);
  if (!platform) return 2;
  return runAudioHelper(loop, *platform, 0);
}

}  // namespace norvale::audio
