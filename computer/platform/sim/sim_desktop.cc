#include "computer/platform/sim/sim_desktop.h"

#include "shared/utf16.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norvale::computer {

namespace {

bool isWindowRole(const SimElement& element) {
  auto it = element.attributes.find("AXRole");
  return it != element.attributes.end() && std::holds_alternative<std::string>(it->second) &&
         std::get<std::string>(it->second) == "AXWindow";
}

std::string roleOf(const SimElement& element) {
  auto it = element.attributes.find("AXRole");
  if (it == element.attributes.end() || !std::holds_alternative<std::string>(it->second)) return "";
  return std::get<std::string>(it->second);
}

std::string grouped(const std::string& value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return value;
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0 && (value.size() - i) % 3 == 0) out += ',';
    out += value[i];
  }
  return out;
}

std::string reformatted(std::string value, SimReformat reformat) {
  switch (reformat) {
    case SimReformat::None:
      break;
    case SimReformat::Uppercase:
      for (char& c : value)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      break;
    case SimReformat::Trim: {
      auto first = value.find_first_not_of(' ');
      auto last = value.find_last_not_of(' ');
      value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
      break;
    }
    case SimReformat::Grouping:
      value = grouped(value);
      break;
  }
  return value;
}

}  // namespace

// A handle as the platform gives it out: each carries its own messaging
// timeout, like a real element reference.
struct SimDesktop::Handle : AXElementObject {
  explicit Handle(int id, double timeout) : id(id), timeout(timeout) {}
  int id;
  mutable double timeout;
};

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

SimDesktop::SimDesktop() = default;
SimDesktop::~SimDesktop() = default;

// --- Building --------------------------------------------------------------

SimApp& SimDesktop::addApp(std::int32_t pid, std::string name, std::string bundleIdentifier) {
  SimApp& app = apps_[pid];
  app.pid = pid;
  app.name = std::move(name);
  app.bundleIdentifier = std::move(bundleIdentifier);
  app.launchDate = wallClockOffset - 3600 + static_cast<double>(launchOrder_.size());
  SimElement& element = elements_[newElementID()];
  element.id = nextElement_ - 1;
  element.pid = pid;
  element.attributes["AXRole"] = std::string("AXApplication");
  app.element = element.id;
  launchOrder_.push_back(pid);
  return app;
}

SimElement& SimDesktop::addElement(std::int32_t pid, int parent, std::string role, std::optional<Rect> frame,
                                   std::string title) {
  int id = newElementID();
  SimElement& element = elements_[id];
  element.id = id;
  element.pid = pid;
  element.parent = parent;
  element.attributes["AXRole"] = std::move(role);
  if (!title.empty()) element.attributes["AXTitle"] = std::move(title);
  element.frame = frame;
  if (parent) {
    elements_.at(parent).children.push_back(id);
  } else {
    apps_.at(pid).axWindows.push_back(id);
  }
  return element;
}

SimWindow& SimDesktop::addWindow(std::uint32_t windowID, std::int32_t pid, std::string title, Rect frame) {
  SimWindow window;
  window.windowID = windowID;
  window.pid = pid;
  window.title = std::move(title);
  window.frame = frame;
  windows_.push_back(std::move(window));
  return windows_.back();
}

SimBundle& SimDesktop::addBundle(std::string location, std::string identifier) {
  bundles_.push_back(SimBundle{std::move(location), identifier, identifier, std::nullopt});
  return bundles_.back();
}

SimApp& SimDesktop::app(std::int32_t pid) { return apps_.at(pid); }
SimElement& SimDesktop::element(int id) { return elements_.at(id); }
bool SimDesktop::hasApp(std::int32_t pid) const { return apps_.count(pid) != 0; }

SimWindow& SimDesktop::window(std::uint32_t windowID) {
  for (auto& w : windows_)
    if (w.windowID == windowID) return w;
  throw std::out_of_range("no simulated window " + std::to_string(windowID));
}

void SimDesktop::focus(int elementID) {
  SimElement& element = elements_.at(elementID);
  SimApp& app = apps_.at(element.pid);
  app.focusedElement = elementID;
  app.focusedWindow = isWindowRole(element) ? elementID : enclosingWindow(element);
}

void SimDesktop::setFrontmost(std::int32_t pid) {
  frontmost_ = pid;
  pendingFrontmost_ = 0;
}

