// The menu tools on a real desktop: the GTK probe application's menu bar and
// the classic menu bar of Mousepad (Debian's text editor), read through
// AT-SPI and pressed with its "click" action.
#include "computer/act/menu_tools.h"
#include "computer/act/menu_tree.h"
#include "computer/observe/apps.h"
#include "computer/observe/x11_tools_test_support.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace norvale::computer::x11 {
namespace {

using testing::ChildProcess;
using testing::TestDesktop;
using testing::waitUntil;

constexpr const char* kProbe = "org.example.ProbeApp";

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

class MenusOnX11 : public ToolsOnX11 {
 protected:
  MenusOnX11() { menus = registerMenuTools(*host, *observations); }

  json::Object menuSnapshot(const std::string& bundle, std::string* failure = nullptr) {
    return run([this](ToolCall& call) { return menuSnapshotTool(call, *menus); },
               json::Object{{"app_bundle_id", bundle}}, failure)
        .value_or(json::Object{});
  }
  // "ok" or "CODE message".
  std::string menuAction(const json::Object& snapshot, std::int64_t element, const char* action = "AXPress") {
    std::string failure;
    run([this](ToolCall& call) { return menuActionTool(call, *menus); },
        json::Object{
            {"menu_snapshot_id", snapshot.at("menu_snapshot_id")}, {"element_id", element}, {"action", action}},
        &failure);
    return failure.empty() ? "ok" : failure;
  }

  // Waits until the process's window, whose title ends with `title`, is
  // active and its accessible tree answers.
  void awaitWindow(pid_t pid, const std::string& title) {
    X11Connection& x = desktop->connection();
    ASSERT_TRUE(waitUntil([&] {
      auto active = x.activeWindow();
      return active && x.processID(*active) == pid && x.title(*active).value_or("").ends_with(title);
    })) << "no active window "
        << title;
    ASSERT_TRUE(waitUntil([&] {
      AXElement app = desktop->axApplication(pid);
      return app && desktop->axAttribute(app, "AXMenuBar").ok();
    })) << "no menu bar of "
        << title;
  }

  std::unique_ptr<ChildProcess> startProbe() {
    auto probe = std::make_unique<ChildProcess>(TestDesktop::get().probeCommand());
    awaitWindow(probe->pid(), "Probe");
    // GTK may name the application on its window a moment after mapping it.
    EXPECT_TRUE(waitUntil([&] { return desktop->runningApplications(kProbe).size() == 1; }))
        << "the window is not yet listed as " << kProbe;
    return probe;
  }

