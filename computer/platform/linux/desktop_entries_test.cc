#include "computer/platform/linux/desktop_entries.h"
#include "computer/platform/linux/mime_types.h"
#include "computer/platform/linux/process_info.h"
#include "computer/platform/x11/test_desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace norvale::computer::linux_desktop {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using x11::testing::waitUntil;

TEST(BundleIdentifier, AcceptsWhatTheArgumentsAccept) {
  for (const char* good : {"org.gnome.Calculator", "com.example.a-b_c", "a.b", "python3.11", "org.3d.x"})
    EXPECT_TRUE(isBundleIdentifier(good)) << good;
  for (const char* bad : {"", "vim", "org..x", ".org.x", "org.x.", "org.ex ample"})
    EXPECT_FALSE(isBundleIdentifier(bad)) << bad;
  EXPECT_TRUE(isBundleIdentifier("a." + std::string(198, 'b')));
  EXPECT_FALSE(isBundleIdentifier("a." + std::string(199, 'b')));
}

TEST(EntryApplicationID, EveryEntryGetsOneIdThatMapsBack) {
  struct Case {
    const char* fileID;
    const char* id;
  };
  const Case cases[] = {
      {"org.xfce.mousepad", "org.xfce.mousepad"},   {"chromium", "x11.desktop.chromium"},
      {"debian-xterm", "x11.desktop.debian-xterm"}, {"my_app", "x11.desktop.my_5fapp"},
      {"org..odd+", "x11.desktop.org_2e_2eodd_2b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entryApplicationID(c.fileID), c.id) << c.fileID;
    EXPECT_EQ(entryFileID(c.id), c.fileID) << c.id;
  }
  EXPECT_FALSE(entryApplicationID(""));
  EXPECT_FALSE(entryApplicationID(std::string(200, 'x'))) << "too long once prefixed";
  for (const char* refused : {"x11.desktop.my_app", "x11.desktop.a_2", "x11.desktop.a_zz", "x11.desktop.org.xfce"})
    EXPECT_FALSE(entryFileID(refused)) << refused << ": not a spelling the mapping makes";
  // No file name of an entry holds a control byte or a slash: such an id
  // names nothing (a NUL would cut the file name short).
  for (const char* refused :
       {"x11.desktop.evil_00x", "x11.desktop.a_01b", "x11.desktop.a_1fb", "x11.desktop.a_2fb", "x11.desktop._0a"})
    EXPECT_FALSE(entryFileID(refused)) << refused;
  EXPECT_FALSE(entryApplicationID(std::string("a\0b", 3)));
  EXPECT_FALSE(entryApplicationID("a\tb"));
  EXPECT_EQ(entryApplicationID("a\x7f"
                               "b"),
            "x11.desktop.a_7fb")
      << "DEL is no control byte below 0x20";
}

TEST(FallbackID, IsDerivedFromTheWindowClass) {
  EXPECT_EQ(fallbackID({"zenity", "Zenity"}), "x11.wmclass.Zenity");
  EXPECT_EQ(fallbackID({"xterm", ""}), "x11.wmclass.xterm");
  EXPECT_EQ(fallbackID({"", "My App/2"}), "x11.wmclass.My_App_2");
  EXPECT_EQ(fallbackID({"", ""}), "x11.wmclass.unnamed");
  for (const char* odd : {"a..b", ".a", "a.", "org.example.Tool"})
    EXPECT_TRUE(isBundleIdentifier(fallbackID({"", odd}))) << odd;
  EXPECT_TRUE(isBundleIdentifier(fallbackID({"", std::string(300, 'c')})));
}

struct ExecCase {
  const char* exec;
  std::vector<std::string> arguments;  // empty: refused
};

TEST(ExecArguments, QuotingFieldCodesAndRefusals) {
  const ExecCase cases[] = {
      {"gedit %U", {"gedit"}},
      {"\"/opt/My App/run\" --new-window %f", {"/opt/My App/run", "--new-window"}},
      {"sh -c \"echo \\\"hi\\\" \\$HOME\"", {"sh", "-c", "echo \"hi\" $HOME"}},
      {"app --name=%c --entry %k 100%%", {"app", "--name=Probe", "--entry", "/x/org.a.B.desktop", "100%"}},
      {"app \"unterminated", {}},
      {"app %z", {}},
      {"%U", {}},
  };
  for (const auto& c : cases) {
    DesktopEntry entry{"org.a.B", "/x/org.a.B.desktop", "Probe", c.exec, std::nullopt, std::nullopt, "org.a.B"};
    auto arguments = execArguments(entry);
    if (c.arguments.empty()) {
      EXPECT_FALSE(arguments) << c.exec;
    } else {
      ASSERT_TRUE(arguments) << c.exec;
      EXPECT_EQ(*arguments, c.arguments) << c.exec;
    }
  }
}

TEST(ExecArguments, FileTakesTheFirstFieldCodeAndIsNeverAdded) {
  DesktopEntry entry{"org.a.B", "/x", "B", "viewer %F --flag", std::nullopt, std::nullopt, "org.a.B"};
  EXPECT_THAT(*execArguments(entry, std::string("/tmp/a b.txt")), ElementsAre("viewer", "/tmp/a b.txt", "--flag"));
  // A command without a file's field code gets none: "sh" given a project
  // file would run it.
  for (const char* exec : {"viewer --flag", "sh", "xterm -e %i"}) {
    entry.exec = exec;
    EXPECT_FALSE(execArguments(entry, std::string("/tmp/f"))) << exec;
    EXPECT_TRUE(execArguments(entry)) << exec << ": still launched without a file";
  }
}

class Entries : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/norvale-entries-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    root = folder;
    fs::create_directories(root / "user");
    fs::create_directories(root / "system");
    fs::create_directories(root / "mime");
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const std::string& dir, const std::string& name, const std::string& text) {
    std::ofstream(root / dir / name) << text;
  }
  DesktopEntries entries() { return DesktopEntries({(root / "user").string(), (root / "system").string()}); }

  fs::path root;
};

