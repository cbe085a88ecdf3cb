#include "computer/platform/linux/desktop_entries.h"

#include "computer/platform/linux/mime_types.h"
#include "computer/platform/linux/xdg_data_directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace norvale::computer::linux_desktop {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kSuffix = ".desktop";
// What the new process reports instead of an errno when it refused to exec.
constexpr std::int32_t kRefusedBeforeExec = -1;

bool elementChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::int64_t modificationTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The value of a desktop-entry string: "\s", "\n", "\t", "\r", "\\".
std::string unescapeValue(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    char next = raw[++i];
    switch (next) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += next;
        break;
    }
  }
  return out;
}

}  // namespace

namespace {

constexpr std::size_t kMaxBundleIdentifier = 200;
constexpr std::string_view kEntryPrefix = "x11.desktop.";
constexpr std::string_view kClassPrefix = "x11.wmclass.";

}  // namespace

bool isBundleIdentifier(std::string_view id) {
  if (id.empty() || id.size() > kMaxBundleIdentifier) return false;
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = id.find('.', start);
    std::string_view part = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), elementChar)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts >= 2;
}

std::optional<std::string> entryApplicationID(std::string_view fileID) {
  if (fileID.empty()) return std::nullopt;
  // A byte below 0x20 (a NUL above all, which would cut the file name short)
  // or a '/' names no file of an entry folder.
  for (char c : fileID)
    if (static_cast<unsigned char>(c) < 0x20 || c == '/') return std::nullopt;
  if (isBundleIdentifier(fileID)) return std::string(fileID);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(kEntryPrefix);
  for (char c : fileID) {
    if (elementChar(c) && c != '_') {
      id += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      id += '_';
      id += kHex[byte >> 4];
      id += kHex[byte & 15];
    }
  }
  if (id.size() > kMaxBundleIdentifier) return std::nullopt;
  return id;
}

std::optional<std::string> entryFileID(std::string_view applicationID) {
  if (!isBundleIdentifier(applicationID)) return std::nullopt;
  if (!applicationID.starts_with(kEntryPrefix)) return std::string(applicationID);
  std::string_view rest = applicationID.substr(kEntryPrefix.size());
  std::string fileID;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '_') {
      fileID += rest[i];
      continue;
    }
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    if (i + 2 >= rest.size()) return std::nullopt;
    int high = digit(rest[i + 1]), low = digit(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    fileID += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Only the spelling the forward mapping makes maps back.
  if (entryApplicationID(fileID) != applicationID) return std::nullopt;
  return fileID;
}

std::string fallbackID(const WindowClass& windowClass) {
  std::string name = windowClass.className.empty() ? windowClass.instance : windowClass.className;
  if (name.empty()) name = "unnamed";
  for (std::size_t i = 0; i < name.size(); ++i) {
    char& c = name[i];
    if (c == '.') {
      // A dot may separate parts, never leave one empty.
      if (i == 0 || i + 1 == name.size() || name[i + 1] == '.') c = '_';
      continue;
    }
    if (!elementChar(c)) c = '_';
  }
  std::string id = std::string(kClassPrefix) + name;
  if (id.size() > kMaxBundleIdentifier) id.resize(kMaxBundleIdentifier);
  while (id.back() == '.') id.back() = '_';
  return id;
}

std::optional<std::vector<std::string>> execArguments(const DesktopEntry& entry,
                                                      const std::optional<std::string>& file) {
  std::vector<std::string> arguments;
  bool fileUsed = false;
  std::string current;
  bool inWord = false, quoted = false;
  const std::string& exec = entry.exec;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        if (i + 1 == exec.size()) return std::nullopt;
        char next = exec[++i];
        if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
        current += next;
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inWord) arguments.push_back(std::move(current));
      current.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '"') {
      quoted = true;
    } else if (c == '%') {
      if (i + 1 == exec.size()) return std::nullopt;
      char code = exec[++i];
      switch (code) {
        case '%':
          current += '%';
          break;
        case 'c':
          current += entry.name;
          break;
        case 'k':
          current += entry.path;
          break;
        case 'f':
        case 'F':
        case 'u':
        case 'U':
          if (file && !fileUsed) {
            current += *file;
            fileUsed = true;
          }
          break;
        case 'i':
        case 'd':
        case 'D':
        case 'n':
        case 'N':
        case 'v':
        case 'm':
          break;
        default:
          return std::nullopt;
      }
    } else {
      current += c;
    }
  }
  if (quoted) return std::nullopt;
  if (inWord) arguments.push_back(std::move(current));
  // A field code that stood alone leaves an empty word behind.
  std::erase_if(arguments, [](const std::string& a) { return a.empty(); });
  if (arguments.empty()) return std::nullopt;
  // A command that takes no file would run with the file as an argument it
  // never asked for (a shell runs it as a script).
  if (file && !fileUsed) return std::nullopt;
  return arguments;
}

