// Input bytes through the line splitter into a host in MCP mode, on a loop of
// its own with the simulated desktop and a scripted origin that admits every
// call. Besides memory errors this checks that every output line is one
// compact JSON-RPC object, that no request is answered twice, and that the
// session ends with the shutdown code once input stops.
//
// Input layout: the first byte picks the read size (1..256 bytes), the
// second how far the virtual clock moves after each read; the rest is the
// byte stream.
#include "computer/core/computer_host.h"
#include "computer/core/fake_origin_client.h"
#include "computer/core/input_reader.h"
#include "computer/core/test_files.h"
#include "computer/core/test_texts.h"
#include "computer/platform/sim/sim_desktop.h"
#include "computer/vocabulary/asio_loop.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using namespace norvale;
using namespace norvale::computer;

namespace {

[[noreturn]] void broken(const char* what, std::string_view line) {
  std::fprintf(stderr, "invariant broken: %s\n%.*s\n", what, static_cast<int>(line.size()), line.data());
  std::abort();
}

// State files shared by every run; the host only reads them.
struct Files {
  Files() {
    loadTestTexts();
    preferences = folder.write("prefs.json", kPreferences);
    lease = folder.write("lease.json", leaseJson());
  }
  TempFolder folder;
  std::string preferences;
  std::string lease;
};

void checkLine(std::string_view line) {
  if (line.empty() || line.back() != '\n') broken("line without its line feed", line);
  std::string_view body = line.substr(0, line.size() - 1);
  if (body.find('\n') != std::string_view::npos) broken("line feed inside a line", line);
  auto reply = json::parseObject(body);
  if (!reply) broken("line is not a JSON object", line);
  auto it = reply->find("jsonrpc");
  if (it == reply->end() || !it->value().is_string() || it->value().get_string() != "2.0")
    broken("reply without jsonrpc 2.0", line);
  if (!reply->contains("id")) broken("reply without id", line);
  if (reply->contains("result") == reply->contains("error")) broken("reply needs exactly one of result, error", line);
  // The writer is the canonical form: writing the parsed reply again must
  // give the same bytes.
  auto again = json::write(*reply);
  if (!again || *again != body) broken("reply is not in canonical form", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Files files;
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0];
  const double step = data[1] / 64.0;  // 0 to ~4 s of virtual time per read
  std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  AsioLoop loop;
  SimDesktop desktop;
  FakeOriginClient origin{desktop.clock};
  origin.delay = 0.25;
  std::optional<int> exitCode;
  std::size_t received = 0;
  std::size_t replies = 0;

  HostOptions options;
  options.mcp = true;
  options.preferences = files.preferences;
  options.leasePath = files.lease;
  options.projectRoot = "/tmp";
  HostEnvironment environment{
      .writeLine =
          [&](std::string_view line) {
            checkLine(line);
            if (exitCode) broken("reply after exit", line);
            ++replies;
          },
      .exit =
          [&](int code) {
            if (exitCode) broken("exit requested twice", "");
            exitCode = code;
          },
      .loop = &loop,
      .platform = &desktop,
      .origin = &origin,
  };
  ComputerHost host(std::move(options), environment);
  // Two stand-in tools that wait on the virtual clock, so calls overlap with
  // later lines, cancellations and the queue limit; one returns a picture.
  host.registerTool(Tool::ListApps, [&](ToolCall& call) -> Task<json::Object> {
    co_await desktop.pause(0.5);
    call.host.checkLease(call.lease);
    co_return json::Object{{"apps", json::Array{}}};
  });
  host.registerTool(Tool::Snapshot, [&](ToolCall&) -> Task<json::Object> {
    co_await desktop.pause(1.0);
    co_return json::Object{{"snapshot_id", "x"}, {"png_base64", "iVBORw0KGgo="}};
  });

  auto run = [&] { loop.poll(); };
  InputSplitter splitter;
  bool reading = true;
  for (std::size_t at = 0; reading && at < stream.size(); at += chunk) {
    reading = splitter.feed(stream.substr(at, chunk), [&](InputMessage message) {
      ++received;
      host.receive(std::move(message.object), std::move(message.idNumber));
    });
    run();
    desktop.clock.advance(step);
    run();
  }
  // End of input (or the reader stopping): the session must wind down.
  host.shutdown(reading ? 0 : 2);
  run();
  for (int i = 0; i < 8 && !exitCode; ++i) {
    desktop.clock.advance(2.0);
    run();
  }
  if (!exitCode) broken("no exit after shutdown", "");
  if (*exitCode != (reading ? 0 : 2)) broken("wrong exit code", "");
  if (replies > received) broken("more replies than messages", "");
  return 0;
}
