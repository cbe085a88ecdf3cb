// Drives one stdio MCP server over pipes and prints what it measured as one
// JSON line: start-up to the reply to "initialize", one-at-a-time "ping" and
// "tools/list" latency, pipelined "ping" throughput, and resident memory once
// the server is idle. The same driver runs against every server compared, and
// against a trivial echo program to show its own ceiling.
//
//   mcp_driver [--echo] [--seconds S] [--starts N] [--pings N] [--lists N] -- COMMAND ARG...
//
// --echo: the server is the echo program; replies are checked for their id
// only, not for an MCP result.
#include "shared/json.h"
#include "shared/standard_error.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

using namespace norvale;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& why) {
  writeStandardErrorLine("mcp_driver: " + why);
  std::exit(1);
}

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// One server process with its standard input and output on pipes.
class Server {
 public:
  explicit Server(const std::vector<std::string>& command) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("cannot start " + command[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  pid_t pid() const { return pid_; }

  void send(std::string_view bytes) {
    if (!writeAll(in_, bytes)) die("the server stopped reading");
  }

  // The next reply line, without its line feed; valid until the next read.
  std::string_view line() {
    while (true) {
      const char* begin = buffer_.data() + start_;
      const void* feed = std::memchr(begin, '\n', buffer_.size() - start_);
      if (feed) {
        std::size_t length = static_cast<const char*>(feed) - begin;
        start_ += length + 1;
        return {begin, length};
      }
      fill();
    }
  }

  // Skips `count` reply lines and returns the last of them.
  std::string_view skip(std::size_t count) {
    for (std::size_t i = 1; i < count; ++i) {
      while (true) {
        const void* feed = std::memchr(buffer_.data() + start_, '\n', buffer_.size() - start_);
        if (feed) {
          start_ = static_cast<const char*>(feed) - buffer_.data() + 1;
          break;
        }
        fill();
      }
    }
    return line();
  }

  // Closes the server's input and waits for it to end; a server that does
  // not leave at end of input within two seconds is terminated.
  int stop() {
    if (pid_ <= 0) return status_;
    ::close(in_);
    ::close(out_);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(1000);
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  // CPU time the server has used so far (all threads, user and system), in
  // microseconds, from /proc; clock-tick resolution.
  double cpuMicroseconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // Resident memory in KiB, from /proc.
  long residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string word;
    while (status >> word) {
      if (word == "VmRSS:") {
        long kib = 0;
        status >> kib;
        return kib;
      }
    }
    return -1;
  }

 private:
  void fill() {
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + 65536);
    ssize_t n;
    do {
      n = ::read(out_, buffer_.data() + old, 65536);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) die("the server closed its output");
    buffer_.resize(old + static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buffer_;
  std::size_t start_ = 0;
};

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"mcp_driver","version":"1"}}})"
    "\n";
constexpr std::string_view kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                          "\n";
constexpr std::string_view kToolsList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                                        "\n";

std::string ping(long id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"ping"})"
         "\n";
}

struct Options {
  bool echo = false;
  double seconds = 2.0;
  int starts = 20;
  int pings = 20000;
  int lists = 2000;
  std::vector<std::string> command;
};

// Every reply is checked for its id; servers' replies also for their result.
void expectReply(std::string_view line, long id, const Options& options, const char* what) {
  auto reply = json::parseObject(line);
  if (!reply) die(std::string(what) + ": reply is not a JSON object: " + std::string(line.substr(0, 200)));
  auto found = reply->find("id");
  if (found == reply->end() || !found->value().is_int64() || found->value().get_int64() != id)
    die(std::string(what) + ": reply carries the wrong id: " + std::string(line.substr(0, 200)));
  if (!options.echo && !reply->contains("result"))
    die(std::string(what) + ": reply without a result: " + std::string(line.substr(0, 200)));
}

void expectInitialized(std::string_view line, const Options& options) {
  expectReply(line, 0, options, "initialize");
  if (options.echo) return;
  auto reply = json::parseObject(line);
  if (!reply->at("result").as_object().contains("protocolVersion")) die("initialize: no protocolVersion");
}

struct Percentiles {
  double p50;
  double p99;
};

Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

