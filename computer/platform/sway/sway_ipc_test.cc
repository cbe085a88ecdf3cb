#include "computer/platform/sway/sway_ipc.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace norvale::computer::sway {
namespace {

using namespace std::chrono_literals;

constexpr IpcLimits kTestLimits{200ms, 4096};

std::string message(std::uint32_t type, std::string_view payload, std::string_view magic = "i3-ipc") {
  std::string bytes(magic);
  auto length = static_cast<std::uint32_t>(payload.size());
  bytes.append(reinterpret_cast<const char*>(&length), 4);
  bytes.append(reinterpret_cast<const char*>(&type), 4);
  bytes.append(payload);
  return bytes;
}

// What the fake compositor does on one connection: for each reply it reads
// one request and writes the reply; then it writes `extra` (events) and
// closes at once or holds the connection until the client closes it.
struct Exchange {
  std::vector<std::string> replies;
  bool hold = false;
  std::string extra;
};

// A listening socket in a folder of its own, served by one thread through a
// fixed list of connections. What each request carried is kept.
class FakeCompositor {
 public:
  explicit FakeCompositor(std::vector<Exchange> script) : script_(std::move(script)) {
    char folder[] = "/tmp/norvale-sway-ipc-XXXXXX";
    folder_ = ::mkdtemp(folder);
    path_ = folder_ + "/ipc.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeCompositor() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    std::filesystem::remove_all(folder_);
  }

  const std::string& path() const { return path_; }
  // Waits until the script has been served; the raw bytes of each request.
  std::vector<std::string> finish() {
    thread_.join();
    return requests_;
  }

 private:
  void serve() {
    for (const Exchange& exchange : script_) {
      // Bounded, so that a client that never comes fails the test instead of hanging it.
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 5000) != 1) return;
      int connection = ::accept(listener_, nullptr, nullptr);
      for (const std::string& reply : exchange.replies) {
        requests_.push_back(readRequest(connection));
        writeAll(connection, reply);
      }
      writeAll(connection, exchange.extra);
      if (exchange.hold) {
        char sink[256];
        while (::read(connection, sink, sizeof(sink)) > 0) {
        }
      }
      ::close(connection);
    }
  }
  static std::string readRequest(int connection) {
    std::string bytes;
    char chunk[256];
    while (bytes.size() < 14 || bytes.size() < 14 + length(bytes)) {
      ssize_t got = ::read(connection, chunk, sizeof(chunk));
      if (got <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  static std::uint32_t length(const std::string& bytes) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + 6, 4);
    return value;
  }
  static void writeAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  std::vector<Exchange> script_;
  std::vector<std::string> requests_;
  std::string folder_, path_;
  int listener_ = -1;
  std::thread thread_;
};

constexpr std::uint32_t kTree = 4;
constexpr std::uint32_t kCommand = 0;

TEST(SwayIpc, FramesTheRequestAndReadsTheTree) {
  FakeCompositor sway({{{message(kTree, R"({"id":1,"type":"root","nodes":[]})")}}});
  SwayIpc ipc(sway.path(), kTestLimits);
  json::Object tree = ipc.getTree();
  EXPECT_EQ(tree.at("type").as_string(), "root");
  EXPECT_EQ(sway.finish(), std::vector<std::string>{message(kTree, "")});
}

TEST(SwayIpc, FocusNamesTheContainerAndReportsARefusalWithSwaysReason) {
  // Both answers on one connection: the fake accepts no second one, so a
  // client that reconnected would time out instead.
  FakeCompositor sway({{{message(kCommand, R"([{"success":true}])"),
                         message(kCommand, R"([{"success":false,"parse_error":false,"error":"No matching node."}])")},
                        true}});
  SwayIpc ipc(sway.path(), kTestLimits);
  ipc.focus(42);
  try {
    ipc.focus(43);
    FAIL() << "a refused focus passed";
  } catch (const SwayIpcError& error) {
    EXPECT_EQ(error.fault(), IpcFault::Refused);
    EXPECT_NE(std::string(error.what()).find("No matching node."), std::string::npos) << error.what();
  }
  ipc = SwayIpc("", kTestLimits);  // closes the held connection so that the fake ends
  EXPECT_EQ(sway.finish(),
            (std::vector<std::string>{message(kCommand, "[con_id=42] focus"), message(kCommand, "[con_id=43] focus")}));
}