std::int32_t SimDesktop::frontmostPID() const {
  if (pendingFrontmost_ && clock.now() >= pendingAt_) return pendingFrontmost_;
  return frontmost_;
}

void SimDesktop::relaunch(std::int32_t pid, std::int32_t newPID) {
  SimApp fresh = apps_.at(pid);
  apps_.at(pid).terminated = true;
  apps_.at(pid).axWindows.clear();
  fresh.pid = newPID;
  fresh.launchDate = fresh.launchDate.value_or(wallClockOffset) + 100;
  apps_[newPID] = fresh;
  launchOrder_.push_back(newPID);
  for (auto& [id, element] : elements_)
    if (element.pid == pid) element.pid = newPID;
  for (auto& w : windows_)
    if (w.pid == pid) w.pid = newPID;
  if (frontmost_ == pid) frontmost_ = newPID;
}

void SimDesktop::moveWindow(std::uint32_t windowID, double dx, double dy, int elementID) {
  SimWindow& w = window(windowID);
  w.frame.x += dx;
  w.frame.y += dy;
  if (elementID && elements_.at(elementID).frame) {
    elements_.at(elementID).frame->x += dx;
    elements_.at(elementID).frame->y += dy;
  }
}

void SimDesktop::closeWindow(std::uint32_t windowID, int elementID) {
  std::erase_if(windows_, [&](const SimWindow& w) { return w.windowID == windowID; });
  if (elementID) {
    SimElement& element = elements_.at(elementID);
    element.gone = true;
    if (element.parent) {
      std::erase(elements_.at(element.parent).children, elementID);
    } else if (apps_.count(element.pid)) {
      std::erase(apps_.at(element.pid).axWindows, elementID);
    }
  }
}

void SimDesktop::orderFront(std::uint32_t windowID) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const SimWindow& w) { return w.windowID == windowID; });
  if (it == windows_.end()) throw std::out_of_range("no simulated window " + std::to_string(windowID));
  SimWindow moved = std::move(*it);
  windows_.erase(it);
  windows_.push_front(std::move(moved));
}

// Flat 16-point tiles in two shades of a colour of the window's own, so a
// crop can be checked against the screen and PNG compresses as it would for
// a real interface.
std::uint32_t SimDesktop::pixelAt(std::uint32_t windowID, Point p) const {
  std::uint32_t seed = windowID * 2654435761u;
  std::uint32_t r = 64 + (seed >> 24) % 128, g = 64 + (seed >> 16) % 128, b = 64 + (seed >> 8) % 128;
  long tx = static_cast<long>(std::floor(p.x / 16)), ty = static_cast<long>(std::floor(p.y / 16));
  if ((tx + ty) & 1) {
    r += 40;
    g += 40;
    b += 40;
  }
  return r | (g << 8) | (b << 16) | (0xFFu << 24);
}

// --- Accessibility ---------------------------------------------------------

int SimDesktop::idOf(const AXElement& element) {
  auto* handle = dynamic_cast<const Handle*>(element.get());
  return handle ? handle->id : 0;
}

AXElement SimDesktop::handle(int elementID) {
  return std::make_shared<Handle>(elementID, defaultMessagingTimeout);
}

AXElement SimDesktop::axApplication(std::int32_t pid) {
  auto it = apps_.find(pid);
  if (it == apps_.end()) return nullptr;
  return handle(it->second.element);
}

void SimDesktop::axSetMessagingTimeout(const AXElement& element, double seconds) {
  if (auto* h = dynamic_cast<const Handle*>(element.get())) h->timeout = seconds;
}

SimElement* SimDesktop::live(const AXElement& element) {
  auto it = elements_.find(idOf(element));
  if (it == elements_.end() || it->second.gone) return nullptr;
  auto app = apps_.find(it->second.pid);
  if (app == apps_.end() || app->second.terminated) return nullptr;
  return &it->second;
}

int SimDesktop::enclosingWindow(const SimElement& element) const {
  int current = element.parent;
  // Scenes may build parent cycles on purpose; the walk is bounded.
  for (int steps = 0; current && steps < 256; ++steps) {
    const SimElement& e = elements_.at(current);
    if (isWindowRole(e)) return current;
    current = e.parent;
  }
  return 0;
}