Options parse(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) die("missing value after " + std::string(a));
      return std::string(argv[++i]);
    };
    if (a == "--") {
      ++i;
      break;
    } else if (a == "--echo") {
      options.echo = true;
    } else if (a == "--seconds") {
      options.seconds = std::stod(value());
    } else if (a == "--starts") {
      options.starts = std::stoi(value());
    } else if (a == "--pings") {
      options.pings = std::stoi(value());
    } else if (a == "--lists") {
      options.lists = std::stoi(value());
    } else {
      die("unknown option " + std::string(a));
    }
  }
  for (; i < argc; ++i) options.command.emplace_back(argv[i]);
  if (options.command.empty()) die("usage: mcp_driver [options] -- COMMAND ARG...");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const Options options = parse(argc, argv);
  json::Object report;

  // Start-up: from spawning the process to the reply to "initialize", which
  // is written before the process can possibly read it.
  std::vector<double> starts;
  for (int i = 0; i < options.starts; ++i) {
    auto begin = Clock::now();
    Server server(options.command);
    server.send(kInitialize);
    std::string_view reply = server.line();
    starts.push_back(microseconds(Clock::now() - begin));
    expectInitialized(reply, options);
    if (int status = server.stop(); status != 0) die("the server ended with status " + std::to_string(status));
  }
  report["start_ms_p50"] = percentiles(starts).p50 / 1000;

  Server server(options.command);
  server.send(kInitialize);
  expectInitialized(server.line(), options);
  server.send(kInitialized);

  // One request at a time: ping, then tools/list. The first tenth of each
  // series warms up and is not counted.
  const std::string one = ping(1);
  auto series = [&](std::string_view request, long id, int count, const char* what) {
    std::vector<double> samples;
    for (int i = 0; i < count / 10; ++i) {
      server.send(request);
      expectReply(server.line(), id, options, what);
    }
    samples.reserve(count);
    for (int i = 0; i < count; ++i) {
      auto begin = Clock::now();
      server.send(request);
      server.line();
      samples.push_back(microseconds(Clock::now() - begin));
    }
    server.send(request);
    expectReply(server.line(), id, options, what);
    return percentiles(std::move(samples));
  };
  auto pings = series(one, 1, options.pings, "ping");
  report["ping_us_p50"] = pings.p50;
  report["ping_us_p99"] = pings.p99;
  if (!options.echo) {
    server.send(kToolsList);
    auto catalogue = json::parseObject(server.line());
    if (!catalogue || !catalogue->contains("result") || !catalogue->at("result").as_object().contains("tools"))
      die("tools/list: no tools in the reply");
    report["tools"] = static_cast<std::int64_t>(catalogue->at("result").at("tools").as_array().size());
  }
  auto lists = series(kToolsList, 2, options.lists, "tools/list");
  report["list_us_p50"] = lists.p50;
  report["list_us_p99"] = lists.p99;

  // Pipelined: a batch of 100 pings in one write, then its 100 replies, for
  // as long as asked. The last reply of each batch must carry the last id.
  constexpr int kBatch = 100;
  std::string batch;
  for (int i = 1; i <= kBatch; ++i) batch += ping(i);
  for (int i = 0; i < 20; ++i) {  // warm-up
    server.send(batch);
    expectReply(server.skip(kBatch), kBatch, options, "pipelined ping");
  }
  long replies = 0;
  const double cpuBefore = server.cpuMicroseconds();
  auto begin = Clock::now();
  auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  Clock::time_point now;
  std::string_view last;
  do {
    server.send(batch);
    last = server.skip(kBatch);
    replies += kBatch;
    now = Clock::now();
  } while (now < end);
  expectReply(last, kBatch, options, "pipelined ping");
  report["pipelined_per_s"] = static_cast<double>(replies) / std::chrono::duration<double>(now - begin).count();
  // What each reply cost the server in CPU time: unlike the rate, this hardly
  // depends on what else the machine is running.
  report["pipelined_cpu_us"] = (server.cpuMicroseconds() - cpuBefore) / static_cast<double>(replies);

  // Idle: nothing in flight for a moment, so a collector or allocator can
  // settle first.
  ::usleep(200000);
  report["idle_rss_mib"] = static_cast<double>(server.residentKiB()) / 1024;
  if (int status = server.stop(); status != 0) die("the server ended with status " + std::to_string(status));

  auto line = json::write(report);
  std::printf("%s\n", line->c_str());
  return 0;
}
