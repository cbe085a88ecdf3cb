#include "computer/vocabulary/task.h"

#include "computer/vocabulary/asio_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvale::computer {
namespace {

Task<int> answer(int value) { co_return value; }

Task<int> failing() {
  throw std::runtime_error("broken");
  co_return 0;
}

Task<void> record(std::vector<std::string>& log, std::string entry) {
  co_await nextTurn();
  log.push_back(std::move(entry));
}

TEST(Task, ValuesAndExceptionsReachTheAwaiter) {
  AsioLoop loop;
  int sum = 0;
  std::string failure;
  loop.spawn([](int& sum, std::string& failure) -> Task<void> {
    sum = co_await answer(40) + co_await answer(2);
    try {
      co_await failing();
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }
  }(sum, failure));
  loop.poll();
  EXPECT_EQ(sum, 42);
  EXPECT_EQ(failure, "broken");
}

TEST(Task, AMillionTasksThatEndAtOnceDoNotGrowTheStack) {
  AsioLoop loop;
  long total = 0;
  loop.spawn([](long& total) -> Task<void> {
    for (int i = 0; i < 1'000'000; ++i) total += co_await answer(1);
  }(total));
  loop.poll();
  EXPECT_EQ(total, 1'000'000);
}

TEST(Task, SpawnOutsideTheLoopStartsOnItsNextTurnAndKeepsOrder) {
  AsioLoop loop;
  std::vector<std::string> log;
  loop.spawn(record(log, "first"));
  loop.spawn(record(log, "second"));
  EXPECT_TRUE(log.empty());
  loop.poll();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

TEST(Task, SpawnInsideTheLoopStartsAtOnce) {
  AsioLoop loop;
  bool started = false;
  bool seenAtOnce = false;
  loop.post([&] {
    loop.spawn([](bool& started) -> Task<void> {
      started = true;
      co_return;
    }(started));
    seenAtOnce = started;
  });
  loop.poll();
  EXPECT_TRUE(seenAtOnce);
}

// Notes its own destruction.
struct Witness {
  explicit Witness(bool& destroyed) : destroyed(destroyed) {}
  ~Witness() { destroyed = true; }
  bool& destroyed;
};

TEST(Task, ADroppedResumerDestroysTheWholeChain) {
  auto held = std::make_unique<Resumer>();
  bool outerGone = false, innerGone = false, resumed = false;
  AsioLoop loop;
  auto inner = [](bool& gone, Resumer& held, bool& resumed) -> Task<void> {
    Witness witness(gone);
    co_await suspendWith([&](Resumer resumer) { held = std::move(resumer); });
    resumed = true;
  };
  loop.spawn([](auto inner, bool& outerGone, bool& innerGone, Resumer& held, bool& resumed) -> Task<void> {
    Witness witness(outerGone);
    co_await inner(innerGone, held, resumed);
  }(inner, outerGone, innerGone, *held, resumed));
  loop.poll();
  EXPECT_FALSE(outerGone);
  held.reset();
  EXPECT_TRUE(innerGone);
  EXPECT_TRUE(outerGone);
  EXPECT_FALSE(resumed);
}

TEST(Task, WorkLeftInALoopIsDestroyedWithIt) {
  bool gone = false;
  {
    AsioLoop loop;
    loop.spawn([](bool& gone) -> Task<void> {
      Witness witness(gone);
      co_await suspendWith([](Resumer resumer) { std::move(resumer).resumeAfter(3600); });
      ADD_FAILURE() << "resumed after the loop was gone";
    }(gone));
    loop.poll();  // starts it; its timer is due long after the loop is gone
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace norvale::computer
