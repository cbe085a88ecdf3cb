// The workspace of the simulated desktop: running applications, installed
// bundles, launching, and the files a project folder holds.
#include "computer/platform/sim/sim_desktop.h"

#include <algorithm>

namespace norvale::computer {

class SimDesktop::App : public RunningApplication {
 public:
  App(SimDesktop& desktop, std::int32_t pid) : desktop_(desktop), pid_(pid) {}
  std::optional<std::string> localizedName() const override { return record() ? record()->name : std::nullopt; }
  std::optional<std::string> bundleIdentifier() const override {
    return record() ? record()->bundleIdentifier : std::nullopt;
  }
  std::int32_t processIdentifier() const override { return pid_; }
  int activationPolicy() const override { return record() ? record()->activationPolicy : kActivationPolicyRegular; }
  bool isTerminated() const override { return !record() || record()->terminated; }
  std::optional<double> launchDate() const override { return record() ? record()->launchDate : std::nullopt; }
  bool activate(int options) override {
    ++desktop_.activations;
    SimApp* app = const_cast<SimApp*>(record());
    if (!app || app->terminated || app->refusesActivation) return false;
    if (app->neverFocuses) return true;
    if (app->activationDelay > 0) {
      desktop_.pendingFrontmost_ = pid_;
      desktop_.pendingAt_ = desktop_.clock.now() + app->activationDelay;
    } else {
      desktop_.frontmost_ = pid_;
      desktop_.pendingFrontmost_ = 0;
    }
    return true;
  }

 private:
  const SimApp* record() const {
    auto it = desktop_.apps_.find(pid_);
    return it == desktop_.apps_.end() ? nullptr : &it->second;
  }
  SimDesktop& desktop_;
  std::int32_t pid_;
};

// --- Workspace -------------------------------------------------------------

RunningApp SimDesktop::appObject(std::int32_t pid) { return std::make_shared<App>(*this, pid); }

std::vector<RunningApp> SimDesktop::runningApplications() {
  std::vector<RunningApp> result;
  for (std::int32_t pid : launchOrder_)
    if (!apps_.at(pid).terminated) result.push_back(appObject(pid));
  return result;
}

std::vector<RunningApp> SimDesktop::runningApplications(std::string_view bundleIdentifier) {
  std::vector<RunningApp> result;
  for (std::int32_t pid : launchOrder_) {
    const SimApp& app = apps_.at(pid);
    if (!app.terminated && app.bundleIdentifier == bundleIdentifier) result.push_back(appObject(pid));
  }
  return result;
}

RunningApp SimDesktop::frontmostApplication() {
  std::int32_t pid = frontmostPID();
  if (!pid || !apps_.count(pid) || apps_.at(pid).terminated) return nullptr;
  return appObject(pid);
}

std::optional<std::uint32_t> SimDesktop::keyboardWindow() {
  std::int32_t pid = frontmostPID();
  if (!pid || !apps_.count(pid) || apps_.at(pid).terminated) return std::nullopt;
  int focused = apps_.at(pid).focusedWindow;
  if (!focused || elements_.at(focused).gone || !elements_.at(focused).frame) return std::nullopt;
  const Rect& frame = *elements_.at(focused).frame;
  for (const SimWindow& w : windows_)
    if (w.managed && w.pid == pid && std::fabs(w.frame.x - frame.x) < 1 && std::fabs(w.frame.y - frame.y) < 1 &&
        std::fabs(w.frame.width - frame.width) < 1 && std::fabs(w.frame.height - frame.height) < 1)
      return w.windowID;
  return std::nullopt;
}

std::optional<std::string> SimDesktop::applicationLocation(std::string_view bundleIdentifier) {
  for (const SimBundle& bundle : bundles_)
    if (bundle.lookupIdentifier == bundleIdentifier) return bundle.location;
  return std::nullopt;
}

std::optional<std::string> SimDesktop::bundleIdentifierAt(std::string_view location) {
  for (const SimBundle& bundle : bundles_)
    if (bundle.location == location) return bundle.declaredIdentifier;
  return std::nullopt;
}

Task<RunningApp> SimDesktop::openApplication(std::string location) {
  const SimBundle* bundle = nullptr;
  for (const SimBundle& b : bundles_)
    if (b.location == location) bundle = &b;
  if (launchFails || !bundle) throw PlatformError("the application could not be opened");
  std::string identifier = bundle->declaredIdentifier.value_or(bundle->lookupIdentifier);
  for (std::int32_t pid : launchOrder_) {
    SimApp& app = apps_.at(pid);
    if (!app.terminated && app.bundleIdentifier == identifier) {
      setFrontmost(pid);
      co_return appObject(pid);
    }
  }
  std::int32_t pid = nextPID_++;
  SimApp& app = addApp(pid, bundle->name.value_or(identifier), identifier);
  app.launchDate = wallClockSeconds();
  setFrontmost(pid);
  co_return appObject(pid);
}

// Like realpath(3): "." and ".." and links resolved component by component;
// every component must exist. Folders exist when declared or when a declared
// path lies below them.
std::optional<ResolvedFile> SimDesktop::resolveFile(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  auto split = [](std::string_view text) {
    std::deque<std::string> parts;
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) parts.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  };
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? std::string("/") : out;
  };
  std::deque<std::string> pending = split(path);
  std::vector<std::string> resolved;
  SimFile::Kind kind = SimFile::Kind::Folder;
  for (int links = 0; !pending.empty();) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (kind == SimFile::Kind::Regular) return std::nullopt;  // a file is no folder
    if (part == ".") continue;
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
    std::string here = join(resolved);
    auto file = files.find(here);
    if (file == files.end()) {
      auto below = files.lower_bound(here + "/");
      if (below == files.end() || !below->first.starts_with(here + "/")) return std::nullopt;
      kind = SimFile::Kind::Folder;
      continue;
    }
    kind = file->second.kind;
    if (kind != SimFile::Kind::Link) continue;
    if (++links > 40) return std::nullopt;
    resolved.pop_back();
    std::deque<std::string> target = split(file->second.target);
    if (file->second.target.starts_with("/")) resolved.clear();
    pending.insert(pending.begin(), target.begin(), target.end());
    kind = SimFile::Kind::Folder;
  }
  return ResolvedFile{join(resolved), kind == SimFile::Kind::Regular, false};
}

