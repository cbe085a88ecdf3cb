#include "computer/observe/project_files.h"

#include "computer/observe/observations.h"
#include "computer/observe/observe_test_support.h"

#include <gmock/gmock.h>

namespace norvale::computer {
namespace {

class OpenFileTest : public ObserveTest {
 protected:
  OpenFileTest() : scene(desktop) {
    desktop.addBundle("/Applications/Editor.app", "com.example.editor");
    desktop.files = {
        {"/work/proj/src/main.c", {}},
        {"/work/proj/notes.txt", {}},
        {"/work/proj/sub", {SimFile::Kind::Folder, ""}},
        {"/work/proj/link-in", {SimFile::Kind::Link, "src/main.c"}},
        {"/work/proj/link-out", {SimFile::Kind::Link, "/work/outside.txt"}},
        {"/work/proj/dir-link", {SimFile::Kind::Link, "../proj2"}},
        {"/work/proj2/x.c", {}},
        {"/work/outside.txt", {}},
    };
    root("/work/proj");
    host->onInvalidate([this] { ++invalidations; });
  }
  void root(std::optional<std::string> folderPath) {
    projectRoot = std::move(folderPath);
    startHost();
    host->registerTool(Tool::OpenFile, [](ToolCall& call) { return openFileTool(call); });
  }
  std::string open(const std::string& path, const std::string& app = "com.example.editor") {
    lines.clear();
    json::Object arguments{{"app_bundle_id", app}, {"path", path}};
    send(call("1", "open_file", *json::write(arguments)));
    for (int i = 0; i < 100 && lines.empty(); ++i) poll();
    if (lines.empty()) return "no reply";
    auto parsed = json::parseObject(lines.front());
    if (!parsed) return "not JSON: " + lines.front();
    auto& reply = *parsed;
    if (reply.at("result").at("isError") == true) return codeOf(lines.front()) + " " + messageOf(lines.front());
    return std::string(reply.at("result").at("content").at(0).at("text").as_string());
  }

