// The platform when no desktop backend is selected: it has the real clock but
// no permissions, no applications and no windows, so every observation or
// action is refused honestly.
#pragma once

#include "computer/platform/platform.h"

namespace norvale::computer {

class NoDesktop : public Platform {
 public:
  bool accessibilityTrusted() override { return false; }
  void requestAccessibility() override {}
  bool screenCaptureAllowed() override { return false; }
  void requestScreenCapture() override {}
  double uptimeSeconds() override;
  Task<void> pause(double seconds) override;
  double wallClockSeconds() override;

  AXElement axApplication(std::int32_t) override { return nullptr; }
  void axSetMessagingTimeout(const AXElement&, double) override {}
  AXRead axAttribute(const AXElement&, std::string_view) override { return {kAXErrorCannotComplete, AXOther{}}; }
  AXResult<std::int32_t> axProcessID(const AXElement&) override { return {kAXErrorCannotComplete, 0}; }
  AXResult<bool> axIsSettable(const AXElement&, std::string_view) override { return {kAXErrorCannotComplete, false}; }
  AXResult<std::vector<std::string>> axActionNames(const AXElement&) override { return {kAXErrorCannotComplete, {}}; }
  std::int32_t axPerformAction(const AXElement&, std::string_view) override { return kAXErrorCannotComplete; }
  std::int32_t axSetAttribute(const AXElement&, std::string_view, const AXValue&) override {
    return kAXErrorCannotComplete;
  }
  AXResult<AXElement> axElementAtPosition(float, float) override { return {kAXErrorCannotComplete, nullptr}; }
  bool axEqual(const AXElement& a, const AXElement& b) override { return a && a == b; }

  std::vector<RunningApp> runningApplications() override { return {}; }
  std::vector<RunningApp> runningApplications(std::string_view) override { return {}; }
  RunningApp frontmostApplication() override { return nullptr; }
  std::optional<std::string> applicationLocation(std::string_view) override { return std::nullopt; }
  std::optional<std::string> bundleIdentifierAt(std::string_view) override { return std::nullopt; }
  Task<RunningApp> openApplication(std::string) override;
  std::optional<ResolvedFile> resolveFile(std::string_view) override { return std::nullopt; }
  HeldFile holdFile(std::string_view, std::string_view) override;
  bool opensFile(std::string_view, const HeldFile&) override { return false; }
  Task<void> openFile(HeldFile, std::string) override;

  Task<std::vector<CaptureWindow>> shareableWindows() override;
  ContentFilter contentFilter(const CaptureWindow& window) override { return {window.frame, 1}; }
  Task<Image> captureWindow(const CaptureWindow&, CaptureConfiguration) override;
  std::vector<WindowInfo> windowInfo(std::uint32_t) override { return {}; }
  std::vector<WindowInfo> onScreenWindowInfo() override { return {}; }

  std::optional<InputEvent> createMouseEvent(EventType, Point, MouseButton) override { return std::nullopt; }
  std::optional<InputEvent> createKeyboardEvent(std::uint16_t, bool) override { return std::nullopt; }
  std::optional<InputEvent> createScrollWheelEvent(std::int32_t, std::int32_t) override { return std::nullopt; }
  void postEvent(const InputEvent&) override {}
  bool secureEventInputEnabled() override { return false; }
  std::optional<InputWindow> pointerWindowAt(Point) override { return std::nullopt; }
  std::optional<InputWindow> keyboardFocusWindow() override { return std::nullopt; }
  bool pointerGrabbed() override { return true; }
  bool keyboardGrabbed() override { return true; }
};

}  // namespace norvale::computer