std::optional<SimValue> SimDesktop::computed(const SimElement& element, std::string_view attribute) const {
  const SimApp& app = apps_.at(element.pid);
  if (element.id == app.element) {
    if (attribute == "AXWindows") {
      SimRefList list;
      for (int id : app.axWindows) list.push_back(SimRef{id});
      return list;
    }
    if (attribute == "AXFocusedWindow") return app.focusedWindow ? std::optional<SimValue>(SimRef{app.focusedWindow}) : std::nullopt;
    if (attribute == "AXFocusedUIElement")
      return app.focusedElement ? std::optional<SimValue>(SimRef{app.focusedElement}) : std::nullopt;
    if (attribute == "AXTitle" && app.name) return *app.name;
    auto stored = element.attributes.find(attribute);
    if (stored != element.attributes.end()) return stored->second;
    return std::nullopt;
  }
  if (attribute == "AXPosition") {
    if (element.frame) return Point{element.frame->x, element.frame->y};
    return std::nullopt;
  }
  if (attribute == "AXSize") {
    if (element.frame) return Size{element.frame->width, element.frame->height};
    return std::nullopt;
  }
  if (attribute == "AXParent") {
    auto stored = element.attributes.find("AXParent");
    if (stored != element.attributes.end() && std::holds_alternative<SimRef>(stored->second)) {
      if (std::get<SimRef>(stored->second).id == 0) return std::nullopt;
      return stored->second;
    }
    return SimRef{element.parent ? element.parent : app.element};
  }
  if (attribute == "AXChildren") {
    SimRefList list;
    for (int id : element.children) list.push_back(SimRef{id});
    return list;
  }
  if (attribute == "AXFocused") return AXNumber{app.focusedElement == element.id ? 1.0 : 0.0, true};
  auto stored = element.attributes.find(attribute);
  if (stored != element.attributes.end()) {
    if (std::holds_alternative<SimRef>(stored->second) && std::get<SimRef>(stored->second).id == 0)
      return std::nullopt;
    return stored->second;
  }
  if (attribute == "AXWindow" || attribute == "AXTopLevelUIElement") {
    int window = enclosingWindow(element);
    if (window) return SimRef{window};
  }
  return std::nullopt;
}

AXValue SimDesktop::toAX(const SimValue& value) {
  return std::visit(
      [this](const auto& v) -> AXValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SimRef>) {
          return handle(v.id);
        } else if constexpr (std::is_same_v<T, SimRefList>) {
          AXElementList list;
          for (const SimRef& ref : v) list.push_back(handle(ref.id));
          return list;
        } else {
          return v;
        }
      },
      value);
}

AXRead SimDesktop::axAttribute(const AXElement& handle, std::string_view attribute) {
  if (beforeRead) beforeRead(idOf(handle), attribute);
  SimElement* element = live(handle);
  if (!element) return {kAXErrorInvalidElement, AXOther{}};
  if (auto delay = element->readDelays.find(attribute); delay != element->readDelays.end()) {
    double timeout = static_cast<const Handle*>(handle.get())->timeout;
    if (delay->second >= timeout) {
      clock.advance(timeout);
      return {kAXErrorCannotComplete, AXOther{}};
    }
    clock.advance(delay->second);
  }
  if (auto error = element->readErrors.find(attribute); error != element->readErrors.end())
    return {error->second, AXOther{}};
  settle(*element);
  auto value = computed(*element, attribute);
  if (!value) return {kAXErrorNoValue, AXOther{}};
  return {kAXSuccess, toAX(*value)};
}

AXResult<std::int32_t> SimDesktop::axProcessID(const AXElement& handle) {
  SimElement* element = live(handle);
  if (!element) return {kAXErrorInvalidElement, 0};
  if (auto error = element->readErrors.find("pid"); error != element->readErrors.end()) return {error->second, 0};
  return {kAXSuccess, element->pid};
}

AXResult<bool> SimDesktop::axIsSettable(const AXElement& handle, std::string_view attribute) {
  SimElement* element = live(handle);
  if (!element) return {kAXErrorInvalidElement, false};
  return {kAXSuccess, element->settable.count(attribute) != 0};
}

AXResult<std::vector<std::string>> SimDesktop::axActionNames(const AXElement& handle) {
  SimElement* element = live(handle);
  if (!element) return {kAXErrorInvalidElement, {}};
  if (auto error = element->readErrors.find("actions"); error != element->readErrors.end())
    return {error->second, {}};
  return {kAXSuccess, element->actions};
}

