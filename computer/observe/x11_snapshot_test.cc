// The observation tools of the host on a real desktop: listing, snapshot of
// a GTK window and of its attached dialog, and the re-check of a stored
// snapshot against the live window.
#include "computer/core/host_fixture.h"
#include "computer/observe/apps.h"
#include "computer/observe/observations.h"
#include "computer/observe/x11_tools_test_support.h"
#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"
#include "shared/digest.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

namespace norvale::computer::x11 {
namespace {

using testing::ChildProcess;
using testing::TestDesktop;
using testing::waitUntil;

std::string base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  int bits = 0, buffer = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    buffer = (buffer << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

RgbaImage decodePng(const std::string& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr header{};
  spng_get_ihdr(ctx, &header);
  std::size_t size = 0;
  spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  RgbaImage image{header.width, header.height, std::vector<std::uint8_t>(size)};
  spng_decode_image(ctx, image.rgba.data(), size, SPNG_FMT_RGBA8, 0);
  spng_ctx_free(ctx);
  return image;
}

// How many colour values of the snapshot's PNG differ from the screen's in
// `frame` (pixels), read independently with xwd; SIZE_MAX when the sizes
// differ or the screen cannot be read.
std::size_t pixelsUnlikeTheScreen(const json::Object& snap, const Rect& frame) {
  RgbaImage png = decodePng(base64Decode(snap.at("png_base64").as_string()));
  char crop[64];
  std::snprintf(crop, sizeof crop, "%dx%d+%d+%d", static_cast<int>(frame.width), static_cast<int>(frame.height),
                static_cast<int>(frame.x), static_cast<int>(frame.y));
  auto screen = testing::runCommand(
      {"sh", "-c", std::string("xwd -root -silent | /usr/bin/convert xwd:- -crop ") + crop + " +repage rgba:-"});
  if (!screen || screen->size() != png.rgba.size()) return SIZE_MAX;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < png.rgba.size(); ++i)
    differing += i % 4 != 3 && png.rgba[i] != static_cast<std::uint8_t>((*screen)[i]);
  return differing;
}

class SnapshotOnX11 : public ToolsOnX11 {
 protected:
  // The code of a failure reported as "CODE message".
  static std::string codeOf(const std::string& failure) { return failure.substr(0, failure.find(' ')); }

  std::unique_ptr<ChildProcess> startProbe() {
    auto probe = std::make_unique<ChildProcess>(TestDesktop::get().probeCommand());
    X11Connection& x = desktop->connection();
    EXPECT_TRUE(waitUntil([&] {
      auto active = x.activeWindow();
      return active && x.processID(*active) == probe->pid();
    }));
    // Ready once its accessible field holds the keyboard focus.
    EXPECT_TRUE(waitUntil([&] {
      AXElement app = desktop->axApplication(probe->pid());
      if (!app) return false;
      auto focused = desktop->axAttribute(app, "AXFocusedUIElement");
      const AXElement* element = focused.as<AXElement>();
      return element && desktop->axAttribute(*element, "AXRole").as<std::string>() &&
             *desktop->axAttribute(*element, "AXRole").as<std::string>() == "AXTextField";
    }));
    XWindow window = *x.activeWindow();
    EXPECT_TRUE(testing::waitUntilSettled([&] {
      auto full = desktop->capturePixels(window, static_cast<std::int64_t>(x.frame(window)->width),
                                         static_cast<std::int64_t>(x.frame(window)->height));
      return full ? std::string(full->rgba.begin(), full->rgba.end()) : std::string();
    }));
    return probe;
  }

  std::uint32_t onlyWindow(const std::string& title) {
    auto listed = run(listWindows, json::Object{{"app_bundle_id", "org.example.ProbeApp"}});
    for (const auto& w : listed->at("windows").as_array()) {
      if (w.as_object().at("title").as_string() == title)
        return static_cast<std::uint32_t>(w.as_object().at("window_id").to_number<double>());
    }
    ADD_FAILURE() << "no window " << title;
    return 0;
  }

  json::Object snapshot(std::uint32_t window, std::string* failure = nullptr) {
    auto result =
        run([this](ToolCall& call) { return snapshotTool(call, *observations); },
            json::Object{{"app_bundle_id", "org.example.ProbeApp"}, {"window_id", static_cast<std::int64_t>(window)}},
            failure);
    return result.value_or(json::Object{});
  }

