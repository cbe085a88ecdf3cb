#include "computer/platform/kde/desktop_file_install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace norvale::computer::kde {
namespace {

TEST(KdeDesktopFile, TheExecLineOfTheDesktopEntryNamesTheExecutableAlone) {
  struct Case {
    const char* text;
    std::optional<std::string> result;
  } cases[] = {
      {"[Desktop Entry]\nName=x\nExec=@EXECUTABLE@\n", "[Desktop Entry]\nName=x\nExec=/opt/h/bin/host\n"},
      {"[Desktop Entry]\nExec = old --arg\n", "[Desktop Entry]\nExec=/opt/h/bin/host\n"},
      // Only the [Desktop Entry] group's line; a second one is dropped.
      {"[Desktop Entry]\nExec=a\nExec=b\n[Desktop Action x]\nExec=c\n",
       "[Desktop Entry]\nExec=/opt/h/bin/host\n[Desktop Action x]\nExec=c\n"},
      {"[Desktop Action x]\nExec=c\n", std::nullopt},
      {"[Desktop Entry]\nExecutable=c\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(withExecutable(c.text, "/opt/h/bin/host"), c.result) << c.text;
}

TEST(KdeDesktopFile, TheShippedFileNamesTheHostAndTheInterfacesKWinKeepsForTrustedPrograms) {
  std::ifstream in(NORVALE_KDE_DESKTOP_FILE);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string file = text.str();
  for (const char* line : {"[Desktop Entry]\n", "\nExec=@EXECUTABLE@\n", "\nNoDisplay=true\n",
                           "\nX-KDE-Wayland-Interfaces=org_kde_plasma_window_management,org_kde_kwin_fake_input\n",
                           "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"})
    EXPECT_NE(file.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace norvale::computer::kde
