#include "computer/core/input_reader.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>

namespace norvale::computer {
namespace {

struct Collected {
  std::vector<std::string> messages;
  std::optional<int> end;
};

// Runs the reader over a pipe fed with `chunks` (each one write).
Collected readAll(const std::vector<std::string>& chunks) {
  // A reader that stops early closes the pipe under the writer, whose next
  // write must fail rather than end the test: the host ignores SIGPIPE too.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (const auto& chunk : chunks) {
      std::size_t off = 0;
      while (off < chunk.size()) {
        ssize_t n = ::write(fds[1], chunk.data() + off, chunk.size() - off);
        if (n <= 0) break;  // reader stopped early
        off += static_cast<std::size_t>(n);
      }
    }
    ::close(fds[1]);
  });
  Collected out;
  readInput(fds[0], InputSink{[&](std::vector<InputMessage> batch) {
                                for (const auto& m : batch) out.messages.push_back(*json::write(m.object));
                              },
                              [&](int code) { out.end = code; }});
  ::close(fds[0]);
  writer.join();
  return out;
}

TEST(InputReader, DeliversLinesInOrderAcrossReads) {
  auto out = readAll({"{\"a\":1}\n{\"b\"", ":2}\n{\"c\":3}\n{\"unterminated\":4}"});
  EXPECT_EQ(out.messages, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
  EXPECT_EQ(out.end, 0);
}

TEST(InputReader, BadLinesStopWithStatusTwo) {
  for (const char* bad : {"\n", "[1,2]\n", "{\"a\":\n", "{} {}\n"}) {
    auto out = readAll({std::string("{\"ok\":1}\n") + bad + "{\"never\":1}\n"});
    EXPECT_EQ(out.messages.size(), 1u) << bad;
    EXPECT_EQ(out.end, 2) << bad;
  }
}

TEST(InputReader, PendingLimitBoundsOneLine) {
  std::string big = "{\"a\":\"" + std::string(300000, 'x') + "\"}\n";
  auto out = readAll({big});
  EXPECT_TRUE(out.messages.empty());
  EXPECT_EQ(out.end, 2);
  // Exactly at the limit (line feed included) still passes.
  std::string fits = "{\"a\":\"" + std::string(kMaxPendingInput - 9, 'x') + "\"}\n";
  ASSERT_EQ(fits.size(), kMaxPendingInput);
  EXPECT_EQ(readAll({fits}).messages.size(), 1u);
}

TEST(InputReader, MessagesThatCannotBeWrittenBackAreDropped) {
  auto out = readAll({"{\"a\":1e999}\n{\"b\":1}\n"});
  EXPECT_EQ(out.messages, (std::vector<std::string>{"{\"b\":1}"}));
  EXPECT_EQ(out.end, 0);
}

TEST(InputReader, StopsReadingWhileMessagesWaitForTheMainThread) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  const std::size_t lines = 20000;  // 820 kB, far more than a pipe holds
  std::atomic<std::size_t> accepted{0};
  // The reader starts once a whole read is waiting, so its first read fills
  // the gate however the two threads are scheduled.
  std::promise<void> oneReadWaits;
  std::thread writer([&] {
    bool told = false;
    for (std::size_t i = 0; i < lines; ++i) {
      for (std::size_t off = 0; off < line.size();) {
        ssize_t n = ::write(fds[1], line.data() + off, line.size() - off);
        if (n <= 0) {
          if (!told) oneReadWaits.set_value();
          return;
        }
        off += static_cast<std::size_t>(n);
        accepted += static_cast<std::size_t>(n);
      }
      if (!told && accepted >= kReadChunk) {
        oneReadWaits.set_value();
        told = true;
      }
    }
    ::close(fds[1]);
  });
  oneReadWaits.get_future().wait();
  // The main thread takes nothing until told to.
  InputGate gate(8);
  std::atomic<std::size_t> delivered{0};
  std::atomic<bool> mainThreadRuns{false};
  std::optional<int> end;
  std::thread reader([&] {
    readInput(fds[0], InputSink{[&](std::vector<InputMessage> batch) {
                                  delivered += batch.size();
                                  if (mainThreadRuns) gate.leave(batch.size());
                                },
                                [&](int code) { end = code; }, &gate});
  });

  ASSERT_TRUE(gate.readerWaits(std::chrono::seconds(10)));
  EXPECT_EQ(delivered, 8u);
  // What the reader took from the pipe: at most the read that filled the
  // gate. The rest stays in the pipe, and the writer waits once it is full.
  // (Written first, then queued: a write between the two only lowers it.)
  const auto written = static_cast<long>(accepted.load());
  int queued = 0;
  ASSERT_EQ(::ioctl(fds[0], FIONREAD, &queued), 0);
  EXPECT_LE(written - queued, static_cast<long>(kReadChunk));

  mainThreadRuns = true;
  gate.leave(8);
  writer.join();
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(delivered, lines);
  EXPECT_EQ(end, 0);
}

}  // namespace
}  // namespace norvale::computer
