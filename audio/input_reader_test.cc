#include "audio/input_reader.h"

#include "audio/protocol.h"

#include <gtest/gtest.h>

namespace norvale::audio {
namespace {

std::vector<std::pair<std::size_t, bool>> split(const std::vector<std::string>& chunks,
                                                std::size_t chunkLimit = 65536) {
  std::vector<std::pair<std::size_t, bool>> lines;
  InputLines reader(chunkLimit);
  auto deliver = [&](InputLine line) { lines.emplace_back(line.text.size(), line.overlong); };
  for (const auto& chunk : chunks) reader.feed(chunk, deliver);
  reader.end(deliver);
  return lines;
}

TEST(InputLines, LinesAcrossReadsAndAFinalLineWithoutLineFeed) {
  EXPECT_EQ(split({"ab", "c\nd", "e\n\nfgh"}),
            (std::vector<std::pair<std::size_t, bool>>{{3, false}, {2, false}, {0, false}, {3, false}}));
  EXPECT_TRUE(split({}).empty());
}

TEST(InputLines, AnOverlongLineIsMarkedWithoutKeepingItsBytes) {
  std::string limit(kMaxLineBytes, 'x');
  auto lines = split({limit + "\n", limit, "y", "\nshort\n", limit + "yy"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::make_pair(kMaxLineBytes, false));
  EXPECT_EQ(lines[1], std::make_pair(std::size_t{0}, true));
  EXPECT_EQ(lines[2], std::make_pair(std::size_t{5}, false));
  EXPECT_EQ(lines[3], std::make_pair(std::size_t{0}, true));
}

TEST(InputLines, LongLinesAcrossSmallReadsAndManyLinesInOneRead) {
  std::string limit(kMaxLineBytes, 'x');
  std::vector<std::string> chunks;
  std::string all = "a\n" + limit + "\n" + limit + "z\nb\n";
  for (std::size_t at = 0; at < all.size(); at += 4096) chunks.push_back(all.substr(at, 4096));
  EXPECT_EQ(split(chunks, 4096),
            (std::vector<std::pair<std::size_t, bool>>{{1, false}, {kMaxLineBytes, false}, {0, true}, {1, false}}));
}

}  // namespace
}  // namespace norvale::audio
