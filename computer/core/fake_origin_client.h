// A scripted origin endpoint for in-process tests: it records each request
// and answers after a delay on a virtual clock.
#pragma once

#include "computer/core/origin_client.h"
#include "computer/vocabulary/virtual_clock.h"

#include <functional>
#include <vector>

namespace norvale::computer {

class FakeOriginClient : public OriginClient {
 public:
  explicit FakeOriginClient(VirtualClock& clock) : clock_(clock) {}

  struct Request {
    Origin origin;
    std::string body;
  };

  Task<std::optional<OriginResponse>> post(const Origin& origin, std::string body) override {
    requests.push_back({origin, body});
    if (delay > 0) co_await clock_.pause(delay);
    if (onAnswer) onAnswer();
    co_return response;
  }

  std::optional<OriginResponse> response = OriginResponse{200, R"({"allowed":true})", false};
  double delay = 0;                // seconds on the virtual clock before the answer
  std::function<void()> onAnswer;  // runs just before the answer arrives
  std::vector<Request> requests;

 private:
  VirtualClock& clock_;
};

}  // namespace norvale::computer
