#include "computer/core/host_fixture.h"

namespace norvale::computer {

std::string describeOutcome(bool done, const std::exception_ptr& error) {
  if (!done) return "waiting";
  if (!error) return "ok";
  try {
    std::rethrow_exception(error);
  } catch (const HostError& e) {
    return e.code + " " + e.message;
  } catch (const std::exception& e) {
    return std::string("other ") + e.what();
  }
}

std::string failureOf(const std::function<void()>& call) {
  try {
    call();
    return "ok";
  } catch (const HostError& e) {
    return e.code + " " + e.message;
  }
}

void HostFixture::startHost(HostMode mode) {
  HostOptions options;
  if (mode == HostMode::Mcp) {
    options.mcp = true;
    options.preferences = folder.write("prefs.json", kPreferences);
    options.leasePath = folder.write("lease.json", leaseJson());
    options.projectRoot = projectRoot;
  }
  HostEnvironment environment{
      .writeLine = [this](std::string_view line) { lines.emplace_back(line); },
      .exit = [this](int code) { exitCode = code; },
      .loop = &loop,
      .platform = &platform_,
      .origin = &origin,
      .writeReason = [this](std::string_view line) { reasons.emplace_back(line); },
  };
  host.emplace(std::move(options), environment);
  if (mode == HostMode::Mcp) lease = host->activeLease();
}

void HostFixture::send(const std::string& line) {
  // As the reader hands lines over.
  InputSplitter splitter;
  bool whole = splitter.feed(line + "\n", [&](InputMessage message) {
    host->receive(std::move(message.object), std::move(message.idNumber));
  });
  EXPECT_TRUE(whole) << line;
  poll();
}

void HostFixture::advance(VirtualClock& clock, double seconds, double step) {
  for (double moved = 0; moved + 1e-9 < seconds; moved += step) {
    clock.advance(step);
    poll();
  }
}

void HostFixture::changeLease() { folder.write("lease.json", leaseJson("11111111-2222-3333-4444-555555555555")); }

std::string HostFixture::call(const std::string& id, const std::string& tool, const std::string& arguments, bool meta) {
  static const std::string kMeta = R"("_meta":{"x-codex-turn-metadata":{"thread_id":"th","turn_id":"tu"}})";
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + (meta ? "," + kMeta : "") + "}}";
}

std::string HostFixture::toolError(const std::string& line) {
  auto reply = *json::parseObject(line);
  EXPECT_EQ(reply.at("result").at("isError"), true) << line;
  return std::string(reply.at("result").at("content").at(0).at("text").get_string());
}

std::string HostFixture::codeOf(const std::string& line) {
  return std::string(json::parseObject(toolError(line))->at("error").get_string());
}

std::string HostFixture::messageOf(const std::string& line) {
  return std::string(json::parseObject(toolError(line))->at("message").get_string());
}

}  // namespace norvale::computer