void SimDesktop::raise(SimElement& element) {
  SimApp& app = apps_.at(element.pid);
  if (app.neverFocuses) return;
  int window = isWindowRole(element) ? element.id : enclosingWindow(element);
  if (!window) window = element.id;
  app.focusedWindow = window;
  // Focus stays where it was when it is already inside the raised element.
  int current = app.focusedElement;
  for (int steps = 0; current && current != element.id && steps < 256; ++steps) current = elements_.at(current).parent;
  if (current != element.id) app.focusedElement = element.id;
}

std::int32_t SimDesktop::axPerformAction(const AXElement& handle, std::string_view action) {
  SimElement* element = live(handle);
  if (!element) return kAXErrorInvalidElement;
  performedActions.emplace_back(element->id, std::string(action));
  if (auto error = element->readErrors.find(action); error != element->readErrors.end()) return error->second;
  std::string role = roleOf(*element);
  bool raisable = role == "AXWindow" || role == "AXSheet" || role == "AXPopover" || role == "AXMenu";
  bool listed = std::find(element->actions.begin(), element->actions.end(), action) != element->actions.end();
  if (action == "AXRaise" && (raisable || listed)) {
    raise(*element);
    return kAXSuccess;
  }
  if (!listed) return kAXErrorActionUnsupported;
  if (element->onAction) element->onAction(action);
  return kAXSuccess;
}

std::int32_t SimDesktop::axSetAttribute(const AXElement& handle, std::string_view attribute, const AXValue& value) {
  SimElement* element = live(handle);
  if (!element) return kAXErrorInvalidElement;
  if (auto error = element->readErrors.find(std::string("set:") + std::string(attribute));
      error != element->readErrors.end())
    return error->second;
  if (attribute == "AXFocused" && std::holds_alternative<AXNumber>(value)) {
    if (std::get<AXNumber>(value).value != 0) focus(element->id);
    return kAXSuccess;
  }
  if (!element->settable.count(attribute)) return kAXErrorAttributeUnsupported;
  std::optional<SimValue> written;
  if (attribute == "AXValue" && std::holds_alternative<std::string>(value))
    written = reformatted(std::get<std::string>(value), element->reformat);
  if (attribute == "AXSelectedTextRange" && std::holds_alternative<AXRange>(value)) written = std::get<AXRange>(value);
  if (!written) return kAXErrorIllegalArgument;
  if (element->ignoresWrites) return kAXSuccess;
  element->pendingWrites.insert_or_assign(std::string(attribute), std::pair{clock.now() + element->writeDelay, *written});
  settle(*element);
  return kAXSuccess;
}

void SimDesktop::settle(SimElement& element) {
  for (auto it = element.pendingWrites.begin(); it != element.pendingWrites.end();) {
    if (it->second.first > clock.now()) {
      ++it;
      continue;
    }
    element.attributes[it->first] = it->second.second;
    it = element.pendingWrites.erase(it);
  }
}

AXResult<AXElement> SimDesktop::axElementAtPosition(float x, float y) {
  ++hitTests;
  if (hitTestError) return {*hitTestError, nullptr};
  Point p{x, y};
  auto holds = [&](int id) {
    const SimElement& e = elements_.at(id);
    return !e.gone && e.frame && e.frame->contains(p);
  };
  for (const SimWindow& w : windows_) {
    if (!w.onScreen || !w.frame.contains(p)) continue;
    // A window without a running application's accessibility (a notification
    // bubble, a stray popup) still covers what lies below it.
    if (!apps_.count(w.pid) || apps_.at(w.pid).terminated) return {kAXErrorCannotComplete, nullptr};
    // The window's own element when one stands at its frame, else any of the
    // application's; then down through the topmost child (the last one in
    // "AXChildren" order) that holds the point.
    const std::vector<int>& tops = apps_.at(w.pid).axWindows;
    int current = 0;
    for (auto it = tops.rbegin(); it != tops.rend() && !current; ++it) {
      const SimElement& e = elements_.at(*it);
      if (holds(*it) && std::fabs(e.frame->x - w.frame.x) < 1 && std::fabs(e.frame->y - w.frame.y) < 1 &&
          std::fabs(e.frame->width - w.frame.width) < 1 && std::fabs(e.frame->height - w.frame.height) < 1)
        current = *it;
    }
    for (auto it = tops.rbegin(); it != tops.rend() && !current; ++it)
      if (holds(*it)) current = *it;
    if (!current) return {kAXErrorNoValue, nullptr};
    for (int depth = 0; depth < 256; ++depth) {
      const std::vector<int>& children = elements_.at(current).children;
      auto child = std::find_if(children.rbegin(), children.rend(), holds);
      if (child == children.rend()) break;
      current = *child;
    }
    return {kAXSuccess, handle(current)};
  }
  return {kAXErrorNoValue, nullptr};
}

