#include "computer/platform/linux/held_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace norvale::computer::linux_desktop {
namespace {

namespace fs = std::filesystem;

// A project folder with a file, a folder, links and a FIFO, and a file
// outside it.
class HeldFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/norvale-held-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    base = folder;
    root = (base / "proj").string();
    fs::create_directories(base / "proj" / "src");
    fs::create_directories(base / "outside");
    write("proj/notes.txt", "inside\n");
    write("proj/src/main.c", "int main;\n");
    write("outside/secret.txt", "secret\n");
    fs::create_symlink(base / "outside" / "secret.txt", base / "proj" / "link-out");
    fs::create_symlink("notes.txt", base / "proj" / "link-in");
    fs::create_directory_symlink("src", base / "proj" / "src-link");
    ASSERT_EQ(::mkfifo((base / "proj" / "fifo").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(base); }
  void write(const std::string& name, const std::string& text) { std::ofstream(base / name) << text; }
  std::string in(const std::string& name) { return root + "/" + name; }

  // "held", "outside" (FileOutsideFolder) or "error" (another PlatformError).
  std::string outcome(const std::string& name) {
    try {
      LinuxHeldFile::open(root, in(name));
      return "held";
    } catch (const FileOutsideFolder&) {
      return "outside";
    } catch (const PlatformError&) {
      return "error";
    }
  }

  fs::path base;
  std::string root;
};

TEST_F(HeldFiles, ARegularFileBelowTheFolderWithoutLinks) {
  struct Case {
    const char* name;
    const char* outcome;
  };
  const Case cases[] = {
      {"notes.txt", "held"},
      {"src/main.c", "held"},
      {"link-out", "outside"},
      {"link-in", "outside"},
      {"src-link/main.c", "outside"},
      {"src", "outside"},
      {"fifo", "outside"},
      {"missing.txt", "error"},
      {"notes.txt/x", "outside"},  // no folder on the way
      {"../outside/secret.txt", "outside"},
      {"src/../notes.txt", "outside"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.name), c.outcome) << c.name;
  EXPECT_THROW(LinuxHeldFile::open(root, root + "2/x.txt"), FileOutsideFolder);
  EXPECT_THROW(LinuxHeldFile::open(root, root), FileOutsideFolder);
}

TEST_F(HeldFiles, TheHeldFileIsTheCheckedOneWhateverIsRenamedIntoItsPlace) {
  auto held = LinuxHeldFile::open(root, in("notes.txt"));
  EXPECT_EQ(held->head(3), "ins");
  EXPECT_EQ(held->head(100), "inside\n");
  EXPECT_TRUE(held->stillNamed());
  write("proj/notes.txt", "changed in place\n");
  EXPECT_TRUE(held->stillNamed()) << "the same file, other content";

  fs::create_symlink(base / "outside" / "secret.txt", base / "proj" / "swap");
  fs::rename(base / "proj" / "swap", base / "proj" / "notes.txt");
  EXPECT_FALSE(held->stillNamed()) << "a link renamed over it";
  EXPECT_EQ(held->head(7), "changed") << "the descriptor still reads the checked file";

  auto other = LinuxHeldFile::open(root, in("src/main.c"));
  fs::rename(base / "proj" / "notes.txt", base / "proj" / "src" / "main.c");  // the link, now there
  EXPECT_FALSE(other->stillNamed());
  write("proj/src/main.c.new", "x\n");
  fs::rename(base / "proj" / "src" / "main.c.new", base / "proj" / "src" / "main.c");
  EXPECT_FALSE(other->stillNamed()) << "another regular file renamed over it";

  auto deep = LinuxHeldFile::open(root, in("src/main.c"));
  fs::rename(base / "proj" / "src", base / "proj" / "src.old");
  fs::create_directory_symlink(base / "proj" / "src.old", base / "proj" / "src");
  EXPECT_FALSE(deep->stillNamed()) << "a folder on the way replaced by a link";
}

class OpenBeneath : public HeldFiles, public ::testing::WithParamInterface<BeneathMethod> {};

TEST_P(OpenBeneath, RefusesLinksEitherWay) {
  int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  auto attempt = [&](const char* relative, std::vector<std::string> parts) {
    int fd = openBeneath(folder, relative, parts, GetParam());
    if (fd >= 0) ::close(fd);
    return fd >= 0 ? 0 : -fd;
  };
  EXPECT_EQ(attempt("src/main.c", {"src", "main.c"}), 0);
  const int onTheWay = attempt("src-link/main.c", {"src-link", "main.c"});
  EXPECT_TRUE(onTheWay == ELOOP || onTheWay == ENOTDIR) << onTheWay;
  EXPECT_EQ(attempt("missing", {"missing"}), ENOENT);
  // A final link is opened as the link itself (O_PATH with O_NOFOLLOW), never
  // followed; the type check then refuses it.
  int link = openBeneath(folder, "link-out", {"link-out"}, GetParam());
  ASSERT_GE(link, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(link, &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ::close(link);
  ::close(folder);
}

INSTANTIATE_TEST_SUITE_P(Methods, OpenBeneath, ::testing::Values(BeneathMethod::Openat2, BeneathMethod::Components));

}  // namespace
}  // namespace norvale::computer::linux_desktop
