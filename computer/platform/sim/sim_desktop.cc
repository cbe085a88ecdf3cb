#include "computer/platform/sim/sim_desktop.h"

#include "computer/platform/sim/sim_values.h"

#include <algorithm>
#include <cmath>

namespace norvale::computer {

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
