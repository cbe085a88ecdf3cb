#include "computer/core/arguments.h"

#include "computer/core/host_error.h"
#include "computer/core/test_texts.h"

#include <gtest/gtest.h>

namespace norvale::computer {
namespace {

class ArgumentsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loadTestTexts(); }

  // The message of the refusal, or "" when the arguments pass.
  static std::string refusal(std::string_view tool, std::string_view arguments, HostMode mode = HostMode::Mcp) {
    try {
      validate(tool, *json::parseObject(arguments), mode);
      return "";
    } catch (const HostError& error) {
      EXPECT_EQ(error.code, "INVALID_ARGUMENTS");
      return error.message;
    }
  }
};

constexpr const char* kId = "\"0F2D5E3A-1B2C-4D5E-8F90-A1B2C3D4E5F6\"";

std::string withId(std::string rest) {
  return std::string("{\"snapshot_id\":") + kId + (rest.empty() ? "" : "," + rest) + "}";
}

TEST_F(ArgumentsTest, TableOfCases) {
  struct Case {
    const char* tool;
    std::string arguments;
    const char* expected;  // "" passes
  };
  const std::string bundle = "\"app_bundle_id\":\"com.example.App\"";
  const std::string longBundle = "\"app_bundle_id\":\"a." + std::string(198, 'b') + "\"";
  const std::string tooLongBundle = "\"app_bundle_id\":\"a." + std::string(199, 'b') + "\"";
  const Case cases[] = {
      {"list_apps", "{}", ""},
      {"list_apps", "{\"x\":1}", "unknownToolArguments"},
      {"nope", "{}", "unknownToolArguments"},
      {"launch_app", "{\"app_bundle_id\":\"Safari\"}", "bundleIdRequired"},
      {"launch_app", "{" + longBundle + "}", ""},
      {"launch_app", "{" + tooLongBundle + "}", "bundleIdRequired"},
      {"launch_app", "{\"app_bundle_id\":\"com..x\"}", "bundleIdRequired"},
      {"launch_app", "{\"app_bundle_id\":\"com.ex ample\"}", "bundleIdRequired"},
      {"snapshot", "{" + bundle + ",\"window_id\":1}", ""},
      {"snapshot", "{" + bundle + ",\"window_id\":4294967295}", ""},
      {"snapshot", "{" + bundle + ",\"window_id\":0}", "integerInvalid:window_id"},
      {"snapshot", "{" + bundle + ",\"window_id\":-1}", "integerInvalid:window_id"},
      {"snapshot", "{" + bundle + ",\"window_id\":4294967296}", "integerInvalid:window_id"},
      {"snapshot", "{" + bundle + ",\"window_id\":\"12\"}", "integerInvalid:window_id"},
      {"snapshot", "{" + bundle + ",\"window_id\":true}", "integerInvalid:window_id"},
      {"snapshot", "{" + bundle + ",\"window_id\":18446744073709551615}", "integerInvalid:window_id"},
      {"snapshot", "{" + bundle + "}", "integerInvalid:window_id"},
      {"menu_snapshot", "{" + bundle + "}", ""},
      {"menu_snapshot", "{" + bundle + ",\"window_id\":2.0}", ""},
      {"click", withId("\"x\":10.5,\"y\":3"), ""},
      {"click", withId("\"x\":10,\"y\":3,\"click_count\":1.0"), ""},
      {"click", withId("\"x\":10,\"y\":3,\"click_count\":1.5"), "integerInvalid:click_count"},
      {"click", withId("\"x\":10,\"y\":3,\"click_count\":true"), "integerInvalid:click_count"},
      {"click", withId("\"x\":1600.5,\"y\":3"), "coordinateInvalid:x"},
      {"click", withId("\"x\":1,\"y\":-0.1"), "coordinateInvalid:y"},
      {"click", withId("\"x\":1,\"y\":1,\"button\":\"middle\""), "mouseButtonInvalid"},
      {"click", "{\"snapshot_id\":\"not-a-uuid\",\"x\":1,\"y\":1}", "snapshotIdRequired"},
      {"click", withId("\"x\":1,\"y\":1,\"modifiers\":[\"shift\",\"shift\"]"), "modifiersInvalid"},
      {"click", withId("\"x\":1,\"y\":1,\"modifiers\":[\"cmd\"]"), "modifiersInvalid"},
      {"click", withId("\"x\":1,\"y\":1,\"modifiers\":[\"command\",\"shift\",\"option\",\"control\"]"), ""},
      {"scroll", withId("\"x\":1,\"y\":1,\"vertical\":0"), "scrollAmountZero"},
      {"scroll", withId("\"x\":1,\"y\":1,\"vertical\":0,\"horizontal\":3"), ""},
      {"scroll", withId("\"x\":1,\"y\":1,\"vertical\":11"), "integerInvalid:vertical"},
      {"drag", withId("\"path\":[{\"x\":1,\"y\":1}]"), "dragPathLength"},
      {"drag", withId("\"path\":[{\"x\":1,\"y\":1},{\"x\":2,\"y\":2,\"z\":0}]"), "dragPointShape"},
      {"drag", withId("\"path\":[{\"x\":1,\"y\":1},{\"x\":2,\"y\":2}],\"duration_ms\":199"),
       "integerInvalid:duration_ms"},
      {"type_text", withId("\"text\":\"\""), "textLengthInvalid"},
      {"type_text", withId("\"text\":\"a\\u0000b\""), "textLengthInvalid"},
      {"type_text", withId("\"text\":\"" + std::string(10000, 'a') + "\""), ""},
      {"type_text", withId("\"text\":\"" + std::string(10001, 'a') + "\""), "textLengthInvalid"},
      {"set_value", withId("\"element_id\":1,\"value\":\"\""), ""},
      {"set_value", withId("\"element_id\":161,\"value\":\"\""), "integerInvalid:element_id"},
      {"select_text", withId("\"element_id\":1,\"start\":5,\"end\":1000001"), "integerInvalid:end"},
      {"press_key", withId("\"key\":\"pagedown\""), ""},
      {"press_key", withId("\"key\":\"F1\""), "keyUnsupported"},
      {"menu_action", "{\"menu_snapshot_id\":" + std::string(kId) + ",\"element_id\":512,\"action\":\"AXPress\"}", ""},
      {"menu_action", "{\"menu_snapshot_id\":" + std::string(kId) + ",\"element_id\":1,\"action\":\"AXOpen\"}",
       "menuActionRequired"},
      {"execute_drag", "{\"plan_id\":\"x\"}", "observationIdRequired"},
      {"prepare_drag",
       "{\"source_snapshot_id\":" + std::string(kId) + ",\"target_snapshot_id\":" + kId +
           ",\"source_point\":{\"x\":1},\"target_point\":{\"x\":1,\"y\":1}}",
       "imagePointRequired"},
      {"open_file", "{" + bundle + ",\"path\":\"/a/b\"}", ""},
      {"open_file", "{" + bundle + ",\"path\":\"relative/x\"}", "projectFilePathRequired"},
      {"open_file", "{" + bundle + ",\"path\":\"/a\\nb\"}", "projectFilePathRequired"},
      {"open_file", "{" + bundle + ",\"path\":\"/a\",\"project_root\":\"/r\"}", "unknownToolArguments"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.tool, c.arguments), c.expected) << c.tool << " " << c.arguments.substr(0, 200);
  }
}

