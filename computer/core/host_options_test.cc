#include "computer/core/host_options.h"

#include "computer/core/host_error.h"
#include "computer/core/test_texts.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace norvale::computer {
namespace {

std::vector<std::string> seven() {
  return {"--mcp", "--preferences", "/p.json", "--lease", "/l.json", "--project-root", "/tmp/../tmp/./x"};
}

std::string refusal(std::vector<std::string> arguments) {
  try {
    parseHostOptions(arguments);
    return "";
  } catch (const HostError& e) {
    EXPECT_EQ(e.code, "INVALID_OPTIONS");
    return e.message;
  }
}

TEST(HostOptions, Forms) {
  loadTestTexts();
  EXPECT_FALSE(parseHostOptions({}).mcp);
  auto options = parseHostOptions(seven());
  EXPECT_TRUE(options.mcp);
  EXPECT_EQ(options.preferences, "/p.json");
  EXPECT_EQ(options.leasePath, "/l.json");
  EXPECT_EQ(options.projectRoot, "/tmp/x");

  auto eleven = seven();
  for (auto s : {"--texte", "/t", "--variante", "de-DE"}) eleven.push_back(s);
  EXPECT_EQ(refusal(eleven), "");
}

TEST(HostOptions, Refusals) {
  loadTestTexts();
  EXPECT_EQ(refusal({"--status"}), "unknownHostOption");
  EXPECT_EQ(refusal({"--mcp"}), "mcpOptionsRequired");
  auto swapped = seven();
  std::swap(swapped[1], swapped[3]);
  EXPECT_EQ(refusal(swapped), "mcpOptionsRequired");
  auto relative = seven();
  relative[6] = "project";
  EXPECT_EQ(refusal(relative), "mcpOptionsRequired");
  auto joined = seven();
  joined[1] = "--preferences=/p";
  EXPECT_EQ(refusal(joined), "mcpOptionsRequired");
  auto eleven = seven();
  for (auto s : {"--texte", "/t", "--variante", "fr-FR"}) eleven.push_back(s);
  EXPECT_EQ(refusal(eleven), "mcpOptionsRequired");
  auto eight = seven();
  eight.push_back("--texte");
  EXPECT_EQ(refusal(eight), "mcpOptionsRequired");
}

TEST(HostOptions, ProjectRootResolvesSymbolicLinks) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("root-" + std::to_string(::getpid()));
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(standardisedPath((dir / "link" / ".." / "link").string()), fs::canonical(dir / "real").string());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvale::computer
