// "open_file" on a real desktop: desktop entries of the test's own that run a
// recorder script, which writes down the argument it was given and what it
// read there, so every test sees what the application received, and that an
// application that was refused received nothing.
#include "computer/core/host_error.h"
#include "computer/core/text_keys.h"
#include "computer/observe/project_files.h"
#include "computer/observe/x11_tools_test_support.h"
#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace norvale::computer::x11 {
namespace {

namespace fs = std::filesystem;
using testing::TestDesktop;
using testing::waitUntil;

class OpenFileOnX11 : public ToolsOnX11 {
 protected:
  OpenFileOnX11() {
    char folder[] = "/tmp/norvale-open-file-XXXXXX";
    base = ::mkdtemp(folder);
    for (const char* dir : {"proj/src", "outside", "records", "markers"}) fs::create_directories(base / dir);
    write("proj/notes.txt", "inside\n");
    write("proj/src/main.c", "int main;\n");
    write("outside/secret.txt", "secret\n");
    // Each would leave a marker if it ever ran.
    write("proj/run.sh", "#!/bin/sh\ntouch " + (base / "markers" / "sh").string() + "\n");
    write("proj/run.py", "open('" + (base / "markers" / "py").string() + "', 'w')\n");
    write("recorder",
          "#!/bin/sh\nout=" + (base / "records").string() +
              "/$$\n{ printf 'arg=%s\\n' \"$1\"; cat \"$1\"; } > \"$out.tmp\" 2>&1\nmv \"$out.tmp\" \"$out\"\n");
    fs::permissions(base / "recorder", fs::perms::owner_all);
    projectRoot = (base / "proj").string();
    startHost();
    entry("org.example.Recorder", "Exec=" + recorder() + " %f\nMimeType=text/plain;\n");
  }
  ~OpenFileOnX11() override {
    for (const auto& name : installed) fs::remove(applications() / name);
    fs::remove_all(base);
  }

  void write(const std::string& name, const std::string& text) { std::ofstream(base / name) << text; }
  static fs::path applications() { return fs::path(TestDesktop::get().dataHome()) / "applications"; }
  std::string recorder() const { return (base / "recorder").string(); }
  std::string in(const std::string& name) const { return (base / "proj" / name).string(); }
  // Installs an application entry under `fileID` with the keys after Type and Name.
  void entry(const std::string& fileID, const std::string& keys, const std::string& suffix = ".desktop") {
    std::ofstream(applications() / (fileID + suffix)) << "[Desktop Entry]\nType=Application\nName=" << fileID << "\n"
                                                      << keys;
    installed.push_back(fileID + suffix);
  }

  // "ok" with the reply's path, or "CODE message".
  std::string open(const std::string& path, const std::string& app = "org.example.Recorder") {
    std::string failure;
    auto result = run(openFileTool, json::Object{{"app_bundle_id", app}, {"path", path}}, &failure);
    if (!result) return failure;
    return "ok " + std::string(result->at("path").as_string());
  }