  std::string recheck(const json::Object& snap) {
    std::string failure;
    run(
        [this](ToolCall& call) -> Task<json::Object> {
          co_await checkedSnapshot(call, *observations);
          co_return json::Object{};
        },
        json::Object{{"snapshot_id", snap.at("snapshot_id")}}, &failure);
    return codeOf(failure);
  }
};

const json::Object* element(const json::Object& snap, const std::string& role, const std::string& key = "",
                            const json::Value& value = nullptr) {
  for (const auto& e : snap.at("elements").as_array()) {
    const auto& node = e.as_object();
    if (node.at("role").as_string() != role) continue;
    if (key.empty() || (node.contains(key) && node.at(key) == value)) return &node;
  }
  return nullptr;
}

TEST_F(SnapshotOnX11, LaunchAppStartsTheInstalledDesktopEntry) {
  auto result = run(launchApp, json::Object{{"app_bundle_id", "org.example.ProbeApp"}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("launched"), true);
  auto pid = static_cast<pid_t>(result->at("pid").to_number<double>());
  // Detached from this process, so ended here whatever the outcome.
  std::unique_ptr<void, std::function<void(void*)>> stop(&pid, [pid](void*) { ::kill(pid, SIGTERM); });
  X11Connection& x = desktop->connection();
  EXPECT_TRUE(waitUntil([&] {
    for (XWindow window : x.clientsFrontToBack())
      if (x.processID(window) == pid) return true;
    return false;
  })) << "no window of the launched process";
  std::string failure;
  EXPECT_FALSE(run(launchApp, json::Object{{"app_bundle_id", "org.example.Missing"}}, &failure));
  EXPECT_EQ(codeOf(failure), "APP_NOT_INSTALLED");
}

// One id for the application's whole life: a window of another class in
// front does not change it (LibreOffice's dialogs and documents differ so).
TEST_F(SnapshotOnX11, AnApplicationKeepsItsIdWhicheverWindowIsInFront) {
  auto probe = startProbe();
  probe->send("helper");
  X11Connection& x = desktop->connection();
  ASSERT_TRUE(waitUntil([&] {
    auto active = x.activeWindow();
    return active && x.title(*active) == "Helper";
  }));
  auto apps = run(listApps, json::Object{});
  std::string id;
  for (const auto& a : apps->at("apps").as_array()) {
    if (a.as_object().at("pid").to_number<double>() == probe->pid()) id = a.as_object().at("bundle_id").as_string();
  }
  EXPECT_EQ(id, "org.example.ProbeApp");
  std::string failure;
  auto listed = run(listWindows, json::Object{{"app_bundle_id", "org.example.ProbeApp"}}, &failure);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(listed ? listed->at("windows").as_array().size() : 0u, 2u);
}

// An entry that starts a launcher: the pid launch_app answers is the one
// whose window appears, not the launcher's, which has ended meanwhile.
TEST_F(SnapshotOnX11, LaunchAppAnswersThePidWhoseWindowAppears) {
  const std::string folder = TestDesktop::get().dataHome() + "/applications";
  const std::string launcher = folder + "/launch-probe.sh";
  std::string command;
  for (const std::string& part :
       TestDesktop::get().probeCommand({"--app-id", "org.example.LaunchedProbe", "--title", "Launched"}))
    command += "'" + part + "' ";
  std::ofstream(launcher) << "#!/bin/sh\n" << command << "&\n";
  ASSERT_EQ(::chmod(launcher.c_str(), 0755), 0);
  std::ofstream(folder + "/org.example.LaunchedProbe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Launched Probe\nExec=" << launcher << "\n";

  auto result = run(launchApp, json::Object{{"app_bundle_id", "org.example.LaunchedProbe"}});
  ASSERT_TRUE(result);
  auto pid = static_cast<pid_t>(result->at("pid").to_number<double>());
  X11Connection& x = desktop->connection();
  std::optional<pid_t> shown;
  EXPECT_TRUE(waitUntil([&] {
    for (XWindow window : x.clientsFrontToBack())
      if (x.title(window) == "Launched") shown = x.processID(window);
    return shown.has_value();
  })) << "no window of the launched probe";
  // Ended here whatever the outcome.
  if (shown) ::kill(*shown, SIGTERM);
  EXPECT_EQ(shown, pid);
}

TEST_F(SnapshotOnX11, ListsTheProbeAndSnapshotsItsWindow) {
  auto probe = startProbe();
  auto apps = run(listApps, json::Object{});
  bool listed = false;
  for (const auto& a : apps->at("apps").as_array()) {
    const auto& entry = a.as_object();
    if (entry.at("bundle_id") == "org.example.ProbeApp" && entry.at("pid").to_number<double>() == probe->pid())
      listed = entry.at("name") == "Probe";
  }
  EXPECT_TRUE(listed);

  std::uint32_t window = onlyWindow("Probe");
  X11Connection& x = desktop->connection();
  Rect frame = *x.frame(window);
  json::Object snap = snapshot(window);
  ASSERT_TRUE(snap.contains("png_base64"));
  EXPECT_EQ(snap.at("surface_role"), "AXWindow");
  EXPECT_EQ(snap.at("width").to_number<double>(), frame.width) << "one pixel per point, no scaling";
  EXPECT_EQ(snap.at("height").to_number<double>(), frame.height);
  EXPECT_EQ(snap.at("capture_geometry").as_object().at("capture_window_id").to_number<double>(), window);

  // The PNG shows what the screen shows there, pixel for pixel.
  EXPECT_EQ(pixelsUnlikeTheScreen(snap, frame), 0u);

  // Elements: the window, a protected password field, the name field with
  // its value, the button where the toolkit draws it.
  ASSERT_TRUE(element(snap, "AXWindow", "depth", 0));
  const json::Object* secret = element(snap, "AXTextField", "subrole", "AXSecureTextField");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->at("protected"), true);
  EXPECT_FALSE(secret->contains("value"));
  const json::Object* name = element(snap, "AXTextField", "value", "Ada");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->at("focused"), true);
  const json::Object* button = element(snap, "AXButton", "title", "Details");
  ASSERT_TRUE(button);
  EXPECT_GT(button->at("bounds").as_object().at("width").to_number<double>(), 10);
  std::string before = snap.at("png_base64").as_string().c_str();

  // Unchanged window: the stored snapshot passes the re-check, which
  // compares a fresh element digest with the stored one.
  EXPECT_EQ(recheck(snap), "");
  json::Object again = snapshot(window);
  EXPECT_TRUE(again.at("png_base64").as_string() == before) << "an unchanged window gives the same image";
  EXPECT_EQ(again.at("elements"), snap.at("elements"));
}

// A control the application adds after the host first read its window is
// listed by the next snapshot, and an action on the earlier snapshot finds
// the content changed (hover, click and scroll all re-check through here).
TEST_F(SnapshotOnX11, AButtonAddedAfterTheFirstReadIsListedAndChangesTheContent) {
  auto probe = startProbe();
  std::uint32_t window = onlyWindow("Probe");
  json::Object first = snapshot(window);
  ASSERT_TRUE(element(first, "AXButton", "title", "Details"));
  ASSERT_FALSE(element(first, "AXButton", "title", "Added"));

  X11Connection& x = desktop->connection();
  auto pixels = [&] {
    auto full = desktop->capturePixels(window, static_cast<std::int64_t>(x.frame(window)->width),
                                       static_cast<std::int64_t>(x.frame(window)->height));
    return full ? std::string(full->rgba.begin(), full->rgba.end()) : std::string();
  };
  const std::string before = pixels();
  probe->send("add");
  ASSERT_TRUE(waitUntil([&] { return pixels() != before; })) << "the button never showed";
  ASSERT_TRUE(testing::waitUntilSettled(pixels));

  EXPECT_EQ(recheck(first), "CONTENT_CHANGED");
  json::Object second = snapshot(window);
  EXPECT_TRUE(element(second, "AXButton", "title", "Added"));
  EXPECT_TRUE(element(second, "AXButton", "title", "Details"));
}

// After scrolling, the list shows the items a person sees now: the toolkit
// sends no state change for what scrolling shows or hides.
TEST_F(SnapshotOnX11, AScrolledListShowsTheItemsInViewNow) {
  ChildProcess probe(TestDesktop::get().probeCommand({"--list", "40"}));
  X11Connection& x = desktop->connection();
  ASSERT_TRUE(waitUntil([&] {
    auto active = x.activeWindow();
    return active && x.processID(*active) == probe.pid();
  }));
  const XWindow window = *x.activeWindow();
  auto pixels = [&] {
    auto full = desktop->capturePixels(window, static_cast<std::int64_t>(x.frame(window)->width),
                                       static_cast<std::int64_t>(x.frame(window)->height));
    return full ? std::string(full->rgba.begin(), full->rgba.end()) : std::string();
  };
  ASSERT_TRUE(testing::waitUntilSettled(pixels));
  json::Object top = snapshot(onlyWindow("Probe"));
  ASSERT_TRUE(element(top, "AXButton", "title", "Item 1"));
  ASSERT_FALSE(element(top, "AXButton", "title", "Item 40"));

  const std::string before = pixels();
  probe.send("scroll");
  ASSERT_TRUE(waitUntil([&] { return pixels() != before; })) << "the list did not scroll";
  ASSERT_TRUE(testing::waitUntilSettled(pixels));
  EXPECT_EQ(recheck(top), "CONTENT_CHANGED");
  json::Object end = snapshot(onlyWindow("Probe"));
  EXPECT_TRUE(element(end, "AXButton", "title", "Item 40"));
  EXPECT_FALSE(element(end, "AXButton", "title", "Item 1"));
}

TEST_F(SnapshotOnX11, ButtonBoundsLineUpWithTheWidget) {
  auto probe = startProbe();
  std::uint32_t window = onlyWindow("Probe");
  json::Object snap = snapshot(window);
  const json::Object* button = element(snap, "AXButton", "title", "Details");
  ASSERT_TRUE(button);
  const auto& frame = snap.at("capture_geometry").as_object().at("image_frame_xywh").as_array();
  // The hit test at the centre of the listed bounds finds the button.
  const auto& b = button->at("bounds").as_object();
  double x = frame[0].to_number<double>() + b.at("x").to_number<double>() + b.at("width").to_number<double>() / 2;
  double y = frame[1].to_number<double>() + b.at("y").to_number<double>() + b.at("height").to_number<double>() / 2;
  auto hit = desktop->axElementAtPosition(static_cast<float>(x), static_cast<float>(y));
  ASSERT_TRUE(hit.value);
  auto text = [&](std::string_view attribute) {
    AXRead r = desktop->axAttribute(hit.value, attribute);
    return r.as<std::string>() ? *r.as<std::string>() : std::string();
  };
  EXPECT_EQ(text("AXRole"), "AXButton");
  EXPECT_EQ(text("AXTitle"), "Details");
}

TEST_F(SnapshotOnX11, MovingTheWindowAfterTheSnapshotIsAChangedWindow) {
  auto probe = startProbe();
  std::uint32_t window = onlyWindow("Probe");
  json::Object snap = snapshot(window);
  ASSERT_TRUE(snap.contains("snapshot_id"));
  X11Connection& x = desktop->connection();
  Rect before = *x.frame(window);
  Rect area = *x.clientArea(window);
  ASSERT_TRUE(x.requestMove(window, static_cast<int>(area.x) + 40, static_cast<int>(area.y) + 30));
  ASSERT_TRUE(waitUntil([&] { return x.frame(window)->x != before.x; }));
  // The toolkit learns of the move a moment after the window manager did.
  AXElement app = desktop->axApplication(probe->pid());
  ASSERT_TRUE(waitUntil([&] {
    AXRead windows = desktop->axAttribute(app, "AXWindows");
    if (!windows.as<AXElementList>() || windows.as<AXElementList>()->empty()) return false;
    AXRead position = desktop->axAttribute(windows.as<AXElementList>()->front(), "AXPosition");
    return position.as<Point>() && position.as<Point>()->x != before.x;
  }));
  EXPECT_EQ(recheck(snap), "WINDOW_CHANGED");
}

// A toolkit slow to answer one check (a loaded machine) is asked again at
// the next call: a check that gave up after its short wait had every
// snapshot of the application refused for three seconds.
TEST_F(SnapshotOnX11, AnApplicationSlowForOneCheckIsSnapshottedOnceItAnswers) {
  auto probe = startProbe();
  std::uint32_t window = onlyWindow("Probe");
  json::Object before = snapshot(window);
  ASSERT_TRUE(before.contains("snapshot_id"));
  // Longer than a check waits (100 ms), shorter than a snapshot's reads.
  const std::string stalled = ::testing::TempDir() + "probe-stalled";
  std::remove(stalled.c_str());
  probe->send("stall 350 " + stalled);
  ASSERT_TRUE(waitUntil([&] { return ::access(stalled.c_str(), F_OK) == 0; }, 5));
  recheck(before);  // asked while it stalls
  std::string failure;
  EXPECT_TRUE(waitUntil([&] { return snapshot(window, &failure).contains("snapshot_id"); }, 2)) << failure;
}

TEST_F(SnapshotOnX11, AnAttachedDialogIsASheetCapturedOverItsOwner) {
  auto probe = startProbe();
  std::uint32_t owner = onlyWindow("Probe");
  probe->send("dialog");
  X11Connection& x = desktop->connection();
  ASSERT_TRUE(waitUntil([&] {
    auto active = x.activeWindow();
    return active && x.title(*active) == "Details";
  }));
  std::uint32_t dialog = onlyWindow("Details");
  std::string failure;
  json::Object snap = snapshot(dialog, &failure);
  ASSERT_EQ(failure, "");
  EXPECT_EQ(snap.at("surface_role"), "AXSheet");
  EXPECT_EQ(snap.at("capture_geometry").as_object().at("capture_window_id").to_number<double>(), owner);
  Rect frame = *x.frame(dialog);
  EXPECT_EQ(snap.at("width").to_number<double>(), frame.width);
  ASSERT_TRUE(element(snap, "AXButton", "title", "OK"));
}

// While a modal dialog is open, the window behind it never gets the
// keyboard: an action on a snapshot of the owner is refused, and the dialog
// is still the active window afterwards (the owner was not raised over it).
// Openbox itself focuses a modal dialog instead of its owner; a dialog that
// declares itself modal after it was mapped (the window manager does not
// see it) shows that the host does not rely on that. A dialog that never
// declares itself modal is taken for one too: GTK 4's Open File dialog and
// LibreOffice's Tip of the Day declare nothing, and the keys went into the
// document behind them.
TEST_F(SnapshotOnX11, AnActionOnTheOwnerOfAModalDialogIsRefusedAndTheDialogKeepsTheKeyboard) {
  struct Case {
    const char* command;
    bool declaredPastTheWindowManager;
  };
  for (const Case& c : {Case{"dialog", false}, Case{"dialog modeless", true}, Case{"dialog modeless", false}}) {
    SCOPED_TRACE(c.command);
    auto probe = startProbe();
    std::uint32_t owner = onlyWindow("Probe");
    json::Object snap = snapshot(owner);
    ASSERT_TRUE(snap.contains("snapshot_id"));
    probe->send(c.command);
    X11Connection& x = desktop->connection();
    auto dialogActive = [&] {
      auto active = x.activeWindow();
      return active && x.title(*active) == "Details";
    };
    ASSERT_TRUE(waitUntil(dialogActive));
    if (c.declaredPastTheWindowManager) {
      Display* d = static_cast<Display*>(x.display());
      Atom modal = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
      XChangeProperty(d, *x.activeWindow(), XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&modal), 1);
      XSync(d, False);
      x.forgetFacts();
    }

    EXPECT_EQ(recheck(snap), "ACTIVATION_FAILED");
    EXPECT_TRUE(dialogActive()) << "the owner was raised over its modal dialog";
    std::string failure;
    snapshot(owner, &failure);
    EXPECT_EQ(codeOf(failure), "ACTIVATION_FAILED");
    EXPECT_TRUE(dialogActive());
  }
}

// A dialog over a window of more elements than the search for it may visit
// is found among the application's own windows, before the owner's tree.
TEST_F(SnapshotOnX11, ADialogOverAWindowOfManyElementsIsFoundWithoutSearchingThem) {
  ChildProcess probe(TestDesktop::get().probeCommand({"--grid", "60"}));
  X11Connection& x = desktop->connection();
  ASSERT_TRUE(waitUntil([&] {
    auto active = x.activeWindow();
    return active && x.processID(*active) == probe.pid();
  }));
  probe.send("dialog");
  ASSERT_TRUE(waitUntil([&] {
    auto active = x.activeWindow();
    return active && x.title(*active) == "Details";
  }));
  ASSERT_TRUE(testing::waitUntilSettled([&] {
    auto pixels = desktop->capturePixels(*x.activeWindow(), 8, 8);
    return pixels ? std::string(pixels->rgba.begin(), pixels->rgba.end()) : std::string();
  }));
  std::string failure;
  json::Object snap = snapshot(onlyWindow("Details"), &failure);
  ASSERT_EQ(failure, "") << diagnostics;
  EXPECT_EQ(snap.at("surface_role"), "AXSheet");
  EXPECT_TRUE(element(snap, "AXButton", "title", "OK"));
}

TEST_F(SnapshotOnX11, AZenityDialogIsAWindowOfItsOwn) {
  ChildProcess zenity({"zenity", "--question", "--text", "Proceed with the test?", "--title", "Zen"});
  X11Connection& x = desktop->connection();
  ASSERT_TRUE(waitUntil([&] {
    auto active = x.activeWindow();
    return active && x.title(*active) == "Zen";
  }));
  ASSERT_TRUE(testing::waitUntilSettled([&] {
    auto pixels = desktop->capturePixels(*x.activeWindow(), 8, 8);
    return pixels ? std::string(pixels->rgba.begin(), pixels->rgba.end()) : std::string();
  }));
  auto listed = run(listWindows, json::Object{{"app_bundle_id", "x11.wmclass.Zenity"}});
  ASSERT_EQ(listed->at("windows").as_array().size(), 1u);
  auto window =
      static_cast<std::int64_t>(listed->at("windows").as_array()[0].as_object().at("window_id").to_number<double>());
  std::string failure;
  auto snap = run([this](ToolCall& call) { return snapshotTool(call, *observations); },
                  json::Object{{"app_bundle_id", "x11.wmclass.Zenity"}, {"window_id", window}}, &failure);
  ASSERT_EQ(failure, "");
  EXPECT_EQ(snap->at("surface_role"), "AXWindow");
  EXPECT_TRUE(element(*snap, "AXStaticText", "value", "Proceed with the test?"));
  EXPECT_TRUE(element(*snap, "AXButton", "title", "Yes") || element(*snap, "AXButton", "title", "_Yes"));
}

// The applications of other toolkits, through the tools.

// The one viewable window of a process, once it shows.
std::optional<XWindow> shownWindow(X11Connection& x, pid_t pid) {
  std::optional<XWindow> found;
  waitUntil([&] {
    for (XWindow w : x.clientsFrontToBack())
      if (x.processID(w) == pid && x.viewable(w).value_or(false)) found = w;
    return found.has_value();
  });
  return found;
}

class ToolkitsOnX11 : public SnapshotOnX11 {
 protected:
  json::Object snapshotOf(const std::string& app, XWindow window, std::string* failure = nullptr) {
    auto result = run([this](ToolCall& call) { return snapshotTool(call, *observations); },
                      json::Object{{"app_bundle_id", app}, {"window_id", static_cast<std::int64_t>(window)}}, failure);
    return result.value_or(json::Object{});
  }
  std::string listedId(pid_t pid) {
    auto apps = run(listApps, json::Object{});
    for (const auto& a : apps->at("apps").as_array())
      if (a.as_object().at("pid").to_number<double>() == pid)
        return std::string(a.as_object().at("bundle_id").as_string());
    return "";
  }
  // The element the hit test finds at the centre of a listed element.
  AXElement hitAtCentre(const json::Object& snap, const json::Object& node) {
    const auto& frame = snap.at("capture_geometry").as_object().at("image_frame_xywh").as_array();
    const auto& b = node.at("bounds").as_object();
    const double sx = frame[2].to_number<double>() / snap.at("width").to_number<double>();
    const double sy = frame[3].to_number<double>() / snap.at("height").to_number<double>();
    double x =
        frame[0].to_number<double>() + (b.at("x").to_number<double>() + b.at("width").to_number<double>() / 2) * sx;
    double y =
        frame[1].to_number<double>() + (b.at("y").to_number<double>() + b.at("height").to_number<double>() / 2) * sy;
    return desktop->axElementAtPosition(static_cast<float>(x), static_cast<float>(y)).value;
  }
  // A snapshot once the window has stopped changing: it succeeds and shows
  // the same picture twice running (a toolkit settles its size and focus
  // a moment after mapping).
  json::Object settledSnapshot(const std::string& app, XWindow window, std::string* failure) {
    json::Object last;
    std::string previous;
    waitUntil(
        [&] {
          last = snapshotOf(app, window, failure);
          if (!failure->empty() || !last.contains("png_base64")) return false;
          std::string png(last.at("png_base64").as_string());
          return std::exchange(previous, png) == png;
        },
        20);
    return last;
  }
  std::string text(const AXElement& e, std::string_view attribute) {
    AXRead r = desktop->axAttribute(e, attribute);
    return r.as<std::string>() ? *r.as<std::string>() : std::string();
  }
};

// GTK 4 reports its window at (0, 0) and its elements relative to it.
TEST_F(ToolkitsOnX11, AGtk4WindowIsMatchedAndItsElementsLandOnTheirWidgets) {
  ChildProcess calculator({"gnome-calculator"});
  X11Connection& x = desktop->connection();
  auto window = shownWindow(x, calculator.pid());
  ASSERT_TRUE(window);
  EXPECT_EQ(listedId(calculator.pid()), "org.gnome.Calculator");
  json::Object snap;
  std::string failure;
  // The toolkit settles its window size a moment after mapping it.
  ASSERT_TRUE(waitUntil(
      [&] {
        snap = snapshotOf("org.gnome.Calculator", *window, &failure);
        return failure.empty();
      },
      15))
      << failure;
  EXPECT_EQ(snap.at("surface_role"), "AXWindow");
  const json::Object* seven = nullptr;
  for (const auto& e : snap.at("elements").as_array()) {
    const auto& node = e.as_object();
    if (node.at("role") == "AXButton" && node.contains("title") && node.at("title").as_string().starts_with("7"))
      seven = &node;
  }
  ASSERT_TRUE(seven) << "the 7 key is listed";
  // The deepest element there: the key or its label.
  AXElement hit = hitAtCentre(snap, *seven);
  for (int up = 0; hit && up < 3 && text(hit, "AXRole") != "AXButton"; ++up) {
    AXRead parent = desktop->axAttribute(hit, "AXParent");
    hit = parent.as<AXElement>() ? *parent.as<AXElement>() : nullptr;
  }
  ASSERT_TRUE(hit);
  EXPECT_TRUE(text(hit, "AXTitle").starts_with("7")) << text(hit, "AXRole") << " " << text(hit, "AXTitle");
}

// gtk3-widget-factory's window has no accessible name: it takes its X title.
TEST_F(ToolkitsOnX11, AWindowWithoutAccessibleNameTakesItsTitle) {
  ChildProcess factory({"gtk3-widget-factory"});
  X11Connection& x = desktop->connection();
  auto window = shownWindow(x, factory.pid());
  ASSERT_TRUE(window);
  const std::string id = listedId(factory.pid());
  EXPECT_EQ(id, "x11.desktop.gtk3-widget-factory") << "its entry's file id is no bundle identifier";
  std::string failure;
  json::Object snap;
  ASSERT_TRUE(waitUntil(
      [&] {
        snap = snapshotOf(id, *window, &failure);
        return failure.empty();
      },
      15))
      << failure;
  const std::string title = x.title(*window).value_or("?");
  EXPECT_EQ(snap.at("title").as_string(), title);
  const auto& root = snap.at("elements").as_array().front().as_object();
  ASSERT_TRUE(root.contains("title"));
  EXPECT_EQ(root.at("title").as_string(), title);
}

// The window's own pixels: another window kept above it does not show in
// its picture, and a minimised window is shown again before it is taken.
TEST_F(ToolkitsOnX11, TheCaptureShowsOnlyTheWindowEvenCoveredOrRestored) {
  auto probe = startProbe();
  std::uint32_t window = onlyWindow("Probe");
  json::Object alone = snapshot(window);
  ASSERT_TRUE(alone.contains("png_base64"));
  const std::string expected(alone.at("png_base64").as_string());

  // zenity kept above the probe, right over it.
  ChildProcess cover({"zenity", "--info", "--text", "I am on top", "--title", "Cover"});
  X11Connection& x = desktop->connection();
  auto top = shownWindow(x, cover.pid());
  ASSERT_TRUE(top);
  Display* d = static_cast<Display*>(x.display());
  XEvent above{};
  above.xclient.type = ClientMessage;
  above.xclient.window = *top;
  above.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  above.xclient.format = 32;
  above.xclient.data.l[0] = 1;  // add
  above.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
  above.xclient.data.l[3] = 2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &above);
  Rect frame = *x.frame(window);
  ASSERT_TRUE(x.requestMove(*top, static_cast<int>(frame.x) + 20, static_cast<int>(frame.y) + 40));
  ASSERT_TRUE(waitUntil([&] { return std::fabs(x.clientArea(*top)->x - (frame.x + 20)) < 2; }));
  json::Object covered = snapshot(window);
  ASSERT_TRUE(covered.contains("png_base64"));
  EXPECT_TRUE(covered.at("png_base64").as_string() == expected) << "no pixel of the window above";

