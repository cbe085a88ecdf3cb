// Which desktop the real host takes from its session's environment, seen
// from outside: the host runs in status mode, and the screen-recording
// permission it reports is true only on a desktop that can read pixels.
// The X display given is either a working Xvfb or one nobody serves, so the
// answer tells sway, X11 and no desktop apart.
#include "computer/platform/sway/sway_test_session.h"
#include "computer/platform/x11/test_desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace norvale::computer {
namespace {

using namespace std::chrono_literals;

// What the host wrote (standard output and error together) when asked for
// its status once, started with the test's environment without any display
// variable, plus `session`.
std::string statusOutput(const std::vector<std::string>& session) {
  const char* host = std::getenv("NORVALE_COMPUTER_BIN");
  if (!host || !*host) throw std::runtime_error("NORVALE_COMPUTER_BIN is not set");
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable) {
    const std::string entry = *variable;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "SWAYSOCK" && name.rfind("ZORVIK_", 0) != 0)
      environment.push_back(entry);
  }
  // The texts staged beside the program.
  const std::string program = host;
  const std::string stage = program.substr(0, program.rfind("/bin/"));
  environment.push_back("ZORVIK_TEXTE=" + stage + "/texte");
  environment.push_back("ZORVIK_VARIANTE=en-GB");
  environment.insert(environment.end(), session.begin(), session.end());
  char folder[] = "/tmp/norvale-selection-XXXXXX";
  if (!::mkdtemp(folder)) throw std::runtime_error("no temporary folder");
  const std::string output = std::string(folder) + "/output";
  sway::testing::Child child({"/bin/sh", "-c", "printf '%s\\n' '{\"id\":1,\"method\":\"status\"}' | exec \"$0\"", host},
                             environment, output);
  const bool ended = sway::testing::waitUntil([&] { return !child.running(); }, 20s);
  std::ifstream file(output);
  std::stringstream text;
  text << file.rdbuf();
  std::remove(output.c_str());
  ::rmdir(folder);
  if (!ended) ADD_FAILURE() << "the host did not end at the end of its input";
  return text.str();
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

}  // namespace
}  // namespace norvale::computer

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  norvale::computer::x11::testing::TestDesktop::stop();
  return result;
}