TEST(SwayIpc, EveryBadReplyIsItsOwnErrorAndNeverASuccess) {
  struct Case {
    const char* name;
    Exchange exchange;
    IpcFault fault;
  };
  std::string header = message(kTree, std::string(100, ' ')).substr(0, 14);
  const Case cases[] = {
      {"bad magic", {{message(kTree, "{}", "i4-ipc")}}, IpcFault::Malformed},
      {"truncated payload", {{header + R"({"id":1)"}}, IpcFault::Closed},
      {"truncated header", {{"i3-ip"}}, IpcFault::Closed},
      {"announced length over the limit", {{message(kTree, std::string(5000, ' '))}, true}, IpcFault::TooLarge},
      {"not JSON", {{message(kTree, "{\"id\":")}}, IpcFault::Malformed},
      {"a stray byte outside a string", {{message(kTree, "{\"id\":1}\xff")}}, IpcFault::Malformed},
      {"reply of another type", {{message(kCommand, "{}")}}, IpcFault::Malformed},
      {"tree that is not an object", {{message(kTree, "[1,2]")}}, IpcFault::Malformed},
      {"closed without a reply", {{""}}, IpcFault::Closed},
      {"no reply while the connection stays open", {{""}, true}, IpcFault::Timeout},
      {"half a reply, then silence", {{header + "{"}, true}, IpcFault::Timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCompositor sway({c.exchange});
    SwayIpc ipc(sway.path(), kTestLimits);
    auto started = std::chrono::steady_clock::now();
    try {
      ipc.getTree();
      ADD_FAILURE() << "accepted";
    } catch (const SwayIpcError& error) {
      EXPECT_EQ(error.fault(), c.fault) << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
}

TEST(SwayIpc, IllFormedUtf8InATitleBecomesReplacementCharacters) {
  // What an X11 client's Latin-1 title looks like in sway's reply, and other
  // ill-formed sequences: a truncated one, a surrogate, an overlong form.
  struct Case {
    std::string sent, read;
  };
  const Case cases[] = {
      {"caf\xe9", "caf\xEF\xBF\xBD"},
      {"\xe2\x82", "\xEF\xBF\xBD"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xf0\x9f\x91\x8d\xe2\x82\xac\xc3\xa9", "\xf0\x9f\x91\x8d\xe2\x82\xac\xc3\xa9"},
  };
  for (const Case& c : cases) {
    FakeCompositor sway({{{message(kTree, "{\"name\":\"" + c.sent + "\"}")}}});
    SwayIpc ipc(sway.path(), kTestLimits);
    EXPECT_EQ(ipc.getTree().at("name").as_string(), c.read);
  }
}

TEST(SwayIpc, CommandRepliesOfTheWrongShapeAreMalformed) {
  for (const char* reply : {"[]", R"({"success":true})", R"([{"success":"yes"}])", R"([{}])", "[1]"}) {
    SCOPED_TRACE(reply);
    FakeCompositor sway({{{message(kCommand, reply)}}});
    SwayIpc ipc(sway.path(), kTestLimits);
    try {
      ipc.command("nop");
      ADD_FAILURE() << "accepted";
    } catch (const SwayIpcError& error) {
      EXPECT_EQ(error.fault(), IpcFault::Malformed) << error.what();
    }
  }
}

TEST(SwayIpc, AfterATimeoutTheLateReplyIsNeverTakenForTheNextAnswer) {
  // The first connection answers nothing in time; had the client kept it,
  // the next request would read that stale answer.
  FakeCompositor sway({{{""}, true}, {{message(kTree, R"({"id":2})")}}});
  SwayIpc ipc(sway.path(), kTestLimits);
  EXPECT_THROW(ipc.getTree(), SwayIpcError);
  EXPECT_EQ(ipc.getTree().at("id").as_int64(), 2);
}

TEST(SwayIpc, NoCompositorIsNoSocket) {
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"missing socket", "/tmp/norvale-no-such-folder/ipc.sock"},
      {"empty path", ""},
      {"path longer than a socket address", "/tmp/" + std::string(200, 'x')},
      {"not a socket", "/proc/self/status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwayIpc ipc(c.path, kTestLimits);
    try {
      ipc.getTree();
      ADD_FAILURE() << "accepted";
    } catch (const SwayIpcError& error) {
      EXPECT_EQ(error.fault(), IpcFault::NoSocket) << error.what();
    }
  }
  ::unsetenv("SWAYSOCK");
  EXPECT_THROW(SwayIpc::fromEnvironment(), SwayIpcError);
}

TEST(SwayEvents, SubscribesToWindowEventsAndReadsThemOneByOne) {
  std::string focus = message(kIpcWindowEvent, R"({"change":"focus","container":{"id":5}})");
  FakeCompositor sway({{{message(2, R"({"success":true})")}, true, focus + focus}});
  SwayEvents events = SwayEvents::subscribe(sway.path(), kTestLimits);
  for (int i = 0; i < 2; ++i) {
    auto event = events.next(1s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->type, kIpcWindowEvent);
    EXPECT_EQ(event->payload.at("change").as_string(), "focus");
  }
  EXPECT_FALSE(events.next(0ms).has_value());
}

TEST(SwayEvents, ARefusedSubscriptionAndAReplyInPlaceOfAnEventAreErrors) {
  {
    FakeCompositor sway({{{message(2, R"({"success":false})")}}});
    EXPECT_THROW(SwayEvents::subscribe(sway.path(), kTestLimits), SwayIpcError);
  }
  FakeCompositor sway({{{message(2, R"({"success":true})")}, true, message(kTree, "{}")}});
  SwayEvents events = SwayEvents::subscribe(sway.path(), kTestLimits);
  try {
    events.next(1s);
    FAIL() << "a reply passed as an event";
  } catch (const SwayIpcError& error) {
    EXPECT_EQ(error.fault(), IpcFault::Malformed);
  }
  EXPECT_THROW(events.next(0ms), SwayIpcError) << "a faulted connection stays closed";
}

TEST(SwayEvents, ASyncKeepsTheEventsSentBeforeItsReply) {
  std::string focus = message(kIpcWindowEvent, R"({"change":"focus","container":{"id":5}})");
  std::string title = message(kIpcWindowEvent, R"({"change":"title","container":{"id":5}})");
  std::string version = message(7, R"({"major":1,"minor":7})");
  FakeCompositor sway({{{message(2, R"({"success":true})"), focus + title + version, version}, true, focus}});
  SwayEvents events = SwayEvents::subscribe(sway.path(), kTestLimits);
  events.sync();
  for (const char* change : {"focus", "title"}) {
    auto event = events.next(0ms);
    ASSERT_TRUE(event.has_value()) << change;
    EXPECT_EQ(event->payload.at("change").as_string(), change);
  }
  // Nothing before the second reply; the event after it is read as ever.
  events.sync();
  auto later = events.next(1s);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->payload.at("change").as_string(), "focus");
  EXPECT_FALSE(events.next(0ms).has_value());
}

TEST(SwayEvents, ASyncThatSwayLeavesUnansweredOrAnswersWronglyFails) {
  struct Case {
    const char* name;
    std::string answer;  // empty: none
    IpcFault fault;
  };
  const Case cases[] = {
      {"no answer (sway stopped)", "", IpcFault::Timeout},
      {"a reply of another type", message(kTree, "{}"), IpcFault::Malformed},
      {"the connection closed", "-", IpcFault::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> replies{message(2, R"({"success":true})")};
    if (!c.answer.empty() && c.answer != "-") replies.push_back(c.answer);
    FakeCompositor sway({{replies, c.answer != "-" && c.answer.empty()}});
    SwayEvents events = SwayEvents::subscribe(sway.path(), kTestLimits);
    const auto start = std::chrono::steady_clock::now();
    try {
      events.sync();
      FAIL() << "a sync without its reply succeeded";
    } catch (const SwayIpcError& error) {
      EXPECT_EQ(error.fault(), c.fault);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "bounded by the request limit";
    EXPECT_THROW(events.next(0ms), SwayIpcError) << "a faulted connection stays closed";
  }
}

}  // namespace
}  // namespace norvale::computer::sway
