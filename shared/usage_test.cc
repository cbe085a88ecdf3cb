#include "shared/usage.h"

#include <gtest/gtest.h>

#include <sstream>

namespace norvale {
namespace {

TEST(Usage, OnlyTheSingleArgumentIsARequest) {
  EXPECT_TRUE(isHelpRequest(std::vector<std::string>{"--help"}));
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {}, {"--help", "--mcp"}, {"--mcp", "--help"}, {"-h"}, {"--help="}, {"help"}}) {
    EXPECT_FALSE(isHelpRequest(arguments)) << ::testing::PrintToString(arguments);
  }
}

// Each text fits one terminal screen (24 rows of 80 columns) and names every
// option its program takes.
TEST(Usage, EachTextIsOneScreenAndNamesEveryOption) {
  struct Case {
    std::string program;
    std::string text;
    std::vector<std::string> options;
  };
  for (const auto& c : std::vector<Case>{
           {"norvale-mac-computer",
            computerUsage(),
            {"--mcp", "--preferences", "--lease", "--project-root", "--texte", "--variante", "--version", "--help",
             "ZORVIK_TEXTE", "ZORVIK_VARIANTE", "NORVALE_SIM_SCENE", "WAYLAND_DISPLAY", "SWAYSOCK",
             "XDG_CURRENT_DESKTOP", "DISPLAY"}},
           {"norvale-mac-audio", audioUsage(), {"--version", "--help", "ZORVIK_TEXTE", "ZORVIK_VARIANTE"}},
           {"norvale-mac-ocr",
            ocrUsage(),
            {"--input", "--pages", "--languages", "--max-pages", "--languages-supported", "--version", "--help",
             "ZORVIK_TEXTE", "ZORVIK_VARIANTE"}},
       }) {
    SCOPED_TRACE(c.program);
    EXPECT_TRUE(c.text.starts_with("Usage: " + c.program));
    EXPECT_EQ(c.text.back(), '\n');
    std::istringstream lines(c.text);
    int rows = 0;
    for (std::string line; std::getline(lines, line); ++rows) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_LE(rows, 24);
    for (const auto& option : c.options) EXPECT_NE(c.text.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace norvale
