// The drag tools on a real desktop: a GTK slider dragged with XTest
// (button-down, motion, button-up) and toolkit drag and drop between two
// windows of the probe application, planned and then executed; a window
// across the path stops the plan before anything is posted, and so does
// another client's popup that takes drops, shown over the target.
#include "computer/act/drag_tools.h"
#include "computer/observe/x11_tools_test_support.h"

#include <gtest/gtest.h>

// Xlib's macros (None) would clash with GoogleTest's names: after it.
#include "computer/act/x11_intruder.h"

#include <deque>

namespace norvale::computer::x11 {
namespace {

using testing::ChildProcess;
using testing::TestDesktop;
using testing::waitUntil;

constexpr const char* kProbe = "org.example.ProbeApp";

// An element's bounds in the snapshot image, and its centre.
struct Bounds {
  double x = 0, y = 0, width = 0, height = 0;
  json::Object at(double fx, double fy) const { return {{"x", x + width * fx}, {"y", y + height * fy}}; }
};

class DragsOnX11 : public ToolsOnX11 {
 protected:
  DragsOnX11() { plans = registerDragTools(*host, observations); }

  std::optional<XWindow> windowTitled(pid_t pid, const std::string& title) {
    X11Connection& x = desktop->connection();
    for (XWindow w : x.clientsFrontToBack())
      if (x.processID(w) == pid && x.title(w) == title) return w;
    return std::nullopt;
  }

  // Moves an undecorated window's top left corner to (x, y) and waits until
  // the window manager and the toolkit both have it there.
  void place(pid_t pid, const std::string& title, int x, int y) {
    X11Connection& connection = desktop->connection();
    std::optional<XWindow> window;
    ASSERT_TRUE(waitUntil([&] { return (window = windowTitled(pid, title)).has_value(); })) << title;
    ASSERT_TRUE(connection.requestMove(*window, x, y));
    ASSERT_TRUE(waitUntil([&] {
      auto frame = connection.frame(*window);
      return frame && frame->x == x && frame->y == y;
    })) << title
        << " did not move";
    ASSERT_TRUE(waitUntil([&] {
      AXElement app = desktop->axApplication(pid);
      if (!app) return false;
      for (const AXElement& w : elementsOf(app, "AXWindows")) {
        AXRead name = desktop->axAttribute(w, "AXTitle");
        AXRead at = desktop->axAttribute(w, "AXPosition");
        if (name.as<std::string>() && *name.as<std::string>() == title && at.as<Point>() && at.as<Point>()->x == x &&
            at.as<Point>()->y == y)
          return true;
      }
      return false;
    })) << "the toolkit did not learn that "
        << title << " moved";
  }

  // The probe's two drag windows side by side: the source from x 100 to 500,
  // the target from 500 to 900, both from y 100 to 400.
  std::unique_ptr<ChildProcess> startDragProbe() {
    auto probe = std::make_unique<ChildProcess>(TestDesktop::get().probeCommand({"--drag"}));
    place(probe->pid(), "Drag Source", 100, 100);
    place(probe->pid(), "Drop Target", 500, 100);
    EXPECT_TRUE(waitUntil([&] {
      AXElement app = desktop->axApplication(probe->pid());
      return app && find(app, "AXButton", "Card");
    }));
    return probe;
  }

  json::Object snapshot(pid_t pid, const std::string& title) {
    std::optional<XWindow> window = windowTitled(pid, title);
    EXPECT_TRUE(window) << title;
    return run([this](ToolCall& call) { return snapshotTool(call, *observations); },
               json::Object{{"app_bundle_id", kProbe}, {"window_id", static_cast<std::int64_t>(window.value_or(0))}})
        .value_or(json::Object{});
  }

  // The first element of the application with the role and, when given, the
  // title or value.
  AXElementList elementsOf(const AXElement& element, std::string_view attribute) {
    AXRead read = desktop->axAttribute(element, attribute);
    return read.as<AXElementList>() ? *read.as<AXElementList>() : AXElementList{};
  }
  std::string textAttribute(const AXElement& element, std::string_view attribute) {
    AXRead read = desktop->axAttribute(element, attribute);
    return read.as<std::string>() ? *read.as<std::string>() : "";
  }
  AXElement find(const AXElement& app, const std::string& role, const std::string& name = "") {
    if (!app) return nullptr;
    AXElementList first = elementsOf(app, "AXWindows");
    std::deque<AXElement> queue(first.begin(), first.end());
    for (int visited = 0; !queue.empty() && visited < 500; ++visited) {
      AXElement e = queue.front();
      queue.pop_front();
      if (textAttribute(e, "AXRole") == role &&
          (name.empty() || textAttribute(e, "AXTitle") == name || textAttribute(e, "AXValue") == name))
        return e;
      AXElementList children = elementsOf(e, "AXChildren");
      queue.insert(queue.end(), children.begin(), children.end());
    }
    return nullptr;
  }
  std::string textOf(pid_t pid, const std::string& role, const std::string& name) {
    AXElement e = find(desktop->axApplication(pid), role, name);
    return e ? textAttribute(e, "AXValue") : "";
  }

  static std::optional<Bounds> bounds(const json::Object& snapshot, const std::string& role,
                                      const std::string& name = "") {
    for (const auto& e : snapshot.at("elements").as_array()) {
      const auto& node = e.as_object();
      auto is = [&](std::string_view key, std::string_view expected) {
        const json::Value* v = node.if_contains(key);
        return v && v->is_string() && v->get_string() == expected;
      };
      if (!is("role", role)) continue;
      if (!name.empty() && !is("title", name) && !is("value", name)) continue;
      if (!node.contains("bounds")) continue;
      const auto& b = node.at("bounds").as_object();
      return Bounds{b.at("x").to_number<double>(), b.at("y").to_number<double>(), b.at("width").to_number<double>(),
                    b.at("height").to_number<double>()};
    }
    return std::nullopt;
  }