  // Minimised: restored, then captured as it looks.
  ASSERT_TRUE(x.requestMinimize(window));
  ASSERT_TRUE(waitUntil([&] { return x.viewable(window) == false; }));
  json::Object restored = snapshot(window);
  ASSERT_TRUE(restored.contains("png_base64"));
  EXPECT_TRUE(restored.at("png_base64").as_string() == expected) << "the window, not black";
}

// A snapshot taken before its window was minimised still serves an action:
// the window is shown again and checked, not reported "moved or closed"
// (a minimised window keeps its frame); the first snapshot of a minimised
// window shows it again as well.
TEST_F(ToolkitsOnX11, AMinimisedWindowIsShownAgainForAnActionOrASnapshot) {
  auto probe = startProbe();
  std::uint32_t window = onlyWindow("Probe");
  X11Connection& x = desktop->connection();
  json::Object before = snapshot(window);
  ASSERT_TRUE(before.contains("snapshot_id"));
  ASSERT_TRUE(x.requestMinimize(window));
  ASSERT_TRUE(waitUntil([&] { return x.viewable(window) == false; }));
  EXPECT_EQ(recheck(before), "");
  EXPECT_EQ(x.viewable(window), true);

  ASSERT_TRUE(x.requestMinimize(window));
  ASSERT_TRUE(waitUntil([&] { return x.viewable(window) == false; }));
  std::string failure;
  json::Object first = snapshot(window, &failure);
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(first.contains("png_base64"));
}

