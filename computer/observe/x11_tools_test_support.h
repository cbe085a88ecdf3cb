// The fixture of the tool tests on a real desktop: the X11 desktop of the
// test display (Xvfb and openbox, started once per test program), a host on
// it with the observation tools whose origin answers on a virtual clock, and
// tool coroutines run to their end on the real clock.
#pragma once

#include "computer/core/host_fixture.h"
#include "computer/observe/observations.h"
#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace norvale::computer::x11 {

// Built before the host fixture, which refers to both.
struct X11DesktopOfSuite {
  inline static X11Desktop* desktop = nullptr;
  VirtualClock originClock;
};

class ToolsOnX11 : protected X11DesktopOfSuite, public HostFixture {
 protected:
  static void SetUpTestSuite() {
    HostFixture::SetUpTestSuite();
    testing::TestDesktop::get();
    desktop = X11Desktop::open().release();
    ASSERT_NE(desktop, nullptr);
  }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }

  ToolsOnX11() : HostFixture(*desktop, originClock) {
    startHost();
    observations = registerObservationTools(*host);
  }

  // Runs one tool coroutine to its end on the real clock: its result, or
  // "CODE message" of its failure in `failure` (without `failure`, a failure
  // fails the test).
  template <typename F>
  std::optional<json::Object> run(F body, json::Object arguments, std::string* failure = nullptr) {
    auto outcome = runToEnd(std::move(body), std::move(arguments));
    std::string why = outcome->done && outcome->error ? outcome->failure() : "";
    if (failure)
      *failure = why;
    else
      EXPECT_EQ(why, "") << "the tool failed";
    return outcome->done && !outcome->error ? outcome->value : std::nullopt;
  }

  // The same for a coroutine of any result: "ok" or "CODE message".
  template <typename F>
  std::string outcomeOf(F body, json::Object arguments) {
    return runToEnd(std::move(body), std::move(arguments))->failure();
  }

  // A coroutine that outlives its wait keeps what it uses in its own frame,
  // and ends with the fixture.
  template <typename F>
  auto runToEnd(F body, json::Object arguments) {
    auto outcome = start(std::move(body), std::move(arguments));
    EXPECT_TRUE(runUntilDone(outcome)) << "the tool did not finish";
    diagnostics.clear();
    if (outcome->done && outcome->error) {
      try {
        std::rethrow_exception(outcome->error);
      } catch (const HostError& error) {
        if (error.diagnostics) diagnostics = json::write(error.diagnostics->json()).value_or("");
      } catch (...) {
      }
    }
    return outcome;
  }

  std::shared_ptr<Observations> observations;
  std::string diagnostics;  // of the last failure, for messages
};

// The main of a test program on the test display: the tests, then the
// display stopped (after every connection to it is closed).
inline int runX11Tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  testing::TestDesktop::stop();
  return status;
}

}  // namespace norvale::computer::x11