  std::string prepare(const json::Object& source, const json::Object& target, std::string* plan) {
    std::optional<Bounds> card = bounds(source, "AXButton", "Card");
    std::optional<Bounds> drop = bounds(target, "AXStaticText", "Drop here");
    EXPECT_TRUE(card && drop);
    if (!card || !drop) return "no card or drop label";
    std::string failure;
    auto result = run([this](ToolCall& call) { return prepareDragTool(call, *observations, *plans); },
                      json::Object{{"source_snapshot_id", source.at("snapshot_id")},
                                   {"target_snapshot_id", target.at("snapshot_id")},
                                   {"source_point", card->at(0.5, 0.5)},
                                   {"target_point", drop->at(0.5, 0.5)}},
                      &failure);
    if (result && plan) *plan = std::string(result->at("plan_id").as_string());
    return failure.empty() ? "ok" : failure;
  }

  std::shared_ptr<DragPlans> plans;
};

double sliderValue(X11Desktop& desktop, const AXElement& slider) {
  AXRead read = desktop.axAttribute(slider, "AXValue");
  return read.as<AXNumber>() ? read.as<AXNumber>()->value : -1;
}

TEST_F(DragsOnX11, ADragMovesTheSliderToTheRight) {
  auto probe = startDragProbe();
  AXElement slider = find(desktop->axApplication(probe->pid()), "AXSlider");
  ASSERT_TRUE(slider);
  ASSERT_EQ(sliderValue(*desktop, slider), 20);
  json::Object snap = snapshot(probe->pid(), "Drag Source");
  std::optional<Bounds> track = bounds(snap, "AXSlider");
  ASSERT_TRUE(track);
  auto result = run([this](ToolCall& call) { return dragTool(call, *observations); },
                    json::Object{{"snapshot_id", snap.at("snapshot_id")},
                                 {"duration_ms", 400},
                                 {"path", json::Array{track->at(0.2, 0.5), track->at(0.8, 0.5)}}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("event_sent"), true);
  EXPECT_TRUE(waitUntil([&] { return sliderValue(*desktop, slider) > 60; }, 5))
      << "the slider stands at " << sliderValue(*desktop, slider);
}

TEST_F(DragsOnX11, APlannedDragCarriesTheCardIntoTheOtherWindow) {
  auto probe = startDragProbe();
  json::Object source = snapshot(probe->pid(), "Drag Source");
  json::Object target = snapshot(probe->pid(), "Drop Target");
  std::string plan;
  ASSERT_EQ(prepare(source, target, &plan), "ok");
  std::string failure;
  auto result =
      run([this](ToolCall& call) { return executeDragTool(call, *plans); }, json::Object{{"plan_id", plan}}, &failure);
  ASSERT_EQ(failure, "");
  EXPECT_EQ(result->at("event_sent"), true);
  EXPECT_TRUE(waitUntil([&] { return !textOf(probe->pid(), "AXStaticText", "Dropped card").empty(); }, 5))
      << "nothing was dropped";
  EXPECT_EQ(textOf(probe->pid(), "AXStaticText", "presses: 1"), "presses: 1");
}

TEST_F(DragsOnX11, AWindowAcrossThePathStopsThePlanBeforeAnyEvent) {
  auto probe = startDragProbe();
  json::Object source = snapshot(probe->pid(), "Drag Source");
  json::Object target = snapshot(probe->pid(), "Drop Target");
  probe->send("cover");
  place(probe->pid(), "Cover", 420, 150);
  EXPECT_EQ(prepare(source, target, nullptr), "TARGET_OBSCURED dragPathObscured");
  EXPECT_FALSE(plans->current);
  // Nothing was pressed, nothing dropped.
  EXPECT_EQ(textOf(probe->pid(), "AXStaticText", "presses: 0"), "presses: 0");
  EXPECT_EQ(textOf(probe->pid(), "AXStaticText", "Drop here"), "Drop here");
}

TEST_F(DragsOnX11, APopupTakingDropsOverTheTargetGetsNothing) {
  auto probe = startDragProbe();
  json::Object source = snapshot(probe->pid(), "Drag Source");
  json::Object target = snapshot(probe->pid(), "Drop Target");
  std::string plan;
  ASSERT_EQ(prepare(source, target, &plan), "ok");
  // Another client's popup, which no window manager lists, over the whole
  // drop window once the plan was made.
  testing::Intruder intruder;
  intruder.popupOver(Rect{500, 100, 400, 300}, testing::Intruder::Drops::Accepted);
  std::string failure;
  run([this](ToolCall& call) { return executeDragTool(call, *plans); }, json::Object{{"plan_id", plan}}, &failure);
  EXPECT_EQ(failure, "TARGET_OBSCURED dragPathObscured");
  EXPECT_EQ(intruder.inputEventsReceived(), 0);
  EXPECT_EQ(textOf(probe->pid(), "AXStaticText", "presses: 0"), "presses: 0");
  EXPECT_EQ(textOf(probe->pid(), "AXStaticText", "Drop here"), "Drop here");
}

}  // namespace
}  // namespace norvale::computer::x11

int main(int argc, char** argv) { return norvale::computer::x11::runX11Tests(argc, argv); }