TEST_F(Entries, LocateFindsEveryApplicationEntryAndEarlierFoldersWin) {
  const std::string app = "[Desktop Entry]\nType=Application\nName=Calc\nExec=calc\n";
  write("system", "org.gnome.Calculator.desktop", app);
  write("system", "vim.desktop", app);
  write("system", "org.example.Link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=x\n");
  write("system", "org.example.NoExec.desktop", "[Desktop Entry]\nType=Application\nName=N\n");
  write("system", "org.example.Masked.desktop", app);
  write("user", "org.example.Masked.desktop", app + "Hidden=true\n");
  write("user", "org.example.Other.desktop", "[Other Group]\nType=Application\nExec=x\n");
  DesktopEntries list = entries();

  EXPECT_EQ(list.locate("org.gnome.Calculator"), (root / "system" / "org.gnome.Calculator.desktop").string());
  EXPECT_EQ(list.locate("x11.desktop.vim"), (root / "system" / "vim.desktop").string())
      << "an entry whose file id is no bundle identifier, by its derived id";
  EXPECT_EQ(list.read((root / "system" / "vim.desktop").string())->id, "x11.desktop.vim");
  EXPECT_FALSE(list.locate("x11.desktop.org_2egnome_2eCalculator")) << "one id per entry";
  EXPECT_FALSE(list.locate("x11.wmclass.vim")) << "class ids name no entry";
  EXPECT_FALSE(list.locate("org.example.Link")) << "not an application";
  EXPECT_FALSE(list.locate("org.example.NoExec"));
  EXPECT_FALSE(list.locate("org.example.Masked")) << "a hidden user entry masks the system one";
  EXPECT_FALSE(list.locate("org.example.Other")) << "keys outside [Desktop Entry] do not count";
  EXPECT_FALSE(list.locate("org.gnome.calculator")) << "ids are case-sensitive";
  // An id whose escape decodes to a NUL must not reach a file that is no
  // entry ("evil", cut short at the NUL).
  write("system", "evil", app);
  EXPECT_FALSE(list.locate("x11.desktop.evil_00x"));
  EXPECT_FALSE(list.read((root / "system").string() + "/evil" + std::string(1, '\0') + "x.desktop"));

  auto entry = list.read((root / "system" / "org.gnome.Calculator.desktop").string());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id, "org.gnome.Calculator");
  EXPECT_EQ(entry->name, "Calc");
  EXPECT_FALSE(list.read((root / "system" / "org.gnome.Calculator.app").string()));
}