  std::shared_ptr<MenuObservations> menus;
};

// The node of the item at `path` (titles without trailing spaces).
const json::Object* node(const json::Object& snapshot, const std::vector<std::string>& path) {
  for (const auto& e : snapshot.at("elements").as_array()) {
    const auto& n = e.as_object();
    const auto& p = n.at("path").as_array();
    if (p.size() != path.size() || n.at("title").as_string().empty()) continue;
    bool same = true;
    for (std::size_t i = 0; i < path.size(); ++i) same = same && trimmed(p[i].as_string()) == path[i];
    if (same) return &n;
  }
  return nullptr;
}

std::string describe(const json::Object* n) {
  if (!n) return "missing";
  std::ostringstream out;
  out << std::string_view(n->at("role").as_string()) << (n->at("enabled").as_bool() ? " enabled" : " disabled");
  for (const auto& a : n->at("supported_actions").as_array()) out << " " << std::string_view(a.as_string());
  return out.str();
}

TEST_F(MenusOnX11, TheProbesMenuBarWithPathsAndActions) {
  auto probe = startProbe();
  json::Object snapshot = menuSnapshot(kProbe);
  ASSERT_FALSE(snapshot.empty());
  EXPECT_EQ(snapshot.at("context_title"), "Probe");
  EXPECT_EQ(snapshot.at("truncated"), false);
  EXPECT_EQ(snapshot.at("pid").to_number<double>(), probe->pid());
  // The bar, File, Edit, Help, then Open, Details…, Quit, Undo, Show Ruler.
  EXPECT_EQ(snapshot.at("elements").as_array().size(), 9u);
  const auto& first = snapshot.at("elements").at(0).as_object();
  EXPECT_EQ(first.at("role"), "AXMenuBar");
  EXPECT_TRUE(first.at("path").as_array().empty());
  EXPECT_TRUE(first.at("supported_actions").as_array().empty());
  EXPECT_EQ(describe(node(snapshot, {"File"})), "AXMenuBarItem enabled AXPress");
  EXPECT_EQ(describe(node(snapshot, {"Help"})), "AXMenuBarItem enabled AXPress");
  EXPECT_EQ(describe(node(snapshot, {"File", "Details…"})), "AXMenuItem enabled AXPress");
  EXPECT_EQ(describe(node(snapshot, {"Edit", "Show Ruler"})), "AXMenuItem enabled AXPress");
  EXPECT_EQ(describe(node(snapshot, {"Edit", "Undo"})), "AXMenuItem disabled");
  // Breadth first: the bar items before any item of their menus.
  std::vector<std::string> roles;
  for (const auto& e : snapshot.at("elements").as_array()) roles.emplace_back(e.at("role").as_string());
  EXPECT_EQ(roles[1], "AXMenuBarItem");
  EXPECT_EQ(roles[2], "AXMenuBarItem");
  EXPECT_EQ(roles[3], "AXMenuBarItem");
  EXPECT_EQ(roles.back(), "AXMenuItem");
}

TEST_F(MenusOnX11, PressingAnItemOpensTheDialog) {
  auto probe = startProbe();
  json::Object snapshot = menuSnapshot(kProbe);
  const json::Object* details = node(snapshot, {"File", "Details…"});
  ASSERT_TRUE(details);
  ASSERT_EQ(menuAction(snapshot, details->at("element_id").as_int64()), "ok");
  X11Connection& x = desktop->connection();
  EXPECT_TRUE(waitUntil([&] {
    auto active = x.activeWindow();
    return active && x.title(*active) == "Details";
  })) << "the dialog did not open";
  // The snapshot was used up by the action.
  EXPECT_EQ(menuAction(snapshot, details->at("element_id").as_int64()), "STALE_SNAPSHOT menuStale");
}

TEST_F(MenusOnX11, ADisabledItemAndASecondActionAreRefused) {
  auto probe = startProbe();
  json::Object snapshot = menuSnapshot(kProbe);
  const json::Object* undo = node(snapshot, {"Edit", "Undo"});
  const json::Object* ruler = node(snapshot, {"Edit", "Show Ruler"});
  ASSERT_TRUE(undo && ruler);
  EXPECT_EQ(menuAction(snapshot, undo->at("element_id").as_int64()), "MENU_ACTION_UNAVAILABLE menuActionUnsupported");
  EXPECT_EQ(menuAction(snapshot, ruler->at("element_id").as_int64()), "STALE_SNAPSHOT menuStale");
}

TEST_F(MenusOnX11, AnItemThatToggledItsTitleIsRefused) {
  auto probe = startProbe();
  json::Object snapshot = menuSnapshot(kProbe);
  const json::Object* ruler = node(snapshot, {"Edit", "Show Ruler"});
  ASSERT_TRUE(ruler);
  const std::int64_t id = ruler->at("element_id").as_int64();
  // The person chooses the item meanwhile.
  AXElement item = menus->current->elements.at(static_cast<std::size_t>(id - 1));
  ASSERT_EQ(desktop->axPerformAction(item, "AXPress"), kAXSuccess);
  ASSERT_TRUE(waitUntil([&] {
    AXRead title = desktop->axAttribute(item, "AXTitle");
    return title.as<std::string>() && *title.as<std::string>() == "Hide Ruler";
  }));
  EXPECT_EQ(menuAction(snapshot, id), "MENU_CHANGED menuElementChanged");
  json::Object again = menuSnapshot(kProbe);
  EXPECT_EQ(describe(node(again, {"Edit", "Hide Ruler"})), "AXMenuItem enabled AXPress");
}

// A stopped application's menus are a failed read, never an empty menu, and
// the walk gives up on it at once instead of waiting out every element.
TEST_F(MenusOnX11, AStoppedApplicationsMenusFailInsteadOfListingNothing) {
  auto probe = startProbe();
  AXElement bar = *desktop->axAttribute(desktop->axApplication(probe->pid()), "AXMenuBar").as<AXElement>();
  const std::size_t whole = menuTree(*desktop, bar, probe->pid()).nodes.size();
  ASSERT_EQ(whole, 9u);
  desktop->axSetMessagingTimeout(bar, kMenuMessagingTimeout);
  ASSERT_EQ(::kill(probe->pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{probe->pid()};
  const auto start = std::chrono::steady_clock::now();
  AXRead children = desktop->axAttribute(bar, "AXChildren");
  MenuTree tree = menuTree(*desktop, bar, probe->pid());
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(children.ok());
  EXPECT_LE(tree.nodes.size(), 1u);
  // Two timeouts of 0.1 s at most, with room for a loaded machine.
  EXPECT_LT(elapsed, 1.0);
}

// Qt names its menu actions "Press" and "ShowMenu": its items are pressed
// like GTK's, closed menus included.
TEST_F(MenusOnX11, AQtMenuItemIsPressed) {
  testing::QtStart qt = testing::startAccessibleQt(TestDesktop::get().qtProbeCommand({"--main-window"}));
  // Qt 5's bridge sometimes never joins a loaded machine's bus (see the
  // README's Qt 5 limit): then there is no Qt menu to press.
  if (!qt.process) GTEST_SKIP() << "the Qt probe's bridge did not join the accessibility bus in 8 starts";
  const pid_t pid = qt.process->pid();
  awaitWindow(pid, "Qt Probe");
  auto apps = run(listApps, json::Object{});
  std::string bundle;
  for (const auto& a : apps->at("apps").as_array())
    if (a.at("pid").to_number<double>() == pid) bundle = a.at("bundle_id").as_string().c_str();
  ASSERT_FALSE(bundle.empty()) << "the Qt probe is not listed";

  json::Object snapshot = menuSnapshot(bundle);
  ASSERT_FALSE(snapshot.empty());
  EXPECT_EQ(describe(node(snapshot, {"File"})), "AXMenuBarItem enabled AXShowMenu");
  ASSERT_EQ(describe(node(snapshot, {"File", "Count"})), "AXMenuItem enabled AXPress");
  ASSERT_EQ(menuAction(snapshot, node(snapshot, {"File", "Count"})->at("element_id").as_int64()), "ok");

  // The item counted: the window's label says so.
  auto labelSays = [&](const std::string& wanted) {
    AXElement app = desktop->axApplication(pid);
    AXRead windows = app ? desktop->axAttribute(app, "AXWindows") : AXRead{kAXErrorCannotComplete, AXOther{}};
    if (!windows.as<AXElementList>() || windows.as<AXElementList>()->empty()) return false;
    std::vector<AXElement> queue{windows.as<AXElementList>()->front()};
    for (std::size_t i = 0; i < queue.size() && i < 200; ++i) {
      AXRead value = desktop->axAttribute(queue[i], "AXValue");
      if (value.as<std::string>() && *value.as<std::string>() == wanted) return true;
      AXRead children = desktop->axAttribute(queue[i], "AXChildren");
      if (auto* list = children.as<AXElementList>()) queue.insert(queue.end(), list->begin(), list->end());
    }
    return false;
  };
  EXPECT_TRUE(waitUntil([&] { return labelSays("Count: 1"); }, 10)) << "the menu's Count did not count";
}

// Mousepad, an editor nobody on the team wrote, saves its file through its
// File menu.
TEST_F(MenusOnX11, MousepadSavesItsFileThroughTheFileMenu) {
  std::string made = "/tmp/norvale-mousepad-XXXXXX";
  ASSERT_TRUE(::mkdtemp(made.data()));
  const std::filesystem::path folder = made;
  struct Remove {
    std::filesystem::path path;
    ~Remove() { std::filesystem::remove_all(path); }
  } removal{folder};
  const std::filesystem::path file = folder / "notes.txt";
  std::ofstream(file) << "first line\n";
  ChildProcess mousepad({"mousepad", "--disable-server", file.string()},
                        {"XDG_CONFIG_HOME=" + (folder / "config").string()});
  awaitWindow(mousepad.pid(), "notes.txt - Mousepad");

  auto apps = run(listApps, json::Object{});
  std::string bundle;
  for (const auto& a : apps->at("apps").as_array())
    if (a.at("pid").to_number<double>() == mousepad.pid()) bundle = a.at("bundle_id").as_string().c_str();
  ASSERT_FALSE(bundle.empty()) << "Mousepad is not listed";

  // While the document is unchanged, Save is disabled and offers nothing.
  json::Object snapshot = menuSnapshot(bundle);
  ASSERT_FALSE(snapshot.empty());
  EXPECT_EQ(describe(node(snapshot, {"File", "Save"})), "AXMenuItem disabled");
  EXPECT_EQ(describe(node(snapshot, {"Edit", "Undo"})), "AXMenuItem disabled");
  // Submenus below menus, read from the menu bar's subtree.
  EXPECT_EQ(describe(node(snapshot, {"Edit", "Convert"})), "AXMenu enabled AXPress");
  EXPECT_EQ(describe(node(snapshot, {"Edit", "Convert", "To Uppercase"})), "AXMenuItem enabled AXPress");
  EXPECT_EQ(snapshot.at("truncated"), false);
  EXPECT_EQ(menuAction(snapshot, node(snapshot, {"File", "Save"})->at("element_id").as_int64()),
            "MENU_ACTION_UNAVAILABLE menuActionUnsupported");

  // Change the document through its text view, then save from the menu.
  AXElement app = desktop->axApplication(mousepad.pid());
  AXElement view = *desktop->axAttribute(app, "AXFocusedUIElement").as<AXElement>();
  ASSERT_EQ(*desktop->axAttribute(view, "AXRole").as<std::string>(), "AXTextArea");
  ASSERT_EQ(desktop->axSetAttribute(view, "AXValue", std::string("saved through the menu\n")), kAXSuccess);
  json::Object changed;
  ASSERT_TRUE(waitUntil([&] {
    changed = menuSnapshot(bundle);
    return describe(node(changed, {"File", "Save"})) == "AXMenuItem enabled AXPress";
  }));
  EXPECT_EQ(std::string_view(snapshot.at("context_title").as_string()),
            (folder / "notes.txt").string() + " - Mousepad");
  EXPECT_EQ(describe(node(changed, {"File", "Save As..."})), "AXMenuItem enabled AXPress");
  ASSERT_EQ(menuAction(changed, node(changed, {"File", "Save"})->at("element_id").as_int64()), "ok");
  EXPECT_TRUE(waitUntil([&] {
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content == "saved through the menu\n";
  })) << "the file on disk did not change";
  EXPECT_EQ(menuAction(changed, node(changed, {"File", "Save"})->at("element_id").as_int64()),
            "STALE_SNAPSHOT menuStale");
}

}  // namespace
}  // namespace norvale::computer::x11

int main(int argc, char** argv) { return norvale::computer::x11::runX11Tests(argc, argv); }
