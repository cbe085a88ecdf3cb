#include "computer/platform/sway/layout_settling.h"

#include <algorithm>

namespace norvale::computer::sway {

void LayoutSettling::note(const SwayDesktop& desktop, Clock::time_point now) {
  std::unordered_map<std::int64_t, Place> places;
  bool changed = !noted_;
  for (const SwayWindow& w : desktop.windows) {
    Place place{w.frame, w.content, w.shown, now};
    auto before = places_.find(w.conId);
    if (before != places_.end() && before->second.frame == w.frame && before->second.content == w.content &&
        before->second.shown == w.shown) {
      place.since = before->second.since;
    } else if (w.shown || (before != places_.end() && before->second.shown)) {
      changed = true;
    }
    places.emplace(w.conId, place);
  }
  for (const auto& [id, place] : places_) {
    if (place.shown && !places.count(id)) changed = true;
  }
  places_ = std::move(places);
  noted_ = true;
  if (changed) layoutSince_ = now;
}

LayoutSettling::Clock::duration LayoutSettling::left(Clock::time_point since, Clock::time_point now) {
  return std::max(Clock::duration::zero(), since + kSettle - now);
}

LayoutSettling::Clock::duration LayoutSettling::windowUnsettledFor(std::int64_t conId, Clock::time_point now) const {
  auto place = places_.find(conId);
  return place == places_.end() ? Clock::duration::zero() : left(place->second.since, now);
}

LayoutSettling::Clock::duration LayoutSettling::layoutUnsettledFor(Clock::time_point now) const {
  return noted_ ? left(layoutSince_, now) : Clock::duration::zero();
}

}  // namespace norvale::computer::sway