TEST_F(Entries, WindowsFindTheirEntryByGtkIdThenStartupClassThenName) {
  write("system", "org.gnome.Zenity.desktop", "[Desktop Entry]\nType=Application\nName=Zenity\nExec=zenity\n");
  write("system", "org.example.Editor.desktop",
        "[Desktop Entry]\nType=Application\nName=Editor\nExec=ed\nStartupWMClass=Ed-Main\n");
  DesktopEntries list = entries();
  EXPECT_EQ(list.applicationID({"ed", "Ed-Main"}, std::nullopt), "org.example.Editor");
  EXPECT_EQ(list.applicationID({"zenity", "Zenity"}, std::nullopt), "org.gnome.Zenity");
  EXPECT_EQ(list.applicationID({"x", "Y"}, std::string("org.gnome.Zenity")), "org.gnome.Zenity");
  EXPECT_EQ(list.applicationID({"x", "Y"}, std::string("org.not.Installed")), "x11.wmclass.Y");

  // Entries whose file ids are no bundle identifiers: by the file id (as
  // FeatherPad's class), by StartupWMClass (as Chromium), by the program
  // the entry runs (as XTerm, whose entry is debian-xterm).
  write("system", "featherpad.desktop", "[Desktop Entry]\nType=Application\nName=FeatherPad\nExec=featherpad %U\n");
  write("system", "chromium.desktop",
        "[Desktop Entry]\nType=Application\nName=Chromium\nExec=/usr/bin/chromium %U\nStartupWMClass=chromium\n");
  write("system", "debian-xterm.desktop", "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\n");
  fs::last_write_time(root / "system", fs::file_time_type::clock::now() + std::chrono::seconds(1));
  EXPECT_EQ(list.applicationID({"featherpad", "FeatherPad"}, std::nullopt), "x11.desktop.featherpad");
  EXPECT_EQ(list.applicationID({"chromium (/tmp/profile)", "Chromium"}, std::nullopt), "x11.desktop.chromium");
  EXPECT_EQ(list.applicationID({"xterm", "XTerm"}, std::nullopt), "x11.desktop.debian-xterm");
  EXPECT_EQ(list.name("x11.desktop.debian-xterm"), "XTerm");
  EXPECT_EQ(list.name("org.example.Editor"), "Editor");

  // Only a whole file id names an entry: Qt's calculator example is no
  // GNOME Calculator.
  write("system", "org.gnome.Calculator.desktop",
        "[Desktop Entry]\nType=Application\nName=Calculator\nExec=gnome-calculator\n");
  write("system", "org.kde.kcalc.desktop",
        "[Desktop Entry]\nType=Application\nName=KCalc\nExec=kcalc -qwindowtitle %c\n");
  fs::last_write_time(root / "system", fs::file_time_type::clock::now() + std::chrono::seconds(3));
  EXPECT_EQ(list.applicationID({"calculator", "calculator"}, std::nullopt), "x11.wmclass.calculator");
  EXPECT_EQ(list.applicationID({"calculator", "Calculator"}, std::nullopt), "x11.wmclass.Calculator");
  EXPECT_EQ(list.applicationID({"kcalc", "kcalc"}, std::nullopt), "org.kde.kcalc") << "by the program it runs";
  write("system", "org.xfce.mousepad-settings.desktop",
        "[Desktop Entry]\nType=Application\nName=Settings\nExec=mousepad --preferences\n");
  write("system", "org.xfce.mousepad.desktop", "[Desktop Entry]\nType=Application\nName=Mousepad\nExec=mousepad %U\n");
  fs::last_write_time(root / "system", fs::file_time_type::clock::now() + std::chrono::seconds(4));
  EXPECT_EQ(list.applicationID({"mousepad", "Mousepad"}, std::nullopt), "org.xfce.mousepad")
      << "the entry that runs the program plainly, not its settings";
  EXPECT_EQ(list.applicationID({"org.gnome.calculator", "x"}, std::nullopt), "org.gnome.Calculator")
      << "a whole file id, ignoring case";

  // A newly installed entry is seen without restarting.
  write("user", "org.example.Y.desktop", "[Desktop Entry]\nType=Application\nName=Y\nExec=y\n");
  fs::last_write_time(root / "user", fs::file_time_type::clock::now() + std::chrono::seconds(2));
  EXPECT_EQ(list.applicationID({"x", "Y"}, std::nullopt), "org.example.Y");
}

