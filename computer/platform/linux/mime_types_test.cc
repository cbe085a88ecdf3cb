#include "computer/platform/linux/mime_types.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace norvale::computer::linux_desktop {
namespace {

namespace fs = std::filesystem;

class MimeDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/norvale-mime-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    root = folder;
    fs::create_directories(root / "user");
    fs::create_directories(root / "system");
    write("system", "globs2",
          "# comment\n"
          "80:text/x-makefile:Makefile:cs\n"
          "50:text/x-makefile:*.mk\n"
          "50:text/x-csrc:*.c\n"
          "50:text/x-c++src:*.C:cs\n"
          "50:text/x-python:*.py\n"
          "40:text/x-readme:README*\n"
          "60:application/x-compressed-tar:*.tar.gz\n"
          "50:application/gzip:*.gz\n"
          "50:image/png:*.png\n"
          "50:application/x-old:*.old\n");
    write("system", "aliases", "text/x-sh application/x-shellscript\ntext/x-c text/x-csrc\n");
    write("system", "subclasses",
          "text/x-python text/plain\ntext/x-python application/x-executable\napplication/x-shellscript text/plain\n"
          "application/x-compressed-tar application/gzip\n");
    // An earlier folder that adds a glob and clears another type's.
    write("user", "globs2", "50:text/x-note:*.note\n0:application/x-old:__NOGLOBS__\n");
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const std::string& dir, const std::string& name, const std::string& text) {
    std::ofstream(root / dir / name) << text;
  }
  MimeTypes types() { return MimeTypes({(root / "user").string(), (root / "system").string()}); }

  fs::path root;
};

TEST_F(MimeDatabase, NamesByLiteralThenWeightThenLength) {
  MimeTypes database = types();
  struct Case {
    const char* name;
    const char* type;  // "" for none
  };
  const Case cases[] = {
      {"Makefile", "text/x-makefile"},  // literal
      {"makefile", ""},                 // case-sensitive literal
      {"rules.mk", "text/x-makefile"},
      {"main.c", "text/x-csrc"},
      {"MAIN.C", "text/x-c++src"},  // a case-sensitive pattern first
      {"main.c.C", "text/x-c++src"},
      {"Tool.PY", "text/x-python"},  // case-insensitive by default
      {"README.md", "text/x-readme"},
      {"backup.tar.gz", "application/x-compressed-tar"},  // heavier
      {"notes.note", "text/x-note"},                      // from the earlier folder
      {"file.old", ""},                                   // cleared by the earlier folder
      {"notes", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(database.typeOfName(c.name).value_or(""), c.type) << c.name;
}

TEST_F(MimeDatabase, SupertypesThroughSubclassesAliasesTextAndOctetStream) {
  MimeTypes database = types();
  EXPECT_TRUE(database.isA("text/x-python", "text/plain"));
  EXPECT_TRUE(database.isA("text/x-python", "application/x-executable"));
  EXPECT_TRUE(database.isA("text/x-sh", "text/plain")) << "an alias is its type";
  EXPECT_TRUE(database.isA("application/x-shellscript", "text/x-sh"));
  EXPECT_TRUE(database.isA("text/x-readme", "text/plain")) << "every text/* is text";
  EXPECT_TRUE(database.isA("image/png", "application/octet-stream"));
  EXPECT_TRUE(database.isA("application/x-compressed-tar", "application/gzip"));
  EXPECT_FALSE(database.isA("inode/directory", "application/octet-stream"));
  EXPECT_FALSE(database.isA("text/plain", "text/x-python")) << "not downwards";
  EXPECT_FALSE(database.isA("image/png", "text/plain"));
  EXPECT_FALSE(database.isA("application/gzip", "application/x-compressed-tar"));
}

TEST(MimeTypesOfDebian, ScriptsAreTextAndNamedAsScripts) {
  if (!fs::exists("/usr/share/mime/globs2")) GTEST_SKIP() << "no shared MIME database";
  MimeTypes database({"/usr/share/mime"});
  EXPECT_EQ(database.typeOfName("run.py"), "text/x-python");
  EXPECT_EQ(database.typeOfName("run.sh"), "application/x-shellscript");
  EXPECT_TRUE(database.isA("text/x-python3", "text/plain"));
  EXPECT_TRUE(database.isA("text/x-python", "text/plain"));
  EXPECT_TRUE(database.isA("application/x-shellscript", "text/plain"));
  EXPECT_FALSE(database.isA("image/png", "text/plain"));
}

TEST(TypeOfContent, TextUnlessControlCharacters) {
  EXPECT_EQ(typeOfContent(""), kPlainText);
  EXPECT_EQ(typeOfContent("#!/bin/sh\necho hi\r\n\tx\f\b\v"), kPlainText);
  EXPECT_EQ(typeOfContent("caf\xC3\xA9 \xE9"), kPlainText) << "bytes above ASCII are text in any encoding";
  EXPECT_EQ(typeOfContent(std::string("a\0b", 3)), kOctetStream);
  EXPECT_EQ(typeOfContent("\x7f"
                          "ELF"),
            kOctetStream);
  EXPECT_EQ(typeOfContent("\x1b[31m"), kOctetStream);
}

}  // namespace
}  // namespace norvale::computer::linux_desktop
