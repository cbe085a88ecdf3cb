// The one network exchange of the host: a POST to the parent's loopback
// origin endpoint. The interface keeps HTTP out of the logic and lets tests
// stand in a scripted endpoint.
#pragma once

#include "computer/core/lease.h"
#include "computer/vocabulary/task.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace norvale::computer {

struct OriginResponse {
  int status = 0;
  std::string body;          // at most kMaxOriginBody bytes
  bool bodyTooLong = false;  // the endpoint sent more; the rest was not read
};

inline constexpr std::size_t kMaxOriginBody = 1024;

class OriginClient {
 public:
  virtual ~OriginClient() = default;
  // Posts `body` with the bearer token to the origin url. Returns nothing
  // when no response arrived (no connection, timeout, transport error).
  virtual Task<std::optional<OriginResponse>> post(const Origin& origin, std::string body) = 0;
};

class AsioLoop;

// Plain HTTP/1.1 over loopback on `loop`: no proxy, no redirects followed, no
// cookies or cache, the whole exchange bounded by `timeout`.
std::unique_ptr<OriginClient> makeHttpOriginClient(AsioLoop& loop,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace norvale::computer