  // What the recorder wrote, one text per run, in no particular order.
  std::vector<std::string> records() const {
    std::vector<std::string> texts;
    for (const auto& file : fs::directory_iterator(base / "records")) {
      if (file.path().extension() == ".tmp") continue;
      std::ifstream in(file.path());
      std::stringstream text;
      text << in.rdbuf();
      texts.push_back(text.str());
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }
  bool recorded(std::size_t count) {
    return waitUntil([&] { return records().size() >= count; }) && records().size() == count;
  }
  // An application that was refused was never started: once the recorder
  // started after it has run, nothing but that run may have left a trace.
  void expectOnlyTheControlRan() {
    EXPECT_EQ(open(in("notes.txt")), "ok " + in("notes.txt"));
    ASSERT_TRUE(recorded(1)) << "the control run, and nothing else, records";
    EXPECT_EQ(records()[0], "arg=" + in("notes.txt") + "\ninside\n");
    EXPECT_TRUE(fs::is_empty(base / "markers")) << "a project script was run";
  }

  fs::path base;
  std::vector<std::string> installed;
};

TEST_F(OpenFileOnX11, AProjectFileReachesALaunchedApplication) {
  EXPECT_EQ(open(in("src/../src/main.c")), "ok " + in("src/main.c"));
  ASSERT_TRUE(recorded(1));
  EXPECT_EQ(records()[0], "arg=" + in("src/main.c") + "\nint main;\n");
  // No glob names it: its text makes it text/plain.
  write("proj/LICENSE", "Permission is granted\n");
  EXPECT_EQ(open(in("LICENSE")), "ok " + in("LICENSE"));
  ASSERT_TRUE(recorded(2));
}

// A link or another file renamed over the checked file between the check and
// the start of the application: the new process sees that the path names
// another file and does not start the application.
TEST_F(OpenFileOnX11, AFileReplacedRightAfterTheCheckIsNotHandedOver) {
  const std::string app = *desktop->applicationLocation("org.example.Recorder");
  struct Case {
    const char* what;
    std::function<void()> replace;
  };
  const Case cases[] = {
      {"a link to a file outside",
       [&] {
         fs::create_symlink(base / "outside" / "secret.txt", base / "proj" / "swap");
         fs::rename(base / "proj" / "swap", base / "proj" / "notes.txt");
       }},
      {"a link to a folder outside, in place of a folder on the way",
       [&] {
         fs::rename(base / "proj" / "src", base / "proj" / "src.old");
         fs::create_directory_symlink(base / "outside", base / "proj" / "src");
       }},
      {"another file",
       [&] {
         write("proj/other.txt", "other\n");
         fs::rename(base / "proj" / "other.txt", base / "proj" / "notes.txt");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = std::string(c.what).find("folder") != std::string::npos ? "src/secret.txt" : "notes.txt";
    if (target == "src/secret.txt") write("proj/src/secret.txt", "inside\n");
    HeldFile held = desktop->holdFile((base / "proj").string(), in(target));
    ASSERT_TRUE(desktop->opensFile(app, held));
    c.replace();
    std::string failure = outcomeOf(
        [held, app](ToolCall&) -> Task<json::Object> {
          try {
            co_await desktop->openFile(held, app);
          } catch (const FileOutsideFolder&) {
            throw fail(TextKey::fileOutsideProject);
          }
          co_return json::Object{};
        },
        {});
    EXPECT_EQ(failure, "FILE_SCOPE fileOutsideProject");
    // Put back for the next case and the control run.
    fs::remove(base / "proj" / "notes.txt");
    write("proj/notes.txt", "inside\n");
    if (fs::is_symlink(base / "proj" / "src")) {
      fs::remove(base / "proj" / "src");
      fs::rename(base / "proj" / "src.old", base / "proj" / "src");
    }
  }
  expectOnlyTheControlRan();
  for (const auto& text : records()) EXPECT_EQ(text.find("secret"), std::string::npos);
}

// Entries that would run a project file, or are not for it, are refused as
// not installed for it, and none of them starts.
TEST_F(OpenFileOnX11, NoInterpreterTerminalOrForeignEntryGetsAProjectFile) {
  entry("org.example.Shell", "Exec=sh\nMimeType=application/x-shellscript;\n");
  entry("org.example.ShellFile", "Exec=sh %f\nMimeType=application/x-shellscript;text/plain;\n");
  entry("org.example.Python", "Exec=/usr/bin/python3 %f\nMimeType=text/x-python;text/x-python3;\n");
  entry("org.example.Terminal", "Exec=" + recorder() + " %f\nTerminal=true\nMimeType=text/plain;\n");
  entry("org.example.Images", "Exec=" + recorder() + " %f\nMimeType=image/png;\n");
  entry("org.example.Untried", "Exec=" + recorder() + " %f\nTryExec=/nonexistent/recorder\nMimeType=text/plain;\n");
  entry("org.example.Elsewhere", "Exec=" + recorder() + " %f\nOnlyShowIn=NoSuchDesktop;\nMimeType=text/plain;\n");
  // No glob names it and it is no text: not for a text application.
  write("proj/blob", std::string("\x7f"
                                 "ELF\0\0\1",
                                 8));
  // Not an entry at all: the file an id decoding to a NUL would cut to.
  entry("evil", "Exec=" + recorder() + " %f\nMimeType=text/plain;\n", "");
  struct Case {
    const char* app;
    const char* file;
  };
  const Case cases[] = {
      {"org.example.Shell", "run.sh"},        {"org.example.ShellFile", "run.sh"},
      {"org.example.Python", "run.py"},       {"org.example.Terminal", "notes.txt"},
      {"org.example.Images", "notes.txt"},    {"org.example.Untried", "notes.txt"},
      {"org.example.Elsewhere", "notes.txt"}, {"x11.desktop.evil_00x", "notes.txt"},
      {"org.example.Recorder", "blob"},       {"x11.desktop.python3_2e11", "run.py"},
      {"x11.desktop.vim", "notes.txt"},  // Debian's own, if installed
  };
  for (const Case& c : cases) EXPECT_EQ(open(in(c.file), c.app), "APP_NOT_INSTALLED targetAppNotInstalled") << c.app;
  expectOnlyTheControlRan();
}

// The application gets the file's own name; the reply names it in UTF-8.
TEST_F(OpenFileOnX11, AFileNameThatIsNotUtf8) {
  write("proj/caf\xE9.txt", "latin\n");
  fs::create_symlink("caf\xE9.txt", base / "proj" / "latest");
  EXPECT_EQ(open(in("latest")), "ok " + in("caf\xEF\xBF\xBD.txt"));
  ASSERT_TRUE(recorded(1));
  EXPECT_EQ(records()[0], "arg=" + in("caf\xE9.txt") + "\nlatin\n");
}

}  // namespace
}  // namespace norvale::computer::x11
