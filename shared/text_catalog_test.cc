#include "shared/text_catalog.h"

#include "shared/named_pipe_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace norvale {
namespace {

namespace fs = std::filesystem;

class TextCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("texts-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / name, std::ios::binary) << content;
  }
  std::optional<TextCatalog> load(const std::string& variant, std::vector<std::string_view> keys = {"a", "b"}) {
    return loadTextCatalog({folder_.string(), variant}, keys);
  }

  fs::path folder_;
};

TEST_F(TextCatalogTest, DeDeIsLayeredOnDeCh) {
  write("de-CH.json", R"({"a":"Grüezi","b":"Fenster","extra":"x"})");
  write("de-DE.json", R"({"a":"Hallo"})");
  auto catalog = load("de-DE");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(*catalog->find("a"), "Hallo");
  EXPECT_EQ(*catalog->find("b"), "Fenster");
  EXPECT_EQ(*load("de-CH")->find("a"), "Grüezi");
}

TEST_F(TextCatalogTest, DeDeNeedsItsBase) {
  write("de-DE.json", R"({"a":"x","b":"y"})");
  EXPECT_FALSE(load("de-DE"));
}

TEST_F(TextCatalogTest, RefusesBadVariantsFoldersAndFiles) {
  write("de-CH.json", R"({"a":"x","b":"y"})");
  EXPECT_TRUE(load("de-CH"));
  EXPECT_FALSE(load("de-ch"));
  EXPECT_FALSE(load("fr-FR"));
  EXPECT_FALSE(loadTextCatalog({"texts", "de-CH"}, {}));
  EXPECT_FALSE(loadTextCatalog({std::string("/tmp\0x", 6), "de-CH"}, {}));
  EXPECT_FALSE(loadTextCatalog({std::nullopt, "de-CH"}, {}));
  EXPECT_TRUE(loadTextCatalog({folder_.string() + "/", "de-CH"}, {}));  // doubled slash is fine

  struct Case {
    const char* content;
    const char* why;
  };
  for (auto [content, why] :
       {Case{R"({"a":"x","b":""})", "empty value"}, Case{R"({"a":"x","b":"y","c":42})", "number, unused key"},
        Case{R"({"a":"x","b":"y","c":null})", "null"}, Case{R"(["a","b"])", "array"},
        Case{R"({"a":"x"})", "missing key"}, Case{R"({"a":"x","b":"y",})", "trailing comma"}}) {
    write("en-GB.json", content);
    EXPECT_FALSE(load("en-GB")) << why;
  }
}

TEST_F(TextCatalogTest, SizeLimitIsOneMebibyteInclusive) {
  std::string head = R"({"a":"x","b":")";
  std::string tail = "\"}";
  std::string exact = head + std::string(kMaxTextFileBytes - head.size() - tail.size(), 'y') + tail;
  ASSERT_EQ(exact.size(), kMaxTextFileBytes);
  write("en-GB.json", exact);
  EXPECT_TRUE(load("en-GB"));
  write("en-GB.json", head + std::string(kMaxTextFileBytes - head.size() - tail.size() + 1, 'y') + tail);
  EXPECT_FALSE(load("en-GB"));
}

TEST_F(TextCatalogTest, ADirectoryIsNotAFile) {
  fs::create_directories(folder_ / "en-GB.json");
  EXPECT_FALSE(load("en-GB"));
}

TEST_F(TextCatalogTest, ANamedPipeIsNoTextFileAndIsNotWaitedOn) {
  NamedPipe pipe((folder_ / "en-GB.json").string());
  std::optional<TextCatalog> catalog;
  EXPECT_TRUE(returnsWithoutAWriter(pipe, [&] { catalog = load("en-GB"); }));
  EXPECT_FALSE(catalog);
}

TEST(Substitute, ReplacesKnownNamesOnlyAndNeverRescans) {
  EXPECT_EQ(substitute("Window {id} of {app}", {{"id", "7"}}), "Window 7 of {app}");
  EXPECT_EQ(substitute("a {b", {{"b", "x"}}), "a {b");
  EXPECT_EQ(substitute("{x}{x}", {{"x", "{x}"}}), "{x}{x}");
  EXPECT_EQ(substitute("{a{b}c", {{"a{b", "!"}}), "!c");
  EXPECT_EQ(substitute("}{}", {{"", "e"}}), "}e");
}

TEST(TextSources, ComputerUsesOptionsOnlyInTheElevenEntryForm) {
  ::setenv("ZORVIK_TEXTE", "/env", 1);
  ::setenv("ZORVIK_VARIANTE", "en-GB", 1);
  std::vector<std::string> eleven{"--mcp", "--preferences", "/p", "--lease",    "/l",   "--project-root",
                                  "/r",    "--texte",       "/t", "--variante", "de-CH"};
  auto source = computerTextSource(eleven);
  EXPECT_EQ(source.folder, "/t");
  EXPECT_EQ(source.variant, "de-CH");
  auto twelve = eleven;
  twelve.push_back("x");
  EXPECT_EQ(computerTextSource(twelve).folder, "/env");
  std::vector<std::string> moved = eleven;
  std::swap(moved[7], moved[1]);
  EXPECT_EQ(computerTextSource(moved).folder, "/env");
  ::unsetenv("ZORVIK_VARIANTE");
  EXPECT_EQ(computerTextSource({}).variant, std::nullopt);
  EXPECT_EQ(ocrTextSource().variant, "de-CH");
  ::unsetenv("ZORVIK_TEXTE");
  EXPECT_EQ(ocrTextSource().folder, packagedTextFolder());
}

TEST(TextSources, PackagedFolderSitsBesideTheProgramFolder) {
  EXPECT_EQ(packagedTextFolderFor("/opt/X/mac-ocr/bin/norvale-mac-ocr"), "/opt/X/mac-ocr/texte");
}

TEST(TextCatalogOnce, LoadsOnceForAllThreads) {
  int calls = 0;
  auto loader = [&] {
    ++calls;
    TextCatalog catalog;
    catalog.set("k", "v {n}");
    return std::optional<TextCatalog>(catalog);
  };
  std::vector<std::thread> threads;
  std::atomic<const TextCatalog*> seen[4];
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = textCatalog(loader); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls, 1);
  for (auto& s : seen) EXPECT_EQ(s.load(), seen[0].load());
  EXPECT_EQ(catalogText("k", {{"n", "1"}}), "v 1");
  EXPECT_DEATH(catalogText("missing", {}), "");
}

}  // namespace
}  // namespace norvale
