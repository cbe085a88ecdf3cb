#include "shared/version.h"

#include <gtest/gtest.h>

namespace norvale {
namespace {

TEST(Version, LinesAreExact) {
  EXPECT_EQ(computerVersionLine(), "{\"name\":\"norvale-mac-computer\",\"protocolVersion\":1,\"version\":1}\n");
  EXPECT_EQ(audioVersionLine(), "{\"name\":\"norvale-mac-audio\",\"version\":1,\"protocolVersion\":1}\n");
  EXPECT_EQ(ocrVersionLine(),
            "{\"engine\":\"Tesseract\",\"minimumSystemVersion\":\"13.0\",\"name\":\"norvale-mac-ocr\","
            "\"protocolVersion\":1,\"version\":1}\n");
}

TEST(Version, OnlyTheSingleArgumentIsARequest) {
  EXPECT_TRUE(isVersionRequest(std::vector<std::string>{"--version"}));
  EXPECT_FALSE(isVersionRequest(std::vector<std::string>{"--version", "--mcp"}));
  EXPECT_FALSE(isVersionRequest(std::vector<std::string>{}));
}

}  // namespace
}  // namespace norvale
