#include "computer/core/computer_host.h"

#include "computer/core/host_fixture.h"
#include "computer/platform/no_desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace norvale::computer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The host needs of the desktop only its permissions and its pauses.
class PermissionDesktop : public NoDesktop {
 public:
  bool accessibilityTrusted() override { return accessibility; }
  void requestAccessibility() override { ++accessibilityRequests; }
  bool screenCaptureAllowed() override { return screenCapture; }
  void requestScreenCapture() override { ++screenCaptureRequests; }
  AccessAdvice accessAdvice() override { return advice; }
  Task<void> pause(double seconds) override { return clock.pause(seconds); }

  VirtualClock clock;
  bool accessibility = true;
  bool screenCapture = true;
  int accessibilityRequests = 0;
  int screenCaptureRequests = 0;
  AccessAdvice advice = AccessAdvice::None;
};

class HostTest : protected WithDesktop<PermissionDesktop>, public HostFixture {
 protected:
  HostTest() : HostFixture(desktop, desktop.clock) {}

  void start(bool mcp = true) { startHost(mcp ? HostMode::Mcp : HostMode::Status); }
  void advance(double seconds) { HostFixture::advance(desktop.clock, seconds); }
  // A tool that pauses on the virtual clock and returns a fixed result.
  void addPausingTool(Tool tool, double seconds, json::Object result = {{"done", true}}) {
    host->registerTool(tool, [this, seconds, result](ToolCall&) -> Task<json::Object> {
      ++toolRuns;
      co_await desktop.pause(seconds);
      co_return result;
    });
  }

  int toolRuns = 0;
};

TEST_F(HostTest, McpMethods) {
  start();
  send(R"({"jsonrpc":"2.0","id":"abc","method":"ping"})");
  send(R"({"jsonrpc":"2.0","method":"foo"})");
  send(R"({"jsonrpc":"2.0","id":1,"method":"status"})");
  send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_apps"}})");
  send(R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})");
  send(R"({"jsonrpc":"2.0","id":4,"result":{}})");
  EXPECT_THAT(lines,
              ElementsAre(R"({"id":"abc","jsonrpc":"2.0","result":{}})"
                          "\n",
                          R"({"error":{"code":-32601,"message":"unsupportedMcpMethod"},"id":null,"jsonrpc":"2.0"})"
                          "\n",
                          R"({"error":{"code":-32601,"message":"unsupportedMcpMethod"},"id":1,"jsonrpc":"2.0"})"
                          "\n",
                          R"({"error":{"code":-32601,"message":"unsupportedMcpMethod"},"id":2,"jsonrpc":"2.0"})"
                          "\n"));
}

TEST_F(HostTest, NumericIdsAreEchoedExactlyAsReceived) {
  for (bool mcp : {true, false}) {
    start(mcp);
    lines.clear();
    for (const char* id : {"123456789012345678901234567890", "1.50", "-0", "1e2", "7"})
      send(std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"method":"ping"})");
    send(R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"tools/list"})");
    ASSERT_EQ(lines.size(), 6u);
    const char* ids[] = {"123456789012345678901234567890", "1.50", "-0", "1e2", "7", "123456789012345678901234567890"};
    for (std::size_t i = 0; i < 6; ++i) {
      std::string expected = mcp ? std::string(R"({"id":)") + ids[i] + "," : std::string(R"("id":)") + ids[i] + ",";
      EXPECT_NE(lines[i].find(expected), std::string::npos) << lines[i];
    }
  }
  start();
  lines.clear();
  send(R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})");
  EXPECT_THAT(lines, ElementsAre(R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"
                                 "\n"));
}

TEST_F(HostTest, InitializeNegotiatesTheProtocolVersion) {
  start();
  struct Case {
    const char* requested;
    const char* answered;
  };
  for (auto [requested, answered] : {Case{"\"2025-11-25\"", "2025-11-25"}, Case{"\"2025-06-18\"", "2025-06-18"},
                                     Case{"\"2024-11-05\"", "2025-06-18"}, Case{"20251125", "2025-06-18"}}) {
    lines.clear();
    send(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)") + requested +
         "}}");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              std::string(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
                          R"("instructions":"serverInstructions","protocolVersion":")") +
                  answered +
                  R"(","serverInfo":{"name":"norvale-mac-computer","version":"1"}}})"
                  "\n");
  }
}

