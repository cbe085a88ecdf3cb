// Which desktop the real host takes from its session's environment, seen
// from outside: the host runs in status mode, and the screen-recording
// permission it reports is true only on a desktop that can read pixels.
// The X display given is either a working Xvfb or one nobody serves, so the
// answer tells sway, GNOME, X11 and no desktop apart.
#include "computer/platform/gnome/extension_install.h"
#include "computer/platform/gnome/gnome_test_session.h"
#include "computer/platform/kde/kde_test_session.h"
#include "computer/platform/sway/sway_test_session.h"
#include "computer/platform/x11/test_desktop.h"
#include "shared/json.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace norvale::computer {
namespace {

using namespace std::chrono_literals;

// What the host wrote (standard output and error together) when asked for
// its status once, started with the test's environment without any display
// variable, plus `session`, with the staged texts of `variant`.
std::string statusOutput(const std::vector<std::string>& session,
                         const std::string& request = R"({"id":1,"method":"status"})",
                         const std::string& variant = "en-GB") {
  const char* host = std::getenv("NORVALE_COMPUTER_BIN");
  if (!host || !*host) throw std::runtime_error("NORVALE_COMPUTER_BIN is not set");
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable) {
    const std::string entry = *variable;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "SWAYSOCK" && name != "XDG_CURRENT_DESKTOP" &&
        name != "GSETTINGS_BACKEND" && name.rfind("ZORVIK_", 0) != 0)
      environment.push_back(entry);
  }
  // The texts staged beside the program.
  const std::string program = host;
  const std::string stage = program.substr(0, program.rfind("/bin/"));
  environment.push_back("ZORVIK_TEXTE=" + stage + "/texte");
  environment.push_back("ZORVIK_VARIANTE=" + variant);
  environment.insert(environment.end(), session.begin(), session.end());
  char folder[] = "/tmp/norvale-selection-XXXXXX";
  if (!::mkdtemp(folder)) throw std::runtime_error("no temporary folder");
  const std::string output = std::string(folder) + "/output";
  sway::testing::Child child({"/bin/sh", "-c", "printf '%s\\n' \"$1\" | exec \"$0\"", host, request}, environment,
                             output);
  const bool ended = sway::testing::waitUntil([&] { return !child.running(); }, 20s);
  std::ifstream file(output);
  std::stringstream text;
  text << file.rdbuf();
  std::remove(output.c_str());
  ::rmdir(folder);
  if (!ended) ADD_FAILURE() << "the host did not end at the end of its input";
  return text.str();
}

// A text of the staged helper-text file of `variant`.
std::string stagedText(const std::string& variant, const std::string& key) {
  const std::string program = std::getenv("NORVALE_COMPUTER_BIN");
  std::ifstream file(program.substr(0, program.rfind("/bin/")) + "/texte/" + variant + ".json");
  std::stringstream text;
  text << file.rdbuf();
  auto document = json::parseObject(text.str());
  const json::Value* value = document ? document->if_contains(key) : nullptr;
  return value && value->is_string() ? std::string(value->get_string()) : "";
}

bool reportsScreenRecording(const std::string& output) {
  return output.find("\"screenRecording\":true") != std::string::npos;
}

class Selection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    x11::testing::TestDesktop::get();
    sway_ = new sway::testing::SwayTestSession();
  }
  static void TearDownTestSuite() {
    delete sway_;
    sway_ = nullptr;
  }
  static sway::testing::SwayTestSession* sway_;
};
sway::testing::SwayTestSession* Selection::sway_ = nullptr;

TEST_F(Selection, TheSessionsVariablesChooseTheDesktop) {
  const std::string xvfb = "DISPLAY=" + x11::testing::TestDesktop::get().display();
  const std::string unserved = "DISPLAY=:97";
  const std::string wayland = "WAYLAND_DISPLAY=" + sway_->waylandSocket();
  const std::string swaySocket = "SWAYSOCK=" + sway_->ipcSocket();
  struct Case {
    const char* name;
    std::vector<std::string> session;
    bool pixels;
  };
  const Case cases[] = {
      {"sway, although XWayland names an X display", {wayland, swaySocket, unserved}, true},
      {"sway without any X display", {wayland, swaySocket}, true},
      {"X11 when only the Wayland display is named", {wayland, xvfb}, true},
      {"X11 when only sway's socket is named", {swaySocket, xvfb}, true},
      {"no desktop when only the Wayland display is named and X has no server", {wayland, unserved}, false},
      {"no desktop when only sway's socket is named and X has no server", {swaySocket, unserved}, false},
  };
  for (const Case& c : cases) {
    const std::string output = statusOutput(c.session);
    EXPECT_NE(output.find("{\"id\":1,\"ok\":true"), std::string::npos) << c.name << ": " << output;
    EXPECT_EQ(reportsScreenRecording(output), c.pixels) << c.name << ": " << output;
  }
}

// A sway that is named but does not answer is said so, and the X display
// XWayland would give is not taken in its place: there the host would see
// only the X11 applications of a Wayland desktop.
TEST_F(Selection, ASwayThatDoesNotAnswerLeavesNoDesktopNotX11) {
  const std::string xvfb = "DISPLAY=" + x11::testing::TestDesktop::get().display();
  const std::string output =
      statusOutput({"WAYLAND_DISPLAY=" + sway_->waylandSocket(), "SWAYSOCK=/nonexistent/sway-ipc.sock", xvfb});
  EXPECT_NE(output.find("{\"id\":1,\"ok\":true"), std::string::npos) << output;
  EXPECT_FALSE(reportsScreenRecording(output)) << output;
  EXPECT_NE(output.find("\"accessibility\":false"), std::string::npos) << output;
  EXPECT_NE(output.find("sway does not answer"), std::string::npos) << output;
}

