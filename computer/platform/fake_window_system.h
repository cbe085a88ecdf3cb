// FakeWindowSystem: a WindowSystem a test scripts by setting its members,
// which writes down what it was asked to do. For tests of what lies above a
// window system (the Linux desktop).
#pragma once

#include "computer/platform/window_system.h"

#include <algorithm>
#include <string>
#include <vector>

namespace norvale::computer {

class FakeWindowSystem final : public WindowSystem {
 public:
  struct Window {
    WindowId id = 0;
    std::optional<std::int32_t> pid;
    WindowClass windowClass;
    std::optional<std::string> title;
    std::optional<std::string> applicationID;
    std::optional<WindowId> transientFor;
    bool modal = false;
    WindowKind kind = WindowKind::Normal;
    bool viewable = true;
    Rect frame;
    Rect content;
  };

  // The script.
  std::vector<Window> windows;  // front to back
  std::optional<WindowId> active;
  double scale = 1;
  bool input = true;
  bool readable = true;
  bool shown = true;            // what shownAt answers
  std::optional<Image> pixels;  // what windowPixels answers; none refuses
  std::u16string untypable;     // characters canType refuses
  std::optional<InputWindow> pointerTarget;
  std::optional<InputWindow> focusTarget;
  bool pointerGrab = false;
  bool keyboardGrab = false;

  // What was asked of it, one line per request that acts or captures, in
  // order ("move 20,40", "button right down 2", "key 97 up 0", "type 3
  // units", "scroll 3,-1", "sync", "activate 7", "shownAt 7 20,40 200x100",
  // "pixels 7 100x50", "pointerAt 10,10").
  std::vector<std::string> log;
  int forgets = 0;

  std::vector<WindowId> windowsFrontToBack() override {
    std::vector<WindowId> ids;
    for (const Window& w : windows) ids.push_back(w.id);
    return ids;
  }
  std::optional<WindowId> activeWindow() override { return active; }
  std::optional<std::int32_t> processID(WindowId id) override {
    const Window* w = find(id);
    return w ? w->pid : std::nullopt;
  }
  std::optional<WindowClass> windowClass(WindowId id) override {
    const Window* w = find(id);
    return w ? std::optional<WindowClass>(w->windowClass) : std::nullopt;
  }
  std::optional<std::string> title(WindowId id) override {
    const Window* w = find(id);
    return w ? w->title : std::nullopt;
  }
  std::optional<std::string> applicationID(WindowId id) override {
    const Window* w = find(id);
    return w ? w->applicationID : std::nullopt;
  }
  std::optional<WindowId> transientFor(WindowId id) override {
    const Window* w = find(id);
    return w ? w->transientFor : std::nullopt;
  }
  bool modal(WindowId id) override {
    const Window* w = find(id);
    return w && w->modal;
  }
  WindowKind kind(WindowId id) override {
    const Window* w = find(id);
    return w ? w->kind : WindowKind::Normal;
  }
  std::optional<bool> viewable(WindowId id) override {
    const Window* w = find(id);
    return w ? std::optional<bool>(w->viewable) : std::nullopt;
  }
  std::optional<Rect> frame(WindowId id) override {
    const Window* w = find(id);
    return w ? std::optional<Rect>(w->frame) : std::nullopt;
  }
  std::optional<Rect> contentArea(WindowId id) override {
    const Window* w = find(id);
    return w ? std::optional<Rect>(w->content) : std::nullopt;
  }
  bool requestActivation(WindowId id) override {
    log.push_back("activate " + std::to_string(id));
    return find(id) != nullptr;
  }
  double displayScale() override { return scale; }
  void forgetFacts() override { ++forgets; }
  Changes takeChanges() override { return {}; }

  bool pixelsReadable() override { return readable; }
  bool shownAt(WindowId id, const Rect& frame) override {
    log.push_back("shownAt " + std::to_string(id) + " " + rect(frame));
    return shown;
  }
  std::optional<Image> windowPixels(WindowId id, std::int64_t width, std::int64_t height,
                                    ChildWindows children) override {
    log.push_back("pixels " + std::to_string(id) + " " + std::to_string(width) + "x" + std::to_string(height));
    return pixels;
  }

  bool inputAvailable() override { return input; }
  void movePointer(Point pixels) override { log.push_back("move " + point(pixels)); }
  void button(PointerButton button, bool press, std::uint32_t modifiers) override {
    const char* name = button == PointerButton::Left ? "left" : button == PointerButton::Right ? "right" : "middle";
    log.push_back(std::string("button ") + name + (press ? " down " : " up ") + std::to_string(modifiers));
  }
  void scroll(std::int32_t vertical, std::int32_t horizontal) override {
    log.push_back("scroll " + std::to_string(vertical) + "," + std::to_string(horizontal));
  }
  bool key(std::uint32_t keysym, bool press, std::uint32_t modifiers) override {
    log.push_back("key " + std::to_string(keysym) + (press ? " down " : " up ") + std::to_string(modifiers));
    return true;
  }
  bool canType(const std::u16string& characters) override {
    return std::none_of(characters.begin(), characters.end(),
                        [&](char16_t c) { return untypable.find(c) != std::u16string::npos; });
  }
  void typeCharacters(const std::u16string& characters) override {
    log.push_back("type " + std::to_string(characters.size()) + " units");
  }
  void sync() override { log.push_back("sync"); }

  std::optional<InputWindow> pointerWindowAt(Point pixels) override {
    log.push_back("pointerAt " + point(pixels));
    return pointerTarget;
  }
  std::optional<InputWindow> keyboardFocusWindow() override { return focusTarget; }
  bool pointerGrabbed() override { return pointerGrab; }
  bool keyboardGrabbed() override { return keyboardGrab; }
  KeyboardView keyboardView() override { return KeyboardView{active, active ? processID(*active) : std::nullopt}; }

 private:
  const Window* find(WindowId id) const {
    for (const Window& w : windows) {
      if (w.id == id) return &w;
    }
    return nullptr;
  }
  static std::string number(double v) {
    std::string text = std::to_string(v);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }
  static std::string point(Point p) { return number(p.x) + "," + number(p.y); }
  static std::string rect(const Rect& r) {
    return number(r.x) + "," + number(r.y) + " " + number(r.width) + "x" + number(r.height);
  }
};

}  // namespace norvale::computer