namespace {

// Programs that would run a file rather than show it, whatever types their
// entries declare: shells, interpreters, terminals, and launchers of other
// programs or of whatever handler a file has. Names are compared without a
// version at the end ("python3.11" is "python").
constexpr std::string_view kRunsFiles[] = {
    // shells
    "sh",
    "bash",
    "rbash",
    "dash",
    "ash",
    "zsh",
    "ksh",
    "mksh",
    "pdksh",
    "csh",
    "tcsh",
    "fish",
    "yash",
    "elvish",
    "xonsh",
    "nu",
    "busybox",
    // interpreters and build tools that run what they read
    "python",
    "pypy",
    "ipython",
    "perl",
    "ruby",
    "irb",
    "node",
    "nodejs",
    "deno",
    "bun",
    "php",
    "lua",
    "luajit",
    "tclsh",
    "wish",
    "expect",
    "rscript",
    "julia",
    "java",
    "jshell",
    "gjs",
    "seed",
    "guile",
    "racket",
    "sbcl",
    "clisp",
    "awk",
    "gawk",
    "mawk",
    "nawk",
    "sed",
    "make",
    "gmake",
    "cmake",
    "ninja",
    "wine",
    "wine64",
    "mono",
    "dotnet",
    "dosbox",
    "osascript",
    // wrappers that run the next word as a program
    "env",
    "exec",
    "nohup",
    "setsid",
    "nice",
    "ionice",
    "timeout",
    "stdbuf",
    "sudo",
    "doas",
    "pkexec",
    "su",
    "runuser",
    "xargs",
    "watch",
    "script",
    "strace",
    "ltrace",
    "gdb",
    "valgrind",
    "firejail",
    "dbus-launch",
    "dbus-run-session",
    // launchers of a file's handler, which may be any of the above
    "xdg-open",
    "gio",
    "gvfs-open",
    "exo-open",
    "kde-open",
    "kde-open5",
    "kioclient",
    "kioclient5",
    "mimeopen",
    "see",
    "run-mailcap",
    "open",
    // terminals
    "xterm",
    "uxterm",
    "lxterm",
    "koi8rxterm",
    "x-terminal-emulator",
    "gnome-terminal",
    "mate-terminal",
    "xfce4-terminal",
    "lxterminal",
    "qterminal",
    "konsole",
    "terminator",
    "tilix",
    "kitty",
    "alacritty",
    "urxvt",
    "rxvt",
    "rxvt-unicode",
    "st",
    "foot",
    "wezterm",
    "sakura",
    "terminology",
    "eterm",
    "aterm",
    "guake",
    "tilda",
    "yakuake",
    "cool-retro-term",
    "zutty",
};

// Whether `program` is found: a path that is an executable regular file, or
// a name found so in $PATH.
bool installedProgram(const std::string& program) {
  auto executable = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return program.front() == '/' && executable(program);
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && executable(dir + "/" + program)) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

}  // namespace

bool runsFilesItself(std::string_view program) {
  std::string name = lower(fs::path(std::string(program)).filename().string());
  while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.'))
    name.pop_back();
  // "python3-dbg", "perl-5": a build of the interpreter is the interpreter.
  if (auto dash = name.find('-'); dash != std::string::npos && std::find(std::begin(kRunsFiles), std::end(kRunsFiles),
                                                                         name) == std::end(kRunsFiles)) {
    std::string stem = name.substr(0, dash);
    while (!stem.empty() && (std::isdigit(static_cast<unsigned char>(stem.back())) || stem.back() == '.'))
      stem.pop_back();
    if (std::find(std::begin(kRunsFiles), std::end(kRunsFiles), stem) != std::end(kRunsFiles)) return true;
  }
  return std::find(std::begin(kRunsFiles), std::end(kRunsFiles), name) != std::end(kRunsFiles);
}

std::vector<std::string> currentDesktops() {
  std::vector<std::string> names;
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  std::string text = value ? value : "";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t colon = text.find(':', start);
    std::string name = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!name.empty()) names.push_back(std::move(name));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return names;
}

