#include "computer/core/host_options.h"

#include "computer/core/host_error.h"

#include <climits>
#include <cstdlib>
#include <vector>

namespace norvale::computer {

namespace {

bool validPath(const std::string& value) {
  return !value.empty() && value[0] == '/' && value.find('\0') == std::string::npos;
}

bool validVariant(const std::string& value) { return value == "de-CH" || value == "de-DE" || value == "en-GB"; }

std::string lexicallyNormal(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(i, slash - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace

std::string standardisedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return resolved;
  return lexicallyNormal(path);
}

HostOptions parseHostOptions(std::span<const std::string> arguments) {
  if (arguments.empty()) return HostOptions{};
  if (arguments[0] != "--mcp") throw fail(TextKey::unknownHostOption);

  bool shape = (arguments.size() == 7 || arguments.size() == 11) && arguments[1] == "--preferences" &&
               arguments[3] == "--lease" && arguments[5] == "--project-root" && validPath(arguments[2]) &&
               validPath(arguments[4]) && validPath(arguments[6]);
  if (shape && arguments.size() == 11) {
    shape = arguments[7] == "--texte" && arguments[9] == "--variante" && validPath(arguments[8]) &&
            validVariant(arguments[10]);
  }
  if (!shape) throw fail(TextKey::mcpOptionsRequired);

  HostOptions options;
  options.mcp = true;
  options.preferences = arguments[2];
  options.leasePath = arguments[4];
  options.projectRoot = standardisedPath(arguments[6]);
  return options;
}

}  // namespace norvale::computer