bool SimDesktop::axEqual(const AXElement& a, const AXElement& b) {
  int x = idOf(a);
  return x != 0 && x == idOf(b);
}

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

// --- Window list and capture -------------------------------------------------

Task<std::vector<CaptureWindow>> SimDesktop::shareableWindows() {
  if (windowListFails) throw PlatformError("the window list could not be fetched");
  std::vector<CaptureWindow> result;
  for (const SimWindow& w : windows_) {
    if (!w.shareable || !w.managed) continue;
    std::optional<std::int32_t> owner;
    if (w.pid && apps_.count(w.pid) && !apps_.at(w.pid).terminated) owner = w.pid;
    result.push_back(CaptureWindow{w.windowID, w.title, w.frame, w.onScreen, owner});
  }
  co_return result;
}

ContentFilter SimDesktop::contentFilter(const CaptureWindow& window) {
  Rect frame = window.frame;
  for (const SimWindow& w : windows_)
    if (w.windowID == window.windowID) frame = w.frame;
  Rect content = screenContentRect ? frame : Rect{0, 0, frame.width, frame.height};
  return ContentFilter{content, scale};
}

Task<Image> SimDesktop::captureWindow(const CaptureWindow& requested, CaptureConfiguration configuration) {
  const SimWindow* found = nullptr;
  for (const SimWindow& w : windows_)
    if (w.windowID == requested.windowID) found = &w;
  if (!screenCapture || !found || found->captureFails || configuration.width < 1 || configuration.height < 1 ||
      configuration.width > 16384 || configuration.height > 16384)
    throw PlatformError("the window could not be captured");
  // What the image shows is fixed when the capture starts.
  const SimWindow window = *found;
  std::vector<SimWindow> children;
  if (configuration.childWindows == ChildWindows::Include)
    for (const SimWindow& w : windows_)
      if (w.parentWindow == window.windowID && w.onScreen) children.push_back(w);
  if (window.duringCapture) window.duringCapture();

  Image image;
  image.width = configuration.width + window.captureWidthDelta;
  image.height = configuration.height;
  if (image.width < 1) throw PlatformError("the window could not be captured");
  image.rgba.resize(static_cast<std::size_t>(image.width * image.height) * 4);
  double sx = window.frame.width / static_cast<double>(configuration.width);
  double sy = window.frame.height / static_cast<double>(configuration.height);
  // Column positions are the same on every row; only child windows need a
  // per-pixel look.
  std::vector<double> columnX(static_cast<std::size_t>(image.width));
  for (std::int64_t column = 0; column < image.width; ++column)
    columnX[static_cast<std::size_t>(column)] = window.frame.x + (static_cast<double>(column) + 0.5) * sx;
  std::uint8_t* out = image.rgba.data();
  for (std::int64_t row = 0; row < image.height; ++row) {
    double y = window.frame.y + (static_cast<double>(row) + 0.5) * sy;
    std::uint32_t dark = pixelAt(window.windowID, {0, 0});
    std::uint32_t light = pixelAt(window.windowID, {16, 0});
    long ty = static_cast<long>(std::floor(y / 16));
    for (std::int64_t column = 0; column < image.width; ++column) {
      double x = columnX[static_cast<std::size_t>(column)];
      std::uint32_t colour;
      const SimWindow* child = nullptr;
      for (const SimWindow& c : children)
        if (c.frame.contains({x, y})) child = &c;
      if (child) {
        colour = pixelAt(child->windowID, {x, y});
      } else {
        long tx = static_cast<long>(std::floor(x / 16));
        colour = ((tx + ty) & 1) ? light : dark;
      }
      std::memcpy(out, &colour, 4);
      out += 4;
    }
  }
  co_return image;
}

