#include "computer/act/menu_tools.h"

#include "computer/act/menu_test_support.h"
#include "computer/act/pipeline_test_support.h"
#include "computer/core/arguments.h"

#include <gmock/gmock.h>

namespace norvale::computer {
namespace {

using ::testing::ElementsAre;

constexpr const char* kEditor = R"({"app_bundle_id":"com.example.editor"})";

class MenuToolsTest : public PipelineTest {
 protected:
  MenuToolsTest() : scene(desktop), menus(desktop) {
    observations = registerObservationTools(*host);
    menuState = registerMenuTools(*host, *observations);
  }

  // A menu snapshot that must succeed; its id.
  std::string menuSnapshot(const std::string& arguments = kEditor) {
    std::string line = call("menu_snapshot", arguments);
    EXPECT_EQ(failureOf(line), "ok") << line;
    return failureOf(line) == "ok" ? std::string(textOf(line).at("menu_snapshot_id").as_string()) : "";
  }
  std::string menuAction(const std::string& id, int element, const std::string& action = "AXPress") {
    return call("menu_action", R"({"menu_snapshot_id":")" + id + R"(","element_id":)" + std::to_string(element) +
                                   R"(,"action":")" + action + R"("})");
  }
  std::string snapshotID() {
    std::string line = call("snapshot", R"({"app_bundle_id":"com.example.editor","window_id":11})");
    EXPECT_EQ(failureOf(line), "ok") << line;
    return std::string(textOf(line).at("snapshot_id").as_string());
  }
  // The (element, action) pairs performed on menu elements.
  std::vector<std::pair<int, std::string>> menuActions() const {
    std::vector<std::pair<int, std::string>> result;
    for (const auto& performed : desktop.performedActions)
      if (performed.second != "AXRaise") result.push_back(performed);
    return result;
  }
  // A second window of the editor, focused.
  int focusOtherWindow() {
    int other = desktop.addElement(EditorScene::kPid, 0, "AXWindow", Rect{200, 100, 400, 300}, "Other").id;
    desktop.addWindow(12, EditorScene::kPid, "Other", {200, 100, 400, 300});
    desktop.focus(other);
    return other;
  }
  void withoutFocusedWindow() {
    desktop.app(EditorScene::kPid).focusedWindow = 0;
    desktop.app(EditorScene::kPid).focusedElement = 0;
  }