TEST_F(Entries, FileOpenersTakeAFileOutsideATerminalAndDeclareItsType) {
  write("mime", "globs2",
        "50:text/x-python:*.py\n50:application/x-shellscript:*.sh\n50:text/plain:*.txt\n"
        "50:image/png:*.png\n");
  write("mime", "subclasses", "text/x-python text/plain\napplication/x-shellscript text/plain\n");
  write("mime", "aliases", "text/x-sh application/x-shellscript\n");
  MimeTypes types({(root / "mime").string()});
  const std::string tool = (root / "user" / "tool").string();
  std::ofstream(tool) << "#!/bin/sh\n";
  fs::permissions(tool, fs::perms::owner_all);
  struct Case {
    const char* lines;  // after Type, Name and Exec
    const char* exec;
    const char* type;
    const char* refusal;  // "" when it may open the file
  };
  const Case cases[] = {
      {"MimeType=text/plain;\n", "mousepad %U", "text/plain", ""},
      {"MimeType=text/plain;\n", "mousepad %U", "text/x-python", ""},           // a subclass of text
      {"MimeType=text/x-sh;\n", "editor %f", "application/x-shellscript", ""},  // by its alias
      {"MimeType=application/octet-stream;\n", "hexedit %f", "image/png", ""},  // every type is one
      {"MimeType=image/png;\n", "viewer %f", "text/plain", "it does not declare the file's type text/plain"},
      {"", "viewer %f", "text/plain", "it does not declare the file's type text/plain"},
      {"MimeType=text/plain;\n", "viewer", "text/plain", "its command takes no file"},
      {"MimeType=text/plain;\nTerminal=true\n", "vim %F", "text/plain", "it runs in a terminal"},
      {"MimeType=text/plain;\nTerminal=1\n", "vim %F", "text/plain", "it runs in a terminal"},
      {"MimeType=text/plain;\nTryExec=/nonexistent/editor\n", "editor %f", "text/plain",
       "its TryExec program is not installed"},
      {"MimeType=text/plain;\nTryExec=no-such-program-here\n", "editor %f", "text/plain",
       "its TryExec program is not installed"},
      {"MimeType=text/plain;\nOnlyShowIn=KDE;\n", "editor %f", "text/plain", "it is not shown on this desktop"},
      {"MimeType=text/plain;\nOnlyShowIn=KDE;XFCE;\n", "editor %f", "text/plain", ""},
      {"MimeType=text/plain;\nNotShowIn=XFCE;\n", "editor %f", "text/plain", "it is not shown on this desktop"},
      {"MimeType=text/x-python;\n", "/usr/bin/python3.11 %f", "text/x-python", "its program runs files"},
      {"MimeType=text/plain;\n", "sh -c \"cat \\\"$1\\\"\" sh %f", "text/plain", "its program runs files"},
      {"MimeType=text/plain;\n", "env EDITOR=x mousepad %f", "text/plain", "its program runs files"},
      {"MimeType=text/plain;\n", "xterm -e less %f", "text/plain", "its program runs files"},
      {"MimeType=text/plain;\n", "xdg-open %u", "text/plain", "its program runs files"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "org.example.App" + std::to_string(++n) + ".desktop";
    write("user", name, std::string("[Desktop Entry]\nType=Application\nName=A\nExec=") + c.exec + "\n" + c.lines);
    fs::last_write_time(root / "user", fs::file_time_type::clock::now() + std::chrono::seconds(n));
    auto entry = entries().read((root / "user" / name).string());
    ASSERT_TRUE(entry) << c.lines;
    auto refusal = fileOpeningRefusal(*entry, c.type, types, {"XFCE"});
    EXPECT_EQ(refusal.value_or(""), c.refusal) << c.exec << " / " << c.lines;
  }
  write("user", "org.example.Tool.desktop",
        "[Desktop Entry]\nType=Application\nName=T\nExec=tool %f\nMimeType=text/plain;\nTryExec=" + tool + "\n");
  EXPECT_FALSE(fileOpeningRefusal(*entries().read((root / "user" / "org.example.Tool.desktop").string()), "text/plain",
                                  types, {}))
      << "an installed TryExec";
}

TEST(RunsFilesItself, InterpretersShellsTerminalsAndLaunchers) {
  for (const char* program :
       {"sh", "/bin/bash", "python3", "/usr/bin/python3.11", "python3-dbg", "perl5.36", "lua5.4", "tclsh8.6", "node",
        "xterm", "x-terminal-emulator", "gnome-terminal", "env", "xdg-open", "wine", "make"})
    EXPECT_TRUE(runsFilesItself(program)) << program;
  for (const char* program : {"mousepad", "/usr/bin/featherpad", "gnome-text-editor", "org.gnome.TextEditor", "gedit",
                              "eog", "shotwell", "sha256sum"})
    EXPECT_FALSE(runsFilesItself(program)) << program;
}

TEST(LaunchDetached, ARefusalRightBeforeExecRunsNothing) {
  const std::string marker = "/tmp/norvale-launch-refused-" + std::to_string(::getpid());
  fs::remove(marker);
  bool asked = true;
  EXPECT_THROW(launchDetached({"touch", marker}, [&] { return !asked; }), LaunchRefused);
  EXPECT_FALSE(fs::exists(marker)) << "the program ran although the condition failed";
  std::int32_t pid = launchDetached({"touch", marker}, [] { return true; });
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(waitUntil([&] { return fs::exists(marker); }));
  fs::remove(marker);
}

TEST(LaunchDetached, ReportsThePidOrTheExecFailure) {
  std::int32_t session = 0;
  std::int32_t pid = launchDetached({"sleep", "5"}, {}, &session);
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(processAlive(pid));
  EXPECT_EQ(processSession(pid), session) << "a session of its own, reported";
  EXPECT_NE(session, ::getsid(0));
  auto started = processStartTime(pid);
  ASSERT_TRUE(started);
  EXPECT_NEAR(*started, static_cast<double>(::time(nullptr)), 5);
  ::kill(pid, SIGTERM);
  EXPECT_THROW(launchDetached({"/nonexistent/program"}), std::runtime_error);
}

// What a launched application writes must not reach the host's standard
// output (the MCP channel) or standard error.
TEST(LaunchDetached, TheApplicationGetsNoneOfTheHostsStreams) {
  int streams[2];
  ASSERT_EQ(::pipe(streams), 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = ::dup(1), err = ::dup(2);
  ::dup2(streams[1], 1);
  ::dup2(streams[1], 2);
  ::close(streams[1]);
  std::int32_t pid = -1;
  try {
    pid = launchDetached({"sh", "-c", "echo out; echo err >&2"});
  } catch (...) {
  }
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::close(out);
  ::close(err);
  ASSERT_GT(pid, 0);
  // The end of file comes once no process holds the pipe any more.
  std::string written;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(streams[0], buffer, sizeof buffer)) > 0) written.append(buffer, static_cast<std::size_t>(got));
  ::close(streams[0]);
  EXPECT_EQ(written, "");
}