// Under GNOME on Wayland the desktop is the shell's, through the host's
// extension, which answers the host's executable alone.
TEST(GnomeSelection, AGnomeWaylandSessionIsTheShellsThroughTheExtension) {
  const char* host = std::getenv("NORVALE_COMPUTER_BIN");
  ASSERT_TRUE(host && *host);
  const std::string hostPath = std::filesystem::canonical(host).string();
  std::string noBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus";
  {
    // No shell with the extension yet: neither permission, and asking for
    // one installs the extension for the user, enabled, allowing this host.
    const std::vector<std::string> gnome = {"WAYLAND_DISPLAY=/nonexistent/wayland", "XDG_CURRENT_DESKTOP=GNOME"};
    std::string output = statusOutput(gnome);
    EXPECT_NE(output.find("\"accessibility\":false"), std::string::npos) << output;
    EXPECT_NE(output.find("\"screenRecording\":false"), std::string::npos) << output;
    // The reply is the record, byte for byte; what the person must do is
    // one line on standard error beside it (the two streams keep no order
    // between them), in each variant of the texts.
    const std::string reply =
        R"({"id":1,"ok":true,"result":{"accessibility":false,"name":"norvale-mac-computer","protocolVersion":1,)"
        R"("screenRecording":false,"version":1}})";
    for (const char* variant : {"en-GB", "de-CH", "de-DE"}) {
      const std::string text = stagedText(variant, "logInAgain");
      ASSERT_FALSE(text.empty()) << variant;
      output = statusOutput(
          gnome, R"({"id":1,"method":"request_permission","params":{"permission":"screenRecording"}})", variant);
      std::vector<std::string> lines, expected = {reply, text};
      std::stringstream split(output);
      for (std::string line; std::getline(split, line);) lines.push_back(line);
      std::sort(lines.begin(), lines.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(lines, expected) << variant;
      EXPECT_EQ(output.back(), '\n') << variant;
    }
    const std::string installed = *gnome::userExtensionsFolder() + "/computer-host@norvale/";
    std::ifstream metadata(installed + "metadata.json");
    std::stringstream text;
    text << metadata.rdbuf();
    // The project's JSON writer escapes every slash.
    std::string escaped;
    for (char c : hostPath) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    EXPECT_NE(text.str().find("\"host-executable\":\"" + escaped + "\""), std::string::npos) << text.str();
    EXPECT_TRUE(std::filesystem::exists(installed + "window_service.js"));
    FILE* settings = ::popen("GSETTINGS_BACKEND=dconf gsettings get org.gnome.shell enabled-extensions", "r");
    char line[512] = {};
    std::fgets(line, sizeof line, settings);
    ::pclose(settings);
    EXPECT_NE(std::string(line).find("computer-host@norvale"), std::string::npos) << line;
  }
  {
    gnome::testing::GnomeTestSession shell(hostPath);
    const std::string wayland = "WAYLAND_DISPLAY=" + shell.waylandDisplay();
    std::string output = statusOutput({wayland, "XDG_CURRENT_DESKTOP=ubuntu:GNOME", "DISPLAY=:97"});
    EXPECT_TRUE(reportsScreenRecording(output)) << output;
    // Without the shell's answer, no desktop (not XWayland's partial view).
    output = statusOutput({wayland, "XDG_CURRENT_DESKTOP=GNOME", noBus});
    EXPECT_FALSE(reportsScreenRecording(output)) << output;
    EXPECT_NE(output.find("GNOME Shell does not answer"), std::string::npos) << output;
  }
}

// Under KDE Plasma on Wayland the desktop is KWin's, with what KWin grants
// the host; a KWin that does not answer leaves no desktop, not XWayland's.
TEST(KdeSelection, AKdeWaylandSessionIsKWinsWithWhatItGrants) {
  const char* host = std::getenv("NORVALE_COMPUTER_BIN");
  ASSERT_TRUE(host && *host);
  const std::string hostPath = std::filesystem::canonical(host).string();
  const std::string xvfb = "DISPLAY=" + x11::testing::TestDesktop::get().display();
  std::string output = statusOutput({"WAYLAND_DISPLAY=/nonexistent/wayland", "XDG_CURRENT_DESKTOP=KDE", xvfb});
  EXPECT_NE(output.find("\"accessibility\":false"), std::string::npos) << output;
  EXPECT_FALSE(reportsScreenRecording(output)) << output;
  EXPECT_NE(output.find("KWin does not answer"), std::string::npos) << output;

  kde::testing::KdeTestSession kwin(hostPath);
  output = statusOutput({"WAYLAND_DISPLAY=" + kwin.waylandDisplay(), "XDG_CURRENT_DESKTOP=X-Test:KDE", xvfb});
  EXPECT_TRUE(reportsScreenRecording(output)) << output;
  EXPECT_NE(output.find("\"accessibility\":true"), std::string::npos) << output;
}

}  // namespace
}  // namespace norvale::computer

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  norvale::computer::x11::testing::TestDesktop::stop();
  return result;
}
