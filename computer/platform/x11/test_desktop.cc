#include "computer/platform/x11/test_desktop.h"

#include "computer/platform/x11/x11_connection.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace norvale::computer::x11::testing {
namespace {

TestDesktop* current = nullptr;

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

bool waitUntil(const std::function<bool()>& condition, double limit) {
  const double end = seconds() + limit;
  while (true) {
    if (condition()) return true;
    if (seconds() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool waitUntilSettled(const std::function<std::string()>& sample, double limit) {
  std::string last = sample();
  double since = seconds();
  return waitUntil(
      [&] {
        std::string now = sample();
        if (now != last) {
          last = std::move(now);
          since = seconds();
          return false;
        }
        return seconds() - since >= 0.15;
      },
      limit);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& extra : environment) env.push_back(extra);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Ends with the test process, also when that one crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(pipeFds[0], 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[0]);
  input_ = pipeFds[1];
}

ChildProcess::~ChildProcess() {
  if (input_ >= 0) ::close(input_);
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGTERM);
  bool gone = waitUntil([this] { return !running(); }, 3);
  if (!gone) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::send(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(input_, text.data(), text.size());
}

bool ChildProcess::running() {
  if (reaped_) return false;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) reaped_ = true;
  return !reaped_;
}

std::optional<std::string> runCommand(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[1 << 16];
  ssize_t got;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

TestDesktop& TestDesktop::get() {
  if (!current) current = new TestDesktop();
  return *current;
}

void TestDesktop::stop() {
  delete current;
  current = nullptr;
}

TestDesktop::TestDesktop() {
  // Xvfb picks a free display and writes its number to the descriptor.
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe");
  ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
  xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]),
                                                                  "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  ::close(ready[1]);
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  while (::poll(&wait, 1, 10000) > 0) {
    char c;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);

  char folder[] = "/tmp/norvale-x11-test-XXXXXX";
  if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp");
  dataHome_ = folder;
  std::filesystem::create_directories(dataHome_ + "/applications");
  std::ofstream(dataHome_ + "/applications/org.example.ProbeApp.desktop")
      << "[Desktop Entry]\nType=Application\nName=Probe\nExec=/usr/bin/python3 " NORVALE_X11_TESTDATA
         "/probe_app.py\nStartupWMClass=org.example.ProbeApp\n";
  ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
  // GTK asks no settings daemon and keeps its animations short.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::unsetenv("NO_AT_BRIDGE");

  windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"});
  auto x = X11Connection::open(display_.c_str());
  if (!x) throw std::runtime_error("display " + display_ + " cannot be opened");
  // The window manager is ready once it announces itself on the root.
  Display* d = static_cast<Display*>(x->display());
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  bool managed = waitUntil([&] {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    if (data) XFree(data);
    return count > 0;
  });
  if (!managed) throw std::runtime_error("openbox did not start");
}

TestDesktop::~TestDesktop() {
  windowManager_.reset();
  xvfb_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dataHome_, ignored);
}

std::vector<std::string> TestDesktop::probeCommand(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"/usr/bin/python3", NORVALE_X11_TESTDATA "/probe_app.py"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

std::vector<std::string> TestDesktop::qtProbeCommand(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"/usr/bin/python3", NORVALE_X11_TESTDATA "/qt_probe.py"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

QtStart startAccessibleQt(const std::vector<std::string>& argv, int maxStarts) {
  QtStart result;
  for (result.starts = 1; result.starts <= maxStarts; ++result.starts) {
    result.process = std::make_unique<ChildProcess>(
        argv, std::vector<std::string>{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1"});
    // Asked of the registry by a client of its own, so that no cache of the
    // test's own connection answers.
    // An application that has ended may still be listed a moment, and
    // asking it fails: that one is skipped, not taken for a failed look.
    const std::string probe = std::string(
                                  "import gi,sys\n"
                                  "gi.require_version('Atspi','2.0')\n"
                                  "from gi.repository import Atspi\n"
                                  "d=Atspi.get_desktop(0)\n"
                                  "def pid(i):\n"
                                  "    try:\n"
                                  "        return d.get_child_at_index(i).get_process_id()\n"
                                  "    except Exception:\n"
                                  "        return None\n"
                                  "sys.exit(0 if any(pid(i)==") +
                              std::to_string(result.process->pid()) + " for i in range(d.get_child_count())) else 1)\n";
    if (waitUntil([&] { return runCommand({"/usr/bin/python3", "-c", probe}).has_value(); }, 10)) return result;
  }
  result.process.reset();
  return result;
}

}  // namespace norvale::computer::x11::testing
