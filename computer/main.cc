// norvale-mac-computer: start-up, the reader thread, signals and the
// main-thread loop around ComputerHost.
#include "computer/core/computer_host.h"
#include "computer/core/host_error.h"
#include "computer/core/input_reader.h"
#include "computer/core/origin_client.h"
#include "computer/core/text_keys.h"
#include "computer/platform_selection.h"
#include "computer/tools.h"
#include "computer/vocabulary/asio_loop.h"
#include "shared/standard_error.h"
#include "shared/text_catalog.h"
#include "shared/usage.h"
#include "shared/version.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <malloc.h>
#include <unistd.h>
#include <csignal>
#include <thread>

using namespace norvale;
using namespace norvale::computer;

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (isVersionRequest(arguments)) {
    writeAll(1, computerVersionLine());
    return 0;
  }
  if (isHelpRequest(arguments)) {
    writeAll(1, computerUsage());
    return 0;
  }
  const TextCatalog* catalog =
      textCatalog([&] { return loadTextCatalog(computerTextSource(arguments), computerTextKeys()); });
  if (!catalog) {
    writeStandardErrorLine(
        "The helper texts named by ZORVIK_TEXTE and ZORVIK_VARIANTE (or --texte and --variante) are missing or "
        "incomplete.");
    return 2;
  }
  HostOptions options;
  try {
    options = parseHostOptions(arguments);
  } catch (const HostError&) {
    writeStandardErrorLine("Invalid Mac computer host configuration.");
    return 2;
  }

  // A parent that stops reading must not kill the host mid-call.
  std::signal(SIGPIPE, SIG_IGN);
  // A snapshot takes, converts, cuts and encodes pictures of megabytes each.
  // glibc maps every block over 128 KiB afresh and unmaps it when freed, so
  // each snapshot faulted in and zeroed its pictures' pages again (a tenth
  // of a KDE snapshot's time). Kept in the heap, the next snapshot reuses
  // them; a window larger than 4K still gets a mapping of its own.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);

  AsioLoop loop;
  auto platform = selectPlatform();
  auto origin = makeHttpOriginClient(loop);
  // Replies written during one turn of the loop leave in one write: a parent
  // that pipelines requests is woken once per batch, not once per line.
  std::string output;
  bool flushPosted = false;
  auto flush = [&] {
    flushPosted = false;
    writeAll(1, output);  // a parent that stopped reading loses nothing it wanted
    output.clear();
  };
  HostEnvironment environment{
      .writeLine =
          [&](std::string_view line) {
            output.append(line);
            if (!flushPosted) {
              flushPosted = true;
              loop.post(flush);
            }
          },
      // Everything is written before leaving; the reader thread may still sit
      // in read(), so the process ends without unwinding.
      .exit =
          [&](int code) {
            flush();
            ::_exit(code);
          },
      .loop = &loop,
      .platform = platform.get(),
      .origin = origin.get(),
      .writeReason = [](std::string_view line) { writeAll(2, line); },
  };
  ComputerHost host(std::move(options), environment);
  registerTools(host);

  boost::asio::signal_set signals(loop.context(), SIGTERM, SIGINT);
  std::function<void()> waitForSignal = [&] {
    signals.async_wait([&](const boost::system::error_code& error, int) {
      if (error) return;
      host.shutdown(0);
      waitForSignal();
    });
  };
  waitForSignal();

  // The reader stops reading while the main thread has not taken the
  // messages it posted: the pipe, not the host, holds what waits.
  InputGate gate;
  std::thread reader([&] {
    readInput(0, InputSink{
                     .messages =
                         [&](std::vector<InputMessage> batch) {
                           loop.post([&host, &gate, batch = std::move(batch)]() mutable {
                             for (auto& message : batch)
                               host.receive(std::move(message.object), std::move(message.idNumber));
                             gate.leave(batch.size());
                           });
                         },
                     .end = [&](int code) { loop.post([&host, code] { host.shutdown(code); }); },
                     .gate = &gate,
                 });
  });
  reader.detach();

  loop.run();
  return 0;
}