TEST_F(ArgumentsTest, OrderOfChecksReportsTheFirstFailure) {
  // Unknown name before a bad bundle id; bundle id before the window id.
  EXPECT_EQ(refusal("snapshot", "{\"app_bundle_id\":\"x\",\"window_id\":0,\"extra\":1}"), "unknownToolArguments");
  EXPECT_EQ(refusal("snapshot", "{\"app_bundle_id\":\"x\",\"window_id\":0}"), "bundleIdRequired");
}

TEST_F(ArgumentsTest, ProjectRootIsRefusedOnlyInMcpMode) {
  std::string args = "{\"app_bundle_id\":\"a.b\",\"path\":\"/a\",\"project_root\":\"/r\"}";
  EXPECT_EQ(refusal("open_file", args, HostMode::Status), "");
}

TEST_F(ArgumentsTest, PointMapsImagePixelsToScreenPoints) {
  ImageMapping snapshot{1024, 700, Rect{100, 50, 512, 350}, Rect{100, 50, 512, 350}};
  auto screen = point(ImagePoint{512, 350}, snapshot);
  EXPECT_DOUBLE_EQ(screen.x, 356);
  EXPECT_DOUBLE_EQ(screen.y, 225);
  auto outside = [&](ImagePoint image) {
    try {
      point(image, snapshot);
      return std::string();
    } catch (const HostError& e) {
      EXPECT_EQ(e.code, "INVALID_COORDINATES");
      return e.message;
    }
  };
  EXPECT_EQ(outside({1023, 700}), "pointOutsideImage");
  EXPECT_EQ(outside({1024, 0}), "pointOutsideImage");
  snapshot.windowFrame = Rect{100, 50, 256, 350};  // image frame wider than the window
  EXPECT_EQ(outside({600, 0}), "pointOutsideTarget");
}

}  // namespace
}  // namespace norvale::computer
