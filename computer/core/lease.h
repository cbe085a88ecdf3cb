// Leases: the parent's permission to act, read afresh from its two state files
// (preferences and lease) on every check, plus the host's cancellation counter.
#pragma once

#include "shared/json.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norvale::computer {

struct Origin {
  std::string url;
  std::string token;
  bool operator==(const Origin&) const = default;
};

struct Lease {
  std::string generation;
  std::int64_t cancellation = 0;
  Origin origin;
  bool operator==(const Lease&) const = default;
};

// A state file or origin answer that is not JSON at all. It is deliberately
// not a HostError: callers decide how to report it.
class MalformedJson : public std::runtime_error {
 public:
  MalformedJson() : std::runtime_error("malformed JSON") {}
};

inline constexpr std::size_t kMaxStateFileBytes = 4096;

// Reads one state file: not through a symbolic link, regular, 1 to 4,096
// bytes in one read, a JSON object with "version" 1.
json::Object readState(const std::string& path);

struct LeaseFiles {
  bool mcp = false;
  std::optional<std::string> preferences;
  std::optional<std::string> leasePath;
};

// The active lease as the files say now, stamped with `cancellation`.
// Throws HostError (or MalformedJson) when computer use is off, the task is
// inactive or the origin is unusable.
Lease readActiveLease(const LeaseFiles& files, std::int64_t cancellation);

// "http://127.0.0.1:<port>/computer-origin", nothing more, nothing less.
bool isOriginUrl(std::string_view url);
// 32 to 256 characters of A-Z, a-z, 0-9, "_" and "-".
bool isOriginToken(std::string_view token);

// The body of the origin request for a call's params, or a HostError
// originRequired when the turn metadata is missing or invalid.
std::string originRequestBody(const json::Object& params);

}  // namespace norvale::computer
