#include "computer/platform/sway/virtual_pointer.h"

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <cmath>
#include <cstdlib>

namespace norvale::computer::sway {
namespace {

using Clock = std::chrono::steady_clock;

// Positions go out as fractions of the layout in units of 1/16 pixel, so that
// a point between pixels of a scaled output keeps its place.
constexpr double kSubpixels = 16;
// One wheel step as libinput reports it (degrees of rotation).
constexpr double kWheelStepValue = 15;
constexpr std::int32_t kMaxWheelSteps = 1000;

std::uint32_t milliseconds() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

}  // namespace

struct VirtualPointer::Objects {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  ~Objects() {
    if (pointer != nullptr) zwlr_virtual_pointer_v1_destroy(pointer);
    if (manager != nullptr) zwlr_virtual_pointer_manager_v1_destroy(manager);
    if (seat != nullptr) wl_seat_destroy(seat);
  }
};

VirtualPointer::VirtualPointer(std::unique_ptr<WaylandConnection> connection, std::unique_ptr<Objects> objects)
    : connection_(std::move(connection)), objects_(std::move(objects)) {}

VirtualPointer::~VirtualPointer() {
  objects_.reset();
  if (connection_ && !connection_->broken()) {
    try {
      connection_->flush(Clock::now() + connection_->timeout(), "releasing the pointer");
    } catch (const WaylandError&) {
    }
  }
}

std::unique_ptr<VirtualPointer> VirtualPointer::connect(const std::string& display, std::chrono::milliseconds timeout) {
  auto connection = WaylandConnection::connect(display, timeout);
  auto objects = std::make_unique<Objects>();
  objects->seat = static_cast<wl_seat*>(connection->bind(wl_seat_interface, 1));
  objects->manager =
      static_cast<zwlr_virtual_pointer_manager_v1*>(connection->bind(zwlr_virtual_pointer_manager_v1_interface, 1));
  if (objects->manager == nullptr) {
    throw WaylandError(WaylandFault::NoCompositor, "the compositor offers no zwlr_virtual_pointer_manager_v1");
  }
  objects->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(objects->manager, objects->seat);
  std::unique_ptr<VirtualPointer> pointer(new VirtualPointer(std::move(connection), std::move(objects)));
  pointer->connection_->roundtrip("creating the virtual pointer");
  return pointer;
}

void VirtualPointer::frame(const std::string& what) {
  zwlr_virtual_pointer_v1_frame(objects_->pointer);
  connection_->roundtrip(what);
}

void VirtualPointer::moveTo(Point point, const Rect& layout) {
  connection_->checkUsable("moving the pointer");
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || layout.width <= 0 || layout.height <= 0 ||
      point.x < layout.x || point.y < layout.y || point.x >= layout.x + layout.width ||
      point.y >= layout.y + layout.height || layout.width * kSubpixels > UINT32_MAX ||
      layout.height * kSubpixels > UINT32_MAX) {
    throw PlatformError("the point lies outside the outputs");
  }
  auto x = static_cast<std::uint32_t>(std::lround((point.x - layout.x) * kSubpixels));
  auto y = static_cast<std::uint32_t>(std::lround((point.y - layout.y) * kSubpixels));
  auto width = static_cast<std::uint32_t>(std::lround(layout.width * kSubpixels));
  auto height = static_cast<std::uint32_t>(std::lround(layout.height * kSubpixels));
  zwlr_virtual_pointer_v1_motion_absolute(objects_->pointer, milliseconds(), x, y, width, height);
  frame("moving the pointer");
}

void VirtualPointer::button(PointerButton button, ButtonState state) {
  connection_->checkUsable("pressing a button");
  zwlr_virtual_pointer_v1_button(
      objects_->pointer, milliseconds(), static_cast<std::uint32_t>(button),
      state == ButtonState::Pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  frame("pressing a button");
}

void VirtualPointer::scroll(std::int32_t verticalSteps, std::int32_t horizontalSteps) {
  connection_->checkUsable("scrolling");
  if (std::abs(verticalSteps) > kMaxWheelSteps || std::abs(horizontalSteps) > kMaxWheelSteps) {
    throw PlatformError("too many wheel steps");
  }
  zwlr_virtual_pointer_v1_axis_source(objects_->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
  const std::uint32_t time = milliseconds();
  for (auto [axis, steps] : {std::pair{WL_POINTER_AXIS_VERTICAL_SCROLL, verticalSteps},
                             std::pair{WL_POINTER_AXIS_HORIZONTAL_SCROLL, horizontalSteps}}) {
    if (steps == 0) continue;
    zwlr_virtual_pointer_v1_axis_discrete(objects_->pointer, time, axis, wl_fixed_from_double(steps * kWheelStepValue),
                                          steps);
  }
  frame("scrolling");
}

}  // namespace norvale::computer::sway