std::vector<WindowInfo> SimDesktop::windowInfo(std::uint32_t windowID) {
  std::vector<WindowInfo> result;
  for (const SimWindow& w : windows_)
    if (w.windowID == windowID && w.managed) result.push_back(WindowInfo{w.windowID, w.pid, w.onScreen, w.frame});
  return result;
}

std::vector<WindowInfo> SimDesktop::onScreenWindowInfo() {
  std::vector<WindowInfo> result;
  for (const SimWindow& w : windows_)
    if (w.onScreen && w.managed) result.push_back(WindowInfo{w.windowID, w.pid, true, w.frame});
  return result;
}

// --- Input events --------------------------------------------------------------

std::optional<InputEvent> SimDesktop::createMouseEvent(EventType type, Point location, MouseButton button) {
  if (eventsCreatable && (*eventsCreatable)-- <= 0) return std::nullopt;
  InputEvent event;
  event.type = type;
  event.location = location;
  event.button = button;
  return event;
}

std::optional<InputEvent> SimDesktop::createKeyboardEvent(std::uint16_t keyCode, bool keyDown) {
  if (eventsCreatable && (*eventsCreatable)-- <= 0) return std::nullopt;
  InputEvent event;
  event.type = keyDown ? EventType::KeyDown : EventType::KeyUp;
  event.keyCode = keyCode;
  return event;
}

std::optional<InputEvent> SimDesktop::createScrollWheelEvent(std::int32_t wheel1, std::int32_t wheel2) {
  if (eventsCreatable && (*eventsCreatable)-- <= 0) return std::nullopt;
  InputEvent event;
  event.type = EventType::ScrollWheel;
  event.wheel1 = wheel1;
  event.wheel2 = wheel2;
  return event;
}

SimElement* SimDesktop::focusedTextElement() {
  std::int32_t pid = frontmostPID();
  if (!pid || !apps_.count(pid) || apps_.at(pid).terminated) return nullptr;
  int focused = apps_.at(pid).focusedElement;
  if (!focused || elements_.at(focused).gone) return nullptr;
  SimElement& element = elements_.at(focused);
  settle(element);
  auto value = element.attributes.find("AXValue");
  if (value == element.attributes.end() || !std::holds_alternative<std::string>(value->second)) return nullptr;
  return &element;
}

namespace {

// The text and selection of a text element, in UTF-16 units, clamped.
struct Editing {
  std::u16string text;
  std::size_t start = 0;
  std::size_t end = 0;
  bool hasRange = false;
};

Editing editingOf(const SimElement& element) {
  Editing e;
  e.text = utf16(std::get<std::string>(element.attributes.at("AXValue")));
  e.start = e.end = e.text.size();
  auto range = element.attributes.find("AXSelectedTextRange");
  if (range != element.attributes.end() && std::holds_alternative<AXRange>(range->second)) {
    const AXRange& r = std::get<AXRange>(range->second);
    auto clamp = [&](std::int64_t v) { return static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, e.text.size())); };
    e.start = clamp(r.location);
    e.end = std::max(e.start, clamp(r.location + r.length));
    e.hasRange = true;
  }
  return e;
}

void store(SimElement& element, const Editing& e) {
  element.attributes["AXValue"] = utf8(e.text);
  if (e.hasRange)
    element.attributes["AXSelectedTextRange"] =
        AXRange{static_cast<std::int64_t>(e.start), static_cast<std::int64_t>(e.end - e.start)};
}

bool isLow(char16_t u) { return u >= 0xDC00 && u < 0xE000; }
bool isHigh(char16_t u) { return u >= 0xD800 && u < 0xDC00; }

// What a plain key of a US keyboard types (press_key without modifiers).
std::optional<char16_t> plainCharacter(std::uint16_t keyCode) {
  static constexpr std::pair<std::uint16_t, char16_t> kKeys[] = {
      {0, u'a'}, {1, u's'}, {2, u'd'},  {3, u'f'},  {4, u'h'},  {5, u'g'},  {6, u'z'},  {7, u'x'},
      {8, u'c'}, {9, u'v'}, {11, u'b'}, {12, u'q'}, {13, u'w'}, {14, u'e'}, {15, u'r'}, {16, u'y'},
      {17, u't'}, {18, u'1'}, {19, u'2'}, {20, u'3'}, {21, u'4'}, {22, u'6'}, {23, u'5'}, {25, u'9'},
      {26, u'7'}, {28, u'8'}, {29, u'0'}, {31, u'o'}, {32, u'u'}, {34, u'i'}, {35, u'p'}, {37, u'l'},
      {38, u'j'}, {40, u'k'}, {45, u'n'}, {46, u'm'}, {49, u' '}};
  for (auto [code, character] : kKeys)
    if (code == keyCode) return character;
  return std::nullopt;
}

}  // namespace

