// Whole tool calls through the host's pipeline on the simulated desktop's
// virtual clock, for the menu and drag tests: the reply line, and the
// result or the failure it carries.
#pragma once

#include "computer/observe/observe_test_support.h"

#include <string>

namespace norvale::computer {

class PipelineTest : public ObserveTest {
 protected:
  // Sends one "tools/call" without waiting for its reply.
  void sendCall(const std::string& tool, const std::string& arguments) {
    lines.clear();
    send(HostFixture::call("1", tool, arguments));
  }
  // One "tools/call", run on the virtual clock (in steps of 1/128 s, for at
  // most 30 s) until it is answered; the reply line, or "" without one.
  std::string call(const std::string& tool, const std::string& arguments) {
    sendCall(tool, arguments);
    for (int i = 0; i < 30 * 128 && lines.empty(); ++i) advance(1.0 / 128);
    return lines.empty() ? std::string() : lines.front();
  }
  // The text content of a reply.
  static json::Object textOf(const std::string& line) {
    auto reply = *json::parseObject(line);
    return *json::parseObject(reply.at("result").at("content").at(0).at("text").as_string());
  }
  // "ok", "no reply" or "CODE message".
  static std::string failureOf(const std::string& line) {
    if (line.empty()) return "no reply";
    auto reply = *json::parseObject(line);
    if (reply.at("result").at("isError") != true) return "ok";
    return codeOf(line) + " " + messageOf(line);
  }
};

}  // namespace norvale::computer
