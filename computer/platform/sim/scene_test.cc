#include "computer/platform/sim/scene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace norvale::computer {
namespace {

using ::testing::HasSubstr;

std::string errorOf(const std::string& text) {
  try {
    loadScene(text);
    return "ok";
  } catch (const SceneError& e) {
    return e.what();
  }
}

TEST(SceneTest, TheDemoSceneLoads) {
  auto desktop = loadSceneFile(std::string(NORVALE_SOURCE_DIR) + "/computer/platform/sim/demo_scene.json");
  EXPECT_TRUE(desktop->autoAdvance);
  EXPECT_EQ(desktop->frontmostPID(), 501);
  ASSERT_EQ(desktop->runningApplications().size(), 3u);
  EXPECT_EQ(desktop->applicationLocation("com.example.notes"), "/Applications/Notes.app");
  AXElement app = desktop->axApplication(501);
  AXRead focused = desktop->axAttribute(app, "AXFocusedUIElement");
  ASSERT_TRUE(focused.as<AXElement>());
  EXPECT_EQ(*desktop->axAttribute(*focused.as<AXElement>(), "AXDescription").as<std::string>(), "Body");
  AXRead windows = desktop->axAttribute(app, "AXWindows");
  AXElement window = windows.as<AXElementList>()->front();
  EXPECT_TRUE(desktop->axAttribute(window, "AXZoomButton").as<AXElement>());
  EXPECT_EQ(desktop->windowInfo(11).front().bounds, (Rect{100, 50, 1000, 800}));
  // "repeat" made three buttons.
  AXElement calculator = desktop->axAttribute(desktop->axApplication(502), "AXWindows").as<AXElementList>()->front();
  EXPECT_EQ(desktop->axAttribute(calculator, "AXChildren").as<AXElementList>()->size(), 4u);
}

TEST(SceneTest, ElementReferencesAndFaults) {
  auto desktop = loadScene(R"({"version":1,"secure_input":true,"content_rect":"screen","apps":[{"pid":7,
    "elements":[{"ref":"w","role":"AXWindow","frame":[0,0,10,10],"children":[
      {"ref":"s","role":"AXSheet","window":null,"read_errors":{"AXTitle":-25204},"read_delays":{"AXValue":2}},
      {"role":"AXGroup","top_level":"s","value":false,"selected_range":[1,2],"reformat":"trim"}]}]}],
    "windows":[{"window_id":4,"pid":7,"frame":[0,0,10,10],"title":null,"capture_fails":true}]})");
  EXPECT_TRUE(desktop->secureInput);
  EXPECT_TRUE(desktop->screenContentRect);
  AXElement window = desktop->axAttribute(desktop->axApplication(7), "AXWindows").as<AXElementList>()->front();
  AXElementList children = *desktop->axAttribute(window, "AXChildren").as<AXElementList>();
  EXPECT_EQ(desktop->axAttribute(children[0], "AXWindow").error, kAXErrorNoValue);
  EXPECT_EQ(desktop->axAttribute(children[0], "AXTitle").error, -25204);
  EXPECT_TRUE(desktop->axEqual(*desktop->axAttribute(children[1], "AXTopLevelUIElement").as<AXElement>(), children[0]));
  EXPECT_EQ(*desktop->axAttribute(children[1], "AXValue").as<AXNumber>(), (AXNumber{0, true}));
  EXPECT_TRUE(desktop->window(4).captureFails);
  EXPECT_FALSE(desktop->window(4).title);
}

TEST(SceneTest, WhatTheActionsNeed) {
  auto desktop = loadScene(R"({"version":1,"hit_test_error":-25204,"apps":[{"pid":7,"focus":"f",
    "elements":[{"ref":"w","role":"AXWindow","frame":[0,0,10,10],"children":[
      {"ref":"f","role":"AXTextField","value":"1","settable":["AXValue"],"reformat":"grouping","write_delay":0.5},
      {"ref":"g","role":"AXTextField","value":"","settable":["AXValue"],"ignores_writes":true,"parent":"f"},
      {"ref":"h","role":"AXGroup","parent":null}]}]},
    {"pid":8,"elements":[{"ref":"v","role":"AXWindow","frame":[20,0,10,10]}]}],
    "after_strokes":[{"strokes":2,"frontmost":8},{"strokes":3,"secure_input":true},{"strokes":4,"raise":"v"}],
    "files":{"/p/a.txt":"file","/p/d":"folder","/p/l":{"link":"a.txt"}}})");
  EXPECT_EQ(desktop->axElementAtPosition(1, 1).error, -25204);
  AXElementList children =
      *desktop
           ->axAttribute(desktop->axAttribute(desktop->axApplication(7), "AXWindows").as<AXElementList>()->front(),
                         "AXChildren")
           .as<AXElementList>();
  EXPECT_EQ(desktop->axSetAttribute(children[0], "AXValue", std::string("12345")), kAXSuccess);
  EXPECT_EQ(*desktop->axAttribute(children[0], "AXValue").as<std::string>(), "1");
  desktop->clock.advance(0.5);
  EXPECT_EQ(*desktop->axAttribute(children[0], "AXValue").as<std::string>(), "12,345");
  EXPECT_EQ(desktop->axSetAttribute(children[1], "AXValue", std::string("x")), kAXSuccess);
  EXPECT_EQ(*desktop->axAttribute(children[1], "AXValue").as<std::string>(), "");
  EXPECT_TRUE(desktop->axEqual(*desktop->axAttribute(children[1], "AXParent").as<AXElement>(), children[0]));
  EXPECT_EQ(desktop->axAttribute(children[2], "AXParent").error, kAXErrorNoValue);
  ASSERT_EQ(desktop->strokeTriggers.size(), 3u);
  EXPECT_EQ(desktop->strokeTriggers[0].frontmost, 8);
  EXPECT_EQ(desktop->strokeTriggers[1].secureInput, true);
  EXPECT_NE(desktop->strokeTriggers[2].raise, 0);
  EXPECT_EQ(desktop->resolveFile("/p/l")->path, "/p/a.txt");
  EXPECT_FALSE(desktop->resolveFile("/p/d")->isRegularFile);
}

