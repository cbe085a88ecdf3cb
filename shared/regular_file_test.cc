#include "shared/regular_file.h"

#include "shared/named_pipe_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace norvale {
namespace {

using Status = RegularFileRead::Status;

class RegularFileTest : public ::testing::Test {
 protected:
  RegularFileTest() {
    char pattern[] = "/tmp/norvale-regular-XXXXXX";
    folder = ::mkdtemp(pattern);
  }
  ~RegularFileTest() override { std::filesystem::remove_all(folder); }

  std::string write(const std::string& name, const std::string& content) {
    std::ofstream(folder / name, std::ios::binary) << content;
    return (folder / name).string();
  }

  std::filesystem::path folder;
};

TEST_F(RegularFileTest, ReadsWholeFilesWithinTheLimitAndRefusesEverythingElse) {
  std::string five = write("five", "12345");
  std::string empty = write("empty", "");
  std::filesystem::create_symlink(five, folder / "link");
  std::filesystem::create_directory(folder / "folder");
  struct Case {
    std::string path;
    std::size_t limit;
    FinalLink link;
    Status status;
    std::string bytes;
  };
  const Case cases[] = {
      {five, 5, FinalLink::Refuse, Status::Read, "12345"},
      {five, 4, FinalLink::Refuse, Status::TooLarge, ""},
      {empty, 5, FinalLink::Refuse, Status::Read, ""},
      {(folder / "link").string(), 5, FinalLink::Follow, Status::Read, "12345"},
      {(folder / "link").string(), 5, FinalLink::Refuse, Status::CannotOpen, ""},
      {(folder / "missing").string(), 5, FinalLink::Follow, Status::CannotOpen, ""},
      {(folder / "folder").string(), 5, FinalLink::Follow, Status::NotRegular, ""},
      {"/dev/null", 5, FinalLink::Follow, Status::NotRegular, ""},
  };
  for (const auto& c : cases) {
    auto read = readRegularFile(c.path, c.limit, c.link);
    EXPECT_EQ(read.status, c.status) << c.path;
    EXPECT_EQ(read.bytes, c.bytes) << c.path;
  }
  EXPECT_EQ(readRegularFile(five, 5, FinalLink::Refuse).size, 5u);
}

TEST_F(RegularFileTest, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  NamedPipe pipe((folder / "pipe").string());
  RegularFileRead read;
  EXPECT_TRUE(returnsWithoutAWriter(pipe, [&] { read = readRegularFile(pipe.path(), 100, FinalLink::Refuse); }));
  EXPECT_EQ(read.status, Status::NotRegular);
}

}  // namespace
}  // namespace norvale