void SimDesktop::typeCharacters(const std::u16string& characters) {
  SimElement* element = focusedTextElement();
  if (!element) return;
  Editing e = editingOf(*element);
  e.text.replace(e.start, e.end - e.start, characters);
  e.start = e.end = e.start + characters.size();
  store(*element, e);
}

// Keys without characters of their own: editing keys act on the focused
// text; the shortcut for select all is Command-A (Control-A counts too).
void SimDesktop::pressKey(const InputEvent& event) {
  constexpr std::uint16_t kReturn = 36, kTab = 48, kBackspace = 51, kForwardDelete = 117, kHome = 115,
                          kEnd = 119, kLeft = 123, kRight = 124, kA = 0;
  SimElement* element = focusedTextElement();
  if (!element) return;
  const bool shortcut = event.flags & (kEventFlagCommand | kEventFlagControl);
  const bool shift = event.flags & kEventFlagShift;
  const bool multiLine = roleOf(*element) == "AXTextArea";
  Editing e = editingOf(*element);
  auto collapseTo = [&](std::size_t at) { e.start = e.end = at; };
  switch (event.keyCode) {
    case kReturn:
      if (multiLine) typeCharacters(u"\n");
      return;
    case kTab:
      if (multiLine) typeCharacters(u"\t");
      return;
    case kBackspace:
    case kForwardDelete:
      if (e.start == e.end) {
        if (event.keyCode == kBackspace && e.start > 0)
          e.start -= (e.start >= 2 && isLow(e.text[e.start - 1]) && isHigh(e.text[e.start - 2])) ? 2 : 1;
        else if (event.keyCode == kForwardDelete && e.end < e.text.size())
          e.end += (e.end + 1 < e.text.size() && isHigh(e.text[e.end]) && isLow(e.text[e.end + 1])) ? 2 : 1;
      }
      e.text.erase(e.start, e.end - e.start);
      collapseTo(e.start);
      break;
    case kLeft:
      if (shift) e.start = e.start > 0 ? e.start - 1 : 0;
      else collapseTo(e.start == e.end && e.start > 0 ? e.start - 1 : e.start);
      break;
    case kRight:
      if (shift) e.end = std::min(e.end + 1, e.text.size());
      else collapseTo(e.start == e.end ? std::min(e.end + 1, e.text.size()) : e.end);
      break;
    case kHome:
      collapseTo(0);
      break;
    case kEnd:
      collapseTo(e.text.size());
      break;
    default:
      if (event.keyCode == kA && shortcut) {
        e.start = 0;
        e.end = e.text.size();
        break;
      }
      if (auto character = plainCharacter(event.keyCode); character && !shortcut)
        typeCharacters(std::u16string(1, shift && *character >= u'a' && *character <= u'z'
                                             ? static_cast<char16_t>(*character - u'a' + u'A')
                                             : *character));
      return;
  }
  e.hasRange = true;
  store(*element, e);
}

void SimDesktop::stroked() {
  ++strokes;
  for (const SimStrokeTrigger& trigger : strokeTriggers) {
    if (trigger.strokes != strokes) continue;
    if (trigger.secureInput) secureInput = *trigger.secureInput;
    if (trigger.raise) {
      SimElement& element = elements_.at(trigger.raise);
      raise(element);
      setFrontmost(element.pid);
    }
    if (trigger.frontmost) setFrontmost(trigger.frontmost);
  }
}

const SimWindow* SimDesktop::windowTakingInputAt(Point point) const {
  for (const SimWindow& w : windows_)
    if (w.onScreen && w.frame.contains(point)) return &w;
  return nullptr;
}

namespace {

// A window as a display server names it: unmanaged ones are not listed.
InputWindow inputWindowOf(const SimWindow& w) {
  InputWindow window;
  if (w.managed) window.windowID = w.windowID;
  if (w.managed && w.parentWindow) window.attachedTo = w.parentWindow;
  if (w.pid) window.processID = w.pid;
  return window;
}

}  // namespace

