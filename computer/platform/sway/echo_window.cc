#include "computer/platform/sway/echo_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace norvale::computer::sway::testing {

EchoWindow::EchoWindow(const SwayTestSession& sway, Client client) {
  char folder[] = "/tmp/norvale-sway-echo-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("cannot make a folder for the echo's log");
  folder_ = folder;
  log_ = folder_ + "/echo.log";
  const std::vector<std::string> argv = {"/usr/bin/python3", NORVALE_SWAY_TESTDATA "/input_echo.py", log_};
  if (client == Client::Wayland) {
    child_ = sway.startClient(argv);
  } else {
    ::chmod(folder_.c_str(), 0777);
    child_ = sway.startX11Client(argv);
  }
}

EchoWindow::~EchoWindow() {
  child_.reset();
  std::remove(log_.c_str());
  ::rmdir(folder_.c_str());
}

bool EchoWindow::started() const { return std::ifstream(log_).good(); }

std::vector<std::string> EchoWindow::lines() const {
  std::ifstream in(log_);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

std::string EchoWindow::lastText() const {
  std::string last;
  for (const std::string& line : lines()) {
    if (line.starts_with("text ")) last = line;
  }
  return last;
}

bool EchoWindow::waitForLine(const std::string& wanted) const {
  return waitUntil(
      [&] {
        for (const std::string& line : lines()) {
          if (line == wanted) return true;
        }
        return false;
      },
      kArrivalLimit);
}

bool EchoWindow::waitForText(std::u32string_view whole) const {
  const std::string wanted = "text " + json(whole);
  return waitUntil([&] { return lastText() == wanted; }, kArrivalLimit);
}

std::string EchoWindow::json(std::u32string_view text) {
  std::string out = "\"";
  char code[16];
  for (char32_t c : text) {
    auto v = static_cast<std::uint32_t>(c);
    if (v == '"' || v == '\\') {
      out += '\\';
      out += static_cast<char>(v);
    } else if (v == '\n') {
      out += "\\n";
    } else if (v == '\t') {
      out += "\\t";
    } else if (v >= 0x20 && v < 0x7f) {
      out += static_cast<char>(v);
    } else if (v < 0x10000) {
      std::snprintf(code, sizeof code, "\\u%04x", v);
      out += code;
    } else {
      v -= 0x10000;
      std::snprintf(code, sizeof code, "\\u%04x\\u%04x", 0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
      out += code;
    }
  }
  return out + "\"";
}

}  // namespace norvale::computer::sway::testing
