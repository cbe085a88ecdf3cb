// The field checks and writes on a real desktop, where a test must look
// inside the tool: a GTK entry confirms set_value on the first read-back,
// and a focused password field turns the keyboard checks off.
#include "computer/act/field_tools.h"
#include "computer/act/target_checks.h"
#include "computer/core/host_fixture.h"
#include "computer/observe/ax_readers.h"
#include "computer/observe/observations.h"
#include "computer/observe/x11_tools_test_support.h"
#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"

#include <gtest/gtest.h>

#include <functional>

namespace norvale::computer::x11 {
namespace {

using testing::ChildProcess;
using testing::TestDesktop;
using testing::waitUntil;

class FieldsOnX11 : public ToolsOnX11 {
 protected:
  FieldsOnX11() {
    probe = std::make_unique<ChildProcess>(TestDesktop::get().probeCommand());
    X11Connection& x = desktop->connection();
    EXPECT_TRUE(waitUntil([&] {
      auto active = x.activeWindow();
      return active && x.processID(*active) == probe->pid();
    }));
    EXPECT_TRUE(waitUntil([&] { return focusedRole() == "AXTextField"; }));
    window = static_cast<std::uint32_t>(*x.activeWindow());
  }

  std::string focusedRole() {
    AXElement app = desktop->axApplication(probe->pid());
    if (!app) return "";
    AXElement focused = axElement(*desktop, app, "AXFocusedUIElement");
    return focused ? roleOf(*desktop, focused) : "";
  }

  // A snapshot of the probe window; its id and the element id of the first
  // listed element with `role` that can be set.
  std::pair<std::string, std::int64_t> snapshot(const std::string& role) {
    std::pair<std::string, std::int64_t> found{"", 0};
    std::string outcome = outcomeOf(
        [&](ToolCall& call) -> Task<bool> {
          json::Object shot = co_await snapshotTool(call, *observations);
          found.first = std::string(shot.at("snapshot_id").as_string());
          for (const auto& node : shot.at("elements").as_array())
            if (!found.second && node.at("role") == role.c_str() && node.as_object().contains("supported_actions"))
              found.second = node.at("element_id").to_number<std::int64_t>();
          co_return true;
        },
        json::Object{{"app_bundle_id", "org.example.ProbeApp"}, {"window_id", static_cast<std::int64_t>(window)}});
    EXPECT_EQ(outcome, "ok");
    return found;
  }

  std::unique_ptr<ChildProcess> probe;
  std::uint32_t window = 0;
};

TEST_F(FieldsOnX11, AGtkEntryConfirmsTheFirstReadBack) {
  auto [id, field] = snapshot("AXTextField");
  ASSERT_GT(field, 0);
  int readBacks = 0;
  std::string value;
  EXPECT_EQ(outcomeOf(
                [&](ToolCall& call) -> Task<bool> {
                  Snapshot s = co_await checkedSnapshot(call, *observations);
                  AXElement element = checkedField(call, s, FieldAction::SetValue);
                  co_await writeField(call, element, "AXValue", std::string("Grace \u00e9\U0001F600"), [&] {
                    ++readBacks;
                    value = text(*desktop, element, "AXValue").value_or("");
                    return value == "Grace \u00e9\U0001F600";
                  });
                  co_return true;
                },
                json::Object{{"snapshot_id", id}, {"element_id", field}}),
            "ok");
  EXPECT_EQ(readBacks, 1);
  EXPECT_EQ(value, "Grace \u00e9\U0001F600");
}

TEST_F(FieldsOnX11, AFocusedPasswordFieldIsSecureInput) {
  EXPECT_FALSE(desktop->secureEventInputEnabled());
  // Focus moves to the password field.
  AXElement app = desktop->axApplication(probe->pid());
  AXElement name = axElement(*desktop, app, "AXFocusedUIElement");
  AXElement window0 = axElement(*desktop, app, "AXFocusedWindow");
  AXElement password;
  std::function<void(const AXElement&, int)> search = [&](const AXElement& e, int depth) {
    if (password || depth > 12) return;
    if (text(*desktop, e, "AXSubrole") == "AXSecureTextField") password = e;
    for (const AXElement& child : discoveryChildren(*desktop, e).value_or(AXElementList{})) search(child, depth + 1);
  };
  search(window0, 0);
  ASSERT_TRUE(password);
  ASSERT_EQ(desktop->axSetAttribute(password, "AXFocused", AXNumber{1, true}), kAXSuccess);
  EXPECT_TRUE(waitUntil([&] { return desktop->secureEventInputEnabled(); }));
  auto [id, ignored] = snapshot("AXTextField");
  EXPECT_EQ(outcomeOf(
                [&](ToolCall& call) -> Task<bool> {
                  Snapshot s = co_await checkedSnapshot(call, *observations);
                  keyboardForegroundCheck(*desktop, s);
                  co_return true;
                },
                json::Object{{"snapshot_id", id}}),
            "PROTECTED_INPUT typingProtected");
  ASSERT_EQ(desktop->axSetAttribute(name, "AXFocused", AXNumber{1, true}), kAXSuccess);
  EXPECT_TRUE(waitUntil([&] { return !desktop->secureEventInputEnabled(); }));
}

}  // namespace
}  // namespace norvale::computer::x11

int main(int argc, char** argv) { return norvale::computer::x11::runX11Tests(argc, argv); }
