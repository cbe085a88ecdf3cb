// When sway's tree tells where windows are, and when that is also where sway
// draws them and sends input. Its IPC gives a layout as soon as it is made;
// sway applies it (draws it, places surfaces for input) once every client
// in it has drawn its new size, or after its transaction timeout (200 ms).
// A layout made while another waits is applied after that one: a place
// told now holds on screen at most 400 ms later. Until then a copy of the
// window's rectangle may hold what was there before (another application's
// window), and a point in it may reach another spot of the window.
//
// Pure bookkeeping over the looks the window system takes; the caller's
// clock.
#pragma once

#include "computer/platform/sway/sway_tree.h"

#include <chrono>
#include <cstdint>
#include <unordered_map>

namespace norvale::computer::sway {

class LayoutSettling {
 public:
  using Clock = std::chrono::steady_clock;
  // Two transaction timeouts and a margin.
  static constexpr std::chrono::milliseconds kSettle{450};

  // Notes each window's place in `desktop`, read at `now`: a window new or
  // placed otherwise than at the last look counts from `now`, as does the
  // layout as a whole when a shown window came, went or moved (or one was
  // shown or hidden). The first look counts everything as new: how long it
  // held before is not known.
  void note(const SwayDesktop& desktop, Clock::time_point now);

  // How long until `conId`'s place, as last noted, is surely on screen;
  // zero when it is, or for a window never noted.
  Clock::duration windowUnsettledFor(std::int64_t conId, Clock::time_point now) const;
  // The same for every window's place at once.
  Clock::duration layoutUnsettledFor(Clock::time_point now) const;

 private:
  struct Place {
    Rect frame, content;
    bool shown = false;
    Clock::time_point since;
  };
  static Clock::duration left(Clock::time_point since, Clock::time_point now);

  std::unordered_map<std::int64_t, Place> places_;
  Clock::time_point layoutSince_;
  bool noted_ = false;
};

}  // namespace norvale::computer::sway