std::optional<InputWindow> SimDesktop::pointerWindowAt(Point point) {
  const SimWindow* w = windowTakingInputAt(point);
  if (!w) return std::nullopt;
  return inputWindowOf(*w);
}

std::optional<InputWindow> SimDesktop::keyboardFocusWindow() {
  std::optional<std::uint32_t> id = focusWindow ? focusWindow : keyboardWindow();
  if (!id) return std::nullopt;
  for (const SimWindow& w : windows_) {
    if (w.windowID == *id && w.onScreen) return inputWindowOf(w);
  }
  return std::nullopt;
}

bool SimDesktop::secureEventInputEnabled() {
  if (secureInput) return true;
  const std::int32_t pid = frontmostPID();
  if (!pid || !apps_.count(pid) || apps_.at(pid).terminated) return false;
  const int focused = apps_.at(pid).focusedElement;
  if (!focused || elements_.at(focused).gone) return false;
  for (const char* attribute : {"AXRole", "AXSubrole"}) {
    auto value = elements_.at(focused).attributes.find(attribute);
    if (value != elements_.at(focused).attributes.end() &&
        std::get_if<std::string>(&value->second) != nullptr &&
        std::get<std::string>(value->second) == "AXSecureTextField")
      return true;
  }
  return false;
}

SimDesktop::Delivery SimDesktop::receiverOf(const InputEvent& event) {
  Delivery delivery{event, std::nullopt, 0};
  if (event.type == EventType::KeyDown || event.type == EventType::KeyUp) {
    if (keyboardGrab) {
      delivery.pid = *keyboardGrab;
    } else if (std::optional<std::uint32_t> id = focusWindow ? focusWindow : keyboardWindow()) {
      for (const SimWindow& w : windows_)
        if (w.windowID == *id) delivery = Delivery{event, w.windowID, w.pid};
    }
    return delivery;
  }
  if (pointerGrab) {
    delivery.pid = *pointerGrab;
  } else if (const SimWindow* w = windowTakingInputAt(event.location)) {
    delivery = Delivery{event, w->windowID, w->pid};
  }
  return delivery;
}

std::vector<SimDesktop::Delivery> SimDesktop::deliveredElsewhere(std::int32_t pid) const {
  std::vector<Delivery> elsewhere;
  for (const Delivery& d : deliveries)
    if (d.pid != pid) elsewhere.push_back(d);
  return elsewhere;
}

void SimDesktop::postEvent(const InputEvent& event) {
  postedEvents.push_back(event);
  const Delivery delivery = receiverOf(event);
  deliveries.push_back(delivery);
  // The frontmost application's focused element takes typed text only when
  // the keys reach that application.
  const bool keysReachFrontmost = !keyboardGrab && delivery.pid != 0 && delivery.pid == frontmostPID();
  switch (event.type) {
    case EventType::LeftMouseDown:
    case EventType::RightMouseDown: {
      if (pointerGrab) break;
      auto hit = axElementAtPosition(static_cast<float>(event.location.x), static_cast<float>(event.location.y));
      --hitTests;  // the desktop's own look, not the host's
      if (hit.ok()) {
        SimElement& element = elements_.at(idOf(hit.value));
        if (!apps_.at(element.pid).neverFocuses) {
          setFrontmost(element.pid);
          focus(element.id);
        }
      }
      break;
    }
    case EventType::KeyDown:
      if (secureInput || !keysReachFrontmost) break;
      if (!event.characters.empty()) {
        typeCharacters(event.characters);
      } else {
        pressKey(event);
      }
      break;
    case EventType::KeyUp:
      stroked();
      break;
    default:
      break;
  }
  for (const auto& listener : eventListeners) listener(event);
}

Task<void> SimDesktop::pause(double seconds) {
  pauses.push_back(seconds);
  if (duringPause) duringPause(static_cast<int>(pauses.size()), seconds);
  if (!autoAdvance) {
    co_await clock.pause(seconds);
    co_return;
  }
  // The clock jumps, but the loop still gets one turn, as it would while
  // waiting.
  clock.advance(seconds > 0 ? seconds : 0);
  co_await nextTurn();
}

}  // namespace norvale::computer
