// A temporary folder holding the state files a test writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace norvale::computer {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/norvale-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string path(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary | std::ios::trunc) << content;
    return path(name);
  }

 private:
  std::filesystem::path path_;
};

inline constexpr const char* kGeneration = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
inline constexpr const char* kToken = "abcdefghijklmnopqrstuvwxyz012345";  // 32 characters

inline std::string leaseJson(const std::string& generation = kGeneration, int port = 8080,
                             const std::string& token = kToken) {
  return R"({"version":1,"active":true,"generation":")" + generation + R"(","origin":{"url":"http://127.0.0.1:)" +
         std::to_string(port) + R"(/computer-origin","token":")" + token + R"("}})";
}

inline constexpr const char* kPreferences = R"({"version":1,"enabled":true})";

}  // namespace norvale::computer