  EditorScene scene;
  EditorMenus menus;
  std::shared_ptr<Observations> observations;
  std::shared_ptr<MenuObservations> menuState;
};

TEST_F(MenuToolsTest, SnapshotListsTheMenusOfTheFocusedWindow) {
  std::string line = call("menu_snapshot", kEditor);
  ASSERT_EQ(failureOf(line), "ok") << line;
  json::Object result = textOf(line);
  std::vector<std::string> keys;
  for (const auto& member : result) keys.emplace_back(member.key());
  std::sort(keys.begin(), keys.end());
  EXPECT_THAT(keys, ElementsAre("app_bundle_id", "context_title", "elements", "expires_in_seconds", "menu_snapshot_id",
                                "next", "pid", "truncated"));
  std::string id(result.at("menu_snapshot_id").as_string());
  EXPECT_TRUE(isUuid(id));
  EXPECT_EQ(id, [&] {
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }());
  EXPECT_EQ(result.at("app_bundle_id"), "com.example.editor");
  EXPECT_EQ(result.at("pid"), EditorScene::kPid);
  EXPECT_EQ(result.at("expires_in_seconds"), 30);
  EXPECT_EQ(result.at("context_title"), "Notes");
  EXPECT_EQ(result.at("truncated"), false);
  EXPECT_EQ(result.at("next"), "nextMenuSnapshot");
  ASSERT_EQ(result.at("elements").as_array().size(), 18u);
  EXPECT_EQ(json::write(result.at("elements").at(0)),
            R"({"element_id":1,"enabled":false,"path":[],"role":"AXMenuBar","supported_actions":[],"title":""})");
  EXPECT_EQ(json::write(result.at("elements").at(10)),
            R"({"element_id":11,"enabled":true,"path":["File","Close"],"role":"AXMenuItem",)"
            R"("supported_actions":["AXPress"],"title":"Close"})");
  EXPECT_EQ(desktop.activations, 0);
  ASSERT_TRUE(menuState->current);
  EXPECT_EQ(menuState->current->id, id);
}

TEST_F(MenuToolsTest, ABackgroundApplicationIsBroughtForwardFirst) {
  desktop.addApp(502, "Other", "com.example.other");
  desktop.setFrontmost(502);
  const double before = desktop.clock.now();
  EXPECT_NE(menuSnapshot(), "");
  EXPECT_EQ(desktop.activations, 1);
  EXPECT_GE(desktop.clock.now() - before, 0.12);
  EXPECT_EQ(desktop.frontmostPID(), EditorScene::kPid);
}

TEST_F(MenuToolsTest, WithAWindowIdThatWindowIsTheContext) {
  int other = focusOtherWindow();
  std::string line = call("menu_snapshot", R"({"app_bundle_id":"com.example.editor","window_id":11})");
  ASSERT_EQ(failureOf(line), "ok") << line;
  EXPECT_EQ(textOf(line).at("context_title"), "Notes");
  EXPECT_EQ(desktop.app(EditorScene::kPid).focusedWindow, scene.window);
  // The window focused meanwhile is brought back for the action.
  desktop.focus(other);
  std::string id(textOf(line).at("menu_snapshot_id").as_string());
  EXPECT_EQ(failureOf(menuAction(id, 11)), "ok");
  EXPECT_EQ(desktop.app(EditorScene::kPid).focusedWindow, scene.window);
}

TEST_F(MenuToolsTest, SnapshotFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string arguments;
    const char* expected;
  };
  const std::string sheetWindow = R"({"app_bundle_id":"com.example.editor","window_id":21})";
  const Case cases[] = {
      {"no accessibility", [&] { desktop.accessibility = false; }, kEditor,
       "ACCESSIBILITY_REQUIRED accessibilityRequired"},
      {"not running", [] {}, R"({"app_bundle_id":"com.example.none"})", "APP_NOT_RUNNING appNotUnique"},
      {"a window of another application", [] {}, R"({"app_bundle_id":"com.example.editor","window_id":99})",
       "WINDOW_NOT_FOUND windowGoneOnActivation"},
      {"a sheet as context",
       [&] {
         int sheet = desktop.addElement(EditorScene::kPid, scene.window, "AXSheet", Rect{350, 72, 500, 300}).id;
         desktop.addWindow(21, EditorScene::kPid, "", {350, 72, 500, 300}).parentWindow = 11;
         desktop.focus(sheet);
       },
       sheetWindow, "MENU_CONTEXT menuContextDialog"},
      {"no menu bar", [&] { desktop.element(desktop.app(EditorScene::kPid).element).attributes.erase("AXMenuBar"); },
       kEditor, "MENU_UNAVAILABLE menuBarUnavailable"},
      {"never comes forward",
       [&] {
         desktop.addApp(502, "Other", "com.example.other");
         desktop.setFrontmost(502);
         desktop.app(EditorScene::kPid).neverFocuses = true;
       },
       kEditor, "MENU_UNAVAILABLE menuBarUnavailable"},
      {"a title over the limit",
       [&] { desktop.element(menus.notes).attributes["AXTitle"] = std::string(kMaxMenuTitleBytes + 1, 'n'); }, kEditor,
       "MENU_UNAVAILABLE menuTitleUnsafe"},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(failureOf(call("menu_snapshot", c.arguments)), c.expected) << c.name;
    EXPECT_FALSE(menuState->current) << c.name;
    desktop.accessibility = true;
    if (desktop.hasApp(502)) {
      desktop.setFrontmost(EditorScene::kPid);
      desktop.app(EditorScene::kPid).neverFocuses = false;
    }
    desktop.element(desktop.app(EditorScene::kPid).element).attributes["AXMenuBar"] = SimRef{menus.bar.bar()};
    desktop.element(menus.notes).attributes["AXTitle"] = std::string("Notes.txt");
    desktop.focus(scene.field);
  }
}

TEST_F(MenuToolsTest, MenuActionPressesTheItem) {
  std::string id = menuSnapshot();
  std::string line = menuAction(id, 11);
  ASSERT_EQ(failureOf(line), "ok") << line;
  EXPECT_EQ(json::write(textOf(line)), R"({"action_confirmed":true,"next":"nextMenuAction"})");
  EXPECT_THAT(menuActions(), ElementsAre(std::pair<int, std::string>{menus.close, "AXPress"}));
  EXPECT_FALSE(menuState->current);
}

TEST_F(MenuToolsTest, ShowMenuOpensTheMenuOfABarItem) {
  std::string id = menuSnapshot();
  ASSERT_EQ(failureOf(menuAction(id, 2, "AXShowMenu")), "ok");
  EXPECT_EQ(std::get<AXNumber>(desktop.element(menus.fileItem).attributes.at("AXExpanded")).value, 1);
  // Choosing an item closes the menu again.
  ASSERT_EQ(failureOf(menuAction(menuSnapshot(), 8)), "ok");
  EXPECT_FALSE(desktop.element(menus.fileItem).attributes.count("AXExpanded"));
}

TEST_F(MenuToolsTest, AMenuSnapshotIsUsedOnceWhateverTheOutcome) {
  std::string id = menuSnapshot();
  EXPECT_EQ(failureOf(menuAction(id, 13)), "MENU_ACTION_UNAVAILABLE menuActionUnsupported");  // Undo is disabled
  EXPECT_EQ(failureOf(menuAction(id, 11)), "STALE_SNAPSHOT menuStale");
  id = menuSnapshot();
  EXPECT_EQ(failureOf(menuAction(id, 11)), "ok");
  EXPECT_EQ(failureOf(menuAction(id, 11)), "STALE_SNAPSHOT menuStale");
  EXPECT_THAT(menuActions(), ElementsAre(std::pair<int, std::string>{menus.close, "AXPress"}));
}

TEST_F(MenuToolsTest, StaleMenuSnapshots) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> prepare;  // the id to use
    const char* expected;
  };
  const Case cases[] = {
      {"lower-case id",
       [](std::string id) {
         for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return id;
       },
       "ok"},
      {"another id", [](const std::string&) { return std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF"); },
       "STALE_SNAPSHOT menuStale"},
      {"30 seconds old",
       [&](const std::string& id) {
         desktop.clock.advance(30 - 0.05);
         return id;
       },
       "ok"},
      {"31 seconds old",
       [&](const std::string& id) {
         desktop.clock.advance(31);
         return id;
       },
       "STALE_SNAPSHOT menuStale"},
      {"after a window snapshot",
       [&](const std::string& id) {
         snapshotID();
         return id;
       },
       "STALE_SNAPSHOT menuStale"},
      {"after a cancellation",
       [&](const std::string& id) {
         host->receive(*json::parseObject(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})"));
         return id;
       },
       "STALE_SNAPSHOT menuStale"},
      {"under another lease",
       [&](const std::string& id) {
         changeLease();
         return id;
       },
       "STALE_SNAPSHOT menuStale"},
      {"accessibility revoked",
       [&](const std::string& id) {
         desktop.accessibility = false;
         return id;
       },
       "ACCESSIBILITY_REQUIRED accessibilityRequired"},
      {"after a relaunch",
       [&](const std::string& id) {
         desktop.relaunch(EditorScene::kPid, 601);
         return id;
       },
       "MENU_CHANGED menuAppRestarted"},
  };
  for (const Case& c : cases) {
    std::string id = menuSnapshot();
    ASSERT_NE(id, "") << c.name;
    EXPECT_EQ(failureOf(menuAction(c.prepare(id), 11)), c.expected) << c.name;
    desktop.accessibility = true;
  }
}