std::optional<std::string> fileOpeningRefusal(const DesktopEntry& entry, std::string_view type, MimeTypes& mimeTypes,
                                              const std::vector<std::string>& desktops) {
  auto argv = execArguments(entry, std::string("/file"));
  if (!argv) return "its command takes no file";
  if (entry.terminal) return "it runs in a terminal";
  if (entry.tryExec && !installedProgram(*entry.tryExec)) return "its TryExec program is not installed";
  auto shownOn = [&](const std::vector<std::string>& list) {
    return std::any_of(desktops.begin(), desktops.end(),
                       [&](const std::string& d) { return std::find(list.begin(), list.end(), d) != list.end(); });
  };
  if (!entry.onlyShowIn.empty() && !shownOn(entry.onlyShowIn)) return "it is not shown on this desktop";
  if (shownOn(entry.notShowIn)) return "it is not shown on this desktop";
  if (runsFilesItself(argv->front()) || (entry.tryExec && runsFilesItself(*entry.tryExec)))
    return "its program runs files";
  for (const auto& declared : entry.mimeTypes)
    if (mimeTypes.isA(type, declared)) return std::nullopt;
  return "it does not declare the file's type " + std::string(type);
}

DesktopEntries::DesktopEntries(std::vector<std::string> directories) : directories_(std::move(directories)) {}

std::vector<std::string> DesktopEntries::standardDirectories() { return xdgDataDirectories("applications"); }

std::optional<DesktopEntry> DesktopEntries::read(std::string_view path) {
  fs::path file{std::string(path)};
  std::string fileName = file.filename().string();
  if (fileName.size() <= kSuffix.size() || !fileName.ends_with(kSuffix)) return std::nullopt;
  DesktopEntry entry;
  entry.fileID = fileName.substr(0, fileName.size() - kSuffix.size());
  entry.path = std::string(path);
  auto id = entryApplicationID(entry.fileID);
  if (!id) return std::nullopt;
  entry.id = std::move(*id);

  std::ifstream in(entry.path);
  if (!in) return std::nullopt;
  std::string line, group, type;
  bool hidden = false, sawGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      group = line;
      sawGroup = sawGroup || group == "[Desktop Entry]";
      continue;
    }
    if (group != "[Desktop Entry]") continue;
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    auto list = [&] {
      std::vector<std::string> items;
      std::string item;
      for (char c : unescapeValue(value)) {
        if (c == ';') {
          if (!item.empty()) items.push_back(std::move(item));
          item.clear();
        } else {
          item += c;
        }
      }
      if (!item.empty()) items.push_back(std::move(item));
      return items;
    };
    if (key == "Type")
      type = value;
    else if (key == "Name")
      entry.name = unescapeValue(value);
    else if (key == "Exec")
      entry.exec = unescapeValue(value);
    else if (key == "StartupWMClass")
      entry.startupWMClass = unescapeValue(value);
    else if (key == "Icon")
      entry.icon = unescapeValue(value);
    else if (key == "Hidden")
      hidden = value == "true";
    else if (key == "Terminal")
      entry.terminal = value != "false" && value != "0";
    else if (key == "TryExec")
      entry.tryExec = unescapeValue(value);
    else if (key == "MimeType")
      entry.mimeTypes = list();
    else if (key == "OnlyShowIn")
      entry.onlyShowIn = list();
    else if (key == "NotShowIn")
      entry.notShowIn = list();
  }
  if (!sawGroup || type != "Application" || entry.exec.empty() || hidden) return std::nullopt;
  return entry;
}

const std::vector<DesktopEntry>& DesktopEntries::entries() {
  // Rescan only when a directory changed, so listing applications stays
  // cheap while still seeing newly installed entries.
  std::map<std::string, std::int64_t> stamps;
  for (const auto& dir : directories_) stamps[dir] = modificationTime(dir);
  if (scanned_ && stamps == stamps_) return entries_;
  entries_.clear();
  std::vector<std::string> seen;
  for (const auto& dir : directories_) {
    std::error_code error;
    std::vector<std::string> files;
    for (const auto& item : fs::directory_iterator(dir, error)) files.push_back(item.path().string());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      auto entry = read(file);
      if (!entry || std::find(seen.begin(), seen.end(), entry->id) != seen.end()) continue;
      seen.push_back(entry->id);
      entries_.push_back(std::move(*entry));
    }
  }
  stamps_ = std::move(stamps);
  scanned_ = true;
  return entries_;
}