TEST_F(HostTest, StatusMode) {
  start(false);
  desktop.screenCapture = false;
  send(R"({"id":1,"method":"status"})");
  send(R"({"id":2,"method":"request_permission","params":{"permission":"microphone"}})");
  send(R"({"id":3,"method":"request_permission","params":{"permission":"accessibility","x":1}})");
  send(R"({"id":4,"method":"request_permission","params":{"permission":"screenRecording"}})");
  send(R"({"method":"ping"})");
  send(R"({"id":6,"method":"initialize"})");
  const std::string status =
      R"({"accessibility":true,"name":"norvale-mac-computer","protocolVersion":1,"screenRecording":false,"version":1})";
  EXPECT_THAT(lines,
              ElementsAre("{\"id\":1,\"ok\":true,\"result\":" + status + "}\n",
                          R"({"error":{"code":"INVALID_ARGUMENTS","message":"unknownPermission"},"id":2,"ok":false})"
                          "\n",
                          R"({"error":{"code":"INVALID_ARGUMENTS","message":"choosePermission"},"id":3,"ok":false})"
                          "\n",
                          "{\"id\":4,\"ok\":true,\"result\":" + status + "}\n",
                          R"({"error":{"code":"METADATA_ONLY","message":"metadataOnly"},"id":null,"ok":false})"
                          "\n",
                          R"({"error":{"code":"METADATA_ONLY","message":"metadataOnly"},"id":6,"ok":false})"
                          "\n"));
  EXPECT_EQ(desktop.screenCaptureRequests, 1);
  EXPECT_EQ(desktop.accessibilityRequests, 0);
}

// A desktop that has not granted access after a request (GNOME Shell loads
// a new extension only at the next log-in; KWin may not trust the host yet,
// or its desktop file could not be installed) still answers with the record
// alone; what the person can do is said beside it, and only then.
TEST_F(HostTest, WhatARequestForAccessLeftToDoIsSaidBesideTheRecord) {
  start(false);
  desktop.screenCapture = false;
  const std::string record =
      R"({"accessibility":true,"name":"norvale-mac-computer","protocolVersion":1,"screenRecording":false,"version":1})";
  const std::string granted = "{\"id\":1,\"ok\":true,\"result\":" + record + "}\n";
  const char* screen = R"({"id":1,"method":"request_permission","params":{"permission":"screenRecording"}})";
  using Advice = Platform::AccessAdvice;
  struct Case {
    Advice advice;
    const char* request;
    std::string reply;
    std::vector<std::string> reasons;
  } cases[] = {
      {Advice::LogInAgain, screen, granted, {"logInAgain\n"}},
      {Advice::LogInAgain,
       R"({"id":1,"method":"request_permission","params":{"permission":"accessibility"}})",
       granted,
       {"logInAgain\n"}},
      {Advice::TrustPending, screen, granted, {"kwinTrustPending\n"}},
      {Advice::InstallFailed, screen, granted, {"kwinDesktopFileNotInstalled\n"}},
      {Advice::None, screen, granted, {}},
      {Advice::LogInAgain, R"({"id":1,"method":"status"})", granted, {}},
      {Advice::TrustPending, R"({"id":1,"method":"status"})", granted, {}},
      {Advice::LogInAgain,
       R"({"id":1,"method":"request_permission","params":{"permission":"microphone"}})",
       R"({"error":{"code":"INVALID_ARGUMENTS","message":"unknownPermission"},"id":1,"ok":false})"
       "\n",
       {}},
  };
  for (const Case& c : cases) {
    lines.clear();
    reasons.clear();
    desktop.advice = c.advice;
    send(c.request);
    EXPECT_THAT(lines, ElementsAre(c.reply)) << c.request;
    EXPECT_EQ(reasons, c.reasons) << c.request;
  }
}

TEST_F(HostTest, AdmittedCallPutsTheImageAfterTheText) {
  start();
  addPausingTool(Tool::ListApps, 0, {{"png_base64", "iVBORw0KGgo="}, {"b", "x/y"}, {"a", 1}});
  send(call("7", "list_apps", "{}"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":1,\"b\":\"x\\\/y\"}","type":"text"},)"
            R"({"data":"iVBORw0KGgo=","mimeType":"image\/png","type":"image"}],"isError":false}})"
            "\n");
  ASSERT_EQ(origin.requests.size(), 1u);
  EXPECT_EQ(origin.requests[0].body, R"({"threadId":"th","turnId":"tu"})");
  EXPECT_EQ(origin.requests[0].origin.token, kToken);
}

