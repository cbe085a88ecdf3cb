#include "computer/observe/window_resolution.h"

#include "computer/observe/apps.h"
#include "computer/observe/observe_test_support.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

namespace norvale::computer {
namespace {

constexpr std::int32_t kPid = 501;

class ResolutionTest : public ObserveTest {
 protected:
  ResolutionTest() { desktop.addApp(kPid, "Editor", "com.example.editor"); }

  auto resolve(std::uint32_t windowID) {
    return start([windowID](ToolCall& call) -> Task<ResolvedWindow> {
      RunningApp target = app(call.host.platform(), "com.example.editor");
      co_return co_await axWindow(call, *target, windowID);
    });
  }
  // Resolves, letting virtual time run through the pauses between attempts.
  template <typename O>
  void finish(O& outcome) {
    for (int i = 0; i < 10 && !outcome->done; ++i) advance(0.1, 0.1);
  }
  static WindowMatchDiagnostics diagnosticsOf(const Outcome<ResolvedWindow>& outcome) {
    try {
      outcome.get();
    } catch (const HostError& e) {
      return (*e.diagnostics->as<WindowMatchDiagnostics>());
    }
    ADD_FAILURE() << "resolution did not fail";
    return {};
  }
  // An owner window with a sheet child, and the sheet's own capture window.
  void addSheet(Rect sheetFrame = {350, 72, 500, 300}, bool sheetOnScreen = true) {
    owner = desktop.addElement(kPid, 0, "AXWindow", Rect{100, 50, 1000, 800}, "Doc").id;
    desktop.addElement(kPid, owner, "AXButton", Rect{110, 60, 20, 20});
    sheet = desktop.addElement(kPid, owner, "AXSheet", sheetFrame).id;
    desktop.addWindow(21, kPid, "", sheetFrame).onScreen = sheetOnScreen;
    desktop.window(21).parentWindow = 20;
    desktop.addWindow(20, kPid, "Doc", {100, 50, 1000, 800});
  }
  int owner = 0, sheet = 0;
};

TEST_F(ResolutionTest, PlainWindowResolvesOnTheFirstAttemptOnScreenOrNot) {
  int other = desktop.addElement(kPid, 0, "AXWindow", Rect{0, 0, 300, 200}, "Other").id;
  int mine = desktop.addElement(kPid, 0, "AXWindow", Rect{10.5, 20.5, 640, 480}, "Main").id;
  desktop.addWindow(7, kPid, "Main", {10, 20, 640.5, 480.5}).onScreen = false;
  auto outcome = resolve(7);
  ASSERT_TRUE(outcome->done);
  ResolvedWindow resolved = outcome->get();
  EXPECT_EQ(SimDesktop::idOf(resolved.axWindow), mine);
  EXPECT_EQ(SimDesktop::idOf(resolved.owner), mine);
  EXPECT_EQ(resolved.window.windowID, 7u);
  (void)other;
}

TEST_F(ResolutionTest, TwoExactMatchesFailAtOnce) {
  desktop.addElement(kPid, 0, "AXWindow", Rect{0, 0, 640, 480}, "Twin");
  desktop.addElement(kPid, 0, "AXWindow", Rect{0, 0, 640, 480}, "Twin");
  desktop.addWindow(7, kPid, "Twin", {0, 0, 640, 480});
  auto outcome = resolve(7);
  ASSERT_TRUE(outcome->done);  // no pause
  EXPECT_EQ(outcome->failure(), "WINDOW_NOT_ACCESSIBLE windowNotAccessible");
  auto diagnostics = diagnosticsOf(*outcome);
  EXPECT_EQ(diagnostics.windowID, 7u);
  ASSERT_EQ(diagnostics.attempts.size(), 1u);
  EXPECT_EQ(diagnostics.attempts[0].exactMatches, 2);
  EXPECT_EQ(diagnostics.attempts[0].titleMatches, 2);
}

TEST_F(ResolutionTest, OnePointOffNeverMatchesAndEveryAttemptIsCounted) {
  struct Case {
    Rect axFrame;
    bool matches;
  };
  for (auto [axFrame, matches] : {Case{{1, 0, 640, 480}, false}, Case{{0, 0, 640, 479}, false},
                                  Case{{0.99, 0, 640, 480.99}, true}, Case{{-1, 0, 640, 480}, false}}) {
    SimDesktop& d = desktop;
    d.app(kPid).axWindows.clear();
    d.addElement(kPid, 0, "AXWindow", axFrame, "Main");
    if (d.windowInfo(7).empty()) d.addWindow(7, kPid, "Main", {0, 0, 640, 480});
    auto outcome = resolve(7);
    finish(outcome);
    EXPECT_EQ(outcome->failure(), matches ? "ok" : "WINDOW_NOT_ACCESSIBLE windowNotAccessible") << axFrame.x;
    if (matches) continue;
    auto diagnostics = diagnosticsOf(*outcome);
    ASSERT_EQ(diagnostics.attempts.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      const auto& a = diagnostics.attempts[i];
      EXPECT_EQ(a.attempt, i + 1);
      EXPECT_EQ(a.screenFrame, (std::vector<double>{0, 0, 640, 480}));
      EXPECT_EQ(a.accessibleWindows, 1);
      EXPECT_TRUE(a.axWindowsListValid);
      EXPECT_EQ(a.readableFrames, 1);
      EXPECT_EQ(a.titleMatches, 1);
      EXPECT_EQ(a.frameMatches, 0);
      EXPECT_EQ(a.exactMatches, 0);
      ASSERT_EQ(a.titleMatchedFrameDeltas.size(), 1u);
      EXPECT_EQ(a.titleMatchedFrameDeltas[0],
                (std::vector<double>{axFrame.x, axFrame.y, axFrame.width - 640, axFrame.height - 480}));
    }
  }
}

TEST_F(ResolutionTest, FrameDeltasAreKeptForThreeTitleMatchesAtMost) {
  for (int i = 1; i <= 4; ++i) desktop.addElement(kPid, 0, "AXWindow", Rect{double(i) * 5, 0, 640, 480}, "Same");
  desktop.addElement(kPid, 0, "AXWindow", std::nullopt, "Same");  // rectangle unreadable
  desktop.addWindow(7, kPid, "Same", {0, 0, 640, 480});
  auto outcome = resolve(7);
  finish(outcome);
  auto a = diagnosticsOf(*outcome).attempts.at(0);
  EXPECT_EQ(a.titleMatches, 5);
  EXPECT_EQ(a.readableFrames, 4);
  EXPECT_EQ(a.titleMatchedFrameDeltas.size(), 3u);
}

TEST_F(ResolutionTest, TitlesCompareExactly) {
  desktop.addElement(kPid, 0, "AXWindow", Rect{0, 0, 640, 480}, "Main");
  desktop.addWindow(7, kPid, "Main  ", {0, 0, 640, 480});
  auto outcome = resolve(7);
  finish(outcome);
  auto a = diagnosticsOf(*outcome).attempts.at(0);
  EXPECT_EQ(a.titleMatches, 0);
  EXPECT_EQ(a.frameMatches, 1);
}

TEST_F(ResolutionTest, ForeignAndNonWindowElementsAreNoCandidates) {
  desktop.addApp(502, "Other", "com.example.other");
  int foreign = desktop.addElement(kPid, 0, "AXWindow", Rect{0, 0, 640, 480}, "Main").id;
  desktop.element(foreign).pid = 502;
  desktop.addElement(kPid, 0, "AXGroup", Rect{0, 0, 640, 480}, "Main");
  int unreadablePid = desktop.addElement(kPid, 0, "AXWindow", Rect{0, 0, 640, 480}, "Main").id;
  desktop.element(unreadablePid).readErrors["pid"] = kAXErrorCannotComplete;
  desktop.addWindow(7, kPid, "Main", {0, 0, 640, 480});
  auto outcome = resolve(7);
  finish(outcome);
  auto a = diagnosticsOf(*outcome).attempts.at(0);
  EXPECT_EQ(a.accessibleWindows, 3);
  EXPECT_EQ(a.titleMatches, 0);
}

TEST_F(ResolutionTest, UnreadableWindowListIsCountedNotFatal) {
  desktop.element(desktop.app(kPid).element).readErrors["AXWindows"] = kAXErrorCannotComplete;
  desktop.addWindow(7, kPid, "Main", {0, 0, 640, 480});
  auto outcome = resolve(7);
  finish(outcome);
  auto a = diagnosticsOf(*outcome).attempts.at(3);
  EXPECT_EQ(a.axWindowsResult, kAXErrorCannotComplete);
  EXPECT_FALSE(a.axWindowsListValid);
  EXPECT_EQ(a.accessibleWindows, 0);
}

TEST_F(ResolutionTest, SheetResolvesToSheetAndOwner) {
  addSheet();
  auto outcome = resolve(21);
  ResolvedWindow resolved = outcome->get();
  EXPECT_EQ(SimDesktop::idOf(resolved.axWindow), sheet);
  EXPECT_EQ(SimDesktop::idOf(resolved.owner), owner);
  EXPECT_EQ(resolved.window.windowID, 21u);
}

TEST_F(ResolutionTest, SheetSeededFromTheWindowListAlsoResolves) {
  addSheet();
  desktop.app(kPid).axWindows.push_back(sheet);
  EXPECT_EQ(resolve(21)->failure(), "ok");
}

struct SheetFault {
  const char* name;
  void (*arrange)(SimDesktop& desktop, int owner, int sheet);
  std::int64_t sheets;
  bool truncated;
};

const SheetFault kSheetFaults[] = {
    {"off screen", [](SimDesktop& d, int, int) { d.window(21).onScreen = false; }, 1, false},
    {"twin window",
     [](SimDesktop& d, int, int) {
       d.addWindow(22, kPid, "", {350, 72, 500, 300});
     },
     1, false},
    {"one point off", [](SimDesktop& d, int, int sheet) { d.element(sheet).frame->x += 1; }, 0, false},
    {"other title",
     [](SimDesktop& d, int, int sheet) {
       d.element(sheet).attributes["AXTitle"] = std::string("Save");
       d.window(21).title = "Open";
     },
     1, false},
    {"attached elsewhere",
     [](SimDesktop& d, int, int sheet) {
       int other = d.addElement(kPid, 0, "AXWindow", Rect{0, 0, 10, 10}, "x").id;
       d.element(sheet).attributes["AXWindow"] = SimRef{other};
     },
     0, false},
    {"found, then too many children",
     [](SimDesktop& d, int owner, int) {
       int group = d.addElement(kPid, owner, "AXGroup").id;
       for (int i = 0; i < 161; ++i) d.addElement(kPid, group, "AXStaticText");
     },
     1, true},
    {"160 visits before the sheet",
     [](SimDesktop& d, int owner, int sheet) {
       std::erase(d.element(owner).children, sheet);
       int group = d.addElement(kPid, owner, "AXGroup").id;
       for (int i = 0; i < 160; ++i) d.addElement(kPid, group, "AXStaticText");
       int container = d.addElement(kPid, owner, "AXGroup").id;
       d.element(container).children.push_back(sheet);
       d.element(sheet).parent = container;
     },
     0, true},
};

class SheetFaultTest : public ResolutionTest, public ::testing::WithParamInterface<SheetFault> {};

TEST_P(SheetFaultTest, NeverResolvesAndShowsEveryAttempt) {
  addSheet();
  GetParam().arrange(desktop, owner, sheet);
  auto outcome = resolve(21);
  finish(outcome);
  ASSERT_EQ(outcome->failure(), "WINDOW_NOT_ACCESSIBLE windowNotAccessible");
  auto diagnostics = diagnosticsOf(*outcome);
  ASSERT_EQ(diagnostics.attempts.size(), 4u);
  for (const auto& attempt : diagnostics.attempts) {
    EXPECT_EQ(attempt.accessibleSheets, GetParam().sheets);
    EXPECT_EQ(attempt.sheetSearchTruncated, GetParam().truncated);
    EXPECT_EQ(attempt.exactMatches, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sheets, SheetFaultTest, ::testing::ValuesIn(kSheetFaults), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

TEST_F(ResolutionTest, SurfaceSearchCountsChildrenAndLevels) {
  int window = desktop.addElement(kPid, 0, "AXWindow", Rect{0, 0, 100, 100}).id;
  int group = desktop.addElement(kPid, window, "AXGroup").id;
  for (int i = 0; i < 161; ++i) desktop.addElement(kPid, group, "AXStaticText");
  AXElementList list{desktop.handle(window)};
  EXPECT_TRUE(searchSurfaces(desktop, list, kPid, {0, 0, 50, 50}).truncated);  // 161 children

  SimDesktop deep;
  deep.addApp(kPid, "Editor", "com.example.editor");
  int parent = deep.addElement(kPid, 0, "AXWindow", Rect{0, 0, 100, 100}).id;
  int top = parent;
  for (int level = 1; level <= 6; ++level) parent = deep.addElement(kPid, parent, "AXGroup").id;
  // Level 6 is listed but not expanded.
  deep.addElement(kPid, parent, "AXStaticText");
  EXPECT_TRUE(searchSurfaces(deep, {deep.handle(top)}, kPid, {0, 0, 50, 50}).truncated);
  deep.element(parent).children.clear();
  EXPECT_FALSE(searchSurfaces(deep, {deep.handle(top)}, kPid, {0, 0, 50, 50}).truncated);
}

// The application's own dialogs are looked at before the owners' trees,
// which may hold more elements than the search visits.
TEST_F(ResolutionTest, SeededSurfacesAreSearchedAloneFirst) {
  int window = desktop.addElement(kPid, 0, "AXWindow", Rect{0, 0, 1000, 800}).id;
  int group = desktop.addElement(kPid, window, "AXGroup").id;
  for (int i = 0; i < 161; ++i) desktop.addElement(kPid, group, "AXStaticText");
  int dialog = desktop.addElement(kPid, window, "AXSheet", Rect{300, 200, 400, 300}).id;
  AXElementList list{desktop.handle(window), desktop.handle(dialog)};

  SurfaceSearch seeds = searchSurfaces(desktop, list, kPid, {300, 200, 400, 300}, SurfaceScope::Seeds);
  EXPECT_FALSE(seeds.truncated);
  ASSERT_EQ(seeds.surfaces.size(), 1u);
  EXPECT_EQ(SimDesktop::idOf(seeds.surfaces[0].element), dialog);
  EXPECT_EQ(SimDesktop::idOf(seeds.surfaces[0].owner), window);
  EXPECT_TRUE(searchSurfaces(desktop, list, kPid, {300, 200, 400, 300}, SurfaceScope::Everything).truncated);
  EXPECT_TRUE(searchSurfaces(desktop, list, kPid, {0, 0, 50, 50}, SurfaceScope::Seeds).surfaces.empty());
}

TEST_F(ResolutionTest, ClosedWindowIsNotFoundWithoutDiagnostics) {
  desktop.addWindow(7, kPid, "Main", {0, 0, 640, 480});
  desktop.addElement(kPid, 0, "AXWindow", Rect{0, 0, 600, 480}, "Main");
  auto outcome = resolve(7);
  EXPECT_EQ(outcome->failure(), "waiting");  // in the pause after the first attempt
  desktop.closeWindow(7);
  finish(outcome);
  EXPECT_EQ(outcome->failure(), "WINDOW_NOT_FOUND windowGoneOnActivation");
}

TEST_F(ResolutionTest, CancellationDuringThePauseEndsTheResolution) {
  desktop.addWindow(7, kPid, "Main", {0, 0, 640, 480});
  auto outcome = resolve(7);
  EXPECT_EQ(outcome->failure(), "waiting");
  host->receive(*json::parseObject(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"));
  advance(0.1, 0.1);
  EXPECT_EQ(outcome->failure(), "CANCELLED approvalEnded");
}

TEST_F(ResolutionTest, UntrustedHostIsRefused) {
  desktop.accessibility = false;
  desktop.addWindow(7, kPid, "Main", {0, 0, 640, 480});
  EXPECT_EQ(resolve(7)->failure(), "ACCESSIBILITY_REQUIRED accessibilityRequired");
}

TEST_F(ResolutionTest, TheApplicationElementGetsAOneSecondTimeout) {
  // A read of two seconds gives up after one.
  desktop.element(desktop.app(kPid).element).readDelays["AXWindows"] = 2;
  desktop.addElement(kPid, 0, "AXWindow", Rect{0, 0, 640, 480}, "Main");
  desktop.addWindow(7, kPid, "Main", {0, 0, 640, 480});
  double before = desktop.clock.now();
  auto outcome = resolve(7);
  finish(outcome);
  auto a = diagnosticsOf(*outcome).attempts.at(0);
  EXPECT_EQ(a.axWindowsResult, kAXErrorCannotComplete);
  EXPECT_NEAR(desktop.clock.now() - before, 4 * 1.0 + 3 * 0.1, 0.35);
}

TEST(WindowMatchDiagnosticsTest, WritesEveryAttempt) {
  WindowMatchAttempt attempt;
  attempt.attempt = 1;
  attempt.screenFrame = {1, 2, 3, std::nan("")};
  attempt.titleMatchedFrameDeltas = {{0.5, 0, 0, 0}};
  EXPECT_EQ(*json::write(WindowMatchDiagnostics{7, {attempt}}.json()),
            R"({"attempts":[{"accessible_sheets":0,"accessible_windows":0,"attempt":1,"ax_windows_list_valid":false,)"
            R"("ax_windows_result":0,"exact_matches":0,"frame_matches":0,"on_screen":false,"readable_frames":0,)"
            R"("screen_frame_xywh":[1,2,3,null],"sheet_search_truncated":false,)"
            R"("title_matched_frame_deltas_xywh":[[0.5,0,0,0]],"title_matches":0}],"window_id":7})");
}

}  // namespace
}  // namespace norvale::computer