std::optional<std::string> DesktopEntries::locate(std::string_view id) {
  auto fileID = entryFileID(id);
  if (!fileID || fileID->find('/') != std::string::npos) return std::nullopt;
  for (const auto& dir : directories_) {
    std::string path = dir + "/" + *fileID + std::string(kSuffix);
    if (auto entry = read(path); entry && entry->id == id) return path;
    if (::access(path.c_str(), F_OK) == 0) return std::nullopt;  // a hidden or broken entry masks later ones
  }
  return std::nullopt;
}

std::string DesktopEntries::applicationID(const WindowClass& windowClass,
                                          const std::optional<std::string>& gtkApplicationID) {
  const auto& all = entries();
  if (gtkApplicationID) {
    for (const auto& entry : all) {
      if (entry.id == *gtkApplicationID) return entry.id;
    }
  }
  for (const auto& entry : all) {
    if (entry.startupWMClass &&
        (*entry.startupWMClass == windowClass.className || *entry.startupWMClass == windowClass.instance))
      return entry.id;
  }
  const std::string className = lower(windowClass.className), instance = lower(windowClass.instance);
  auto named = [&](const std::string& name) {
    return (!className.empty() && name == className) || (!instance.empty() && name == instance);
  };
  // The whole file id: the last element of a reverse-DNS id names too
  // much ("calculator", the class of Qt's calculator example, is no
  // org.gnome.Calculator).
  for (const auto& entry : all) {
    if (named(lower(entry.fileID))) return entry.id;
  }
  // By the program the entry runs, first an entry that runs it plainly
  // (Mousepad's settings entry runs "mousepad --preferences").
  for (bool plain : {true, false}) {
    for (const auto& entry : all) {
      auto argv = execArguments(entry);
      if (argv && (!plain || argv->size() == 1) && named(lower(fs::path(argv->front()).filename().string())))
        return entry.id;
    }
  }
  return fallbackID(windowClass);
}

std::optional<std::string> DesktopEntries::name(std::string_view id) {
  for (const auto& entry : entries()) {
    if (entry.id == id) return entry.name;
  }
  return std::nullopt;
}

std::int32_t launchDetached(const std::vector<std::string>& argv, const std::function<bool()>& mayExec,
                            std::int32_t* session) {
  if (argv.empty()) throw std::runtime_error("empty command");
  // The child reports the grandchild's pid on one pipe; the grandchild
  // reports on another either nothing (exec worked, the pipe closes on
  // exec) or why it did not exec. One pipe for both let a grandchild that
  // refused at once write before the pid, and the refusal was read as a pid.
  int started[2];
  int report[2];
  if (::pipe2(started, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(started[0]);
    ::close(started[1]);
    throw std::runtime_error(std::strerror(error));
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    for (int fd : {started[0], started[1], report[0], report[1]}) ::close(fd);
    throw std::runtime_error(std::strerror(error));
  }
  if (child == 0) {
    ::close(started[0]);
    ::close(report[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) {
      std::int32_t pid = grandchild;
      if (grandchild < 0) pid = -errno;
      (void)!::write(started[1], &pid, sizeof pid);
      ::_exit(0);
    }
    ::close(started[1]);
    // The application gets none of the host's standard streams: its output
    // would land in the MCP channel, and it would hold the parent's pipes
    // open after the host has ended.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      for (int stream = 0; stream <= 2; ++stream) ::dup2(null, stream);
      if (null > 2) ::close(null);
    }
    if (mayExec && !mayExec()) {
      (void)!::write(report[1], &kRefusedBeforeExec, sizeof kRefusedBeforeExec);
      ::_exit(126);
    }
    ::execvp(args[0], args.data());
    std::int32_t error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(started[1]);
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  auto readWhole = [](int fd, std::int32_t& value) {
    ssize_t got = 0;
    while ((got = ::read(fd, &value, sizeof value)) < 0 && errno == EINTR) {
    }
    return got;
  };
  std::int32_t pid = 0, execError = 0;
  const ssize_t got = readWhole(started[0], pid);
  ::close(started[0]);
  const ssize_t gotError = got == sizeof pid ? readWhole(report[0], execError) : 0;
  ::close(report[0]);
  if (got != sizeof pid || pid <= 0) throw std::runtime_error("cannot start " + argv[0]);
  if (gotError == sizeof execError && execError == kRefusedBeforeExec)
    throw LaunchRefused("not started: its condition no longer held: " + argv[0]);
  if (gotError == sizeof execError) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(execError));
  if (session) *session = child;  // setsid made the child the leader of a new session
  return pid;
}

}  // namespace norvale::computer::linux_desktop