TEST_F(HostTest, AFailureBelowTheHostTellsItsReasonOnStandardErrorOnly) {
  start();
  host->registerTool(Tool::ListApps, [](ToolCall&) -> Task<json::Object> {
    throw PlatformError("the window is not shown\nwhere it was listed");
    co_return json::Object{};
  });
  send(call("7", "list_apps", "{}"));
  send(call("\"eight\"", "list_apps", "{}"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(codeOf(lines[0]) + " " + messageOf(lines[0]), "NATIVE_ERROR actionUnconfirmed");
  EXPECT_EQ(lines[0].find("listed"), std::string::npos);
  EXPECT_EQ(reasons, (std::vector<std::string>{
                         "tool list_apps, call 7: NATIVE_ERROR: the window is not shown where it was listed\n",
                         "tool list_apps, call \"eight\": NATIVE_ERROR: the window is not shown where it was "
                         "listed\n"}));

  // A refusal of the host's own says everything in the reply.
  send(call("9", "snapshot", R"({"app_bundle_id":"x"})"));
  EXPECT_EQ(messageOf(lines.at(2)), "bundleIdRequired");
  EXPECT_EQ(reasons.size(), 2u);
}

TEST_F(HostTest, InvalidArgumentsWinOverAnUnreadableLease) {
  start();
  folder.write("lease.json", "{");
  send(call("1", "snapshot", R"({"app_bundle_id":"x"})"));
  EXPECT_EQ(messageOf(lines.at(0)), "bundleIdRequired");
  EXPECT_THAT(origin.requests, IsEmpty());
  send(call("2", "list_apps", "{}"));
  EXPECT_EQ(codeOf(lines.at(1)) + " " + messageOf(lines.at(1)), "INVALID_STATE taskUnreadable");
}

TEST_F(HostTest, AdmissionFailures) {
  start();
  addPausingTool(Tool::ListApps, 0);
  struct Case {
    std::function<void()> arrange;
    bool meta;
    const char* expected;
  };
  const Case cases[] = {
      {[&] { folder.write("prefs.json", R"({"version":1,"enabled":false})"); }, true, "DISABLED enableInSettings"},
      {[&] { folder.write("lease.json", R"({"version":1,"active":false})"); }, true, "CANCELLED taskInactive"},
      {[] {}, false, "ORIGIN_REQUIRED originRequired"},
      {[&] { origin.response.reset(); }, true, "ORIGIN_UNAVAILABLE originUnverified"},
      {[&] {
         origin.response = OriginResponse{302, "", false};
       },
       true, "ORIGIN_REJECTED originRejected"},
      {[&] {
         origin.response = OriginResponse{200, "", true};
       },
       true, "ORIGIN_REJECTED originRejected"},
      {[&] {
         origin.response = OriginResponse{200, R"({"allowed":false})", false};
       },
       true, "ORIGIN_REJECTED originRejected"},
      {[&] {
         origin.response = OriginResponse{200, R"([true])", false};
       },
       true, "ORIGIN_REJECTED originRejected"},
      {[&] {
         origin.response = OriginResponse{200, R"({"allowed":"true"})", false};
       },
       true, "ORIGIN_REJECTED originRejected"},
      {[&] {
         origin.response = OriginResponse{200, R"({"allowed":false,"reason":"desktop_busy"})", false};
       },
       true, "DESKTOP_BUSY desktopBusy"},
      {[&] {
         origin.response = OriginResponse{200, "not json", false};
       },
       true, "NATIVE_ERROR actionUnconfirmed"},
  };
  int id = 0;
  for (const auto& c : cases) {
    folder.write("prefs.json", kPreferences);
    folder.write("lease.json", leaseJson());
    origin.response = OriginResponse{200, R"({"allowed":true})", false};
    c.arrange();
    lines.clear();
    std::size_t before = origin.requests.size();
    send(call(std::to_string(++id), "list_apps", "{}", c.meta));
    ASSERT_EQ(lines.size(), 1u) << c.expected;
    EXPECT_EQ(codeOf(lines[0]) + " " + messageOf(lines[0]), c.expected);
    if (!c.meta) {
      EXPECT_EQ(origin.requests.size(), before);  // no request without turn metadata
    }
  }
  EXPECT_EQ(toolRuns, 0);
}

TEST_F(HostTest, HostBusyWhenAnotherHolderHasTheLockAndLockIsReleasedAfterEachCall) {
  start();
  addPausingTool(Tool::ListApps, 0);
  std::string lockPath = folder.path("prefs.json.lock");
  int other = ::open(lockPath.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  send(call("1", "list_apps", "{}"));
  EXPECT_EQ(codeOf(lines.at(0)), "HOST_BUSY");
  EXPECT_EQ(origin.requests.size(), 1u);  // the origin was asked before the lock
  ::close(other);
  send(call("2", "list_apps", "{}"));
  EXPECT_THAT(lines.at(1), HasSubstr(R"("isError":false)"));
  int again = ::open(lockPath.c_str(), O_WRONLY);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the host kept the lock";
  ::close(again);
}

TEST_F(HostTest, LockFileThroughASymbolicLinkIsRefused) {
  start();
  addPausingTool(Tool::ListApps, 0);
  std::filesystem::create_symlink(folder.path("elsewhere"), folder.path("prefs.json.lock"));
  send(call("1", "list_apps", "{}"));
  EXPECT_EQ(codeOf(lines.at(0)) + " " + messageOf(lines.at(0)), "HOST_LOCK lockUnavailable");
}

TEST_F(HostTest, LeaseChangeWhileTheToolRunsCancelsTheResultAndReleasesTheLock) {
  start();
  addPausingTool(Tool::ListApps, 2);
  int drops = 0;
  host->onInvalidate([&] { ++drops; });
  send(call("1", "list_apps", "{}"));
  EXPECT_THAT(lines, IsEmpty());
  folder.write("lease.json", leaseJson("11111111-2222-3333-4444-555555555555"));
  advance(2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(codeOf(lines[0]) + " " + messageOf(lines[0]), "CANCELLED approvalEnded");
  EXPECT_EQ(toolRuns, 1);
  EXPECT_EQ(drops, 1);
  int fd = ::open(folder.path("prefs.json.lock").c_str(), O_WRONLY);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(HostTest, LeaseChangeWhileTheOriginAnswersCancels) {
  start();
  addPausingTool(Tool::ListApps, 0);
  origin.onAnswer = [&] { folder.write("lease.json", leaseJson("11111111-2222-3333-4444-555555555555")); };
  send(call("1", "list_apps", "{}"));
  EXPECT_EQ(codeOf(lines.at(0)) + " " + messageOf(lines.at(0)), "CANCELLED approvalEnded");
}

TEST_F(HostTest, CancellationActsAtOnceWhileTheOriginRequestIsInFlight) {
  start();
  addPausingTool(Tool::ListApps, 0);
  origin.delay = 5;
  send(call("1", "list_apps", "{}"));
  send(call("2", "list_apps", "{}"));
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  EXPECT_EQ(host->cancellation(), 1);
  EXPECT_THAT(lines, IsEmpty());
  advance(5);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(codeOf(lines[0]) + " " + messageOf(lines[0]), "CANCELLED approvalEnded");
  // The queued call kept its old lease and is answered, cancelled too.
  EXPECT_EQ(codeOf(lines[1]) + " " + messageOf(lines[1]), "CANCELLED approvalEnded");
  EXPECT_EQ(toolRuns, 0);
}

TEST_F(HostTest, QueueHoldsSixteenWaitingRequests) {
  start();
  addPausingTool(Tool::ListApps, 1);
  send(call("0", "list_apps", "{}"));  // running
  for (int i = 1; i <= 17; ++i) send(call(std::to_string(i), "list_apps", "{}"));
  EXPECT_EQ(host->waitingRequests(), 16u);
  for (int i = 0; i < 17; ++i) advance(1);
  ASSERT_EQ(lines.size(), 17u);
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(json::parseObject(lines[i])->at("id"), i);
    EXPECT_THAT(lines[i], HasSubstr(R"("isError":false)"));
  }
  EXPECT_FALSE(host->processing());
}

TEST_F(HostTest, ShutdownLetsTheRunningCallFinishAndDropsTheRest) {
  start();
  addPausingTool(Tool::ListApps, 1);
  send(call("1", "list_apps", "{}"));
  send(call("2", "list_apps", "{}"));
  host->shutdown(0);
  EXPECT_FALSE(exitCode);
  send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  advance(1);
  ASSERT_EQ(lines.size(), 1u);
  // The lease was stamped before the shutdown raised the counter.
  EXPECT_EQ(codeOf(lines[0]), "CANCELLED");
  EXPECT_EQ(exitCode, 0);
}

TEST_F(HostTest, ShutdownWhileIdleExitsAtOnceWithTheLatestCode) {
  start();
  host->shutdown(2);
  EXPECT_EQ(exitCode, 2);
}

}  // namespace
}  // namespace norvale::computer