// Mousepad lists what a person sees: the closed menus and hidden widgets
// stay out, so its text area comes early and the listed elements have
// bounds.
TEST_F(ToolkitsOnX11, MousepadListsWhatAPersonSees) {
  ChildProcess editor({"mousepad"});
  X11Connection& x = desktop->connection();
  auto window = shownWindow(x, editor.pid());
  ASSERT_TRUE(window);
  EXPECT_EQ(listedId(editor.pid()), "org.xfce.mousepad");
  std::string failure;
  json::Object snap = settledSnapshot("org.xfce.mousepad", *window, &failure);
  ASSERT_EQ(failure, "");
  const auto& elements = snap.at("elements").as_array();
  std::size_t bounded = 0, textArea = 0;
  for (const auto& e : elements) {
    const auto& node = e.as_object();
    bounded += node.contains("bounds");
    if (!textArea && node.at("role") == "AXTextArea")
      textArea = static_cast<std::size_t>(node.at("element_id").to_number<double>());
  }
  EXPECT_GT(textArea, 0u) << "the text area is listed";
  EXPECT_LE(textArea, 20u) << "the text area comes early";
  // (GTK gives the one tab of a hidden tab bar no extents.)
  EXPECT_LE(elements.size() - bounded, std::max<std::size_t>(1, elements.size() / 10))
      << bounded << " of " << elements.size() << " have bounds";
  EXPECT_FALSE(element(snap, "AXMenuBar")) << "the menu bar is the application's";
  EXPECT_FALSE(element(snap, "AXMenuItem")) << "no closed menu's item";
}

