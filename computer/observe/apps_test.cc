#include "computer/observe/apps.h"

#include "computer/observe/observe_test_support.h"

#include <gmock/gmock.h>

namespace norvale::computer {
namespace {

using ::testing::ElementsAre;

class AppsTest : public ObserveTest {};

std::vector<std::string> names(const json::Object& result) {
  std::vector<std::string> out;
  for (const auto& entry : result.at("apps").as_array()) out.emplace_back(entry.at("name").as_string());
  return out;
}

TEST_F(AppsTest, ListAppsKeepsRegularAppsWithBundleIdsSortedByCodePoint) {
  desktop.addApp(1, "beta", "com.example.b1");
  desktop.addApp(2, "Beta", "com.example.b2");
  desktop.addApp(3, "agent", "com.example.agent").activationPolicy = 1;
  desktop.addApp(4, "nobundle", "").bundleIdentifier.reset();
  desktop.addApp(5, "alpha", "com.example.a1");
  desktop.addApp(6, "alpha", "com.example.a2");
  desktop.addApp(7, "gone", "com.example.gone").terminated = true;
  desktop.addApp(8, "", "com.example.noname").name.reset();
  desktop.addApp(9, "e\u0301cole", "com.example.decomposed");  // NFC: "\u00e9cole"
  desktop.addApp(10, "\u00e9clair", "com.example.composed");
  auto outcome = start(listApps);
  const json::Object& result = outcome->get();
  EXPECT_THAT(names(result), ElementsAre("", "Beta", "alpha", "alpha", "beta", "\u00e9clair", "e\u0301cole"));
  EXPECT_EQ(result.at("apps").as_array()[2].at("bundle_id"), "com.example.a1");  // equal names keep their order
  EXPECT_EQ(result.at("apps").as_array()[2].at("pid"), 5);
  EXPECT_EQ(result.at("truncated"), false);
}

TEST_F(AppsTest, ListAppsStopsAtTwoHundredAndBoundsNames) {
  for (int i = 0; i < 200; ++i) desktop.addApp(1000 + i, std::string(151, 'a'), "com.example.app" + std::to_string(i));
  const json::Object& exact = start(listApps)->get();
  EXPECT_EQ(exact.at("apps").as_array().size(), 200u);
  EXPECT_EQ(exact.at("truncated"), false);
  EXPECT_EQ(exact.at("apps").as_array()[0].at("name").as_string().size(), 150u);
  desktop.addApp(2000, "b", "com.example.last");
  const json::Object& over = start(listApps)->get();
  EXPECT_EQ(over.at("apps").as_array().size(), 200u);
  EXPECT_EQ(over.at("truncated"), true);
}

TEST_F(AppsTest, AppFindsExactlyOneRegularRunningApplication) {
  desktop.addApp(1, "One", "com.example.one");
  desktop.addApp(2, "Twin", "com.example.twin");
  desktop.addApp(3, "Twin", "com.example.twin");
  desktop.addApp(4, "Agent", "com.example.agent").activationPolicy = 2;
  desktop.addApp(5, "Old", "com.example.old").terminated = true;
  auto failure = [&](const char* id) { return failureOf([&] { app(desktop, id); }); };
  EXPECT_EQ(app(desktop, "com.example.one")->processIdentifier(), 1);
  EXPECT_EQ(failure("com.example.twin"), "APP_AMBIGUOUS appNotUnique");
  EXPECT_EQ(failure("com.example.agent"), "APP_NOT_RUNNING appNotUnique");
  EXPECT_EQ(failure("com.example.old"), "APP_NOT_RUNNING appNotUnique");
  EXPECT_EQ(failure("com.example.none"), "APP_NOT_RUNNING appNotUnique");
}

TEST_F(AppsTest, ListWindowsKeepsMeasurableWindowsOfTheApplication) {
  desktop.addApp(1, "One", "com.example.one");
  desktop.addApp(2, "Other", "com.example.other");
  desktop.addWindow(10, 1, "Main", {0, 0, 640.5, 480.25});
  desktop.addWindow(11, 1, "Thin", {0, 0, 1, 480});
  desktop.addWindow(12, 2, "Foreign", {0, 0, 640, 480});
  desktop.addWindow(13, 1, "Minimised", {0, 0, 300, 200}).onScreen = false;
  desktop.addWindow(14, 1, "Far", {0, std::numeric_limits<double>::infinity(), 300, 200});
  desktop.addWindow(15, 1, std::string(600, 'x'), {5, 5, 2, 2}).title.reset();
  desktop.addWindow(16, 0, "Ownerless", {0, 0, 640, 480});
  const json::Object& result = start(listWindows, {{"app_bundle_id", "com.example.one"}})->get();
  EXPECT_EQ(json::write(result), R"({"app_bundle_id":"com.example.one","truncated":false,"windows":[)"
                                 R"({"height":480.25,"on_screen":true,"title":"Main","width":640.5,"window_id":10},)"
                                 R"({"height":200,"on_screen":false,"title":"Minimised","width":300,"window_id":13},)"
                                 R"({"height":2,"on_screen":true,"title":"","width":2,"window_id":15}]})");
}

TEST_F(AppsTest, ListWindowsFailures) {
  desktop.addApp(1, "One", "com.example.one");
  desktop.screenCapture = false;
  EXPECT_EQ(start(listWindows, {{"app_bundle_id", "com.example.one"}})->failure(),
            "SCREEN_RECORDING_REQUIRED screenRecordingRequired");
  desktop.screenCapture = true;
  desktop.windowListFails = true;
  EXPECT_EQ(start(listWindows, {{"app_bundle_id", "com.example.one"}})->failure(),
            "CAPTURE_UNAVAILABLE windowsUnavailable");
}

TEST_F(AppsTest, ListWindowsStopsAtAHundred) {
  desktop.addApp(1, "One", "com.example.one");
  for (std::uint32_t i = 1; i <= 101; ++i) desktop.addWindow(i, 1, "w", {0, 0, 10, 10});
  const json::Object& result = start(listWindows, {{"app_bundle_id", "com.example.one"}})->get();
  EXPECT_EQ(result.at("windows").as_array().size(), 100u);
  EXPECT_EQ(result.at("truncated"), true);
}

TEST_F(AppsTest, LaunchAppChecksTheBundleAndClearsObservations) {
  desktop.addBundle("/Applications/Editor.app", "com.example.editor").name = "Editor";
  desktop.addBundle("/Applications/Liar.app", "com.example.liar").declaredIdentifier = "com.example.other";
  desktop.addBundle("/Applications/Tool", "com.example.tool");
  desktop.addBundle("/Applications/Case.APP", "com.example.case");
  int drops = 0;
  host->onInvalidate([&] { ++drops; });
  for (const char* id : {"com.example.liar", "com.example.tool", "com.example.case", "com.example.none"})
    EXPECT_EQ(start(launchApp, {{"app_bundle_id", id}})->failure(), "APP_NOT_INSTALLED bundleNotInstalled") << id;
  EXPECT_EQ(drops, 0);

  const json::Object& first = start(launchApp, {{"app_bundle_id", "com.example.editor"}})->get();
  std::int32_t pid = desktop.frontmostPID();
  EXPECT_EQ(json::write(first), R"({"bundle_id":"com.example.editor","launched":true,"next":"list_windows","pid":)" +
                                    std::to_string(pid) + "}");
  EXPECT_EQ(drops, 1);
  // Already running: the same process, reported the same way.
  EXPECT_EQ(start(launchApp, {{"app_bundle_id", "com.example.editor"}})->get().at("pid"), pid);
  EXPECT_EQ(drops, 2);
}

TEST_F(AppsTest, LaunchAppUnderAnEndedLeaseFailsWithoutClearing) {
  desktop.addBundle("/Applications/Editor.app", "com.example.editor");
  desktop.launchFails = true;
  EXPECT_THAT(start(launchApp, {{"app_bundle_id", "com.example.editor"}})->failure(), ::testing::StartsWith("other"));
  desktop.launchFails = false;
  changeLease();
  EXPECT_EQ(start(launchApp, {{"app_bundle_id", "com.example.editor"}})->failure(), "CANCELLED approvalEnded");
  EXPECT_TRUE(desktop.frontmostApplication());  // launched all the same
}

}  // namespace
}  // namespace norvale::computer
