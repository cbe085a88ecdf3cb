#include "computer/observe/element_snapshot.h"

#include "computer/observe/observe_test_support.h"
#include "shared/text_bounds.h"

#include <gmock/gmock.h>

namespace norvale::computer {
namespace {

constexpr std::int32_t kPid = 501;
constexpr Rect kFrame{100, 50, 1000, 800};

class ElementSnapshotTest : public ::testing::Test {
 protected:
  ElementSnapshotTest() {
    desktop.addApp(kPid, "Editor", "com.example.editor");
    window = desktop.addElement(kPid, 0, "AXWindow", kFrame, "Notes").id;
  }
  AXSnapshot snap() { return axSnapshot(desktop, desktop.handle(window), 1598, 1278, kFrame); }
  SimElement& add(int parent, const char* role, std::optional<Rect> frame = std::nullopt) {
    return desktop.addElement(kPid, parent, role, frame);
  }
  SimElement& textField(int parent, std::string value) {
    SimElement& f = add(parent, "AXTextField", Rect{120, 100, 300, 24});
    f.attributes["AXValue"] = std::move(value);
    f.attributes["AXEnabled"] = AXNumber{1, true};
    f.settable = {"AXValue", "AXSelectedTextRange"};
    return f;
  }

  SimDesktop desktop;
  int window = 0;
};

TEST_F(ElementSnapshotTest, NodesCarryWhatApplies) {
  SimElement& field = textField(window, "hello");
  field.attributes["AXSelectedTextRange"] = AXRange{1, 3};
  field.attributes["AXDescription"] = std::string("Name");
  desktop.focus(field.id);
  SimElement& slider = add(window, "AXSlider");
  slider.attributes["AXValue"] = AXNumber{0.5, false};
  slider.attributes["AXSubrole"] = std::string("AXUnknown");
  SimElement& check = add(window, "AXCheckBox");
  check.attributes["AXValue"] = AXNumber{1, true};
  check.attributes["AXTitle"] = std::string(600, 'x');
  check.attributes["AXLabel"] = std::string("");
  SimElement& odd = add(window, "AXStaticText");
  odd.attributes["AXRole"] = AXNumber{3, false};
  odd.attributes["AXValue"] = Point{1, 2};

  AXSnapshot result = snap();
  ASSERT_EQ(result.nodes.size(), 5u);
  EXPECT_EQ(
      json::write(result.nodes[0]),
      R"({"bounds":{"height":1278,"width":1598,"x":0,"y":0},"depth":0,"element_id":1,"role":"AXWindow","title":"Notes"})");
  EXPECT_EQ(json::write(result.nodes[1]),
            R"({"bounds":{"height":38.34,"width":479.4,"x":31.96,"y":79.875},"depth":1,)"
            R"("description":"Name","element_id":2,"focused":true,"role":"AXTextField",)"
            R"("selected_range":{"end":4,"start":1},"supported_actions":["set_value","select_text"],)"
            R"("value":"hello","value_utf16_length":5})");
  EXPECT_EQ(json::write(result.nodes[2]), R"({"depth":1,"element_id":3,"role":"AXSlider","value":0.5})");
  EXPECT_EQ(result.nodes[3].at("value"), true);
  EXPECT_EQ(result.nodes[3].at("title").as_string().size(), 500u);
  EXPECT_FALSE(result.nodes[3].as_object().contains("label"));
  EXPECT_EQ(json::write(result.nodes[4]), R"({"depth":1,"element_id":5,"role":"unknown"})");
  EXPECT_EQ(result.elements.size(), 5u);
  EXPECT_EQ(SimDesktop::idOf(result.elements[1]), field.id);
  EXPECT_FALSE(result.truncated);
  EXPECT_EQ(result.digest.size(), 64u);
}

TEST_F(ElementSnapshotTest, PasswordFieldsNeverShowTheirValue) {
  for (bool bySubrole : {false, true}) {
    SimElement& secret = add(window, bySubrole ? "AXTextField" : "AXSecureTextField", Rect{120, 140, 300, 24});
    if (bySubrole) secret.attributes["AXSubrole"] = std::string("AXSecureTextField");
    secret.attributes["AXValue"] = std::string("hunter2");
    secret.attributes["AXEnabled"] = AXNumber{1, true};
    secret.settable = {"AXValue"};
    add(secret.id, "AXStaticText").attributes["AXValue"] = std::string("hunter2");
  }
  AXSnapshot result = snap();
  ASSERT_EQ(result.nodes.size(), 3u);  // the children of password fields are not read
  for (int i : {1, 2}) {
    const json::Object& node = result.nodes[i].as_object();
    EXPECT_EQ(node.at("protected"), true);
    EXPECT_THAT(json::write(node).value(), ::testing::Not(::testing::HasSubstr("hunter2")));
    EXPECT_FALSE(node.contains("supported_actions"));
  }
  EXPECT_FALSE(result.truncated);
}

TEST_F(ElementSnapshotTest, LongValuesAreCutButDigestedWhole) {
  SimElement& area = textField(window, std::string(4000, 'a') + "\u00e9" + std::string(999, 'b'));
  area.attributes["AXRole"] = std::string("AXTextArea");
  AXSnapshot before = snap();
  const json::Object& node = before.nodes[1].as_object();
  EXPECT_EQ(node.at("value").as_string(), std::string(1000, 'a'));
  EXPECT_EQ(node.at("value_utf16_length"), 5000);
  std::get<std::string>(area.attributes["AXValue"]).back() = 'c';  // the 5000th character
  EXPECT_NE(snap().digest, before.digest);
}

TEST_F(ElementSnapshotTest, FieldCapabilities) {
  struct Case {
    const char* name;
    void (*arrange)(SimElement&);
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"editable", [](SimElement&) {}, {"set_value", "select_text"}},
      {"disabled",
       [](SimElement& f) {
         f.attributes["AXEnabled"] = AXNumber{0, true};
       },
       {}},
      {"enabled unreadable", [](SimElement& f) { f.attributes.erase("AXEnabled"); }, {}},
      {"read-only, selectable", [](SimElement& f) { f.settable = {"AXSelectedTextRange"}; }, {"select_text"}},
      {"value not text",
       [](SimElement& f) {
         f.attributes["AXValue"] = AXNumber{3, false};
       },
       {}},
      {"not a text role", [](SimElement& f) { f.attributes["AXRole"] = std::string("AXButton"); }, {}},
      {"combo box",
       [](SimElement& f) { f.attributes["AXRole"] = std::string("AXComboBox"); },
       {"set_value", "select_text"}},
      {"secure subrole", [](SimElement& f) { f.attributes["AXSubrole"] = std::string("AXSecureTextField"); }, {}},
  };
  for (const Case& c : cases) {
    SimElement& field = textField(window, "x");
    c.arrange(field);
    EXPECT_EQ(fieldCapabilities(desktop, desktop.handle(field.id)), c.expected) << c.name;
  }
}

TEST_F(ElementSnapshotTest, TheListStopsAtOneHundredAndSixtyNodes) {
  struct Case {
    int children;
    std::size_t nodes;
    bool truncated;
  };
  for (auto [children, nodes, truncated] : {Case{159, 160, false}, Case{160, 160, true}, Case{161, 160, true}}) {
    SimDesktop& d = desktop;
    d.element(window).children.clear();
    for (int i = 0; i < children; ++i) add(window, "AXButton");
    AXSnapshot result = snap();
    EXPECT_EQ(result.nodes.size(), nodes) << children;
    EXPECT_EQ(result.truncated, truncated) << children;
    EXPECT_EQ(result.nodes.back().at("element_id"), static_cast<std::int64_t>(nodes));
  }
}

TEST_F(ElementSnapshotTest, OnlyTheFirstOneHundredAndSixtyChildrenAreTaken) {
  int group = add(window, "AXGroup").id;
  for (int i = 0; i < 161; ++i) add(group, "AXButton");
  desktop.element(window).children.insert(desktop.element(window).children.begin(), add(window, "AXButton").id);
  desktop.element(window).children.pop_back();
  // Window, button, group, then the group's first 157 buttons.
  AXSnapshot result = snap();
  EXPECT_EQ(result.nodes.size(), 160u);
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(SimDesktop::idOf(result.elements[3]), desktop.element(group).children[0]);
}

// gnome-text-editor's text area lies fourteen levels down: content is
// listed at any depth, and only the element budget ends the walk.
TEST_F(ElementSnapshotTest, ContentIsListedAtAnyDepthWithinTheBudget) {
  struct Case {
    int deepest;
    std::size_t nodes;
    bool truncated;
  };
  for (auto [deepest, nodes, truncated] :
       {Case{12, 13, false}, Case{14, 15, false}, Case{159, 160, false}, Case{160, 160, true}, Case{400, 160, true}}) {
    desktop.element(window).children.clear();
    int parent = window;
    for (int level = 1; level < deepest; ++level) parent = add(parent, "AXGroup").id;
    textField(parent, "deep text");
    AXSnapshot result = snap();
    EXPECT_EQ(result.nodes.size(), nodes) << deepest;
    EXPECT_EQ(result.truncated, truncated) << deepest;
    if (!truncated) {
      EXPECT_EQ(result.nodes.back().at("role"), "AXTextField") << deepest;
      EXPECT_EQ(result.nodes.back().at("depth"), deepest);
    }
  }
}

TEST_F(ElementSnapshotTest, FocusMovesWithoutChangingTheDigestButTextsDo) {
  SimElement& a = textField(window, "a");
  SimElement& b = textField(window, "b");
  desktop.focus(a.id);
  AXSnapshot first = snap();
  desktop.focus(b.id);
  AXSnapshot second = snap();
  EXPECT_NE(json::write(first.nodes), json::write(second.nodes));
  EXPECT_EQ(first.digest, second.digest);
  a.attributes["AXTitle"] = std::string("Renamed");
  EXPECT_NE(snap().digest, first.digest);
}

TEST_F(ElementSnapshotTest, HoverControlsInsideTheZoomButtonDoNotChangeTheDigest) {
  SimElement& zoom = add(window, "AXButton", Rect{140, 55, 14, 14});
  desktop.element(window).attributes["AXZoomButton"] = SimRef{zoom.id};
  int zoomID = zoom.id;
  AXSnapshot before = snap();
  SimElement& hover = add(zoomID, "AXGroup", Rect{141, 56, 12, 12});
  AXSnapshot during = snap();
  EXPECT_EQ(during.nodes.size(), before.nodes.size() + 1);  // listed
  EXPECT_EQ(during.digest, before.digest);                  // but not digested
  // A group with a title, with actions, or outside the button counts.
  for (auto change : std::initializer_list<std::function<void()>>{
           [&] { hover.attributes["AXTitle"] = std::string("t"); }, [&] { hover.actions = {"AXPress"}; },
           [&] {
             hover.frame = Rect{130, 56, 12, 12};
           }}) {
    SimElement saved = hover;
    change();
    EXPECT_NE(snap().digest, before.digest);
    hover = saved;
  }
  // The same group under an ordinary button counts too.
  desktop.element(window).attributes.erase("AXZoomButton");
  EXPECT_NE(snap().digest, before.digest);
}

}  // namespace
}  // namespace norvale::computer