// Qt 5: a plain QWidget window is a filler to Qt's bridge, a QMainWindow a
// frame, and the QFrame around the focused text field (as around kcalc's
// display) a frame too: both windows are snapshotted, with the focus on
// them, and the combo box shows its current value.
TEST_F(ToolkitsOnX11, QtWindowsWithTheirFocusInAFrame) {
  for (bool mainWindow : {false, true}) {
    SCOPED_TRACE(mainWindow ? "QMainWindow" : "plain QWidget");
    testing::QtStart qt = testing::startAccessibleQt(TestDesktop::get().qtProbeCommand(
        mainWindow ? std::vector<std::string>{"--main-window"} : std::vector<std::string>{}));
    // Qt 5's bridge sometimes never joins a loaded machine's bus (see the
    // README's Qt 5 limit): then there is nothing of Qt's to look at.
    if (!qt.process) GTEST_SKIP() << "the Qt probe's bridge did not join the accessibility bus in 8 starts";
    X11Connection& x = desktop->connection();
    auto window = shownWindow(x, qt.process->pid());
    ASSERT_TRUE(window);
    const std::string id = listedId(qt.process->pid());
    std::string failure;
    json::Object snap = settledSnapshot(id, *window, &failure);
    ASSERT_EQ(failure, "");
    EXPECT_EQ(snap.at("surface_role"), "AXWindow");
    EXPECT_EQ(snap.at("elements").at(0).at("title"), "Qt Probe");
    const json::Object* name = element(snap, "AXTextField", "title", "Name");
    ASSERT_TRUE(name) << "the text field is listed";
    EXPECT_EQ(name->at("focused"), true);
    EXPECT_TRUE(element(snap, "AXPopUpButton", "value", "Beta")) << "the combo box's current value";
    EXPECT_TRUE(element(snap, "AXButton", "title", "Count"));
    for (const auto& e : snap.at("elements").as_array()) {
      if (e.at("depth").to_number<double>() == 0) continue;
      EXPECT_NE(e.at("role"), "AXWindow") << "a window in the window";
    }
  }
}