TEST(ProcessInfo, SelfAndTheGone) {
  EXPECT_TRUE(processAlive(::getpid()));
  EXPECT_EQ(processStartTime(::getpid()), processStartTime(::getpid())) << "stable for a process";
  EXPECT_FALSE(processAlive(0));
  EXPECT_FALSE(processStartTime(-1));
  EXPECT_TRUE(processName(::getpid()));
  EXPECT_EQ(processSession(::getpid()), ::getsid(0));
  EXPECT_FALSE(processSession(-1));
  EXPECT_TRUE(sessionAlive(::getsid(0), 0));
}

// A child that waits in a read until `gate` (the write end, returned) is
// closed, then exits; -1 when it cannot be made.
pid_t waitingChild(int& gate) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[1]);
    char byte;
    (void)!::read(ends[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ends[0]);
  gate = ends[1];
  return child;
}

// A process that exits is ended from the moment it is a zombie, and stays
// ended once reaped, whatever later holds its pid.
TEST(ProcessInfo, AWatchedProcessEndsWhenItExits) {
  int gate = -1;
  const pid_t child = waitingChild(gate);
  ASSERT_GT(child, 0);
  const ProcessWatch watch(child);
  EXPECT_FALSE(watch.ended());
  ASSERT_TRUE(watch.startTime());
  EXPECT_EQ(watch.startTime(), processStartTime(child));

  ::close(gate);  // the child reads the end of file and exits
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(watch.ended()) << "a zombie has ended";
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(watch.ended());

  const ProcessWatch gone(child);
  EXPECT_TRUE(gone.ended() || gone.startTime() != watch.startTime()) << "a pid taken over is another process";
  const ProcessWatch self(::getpid());
  EXPECT_FALSE(self.ended());
  EXPECT_EQ(self.startTime(), processStartTime(::getpid()));
  EXPECT_TRUE(ProcessWatch(-1).ended());
}

