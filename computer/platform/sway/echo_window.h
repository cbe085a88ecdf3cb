// Test support: the GTK 3 window of testdata/input_echo.py on a test sway,
// and what it logged (every text change, click and wheel turn), with bounded
// waits for a line or a text.
#pragma once

#include "computer/platform/sway/sway_test_session.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer::sway::testing {

class EchoWindow {
 public:
  enum class Client { Wayland, X11 };

  // Starts the window (it takes the focus when sway gives it), a native
  // Wayland client or an X11 one on sway's Xwayland (as nobody, whom the log
  // folder then admits). Throws std::runtime_error when no log folder can be
  // made.
  explicit EchoWindow(const SwayTestSession& sway, Client client = Client::Wayland);
  ~EchoWindow();
  EchoWindow(const EchoWindow&) = delete;
  EchoWindow& operator=(const EchoWindow&) = delete;

  pid_t pid() const { return child_->pid(); }
  bool started() const;  // its log exists
  std::vector<std::string> lines() const;
  std::string lastText() const;  // the last "text ..." line
  bool waitForLine(const std::string& wanted) const;
  bool waitForText(std::u32string_view whole) const;

  // The JSON string the echo writes for `text` (Python's json.dumps).
  static std::string json(std::u32string_view text);

  static constexpr auto kArrivalLimit = std::chrono::seconds(10);  // a long text on a loaded machine

 private:
  std::string folder_;
  std::string log_;
  std::unique_ptr<Child> child_;
};

}  // namespace norvale::computer::sway::testing