TEST(SceneTest, BadScenesSayWhereAndWhy) {
  struct Case {
    const char* scene;
    const char* message;
  };
  const Case cases[] = {
      {"[]", "not a JSON object"},
      {R"({"version":2})", "\"version\" must be 1"},
      {R"({"version":1,"colour":1})", "unknown key \"colour\""},
      {R"({"version":1,"scale":0})", "\"scale\" must be in (0, 8]"},
      {R"({"version":1,"apps":[{"pid":1},{"pid":1}]})", "the pid is used twice"},
      {R"({"version":1,"apps":[{"pid":0}]})", "\"pid\" must be a whole number"},
      {R"({"version":1,"apps":[{"pid":1,"elements":[{"frame":[0,0,1]}]}]})", "must be [x, y, width, height]"},
      {R"({"version":1,"apps":[{"pid":1,"elements":[{"frame":[0,0,1,1e999]}]}]})", "\"frame\" must be finite"},
      {R"({"version":1,"apps":[{"pid":1,"elements":[{"window":"nowhere"}]}]})", "no element has \"ref\" nowhere"},
      {R"({"version":1,"apps":[{"pid":1,"focus":"x"}]})", "no element has \"ref\" x"},
      {R"({"version":1,"apps":[{"pid":1,"elements":[{"repeat":20000},{}]}]})", "more than 20000 elements"},
      {R"({"version":1,"apps":[{"pid":1,"elements":[{"repeat":20001}]}]})", "\"repeat\" must be a whole number"},
      {R"({"version":1,"apps":[{"pid":1,"elements":[{"read_delays":{"AXValue":-1}}]}]})", "0 to 60 seconds"},
      {R"({"version":1,"windows":[{"window_id":1,"pid":0,"frame":[0,0,1,1]},{"window_id":1,"pid":0,"frame":[0,0,1,1]}]})",
       "the id is used twice"},
      {R"({"version":1,"windows":[{"window_id":1,"pid":0}]})", "\"frame\" is missing"},
      {R"({"version":1,"frontmost":9})", "\"frontmost\" names no application"},
      {R"({"version":1,"apps":[{"pid":1,"elements":[{"reformat":"bold"}]}]})", "uppercase, trim or grouping"},
      {R"({"version":1,"apps":[{"pid":1,"elements":[{"write_delay":61}]}]})", "\"write_delay\" must be 0 to 60"},
      {R"({"version":1,"after_strokes":[{"strokes":0}]})", "\"strokes\" must be a whole number"},
      {R"({"version":1,"after_strokes":[{"strokes":1,"raise":"x"}]})", "no element has \"ref\" x"},
      {R"({"version":1,"files":{"relative":"file"}})", "must be an absolute path"},
      {R"({"version":1,"files":{"/a/":"file"}})", "must be an absolute path"},
      {R"({"version":1,"files":{"/a":"pipe"}})", "must be \"file\", \"folder\" or {\"link\": target}"},
  };
  for (const Case& c : cases) EXPECT_THAT(errorOf(c.scene), HasSubstr(c.message)) << c.scene;

  std::string deep = R"({"version":1,"apps":[{"pid":1,"elements":[)";
  for (int i = 0; i < 70; ++i) deep += R"({"children":[)";
  deep += "{}";
  for (int i = 0; i < 70; ++i) deep += "]}";
  deep += "]}]}";
  EXPECT_THAT(errorOf(deep), HasSubstr("deeper than 64"));
  EXPECT_THAT(errorOf(std::string(kMaxSceneBytes + 1, ' ')), HasSubstr("larger than 4 MiB"));
  EXPECT_THAT(
      [] {
        try {
          loadSceneFile("/nonexistent/scene.json");
          return std::string("ok");
        } catch (const SceneError& e) {
          return std::string(e.what());
        }
      }(),
      HasSubstr("cannot be read"));
}

}  // namespace
}  // namespace norvale::computer
