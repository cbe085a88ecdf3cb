// The computer host's command line: status mode (no arguments) or one of the
// two fixed MCP forms.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace norvale::computer {

struct HostOptions {
  bool mcp = false;
  std::optional<std::string> preferences;
  std::optional<std::string> leasePath;
  std::optional<std::string> projectRoot;
};

// Parses the arguments after the program name. Throws HostError
// unknownHostOption or mcpOptionsRequired for anything but the accepted forms.
HostOptions parseHostOptions(std::span<const std::string> arguments);

// An absolute path with symbolic links resolved where the path exists, and
// "." and ".." components removed.
std::string standardisedPath(const std::string& path);

}  // namespace norvale::computer