// gnome-text-editor (GTK 4) nests its text area fourteen levels deep in
// boxes, and keeps hidden widgets (the stack's other page, the tab bar, info
// bars) visible at zero size: its boxes are left out, the hidden widgets
// too, so the text area comes early, and every element listed has a size.
TEST_F(ToolkitsOnX11, GnomeTextEditorsTextAreaIsListed) {
  ChildProcess editor({"gnome-text-editor", "--standalone"});
  X11Connection& x = desktop->connection();
  auto window = shownWindow(x, editor.pid());
  ASSERT_TRUE(window);
  EXPECT_EQ(listedId(editor.pid()), "org.gnome.TextEditor");
  std::string failure;
  json::Object snap = settledSnapshot("org.gnome.TextEditor", *window, &failure);
  ASSERT_EQ(failure, "");
  const auto& elements = snap.at("elements").as_array();
  const json::Object* textArea = element(snap, "AXTextArea");
  ASSERT_TRUE(textArea) << elements.size() << " elements, no text area";
  EXPECT_LE(textArea->at("element_id").to_number<double>(), 30);
  EXPECT_LE(textArea->at("depth").to_number<double>(), 4);
  EXPECT_FALSE(snap.at("elements_truncated").as_bool());
  for (const auto& e : elements) {
    const auto& node = e.as_object();
    if (node.at("depth").to_number<double>() == 0 || !node.contains("bounds")) continue;
    const auto& b = node.at("bounds").as_object();
    EXPECT_TRUE(b.at("width").to_number<double>() > 0 && b.at("height").to_number<double>() > 0)
        << json::write(node).value_or("") << " is hidden";
  }
  EXPECT_FALSE(element(snap, "AXGroup")) << "no box of its layout";
}

