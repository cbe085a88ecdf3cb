// Where input lands on a real display: windows no window manager lists (a
// popup, a notification bubble) and grabs held by another client stop
// every event before it is posted, and that other client receives nothing;
// a password field that takes the focus mid-text gets none of the text.
#include "computer/act/keyboard_tools.h"
#include "computer/act/pointer_tools.h"
#include "computer/core/host_fixture.h"
#include "computer/observe/ax_readers.h"
#include "computer/observe/observations.h"
#include "computer/observe/x11_tools_test_support.h"
#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"

#include <gtest/gtest.h>

// Xlib's macros (None) would clash with GoogleTest's names: after it.
#include "computer/act/x11_intruder.h"

#include <functional>

namespace norvale::computer::x11 {
namespace {

using testing::ChildProcess;
using testing::Intruder;
using testing::TestDesktop;
using testing::waitUntil;

class DeliveryOnX11 : public ToolsOnX11 {
 protected:
  DeliveryOnX11() {
    probe = std::make_unique<ChildProcess>(TestDesktop::get().probeCommand());
    X11Connection& x = desktop->connection();
    EXPECT_TRUE(waitUntil([&] {
      auto active = x.activeWindow();
      return active && x.processID(*active) == probe->pid();
    }));
    window = static_cast<std::uint32_t>(*x.activeWindow());
    EXPECT_TRUE(waitUntil([&] { return focusedRole() == "AXTextField"; }));
  }

  std::string focusedRole() {
    AXElement app = desktop->axApplication(probe->pid());
    AXElement focused = app ? axElement(*desktop, app, "AXFocusedUIElement") : nullptr;
    return focused ? roleOf(*desktop, focused) : "";
  }

  // A snapshot of the probe window: its id and the centre of its image.
  std::pair<std::string, json::Object> snapshot() {
    std::pair<std::string, json::Object> found;
    std::string outcome = outcomeOf(
        [&](ToolCall& call) -> Task<bool> {
          json::Object shot = co_await snapshotTool(call, *observations);
          found.first = std::string(shot.at("snapshot_id").as_string());
          found.second = json::Object{{"x", shot.at("width").to_number<double>() / 2},
                                      {"y", shot.at("height").to_number<double>() / 2}};
          co_return true;
        },
        json::Object{{"app_bundle_id", "org.example.ProbeApp"}, {"window_id", static_cast<std::int64_t>(window)}});
    EXPECT_EQ(outcome, "ok");
    return found;
  }

  // The probe's text field, as its accessibility shows it.
  std::string fieldText(const char* subrole = nullptr) {
    AXElement app = desktop->axApplication(probe->pid());
    AXElement surface = axElement(*desktop, app, "AXFocusedWindow");
    std::string found;
    std::function<void(const AXElement&, int)> search = [&](const AXElement& e, int depth) {
      if (!found.empty() || depth > 12) return;
      const bool secure = text(*desktop, e, "AXSubrole") == "AXSecureTextField";
      if (roleOf(*desktop, e) == "AXTextField" && secure == (subrole != nullptr)) {
        found = text(*desktop, e, "AXValue").value_or("");
        return;
      }
      for (const AXElement& child : discoveryChildren(*desktop, e).value_or(AXElementList{})) search(child, depth + 1);
    };
    search(surface, 0);
    return found;
  }

  std::string click(const std::pair<std::string, json::Object>& shot) {
    json::Object arguments = shot.second;
    arguments["snapshot_id"] = shot.first;
    return outcomeOf([&](ToolCall& call) { return clickTool(call, *observations); }, arguments);
  }
  std::string type(const std::string& id, const std::string& text) {
    return outcomeOf([&](ToolCall& call) { return typeTextTool(call, *observations); },
                     json::Object{{"snapshot_id", id}, {"text", text}});
  }

  std::unique_ptr<ChildProcess> probe;
  std::uint32_t window = 0;
};

TEST_F(DeliveryOnX11, AWindowNoWindowManagerListsStopsTheClick) {
  auto shot = snapshot();
  Intruder intruder;
  intruder.popupOver(*desktop->connection().frame(window));
  EXPECT_EQ(click(shot), "TARGET_OBSCURED hitOtherWindow");
  EXPECT_EQ(intruder.inputEventsReceived(), 0);
}

TEST_F(DeliveryOnX11, AnotherClientsPointerGrabStopsTheClick) {
  auto shot = snapshot();
  Intruder intruder;
  ASSERT_TRUE(intruder.grabPointer());
  EXPECT_EQ(click(shot), "TARGET_OBSCURED hitOtherWindow");
  EXPECT_EQ(intruder.inputEventsReceived(), 0);
}

TEST_F(DeliveryOnX11, AnotherClientsKeyboardGrabGetsNoKeys) {
  auto shot = snapshot();
  Intruder intruder;
  ASSERT_TRUE(intruder.grabKeyboard());
  EXPECT_EQ(type(shot.first, "draft text\n"), "WINDOW_CHANGED keyboardForegroundLost");
  EXPECT_EQ(intruder.inputEventsReceived(), 0);
}

TEST_F(DeliveryOnX11, NobodyIsDisturbedByTheGrabQuestions) {
  // Asking whether somebody holds a grab takes none: the focused field keeps
  // its focus and nobody sees a focus or crossing event.
  Intruder intruder;
  intruder.popupOver(Rect{1100, 900, 50, 50});
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(desktop->pointerGrabbed());
    EXPECT_FALSE(desktop->keyboardGrabbed());
  }
  EXPECT_EQ(focusedRole(), "AXTextField");
  EXPECT_EQ(intruder.inputEventsReceived(), 0);
}

TEST_F(DeliveryOnX11, APasswordFieldTakingTheFocusMidTextGetsNothing) {
  auto shot = snapshot();
  const std::string before = fieldText("secure");
  probe->send("guard 3");
  EXPECT_EQ(type(shot.first, "0123456789abcdef"), "PROTECTED_INPUT typingInterrupted:3");
  // The field selected its text when it took the focus; the three strokes
  // replaced it or were added.
  EXPECT_TRUE(waitUntil([&] { return fieldText() == "012" || fieldText() == "Ada012"; })) << fieldText();
  EXPECT_EQ(fieldText("secure"), before);
}

}  // namespace
}  // namespace norvale::computer::x11

int main(int argc, char** argv) { return norvale::computer::x11::runX11Tests(argc, argv); }
