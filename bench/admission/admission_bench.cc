// What admission adds to one tool call: five readings of the two state files,
// the origin round trip and the desktop lock, against the bare round trip to
// the same loopback endpoint.
#include "computer/core/computer_host.h"
#include "computer/core/origin_client.h"
#include "computer/core/test_texts.h"
#include "computer/platform/no_desktop.h"
#include "computer/vocabulary/asio_loop.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace norvale::computer {
namespace {

// A keep-nothing loopback endpoint answering every connection at once.
class Endpoint {
 public:
  Endpoint() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 128);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"allowed\":true}";
      char buffer[4096];
      while (true) {
        int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos || request.back() != '}') {
          ssize_t n = ::read(client, buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        ::write(client, answer.data(), answer.size());
        ::close(client);
      }
    });
  }
  ~Endpoint() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int listener_;
  int port_;
  std::thread thread_;
};

Endpoint& endpoint() {
  static Endpoint instance;
  return instance;
}

std::string origin() { return "http://127.0.0.1:" + std::to_string(endpoint().port()) + "/computer-origin"; }
const std::string kToken(40, 'k');

void BareRoundTrip(benchmark::State& state) {
  AsioLoop loop;
  auto client = makeHttpOriginClient(loop);
  Origin target{origin(), kToken};
  for (auto _ : state) {
    std::optional<OriginResponse> answer;
    loop.spawn([](OriginClient& client, Origin target, std::optional<OriginResponse>& answer) -> Task<void> {
      answer = co_await client.post(target, R"({"threadId":"a","turnId":"b"})");
    }(*client, target, answer));
    loop.runUntilIdle();
    if (!answer) state.SkipWithError("no answer");
  }
}
BENCHMARK(BareRoundTrip)->UseRealTime();

void AdmittedCall(benchmark::State& state) {
  loadTestTexts();
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("admission-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "prefs.json") << R"({"version":1,"enabled":true})";
  std::ofstream(folder / "lease.json")
      << R"({"version":1,"active":true,"generation":"6F9619FF-8B86-D011-B42D-00C04FC964FF","origin":{"url":")"
      << origin() << R"(","token":")" << kToken << R"("}})";
  AsioLoop loop;
  NoDesktop desktop;
  auto client = makeHttpOriginClient(loop);
  std::size_t replies = 0;
  HostOptions options{true, (folder / "prefs.json").string(), (folder / "lease.json").string(), folder.string()};
  ComputerHost host(options, HostEnvironment{
                                 .writeLine = [&](std::string_view) { ++replies; },
                                 .exit = [](int) {},
                                 .loop = &loop,
                                 .platform = &desktop,
                                 .origin = client.get(),
                             });
  host.registerTool(Tool::ListApps, [](ToolCall&) -> Task<json::Object> { co_return json::Object{}; });
  const json::Object message =
      *json::parseObject(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_apps","arguments":{},)"
                         R"("_meta":{"x-codex-turn-metadata":{"thread_id":"a","turn_id":"b"}}}})");
  for (auto _ : state) {
    host.receive(message);  // reads the lease at reception
    loop.runUntilIdle();
  }
  if (replies != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a call was not answered");
  fs::remove_all(folder);
}
BENCHMARK(AdmittedCall)->UseRealTime();

}  // namespace
}  // namespace norvale::computer

BENCHMARK_MAIN();