TEST_F(MenuToolsTest, WindowSnapshotsAndMenuSnapshotsDropEachOther) {
  std::string menu = menuSnapshot();
  snapshotID();
  EXPECT_EQ(failureOf(menuAction(menu, 11)), "STALE_SNAPSHOT menuStale");
  snapshotID();
  menuSnapshot();
  EXPECT_EQ(observations->snapshots.size(), 0u);
  // Every action on a window snapshot takes it out through checkedSnapshot,
  // which drops the menu snapshot whatever it finds.
  EXPECT_TRUE(menuState->current);
  auto outcome = start([&](ToolCall& call) { return checkedSnapshot(call, *observations); },
                       {{"snapshot_id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}});
  EXPECT_EQ(outcome->failure(), "STALE_SNAPSHOT snapshotStale");
  EXPECT_FALSE(menuState->current);
}

TEST_F(MenuToolsTest, TheItemMustBeUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> change;
    int element;
    const char* expected;
  };
  const Case cases[] = {
      {"title toggled", [&] { desktop.axPerformAction(desktop.handle(menus.ruler), "AXPress"); }, 14,
       "MENU_CHANGED menuElementChanged"},
      {"disabled",
       [&] {
         desktop.element(menus.close).attributes["AXEnabled"] = AXNumber{0, true};
       },
       11, "MENU_CHANGED menuElementChanged"},
      {"other actions",
       [&] {
         desktop.element(menus.close).actions = {"AXPress", "AXShowMenu"};
       },
       11, "MENU_CHANGED menuElementChanged"},
      {"moved to the top of its menu",
       [&] {
         auto& siblings = desktop.element(desktop.element(menus.close).parent).children;
         std::erase(siblings, menus.close);
         siblings.insert(siblings.begin(), menus.close);
       },
       11, "ok"},
      {"moved to another menu",
       [&] {
         std::erase(desktop.element(desktop.element(menus.close).parent).children, menus.close);
         int editMenu = desktop.element(menus.ruler).parent;
         desktop.element(menus.close).parent = editMenu;
         desktop.element(editMenu).children.push_back(menus.close);
       },
       11, "MENU_CHANGED menuElementChanged"},
      {"removed", [&] { std::erase(desktop.element(desktop.element(menus.notes).parent).children, menus.notes); }, 17,
       "MENU_CHANGED menuElementGone"},
      {"destroyed", [&] { desktop.element(menus.newItem).gone = true; }, 8, "MENU_CHANGED menuElementGone"},
      {"beyond the list", [] {}, 19, "MENU_CHANGED menuElementGone"},
  };
  for (const Case& c : cases) {
    std::string id = menuSnapshot();
    c.change();
    EXPECT_EQ(failureOf(menuAction(id, c.element)), c.expected) << c.name;
    desktop.element(menus.close).attributes["AXEnabled"] = AXNumber{1, true};
    desktop.element(menus.close).actions = {"AXPress"};
    // Close back in its place: the fourth item of File.
    std::erase(desktop.element(desktop.element(menus.close).parent).children, menus.close);
    int fileMenu = desktop.element(menus.newItem).parent;
    desktop.element(menus.close).parent = fileMenu;
    auto& siblings = desktop.element(fileMenu).children;
    siblings.insert(siblings.begin() + 3, menus.close);
  }
}

TEST_F(MenuToolsTest, AToggledItemShowsItsNewTitleInTheNextSnapshot) {
  ASSERT_EQ(failureOf(menuAction(menuSnapshot(), 14)), "ok");
  std::string line = call("menu_snapshot", kEditor);
  EXPECT_EQ(textOf(line).at("elements").at(13).at("title"), "Hide Ruler");
  EXPECT_EQ(textOf(line).at("elements").at(13).at("path"), json::parse(R"(["Edit","Hide Ruler"])").value());
}

TEST_F(MenuToolsTest, ActionsTheItemDoesNotOffer) {
  struct Case {
    int element;
    const char* action;
    const char* expected;
  };
  const Case cases[] = {
      {13, "AXPress", "MENU_ACTION_UNAVAILABLE menuActionUnsupported"},    // disabled
      {10, "AXPress", "MENU_ACTION_UNAVAILABLE menuActionUnsupported"},    // a separator
      {8, "AXShowMenu", "MENU_ACTION_UNAVAILABLE menuActionUnsupported"},  // no menu to show
      {1, "AXPress", "MENU_ACTION_UNAVAILABLE menuActionUnsupported"},     // the menu bar itself
      {12, "AXShowMenu", "ok"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf(menuAction(menuSnapshot(), c.element, c.action)), c.expected) << c.element;
  const int recent = desktop.element(desktop.element(menus.notes).parent).parent;
  EXPECT_THAT(menuActions(), ElementsAre(std::pair<int, std::string>{recent, "AXShowMenu"}));
}

TEST_F(MenuToolsTest, AnActionTheApplicationRefusesIsUnconfirmed) {
  desktop.element(menus.close).readErrors["AXPress"] = kAXErrorCannotComplete;
  EXPECT_EQ(failureOf(menuAction(menuSnapshot(), 11)), "MENU_ACTION_UNCONFIRMED menuActionUnconfirmed:-25204");
}

TEST_F(MenuToolsTest, TheContextMustStillHoldAtTheAction) {
  struct Case {
    const char* name;
    std::function<void()> before;  // before the menu snapshot
    std::function<void()> after;   // between the snapshot and the action
    const char* contextTitle;
    const char* expected;
  };
  const Case cases[] = {
      {"no focused window, still none", [&] { withoutFocusedWindow(); }, [] {}, "", "ok"},
      {"no focused window, then one", [&] { withoutFocusedWindow(); }, [&] { desktop.focus(scene.field); }, "",
       "MENU_CHANGED menuContextChanged"},
      {"another menu bar", [] {},
       [&] {
         int bar = desktop.addElement(EditorScene::kPid, desktop.app(EditorScene::kPid).element, "AXMenuBar").id;
         desktop.element(desktop.app(EditorScene::kPid).element).attributes["AXMenuBar"] = SimRef{bar};
       },
       "Notes", "MENU_CHANGED menuContextChanged"},
      {"no focused window, and the application stays behind", [&] { withoutFocusedWindow(); },
       [&] {
         desktop.addApp(502, "Other", "com.example.other");
         desktop.setFrontmost(502);
         desktop.app(EditorScene::kPid).neverFocuses = true;
       },
       "", "MENU_CHANGED menuContextChanged"},
  };
  for (const Case& c : cases) {
    desktop.setFrontmost(EditorScene::kPid);
    desktop.app(EditorScene::kPid).neverFocuses = false;
    c.before();
    std::string line = call("menu_snapshot", kEditor);
    ASSERT_EQ(failureOf(line), "ok") << c.name << line;
    EXPECT_EQ(textOf(line).at("context_title"), c.contextTitle) << c.name;
    c.after();
    EXPECT_EQ(failureOf(menuAction(std::string(textOf(line).at("menu_snapshot_id").as_string()), 11)), c.expected)
        << c.name;
    desktop.element(desktop.app(EditorScene::kPid).element).attributes["AXMenuBar"] = SimRef{menus.bar.bar()};
    desktop.focus(scene.field);
  }
}

TEST_F(MenuToolsTest, ACancellationDuringTheActivationPauseStoresNothing) {
  desktop.addApp(502, "Other", "com.example.other");
  desktop.setFrontmost(502);
  sendCall("menu_snapshot", kEditor);
  host->receive(*json::parseObject(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"));
  advance(0.13);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(failureOf(lines[0]), "CANCELLED approvalEnded");
  EXPECT_FALSE(menuState->current);
}

// The check run just before the action, on its own.
class MenuContextCheck : public MenuToolsTest {
 protected:
  std::string check(const MenuObservation& observation) {
    auto outcome = start([&](ToolCall& call) -> Task<void> {
      checkMenuContext(call, observation, desktop.axApplication(EditorScene::kPid));
      co_return;
    });
    return outcome->failure();
  }
  MenuObservation observed(int context) {
    MenuObservation observation;
    observation.app = desktop.runningApplications("com.example.editor").front();
    observation.launchDate = observation.app->launchDate();
    if (context) observation.context = desktop.handle(context);
    return observation;
  }
};

TEST_F(MenuContextCheck, PassesOnlyForTheSameProcessAndWindow) {
  EXPECT_EQ(check(observed(scene.window)), "ok");
  EXPECT_EQ(check(observed(0)), "FOCUS_CHANGED menuContextInactive");  // a window has focus
  withoutFocusedWindow();
  EXPECT_EQ(check(observed(0)), "ok");
  EXPECT_EQ(check(observed(scene.window)), "FOCUS_CHANGED menuContextInactive");
  desktop.focus(scene.field);
  focusOtherWindow();
  EXPECT_EQ(check(observed(scene.window)), "FOCUS_CHANGED menuContextInactive");
  desktop.focus(scene.field);
  desktop.addApp(502, "Other", "com.example.other");
  desktop.setFrontmost(502);
  EXPECT_EQ(check(observed(scene.window)), "FOCUS_CHANGED menuContextInactive");
  desktop.setFrontmost(EditorScene::kPid);
  changeLease();
  EXPECT_EQ(check(observed(scene.window)), "CANCELLED approvalEnded");
}

TEST(PerformMenuAction, ChecksThenPerformsOnlyWhatIsOffered) {
  loadTestTexts();
  std::vector<std::string> steps;
  auto check = [&] { steps.push_back("check"); };
  auto perform = [&](std::int32_t result) {
    return [&steps, result] {
      steps.push_back("perform");
      return result;
    };
  };
  auto run = [&](std::string_view action, std::vector<std::string> offered, std::function<void()> c,
                 std::function<std::int32_t()> p) {
    steps.clear();
    try {
      performMenuAction(action, offered, c, p);
      return std::string("ok");
    } catch (const HostError& error) {
      return error.code + " " + error.message;
    }
  };
  EXPECT_EQ(run("AXPress", {"AXPress"}, check, perform(0)), "ok");
  EXPECT_THAT(steps, ElementsAre("check", "perform"));
  EXPECT_EQ(run("AXShowMenu", {"AXPress"}, check, perform(0)), "MENU_ACTION_UNAVAILABLE menuActionUnsupported");
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(run("AXRaise", {"AXRaise"}, check, perform(0)), "MENU_ACTION_UNAVAILABLE menuActionUnsupported");
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(run(
                "AXPress", {"AXPress"}, [] { throw fail(TextKey::menuContextInactive); }, perform(0)),
            "FOCUS_CHANGED menuContextInactive");
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(run("AXPress", {"AXPress"}, check, perform(kAXErrorCannotComplete)),
            "MENU_ACTION_UNCONFIRMED menuActionUnconfirmed:-25204");
  EXPECT_THAT(steps, ElementsAre("check", "perform"));
}

}  // namespace
}  // namespace norvale::computer