// Mousepad's Open File dialog is transient for its window: an "AXSheet"
// captured over its owner, found although the owner has hundreds of
// elements of its own.
TEST_F(ToolkitsOnX11, MousepadsOpenDialogIsASheet) {
  ChildProcess editor({"mousepad"});
  X11Connection& x = desktop->connection();
  auto window = shownWindow(x, editor.pid());
  ASSERT_TRUE(window);
  // The dialog is bigger than the editor's first window; in a window it
  // fits in, it is attached.
  char id[32];
  std::snprintf(id, sizeof id, "%lu", *window);
  ASSERT_TRUE(testing::runCommand({"xdotool", "windowmove", "--sync", id, "0", "0"}));
  ASSERT_TRUE(testing::runCommand({"xdotool", "windowsize", "--sync", id, "1240", "960"}));
  ASSERT_TRUE(waitUntil([&] { return x.activeWindow() == *window; }));
  ASSERT_TRUE(testing::runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+o"}));
  std::optional<XWindow> dialog;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (XWindow w : x.clientsFrontToBack())
          if (w != *window && x.processID(w) == editor.pid() && x.viewable(w).value_or(false)) dialog = w;
        return dialog.has_value();
      },
      15))
      << "no Open File dialog";
  EXPECT_EQ(x.transientFor(*dialog), *window);
  std::string failure;
  json::Object snap = settledSnapshot("org.xfce.mousepad", *dialog, &failure);
  ASSERT_EQ(failure, "") << diagnostics;
  EXPECT_EQ(snap.at("surface_role"), "AXSheet");
  EXPECT_EQ(snap.at("capture_geometry").as_object().at("capture_window_id").to_number<double>(), *window)
      << "captured through its owner";
  EXPECT_EQ(snap.at("width").to_number<double>(), x.frame(*dialog)->width);
  const json::Object* cancel = element(snap, "AXButton", "title", "Cancel");
  if (!cancel) cancel = element(snap, "AXButton", "title", "_Cancel");
  ASSERT_TRUE(cancel) << "the dialog's own buttons are listed";
  AXElement hit = hitAtCentre(snap, *cancel);
  for (int up = 0; hit && up < 3 && text(hit, "AXRole") != "AXButton"; ++up) {
    AXRead parent = desktop->axAttribute(hit, "AXParent");
    hit = parent.as<AXElement>() ? *parent.as<AXElement>() : nullptr;
  }
  ASSERT_TRUE(hit);
  EXPECT_TRUE(text(hit, "AXTitle").find("Cancel") != std::string::npos) << text(hit, "AXTitle");
}