// A main thread waiting in a read sleeps and uses no time; a spinning one
// never sleeps.
TEST(ProcessInfo, TheMainThreadsActivityIsItsOwn) {
  int gate = -1;
  const pid_t waiting = waitingChild(gate);
  ASSERT_GT(waiting, 0);
  const pid_t spinning = ::fork();
  ASSERT_GE(spinning, 0);
  if (spinning == 0) {
    for (volatile bool spin = true; spin;) {
    }
  }

  std::optional<ThreadActivity> first;
  ASSERT_TRUE(waitUntil(
      [&] {
        first = mainThreadActivity(waiting);
        return first && first->sleeping;
      },
      10));
  const std::optional<ThreadActivity> second = mainThreadActivity(waiting);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->sleeping);
  EXPECT_EQ(second->cpuNanoseconds, first->cpuNanoseconds) << "a thread that slept used no time";

  const std::optional<ThreadActivity> busy = mainThreadActivity(spinning);
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->sleeping);

  ::kill(spinning, SIGKILL);
  ::close(gate);
  ASSERT_EQ(::waitpid(spinning, nullptr, 0), spinning);
  ASSERT_EQ(::waitpid(waiting, nullptr, 0), waiting);
  EXPECT_FALSE(mainThreadActivity(spinning)) << "a reaped process tells nothing";
  EXPECT_FALSE(mainThreadActivity(-1));
}

}  // namespace
}  // namespace norvale::computer::linux_desktop