namespace {

class SimHeldFile final : public HeldFileObject {
 public:
  SimHeldFile(std::string root, std::string path, int inode)
      : root_(std::move(root)), path_(std::move(path)), inode_(inode) {}
  const std::string& path() const override { return path_; }
  const std::string& root() const { return root_; }
  int inode() const { return inode_; }

 private:
  std::string root_, path_;
  int inode_;
};

// The entry `path` (below `root`) names through folders only, or none.
SimFile* entryBeneath(std::map<std::string, SimFile, std::less<>>& files, std::string_view root,
                      std::string_view path) {
  std::string base = root == "/" ? "" : std::string(root);
  if (!path.starts_with(base + "/") || path.size() <= base.size() + 1) return nullptr;
  std::string here = base;
  std::string_view rest = path.substr(base.size() + 1);
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return nullptr;
    here += "/" + std::string(part);
    auto file = files.find(here);
    if (slash == std::string_view::npos) return file == files.end() ? nullptr : &file->second;
    if (file != files.end() && file->second.kind != SimFile::Kind::Folder) return nullptr;
    rest = rest.substr(slash + 1);
  }
}

}  // namespace

HeldFile SimDesktop::holdFile(std::string_view root, std::string_view path) {
  if (!resolveFile(path)) throw PlatformError("the file cannot be opened");
  SimFile* file = entryBeneath(files, root, path);
  if (!file || file->kind != SimFile::Kind::Regular) throw FileOutsideFolder("not a regular file below the folder");
  if (!file->inode) file->inode = nextInode_++;
  auto held = std::make_shared<SimHeldFile>(std::string(root), std::string(path), file->inode);
  if (afterHold) afterHold();
  return held;
}

bool SimDesktop::opensFile(std::string_view applicationLocation, const HeldFile&) {
  for (const SimBundle& bundle : bundles_)
    if (bundle.location == applicationLocation) return bundle.opensFiles;
  return false;
}

Task<void> SimDesktop::openFile(HeldFile file, std::string applicationLocation) {
  auto* held = dynamic_cast<const SimHeldFile*>(file.get());
  if (!held) throw PlatformError("not a file of this desktop");
  if (launchFails || !bundleIdentifierAt(applicationLocation)) throw PlatformError("the file could not be opened");
  const SimFile* now = entryBeneath(files, held->root(), held->path());
  if (!now || now->kind != SimFile::Kind::Regular || now->inode != held->inode())
    throw FileOutsideFolder("the file was replaced after it was checked");
  openedFiles.emplace_back(held->path(), std::move(applicationLocation));
  openedInodes.push_back(held->inode());
  co_return;
}

}  // namespace norvale::computer
