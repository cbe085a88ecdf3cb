#include "computer/platform/kde/kde_windows.h"

#include <algorithm>
#include <map>

namespace norvale::computer::kde {

const KdeWindow* KdeDesktop::window(std::uint32_t id) const {
  for (const KdeWindow& w : frontToBack)
    if (w.id == id) return &w;
  return nullptr;
}

const KdeWindow* KdeDesktop::active() const {
  for (const KdeWindow& w : frontToBack)
    if (w.active() && w.ready) return &w;
  return nullptr;
}

std::vector<KdeWindow> stacked(std::vector<KdeWindow> windows, const std::vector<std::string>& bottomToTop) {
  std::map<std::string, std::size_t> rank;
  for (std::size_t i = 0; i < bottomToTop.size(); ++i) rank[bottomToTop[i]] = i + 1;
  // Front to back: the highest rank first; unlisted ones (rank 0) last, in
  // the order they came.
  std::stable_sort(windows.begin(), windows.end(), [&](const KdeWindow& a, const KdeWindow& b) {
    auto ra = rank.find(a.uuid), rb = rank.find(b.uuid);
    std::size_t x = ra == rank.end() ? 0 : ra->second, y = rb == rank.end() ? 0 : rb->second;
    return x > y;
  });
  return windows;
}

namespace {

bool holds(const Rect& r, Point p) { return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height; }

bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

const KdeWindow* windowAt(const KdeDesktop& desktop, Point point) {
  for (const KdeWindow& w : desktop.frontToBack)
    if (w.shown() && holds(w.geometry, point)) return &w;
  return nullptr;
}

std::optional<std::string> coverRefusal(const KdeDesktop& desktop, std::uint32_t id,
                                        const std::vector<std::uint32_t>& allowedInFront) {
  for (const KdeWindow& w : desktop.frontToBack) {
    if (w.id == id) return w.shown() ? std::nullopt : std::optional<std::string>("the window is not shown");
    if (!w.shown() || std::find(allowedInFront.begin(), allowedInFront.end(), w.id) != allowedInFront.end()) continue;
    const KdeWindow* target = desktop.window(id);
    if (target && overlap(w.geometry, target->geometry))
      return "window \"" + w.title.substr(0, 100) + "\" lies over it";
  }
  return "the window is gone";
}

std::vector<std::string> splitUuids(const std::string& list, std::size_t limit) {
  std::vector<std::string> uuids;
  std::size_t start = 0;
  while (start <= list.size() && uuids.size() < limit) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) uuids.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return uuids;
}

}  // namespace norvale::computer::kde
