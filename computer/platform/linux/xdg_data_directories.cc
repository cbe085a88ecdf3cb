#include "computer/platform/linux/xdg_data_directories.h"

#include <cstdlib>

namespace norvale::computer::linux_desktop {

std::vector<std::string> xdgDataDirectories(std::string_view kind) {
  const std::string below = "/" + std::string(kind);
  std::vector<std::string> result;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && *dataHome) {
    result.push_back(std::string(dataHome) + below);
  } else if (home && *home) {
    result.push_back(std::string(home) + "/.local/share" + below);
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) result.push_back(dir + below);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return result;
}

}  // namespace norvale::computer::linux_desktop