// Xft.dpi in the root window's resources for the life of the object (what
// xrdb writes on a HiDPI desktop); the desktop reads its scale from there.
class ResourceDpi {
 public:
  ResourceDpi(X11Desktop& desktop, const char* resources) : desktop_(desktop) {
    Display* d = display();
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "RESOURCE_MANAGER", False), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources), static_cast<int>(std::strlen(resources)));
    XFlush(d);
  }
  ~ResourceDpi() {
    Display* d = display();
    XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "RESOURCE_MANAGER", False));
    XFlush(d);
    // Later tests see the usual scale again.
    EXPECT_TRUE(waitUntil([&] { return desktop_.displayScale() == 1; }, 5));
  }

 private:
  Display* display() { return static_cast<Display*>(desktop_.connection().display()); }
  X11Desktop& desktop_;
};

// GDK_SCALE=2 with Xft.dpi 192: two pixels per point. The window list is in
// points, the capture at two pixels per point shows the window pixel for
// pixel, and the listed bounds land on their widgets.
TEST_F(ToolkitsOnX11, AGtkWindowAtScaleTwoIsCapturedAndMappedInPoints) {
  ResourceDpi dpi(*desktop, "Xft.dpi:\t192\n");
  ASSERT_TRUE(waitUntil([&] { return desktop->displayScale() == 2; }, 5));
  ChildProcess probe(TestDesktop::get().probeCommand({"--title", "Sharp"}), {"GDK_SCALE=2"});
  X11Connection& x = desktop->connection();
  auto window = shownWindow(x, probe.pid());
  ASSERT_TRUE(window);
  Rect pixels = *x.frame(*window);
  EXPECT_GE(x.clientArea(*window)->width, 840) << "GTK draws at twice the size";

  auto listed = run(listWindows, json::Object{{"app_bundle_id", "org.example.ProbeApp"}});
  ASSERT_TRUE(listed);
  const auto& entry = listed->at("windows").as_array().at(0).as_object();
  EXPECT_EQ(entry.at("width").to_number<double>(), pixels.width / 2) << "points";
  EXPECT_EQ(entry.at("height").to_number<double>(), pixels.height / 2);

  std::string failure;
  json::Object snap = settledSnapshot("org.example.ProbeApp", *window, &failure);
  ASSERT_EQ(failure, "") << diagnostics;
  EXPECT_EQ(snap.at("width").to_number<double>(), pixels.width) << "two pixels per point";
  EXPECT_EQ(snap.at("height").to_number<double>(), pixels.height);
  const auto& geometry = snap.at("capture_geometry").as_object();
  EXPECT_EQ(geometry.at("capture_pixels_wh"),
            (json::Array{static_cast<std::int64_t>(pixels.width), static_cast<std::int64_t>(pixels.height)}));
  const auto& frame = geometry.at("image_frame_xywh").as_array();
  EXPECT_EQ(frame[0].to_number<double>(), pixels.x / 2);
  EXPECT_EQ(frame[2].to_number<double>(), pixels.width / 2);

  // The picture is what the screen shows there.
  EXPECT_EQ(pixelsUnlikeTheScreen(snap, pixels), 0u);

  // The button's bounds (image pixels) lie on the button: the hit test at
  // their centre (in points) finds it, and they have its drawn size.
  const json::Object* button = element(snap, "AXButton", "title", "Details");
  ASSERT_TRUE(button);
  const auto& b = button->at("bounds").as_object();
  EXPECT_GT(b.at("height").to_number<double>(), 40) << "a button twice its usual height, in pixels";
  AXElement hit = hitAtCentre(snap, *button);
  ASSERT_TRUE(hit);
  EXPECT_EQ(text(hit, "AXRole"), "AXButton");
  EXPECT_EQ(text(hit, "AXTitle"), "Details");
}

// A stopped application costs about one messaging timeout per call.
TEST_F(ToolkitsOnX11, AHungApplicationAnswersWithinTwoSeconds) {
  auto probe = startProbe();
  std::uint32_t window = onlyWindow("Probe");
  ASSERT_EQ(::kill(probe->pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  std::string failure;
  snapshot(window, &failure);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::kill(probe->pid(), SIGCONT);
  EXPECT_NE(failure, "") << "no snapshot of an application that does not answer";
  EXPECT_LT(elapsed, 2.0) << failure;
}

}  // namespace
}  // namespace norvale::computer::x11

int main(int argc, char** argv) { return norvale::computer::x11::runX11Tests(argc, argv); }
