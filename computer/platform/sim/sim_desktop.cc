#include "computer/platform/sim/sim_desktop.h"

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

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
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
  if (attribute == "AXParent") return SimRef{element.parent ? element.parent : app.element};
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
  if (attribute == "AXValue" && std::holds_alternative<std::string>(value)) {
    element->attributes["AXValue"] = reformatted(std::get<std::string>(value), element->reformat);
    return kAXSuccess;
  }
  if (attribute == "AXSelectedTextRange" && std::holds_alternative<AXRange>(value)) {
    element->attributes["AXSelectedTextRange"] = std::get<AXRange>(value);
    return kAXSuccess;
  }
  return kAXErrorIllegalArgument;
}

AXResult<AXElement> SimDesktop::axElementAtPosition(float x, float y) {
  Point p{x, y};
  for (const SimWindow& w : windows_) {
    if (!w.onScreen || !w.frame.contains(p) || !apps_.count(w.pid) || apps_.at(w.pid).terminated) continue;
    // The deepest element of the application whose rectangle holds the point.
    int best = 0;
    std::vector<int> stack(apps_.at(w.pid).axWindows.rbegin(), apps_.at(w.pid).axWindows.rend());
    std::vector<int> depthOf(stack.size(), 0);
    int bestDepth = -1;
    while (!stack.empty()) {
      int id = stack.back();
      int depth = depthOf.back();
      stack.pop_back();
      depthOf.pop_back();
      const SimElement& e = elements_.at(id);
      if (e.gone || !e.frame || !e.frame->contains(p)) continue;
      if (depth > bestDepth) {
        best = id;
        bestDepth = depth;
      }
      for (auto it = e.children.rbegin(); it != e.children.rend(); ++it) {
        stack.push_back(*it);
        depthOf.push_back(depth + 1);
      }
    }
    if (best) return {kAXSuccess, handle(best)};
    return {kAXErrorNoValue, nullptr};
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

Task<void> SimDesktop::openFile(std::string path, std::string applicationLocation) {
  if (launchFails || !bundleIdentifierAt(applicationLocation)) throw PlatformError("the file could not be opened");
  openedFiles.emplace_back(std::move(path), std::move(applicationLocation));
  co_return;
}

std::optional<ResolvedFile> SimDesktop::resolveFile(std::string_view path) {
  for (const std::string& file : existingFiles)
    if (file == path) return ResolvedFile{file, true, false};
  return std::nullopt;
}

// --- Window list and capture -------------------------------------------------

Task<std::vector<CaptureWindow>> SimDesktop::shareableWindows() {
  if (windowListFails) throw PlatformError("the window list could not be fetched");
  std::vector<CaptureWindow> result;
  for (const SimWindow& w : windows_) {
    if (!w.shareable) continue;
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
    if (w.windowID == windowID) result.push_back(WindowInfo{w.windowID, w.pid, w.onScreen, w.frame});
  return result;
}

std::vector<WindowInfo> SimDesktop::onScreenWindowInfo() {
  std::vector<WindowInfo> result;
  for (const SimWindow& w : windows_)
    if (w.onScreen) result.push_back(WindowInfo{w.windowID, w.pid, true, w.frame});
  return result;
}

// --- Input events --------------------------------------------------------------

std::optional<InputEvent> SimDesktop::createMouseEvent(EventType type, Point location, MouseButton button) {
  InputEvent event;
  event.type = type;
  event.location = location;
  event.button = button;
  return event;
}

std::optional<InputEvent> SimDesktop::createKeyboardEvent(std::uint16_t keyCode, bool keyDown) {
  InputEvent event;
  event.type = keyDown ? EventType::KeyDown : EventType::KeyUp;
  event.keyCode = keyCode;
  return event;
}

std::optional<InputEvent> SimDesktop::createScrollWheelEvent(std::int32_t wheel1, std::int32_t wheel2) {
  InputEvent event;
  event.type = EventType::ScrollWheel;
  event.wheel1 = wheel1;
  event.wheel2 = wheel2;
  return event;
}

void SimDesktop::typeCharacters(const std::u16string& characters) {
  std::int32_t pid = frontmostPID();
  if (!pid || !apps_.count(pid)) return;
  int focused = apps_.at(pid).focusedElement;
  if (!focused) return;
  SimElement& element = elements_.at(focused);
  auto value = element.attributes.find("AXValue");
  if (value == element.attributes.end() || !std::holds_alternative<std::string>(value->second)) return;
  std::get<std::string>(value->second) += utf8(characters);
}

void SimDesktop::postEvent(const InputEvent& event) {
  postedEvents.push_back(event);
  switch (event.type) {
    case EventType::LeftMouseDown:
    case EventType::RightMouseDown: {
      auto hit = axElementAtPosition(static_cast<float>(event.location.x), static_cast<float>(event.location.y));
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
      if (!secureInput && !event.characters.empty()) typeCharacters(event.characters);
      break;
    default:
      break;
  }
}

Task<void> SimDesktop::pause(double seconds) {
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