  EditorScene scene;
  int invalidations = 0;
};

TEST_F(OpenFileTest, AFileOfTheProjectOpensUnderItsResolvedPath) {
  EXPECT_EQ(
      open("/work/proj/./src/../src/main.c"),
      R"({"app_bundle_id":"com.example.editor","next":"nextOpenFile","opened":true,"path":"\/work\/proj\/src\/main.c"})");
  ASSERT_EQ(desktop.openedFiles.size(), 1u);
  EXPECT_EQ(desktop.openedFiles[0],
            (std::pair<std::string, std::string>{"/work/proj/src/main.c", "/Applications/Editor.app"}));
  EXPECT_EQ(invalidations, 1);
}

TEST_F(OpenFileTest, ALinkThatStaysInsideOpensItsTarget) {
  EXPECT_THAT(open("/work/proj/link-in"), ::testing::HasSubstr(R"("path":"\/work\/proj\/src\/main.c")"));
}

TEST_F(OpenFileTest, WhatLiesOutsideTheFolderOrIsNoRegularFile) {
  for (const char* path : {"/work/proj2/x.c", "/work/proj/../outside.txt", "/work/proj/link-out",
                           "/work/proj/dir-link/x.c", "/work/proj", "/work/proj/", "/work/proj/sub"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(open(path), "FILE_SCOPE fileOutsideProject");
  }
  EXPECT_TRUE(desktop.openedFiles.empty());
  EXPECT_EQ(invalidations, 0);
}

TEST_F(OpenFileTest, TheRootOfTheFileSystemHoldsNothing) {
  root("/");
  EXPECT_EQ(open("/work/proj/notes.txt"), "FILE_SCOPE fileOutsideProject");
}

TEST_F(OpenFileTest, WithoutAnAbsoluteRootNothingOpens) {
  for (std::optional<std::string> folderPath :
       {std::optional<std::string>(), std::optional<std::string>("proj"), std::optional<std::string>("")}) {
    root(folderPath);
    EXPECT_EQ(open("/work/proj/notes.txt"), "FILE_SCOPE projectFolderMissing");
  }
}

TEST_F(OpenFileTest, AMissingFileIsThePlatformsError) {
  EXPECT_EQ(open("/work/proj/missing.c"), "NATIVE_ERROR actionUnconfirmed");
  EXPECT_EQ(open("/work/proj/notes.txt/x"), "NATIVE_ERROR actionUnconfirmed");
}

TEST_F(OpenFileTest, TheApplicationMustBeInstalledUnderExactlyThatIdentifier) {
  desktop.addBundle("/Applications/Other.app", "com.example.other").declaredIdentifier = "com.example.else";
  desktop.addBundle("/Applications/Plain", "com.example.plain");
  for (const char* app : {"com.example.none", "com.example.other", "com.example.plain"}) {
    SCOPED_TRACE(app);
    EXPECT_EQ(open("/work/proj/notes.txt", app), "APP_NOT_INSTALLED targetAppNotInstalled");
  }
  EXPECT_TRUE(desktop.openedFiles.empty());
}

// The check and the opening are two moments; whatever is renamed into the
// file's place between them is not what the application gets.
TEST_F(OpenFileTest, AFileReplacedAfterTheCheckIsNotOpened) {
  struct Case {
    const char* what;
    const char* path;
    std::function<void()> replace;
  };
  const Case cases[] = {
      {"a link to a file outside renamed over it", "/work/proj/notes.txt",
       [&] {
         desktop.files["/work/proj/notes.txt"] = {SimFile::Kind::Link, "/work/outside.txt"};
       }},
      {"another file of the project renamed over it", "/work/proj/notes.txt",
       [&] {
         desktop.files["/work/proj/notes.txt"] = desktop.files["/work/proj/src/main.c"];
         desktop.files.erase("/work/proj/src/main.c");
       }},
      {"a folder on the way replaced by a link", "/work/proj/sub/x.c",
       [&] {
         desktop.files.erase("/work/proj/sub/x.c");
         desktop.files["/work/proj/sub"] = {SimFile::Kind::Link, "/work/proj2"};
       }},
      {"it was removed", "/work/proj/notes.txt", [&] { desktop.files.erase("/work/proj/notes.txt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    desktop.files["/work/proj/notes.txt"] = {};
    desktop.files["/work/proj/src/main.c"] = {};
    desktop.files["/work/proj/sub"] = {SimFile::Kind::Folder, ""};
    desktop.files["/work/proj/sub/x.c"] = {};
    desktop.afterHold = c.replace;
    EXPECT_EQ(open(c.path), "FILE_SCOPE fileOutsideProject");
    EXPECT_TRUE(desktop.openedFiles.empty()) << "the application was asked to open " << desktop.openedFiles[0].first;
    EXPECT_EQ(invalidations, 0);
  }
  // Changed in place, it is still the file that was checked.
  desktop.files["/work/proj/notes.txt"] = {};
  desktop.afterHold = [&] { desktop.files["/work/proj/notes.txt"].target = "ignored for files"; };
  EXPECT_THAT(open("/work/proj/notes.txt"), ::testing::HasSubstr(R"("opened":true)"));
  ASSERT_EQ(desktop.openedInodes.size(), 1u);
  EXPECT_EQ(desktop.openedInodes[0], desktop.files["/work/proj/notes.txt"].inode);
}

TEST_F(OpenFileTest, AnApplicationThatOpensNoFilesIsNotInstalledForOne) {
  desktop.addBundle("/Applications/Shell.app", "com.example.shell").opensFiles = false;
  EXPECT_EQ(open("/work/proj/notes.txt", "com.example.shell"), "APP_NOT_INSTALLED targetAppNotInstalled");
  EXPECT_TRUE(desktop.openedFiles.empty());
}

// A link with a UTF-8 name can lead to a file whose name is not UTF-8.
TEST_F(OpenFileTest, TheReplyNamesAFileOfAnyNameInValidUtf8) {
  desktop.files["/work/proj/caf\xE9-\xC3\xA9.txt"] = {};
  desktop.files["/work/proj/latest"] = {SimFile::Kind::Link, "caf\xE9-\xC3\xA9.txt"};
  std::string reply = open("/work/proj/latest");
  EXPECT_EQ(reply,
            "{\"app_bundle_id\":\"com.example.editor\",\"next\":\"nextOpenFile\",\"opened\":true,"
            "\"path\":\"\\/work\\/proj\\/caf\xEF\xBF\xBD-\xC3\xA9.txt\"}");
  ASSERT_EQ(desktop.openedFiles.size(), 1u);
  EXPECT_EQ(desktop.openedFiles[0].first, "/work/proj/caf\xE9-\xC3\xA9.txt") << "the application gets the name itself";
}

TEST_F(OpenFileTest, AFailedOpenKeepsTheObservations) {
  desktop.launchFails = true;
  EXPECT_EQ(open("/work/proj/notes.txt"), "NATIVE_ERROR actionUnconfirmed");
  EXPECT_EQ(invalidations, 0);
}

}  // namespace
}  // namespace norvale::computer
