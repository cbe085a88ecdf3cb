#include "computer/core/tool_catalogue.h"

#include "computer/core/test_texts.h"

#include <gtest/gtest.h>

namespace norvale::computer {
namespace {

TEST(ToolCatalogue, SeventeenToolsInOrderWithTheirSchemas) {
  loadTestTexts();
  json::Array tools = toolCatalogue();
  std::vector<std::string> names;
  for (const auto& t : tools) names.emplace_back(t.at("name").get_string());
  EXPECT_EQ(names,
            (std::vector<std::string>{"list_apps", "launch_app", "list_windows", "snapshot", "menu_snapshot",
                                      "menu_action", "prepare_drag", "execute_drag", "click", "hover", "drag",
                                      "set_value", "select_text", "type_text", "press_key", "scroll", "open_file"}));
  for (const auto& t : tools) {
    const auto& entry = t.get_object();
    EXPECT_EQ(entry.size(), 4u);
    EXPECT_EQ(entry.at("inputSchema").at("additionalProperties"), false);
    EXPECT_EQ(entry.at("annotations").at("openWorldHint"), true);
    bool readOnly = entry.at("name") == "list_apps" || entry.at("name") == "list_windows";
    EXPECT_EQ(entry.at("annotations").at("readOnlyHint"), readOnly);
  }
  EXPECT_EQ(*json::write(tools[0]),
            R"({"annotations":{"openWorldHint":true,"readOnlyHint":true},"description":"toolListApps",)"
            R"("inputSchema":{"additionalProperties":false,"properties":{},"required":[],"type":"object"},)"
            R"("name":"list_apps"})");
  EXPECT_EQ(*json::write(tools[3].at("inputSchema").at("required")), R"(["app_bundle_id","window_id"])");
  EXPECT_EQ(*json::write(tools[4].at("inputSchema").at("properties").at("window_id")),
            R"({"minimum":1,"type":"integer"})");
  EXPECT_EQ(*json::write(tools[5].at("inputSchema").at("required")), R"(["action","element_id","menu_snapshot_id"])");
  EXPECT_EQ(*json::write(tools[12].at("inputSchema").at("required")), R"(["element_id","end","snapshot_id","start"])");
  EXPECT_EQ(*json::write(tools[6].at("inputSchema").at("properties").at("source_point")),
            R"({"additionalProperties":false,"properties":{"x":{"description":"argX","maximum":1600,"minimum":0,)"
            R"("type":"number"},"y":{"description":"argY","maximum":1600,"minimum":0,"type":"number"}},)"
            R"("required":["x","y"],"type":"object"})");
  EXPECT_EQ(*json::write(tools[16].at("inputSchema").at("properties").at("path")),
            R"({"description":"argPath","type":"string"})");
}

}  // namespace
}  // namespace norvale::computer
