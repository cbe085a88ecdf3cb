#include "audio/helper.h"

#include "audio/protocol.h"

#include <gtest/gtest.h>

namespace norvale::audio {
namespace {

std::vector<std::pair<std::size_t, bool>> split(const std::vector<std::string>& chunks) {
  std::vector<std::pair<std::size_t, bool>> lines;
  LineSplitter splitter;
  auto deliver = [&](InputLine line) { lines.emplace_back(line.text.size(), line.overlong); };
  for (const auto& chunk : chunks) splitter.feed(chunk, deliver);
  splitter.end(deliver);
  return lines;
}

TEST(LineSplitter, LinesAcrossReadsAndAFinalLineWithoutLineFeed) {
  EXPECT_EQ(split({"ab", "c\nd", "e\n\nfgh"}),
            (std::vector<std::pair<std::size_t, bool>>{{3, false}, {2, false}, {0, false}, {3, false}}));
  EXPECT_TRUE(split({}).empty());
}

TEST(LineSplitter, AnOverlongLineIsMarkedWithoutKeepingItsBytes) {
  std::string limit(kMaxLineBytes, 'x');
  auto lines = split({limit + "\n", limit, "y", "\nshort\n", limit + "yy"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::make_pair(kMaxLineBytes, false));
  EXPECT_EQ(lines[1], std::make_pair(std::size_t{0}, true));
  EXPECT_EQ(lines[2], std::make_pair(std::size_t{5}, false));
  EXPECT_EQ(lines[3], std::make_pair(std::size_t{0}, true));
}

}  // namespace
}  // namespace norvale::audio
