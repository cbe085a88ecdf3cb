#include "computer/platform/sway/sway_changes.h"

#include <gtest/gtest.h>

namespace norvale::computer::sway {
namespace {

TEST(SwayChanges, EachEventSaysWhatMayHaveChanged) {
  struct Case {
    std::uint32_t type;
    const char* payload;
    bool focusMoves;
  };
  const Case cases[] = {
      {kIpcWindowEvent, R"({"change":"focus","container":{"id":5}})", true},
      {kIpcWindowEvent, R"({"change":"new"})", true},
      {kIpcWindowEvent, R"({"change":"close"})", true},
      {kIpcWindowEvent, R"({"change":"move"})", true},
      {kIpcWindowEvent, R"({"change":"fullscreen_mode"})", true},
      {kIpcWindowEvent, R"({"change":"title"})", false},
      {kIpcWindowEvent, R"({"change":"mark"})", false},
      {kIpcWindowEvent, R"({"change":"urgent"})", false},
      {kIpcWorkspaceEvent, R"({"change":"focus"})", true},
      {kIpcWorkspaceEvent, R"({"change":"rename"})", false},
      // Unknown or ill-shaped: counted as everything.
      {kIpcWindowEvent, R"({"change":"something_new"})", true},
      {kIpcWindowEvent, R"({"change":7})", true},
      {kIpcWindowEvent, R"([])", true},
      {kIpcEventBit | 9u, R"({"change":"title"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    WindowSystem::Changes changes;
    addChanges(IpcEvent{c.type, json::parse(c.payload).value()}, changes);
    EXPECT_TRUE(changes.windowsChanged);
    EXPECT_EQ(changes.activeWindowChanged, c.focusMoves);
    EXPECT_EQ(changes.focusMoved, c.focusMoves);
  }
}

TEST(SwayChanges, ChangesAddUpAndAreNeverTakenBack) {
  WindowSystem::Changes changes;
  addChanges(IpcEvent{kIpcWindowEvent, json::parse(R"({"change":"focus"})").value()}, changes);
  addChanges(IpcEvent{kIpcWindowEvent, json::parse(R"({"change":"title"})").value()}, changes);
  EXPECT_TRUE(changes.activeWindowChanged);
  EXPECT_TRUE(changes.focusMoved);
}

}  // namespace
}  // namespace norvale::computer::sway
