#include "computer/platform/sim/scene.h"

#include "computer/platform/sim/sim_drags.h"
#include "computer/platform/sim/sim_menus.h"
#include "shared/json.h"

#include <cmath>
#include <fstream>
#include <map>
#include <set>

namespace norvale::computer {

namespace {

class Reader {
 public:
  explicit Reader(SimDesktop& desktop) : desktop_(desktop) {}

  void scene(const json::Object& root) {
    allow(root, "scene",
          {"version", "accessibility", "screen_recording", "secure_input", "scale", "content_rect", "frontmost",
           "bundles", "apps", "windows", "window_list_fails", "launch_fails", "hit_test_error", "after_strokes",
           "files", "pointer_grab", "keyboard_grab"});
    if (auto* v = find(root, "version"); !v || !v->is_int64() || v->get_int64() != 1)
      throw SceneError("scene: \"version\" must be 1");
    desktop_.accessibility = boolean(root, "accessibility", "scene", true);
    desktop_.screenCapture = boolean(root, "screen_recording", "scene", true);
    desktop_.secureInput = boolean(root, "secure_input", "scene", false);
    desktop_.windowListFails = boolean(root, "window_list_fails", "scene", false);
    desktop_.launchFails = boolean(root, "launch_fails", "scene", false);
    if (find(root, "pointer_grab"))
      desktop_.pointerGrab = static_cast<std::int32_t>(integer(root, "pointer_grab", "scene", 0, 2147483647));
    if (find(root, "keyboard_grab"))
      desktop_.keyboardGrab = static_cast<std::int32_t>(integer(root, "keyboard_grab", "scene", 0, 2147483647));
    if (find(root, "scale")) {
      desktop_.scale = number(root, "scale", "scene");
      if (!(desktop_.scale > 0 && desktop_.scale <= 8)) throw SceneError("scene: \"scale\" must be in (0, 8]");
    }
    if (find(root, "content_rect")) {
      std::string mode = string(root, "content_rect", "scene");
      if (mode != "window" && mode != "screen") throw SceneError("scene: \"content_rect\" must be window or screen");
      desktop_.screenContentRect = mode == "screen";
    }
    for (const json::Value& bundle : array(root, "bundles", "scene", 1000)) this->bundle(object(bundle, "bundle"));
    const json::Array& apps = array(root, "apps", "scene", kMaxSceneApps);
    for (const json::Value& app : apps) this->app(object(app, "app"));
    for (const json::Value& window : array(root, "windows", "scene", kMaxSceneWindows))
      this->window(object(window, "window"));
    if (find(root, "hit_test_error"))
      desktop_.hitTestError =
          static_cast<std::int32_t>(integer(root, "hit_test_error", "scene", -2147483648LL, 2147483647));
    for (const json::Value& trigger : array(root, "after_strokes", "scene", 100))
      this->trigger(object(trigger, "after_strokes entry"));
    if (const json::Value* files = find(root, "files")) this->files(object(*files, "scene: \"files\""));
    resolveReferences();
    if (find(root, "frontmost")) {
      auto pid = static_cast<std::int32_t>(integer(root, "frontmost", "scene", 1, 2147483647));
      if (!desktop_.hasApp(pid)) throw SceneError("scene: \"frontmost\" names no application");
      desktop_.setFrontmost(pid);
    }
  }

 private:
  static const json::Value* find(const json::Object& o, std::string_view key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->value();
  }
  static void allow(const json::Object& o, const std::string& where, std::initializer_list<std::string_view> keys) {
    for (const auto& member : o) {
      bool known = false;
      for (auto k : keys) known = known || member.key() == k;
      if (!known) throw SceneError(where + ": unknown key \"" + std::string(member.key()) + "\"");
    }
  }
  static const json::Object& object(const json::Value& v, const std::string& where) {
    if (!v.is_object()) throw SceneError(where + ": must be an object");
    return v.get_object();
  }
  static const json::Array& array(const json::Object& o, std::string_view key, const std::string& where,
                                  std::size_t limit) {
    static const json::Array empty;
    const json::Value* v = find(o, key);
    if (!v) return empty;
    if (!v->is_array()) throw SceneError(where + ": \"" + std::string(key) + "\" must be an array");
    if (v->get_array().size() > limit)
      throw SceneError(where + ": \"" + std::string(key) + "\" holds more than " + std::to_string(limit) + " entries");
    return v->get_array();
  }
  static bool boolean(const json::Object& o, std::string_view key, const std::string& where, bool fallback) {
    const json::Value* v = find(o, key);
    if (!v) return fallback;
    if (!v->is_bool()) throw SceneError(where + ": \"" + std::string(key) + "\" must be true or false");
    return v->get_bool();
  }
  static double numberValue(const json::Value& v, const std::string& what) {
    double d;
    if (v.is_int64())
      d = static_cast<double>(v.get_int64());
    else if (v.is_uint64())
      d = static_cast<double>(v.get_uint64());
    else if (v.is_double())
      d = v.get_double();
    else
      throw SceneError(what + " must be a number");
    if (!std::isfinite(d)) throw SceneError(what + " must be finite");
    return d;
  }
  static double number(const json::Object& o, std::string_view key, const std::string& where) {
    const json::Value* v = find(o, key);
    if (!v) throw SceneError(where + ": \"" + std::string(key) + "\" is missing");
    return numberValue(*v, where + ": \"" + std::string(key) + "\"");
  }
  static std::int64_t integer(const json::Object& o, std::string_view key, const std::string& where,
                              std::int64_t minimum, std::int64_t maximum) {
    const json::Value* v = find(o, key);
    if (!v || !v->is_int64() || v->get_int64() < minimum || v->get_int64() > maximum)
      throw SceneError(where + ": \"" + std::string(key) + "\" must be a whole number from " + std::to_string(minimum) +
                       " to " + std::to_string(maximum));
    return v->get_int64();
  }
  static std::string stringValue(const json::Value& v, const std::string& what) {
    if (!v.is_string()) throw SceneError(what + " must be a string");
    if (v.get_string().size() > kMaxSceneStringBytes) throw SceneError(what + " is too long");
    return std::string(v.get_string());
  }
  static std::string string(const json::Object& o, std::string_view key, const std::string& where) {
    const json::Value* v = find(o, key);
    if (!v) throw SceneError(where + ": \"" + std::string(key) + "\" is missing");
    return stringValue(*v, where + ": \"" + std::string(key) + "\"");
  }
  static std::optional<std::string> optionalString(const json::Object& o, std::string_view key,
                                                   const std::string& where) {
    const json::Value* v = find(o, key);
    if (!v || v->is_null()) return std::nullopt;
    return stringValue(*v, where + ": \"" + std::string(key) + "\"");
  }
  static Rect rect(const json::Value& v, const std::string& what) {
    if (!v.is_array() || v.get_array().size() != 4) throw SceneError(what + " must be [x, y, width, height]");
    const json::Array& a = v.get_array();
    return Rect{numberValue(a[0], what), numberValue(a[1], what), numberValue(a[2], what), numberValue(a[3], what)};
  }

  void bundle(const json::Object& o) {
    allow(o, "bundle", {"location", "bundle_id", "declared_id", "name", "opens_files"});
    SimBundle& b = desktop_.addBundle(string(o, "location", "bundle"), string(o, "bundle_id", "bundle"));
    if (find(o, "declared_id")) b.declaredIdentifier = optionalString(o, "declared_id", "bundle");
    b.name = optionalString(o, "name", "bundle");
    b.opensFiles = boolean(o, "opens_files", "bundle", true);
  }

  void trigger(const json::Object& o) {
    const std::string where = "after_strokes entry";
    allow(o, where, {"strokes", "frontmost", "raise", "secure_input"});
    SimStrokeTrigger trigger;
    trigger.strokes = static_cast<int>(integer(o, "strokes", where, 1, 100000));
    if (find(o, "frontmost"))
      trigger.frontmost = static_cast<std::int32_t>(integer(o, "frontmost", where, 1, 2147483647));
    if (find(o, "secure_input")) trigger.secureInput = boolean(o, "secure_input", where, false);
    if (find(o, "raise")) raiseRefs_.emplace_back(desktop_.strokeTriggers.size(), string(o, "raise", where));
    desktop_.strokeTriggers.push_back(trigger);
  }

  void files(const json::Object& o) {
    if (o.size() > 10000) throw SceneError("scene: \"files\" holds more than 10000 entries");
    for (const auto& member : o) {
      std::string path(member.key());
      std::string where = "file " + path;
      if (path.size() < 2 || path.front() != '/' || path.back() == '/' || path.find("//") != std::string::npos ||
          path.size() > 4096)
        throw SceneError(where + ": must be an absolute path without a trailing or double slash");
      SimFile file;
      if (member.value().is_string() && member.value().get_string() == "file") {
        file.kind = SimFile::Kind::Regular;
      } else if (member.value().is_string() && member.value().get_string() == "folder") {
        file.kind = SimFile::Kind::Folder;
      } else if (member.value().is_object()) {
        allow(member.value().get_object(), where, {"link"});
        file.kind = SimFile::Kind::Link;
        file.target = string(member.value().get_object(), "link", where);
      } else {
        throw SceneError(where + ": must be \"file\", \"folder\" or {\"link\": target}");
      }
      desktop_.files.emplace(std::move(path), std::move(file));
    }
  }

  void app(const json::Object& o) {
    allow(o, "app",
          {"pid", "name", "bundle_id", "policy", "launch_date", "terminated", "never_focuses", "refuses_activation",
           "activation_delay", "elements", "focus", "menu_bar"});
    auto pid = static_cast<std::int32_t>(integer(o, "pid", "app", 1, 2147483647));
    std::string where = "app " + std::to_string(pid);
    if (desktop_.hasApp(pid)) throw SceneError(where + ": the pid is used twice");
    SimApp& app = desktop_.addApp(pid, "", "");
    app.name = optionalString(o, "name", where);
    app.bundleIdentifier = optionalString(o, "bundle_id", where);
    if (find(o, "policy")) app.activationPolicy = static_cast<int>(integer(o, "policy", where, 0, 2));
    if (const json::Value* date = find(o, "launch_date"))
      app.launchDate =
          date->is_null() ? std::nullopt : std::optional<double>(numberValue(*date, where + ": \"launch_date\""));
    app.terminated = boolean(o, "terminated", where, false);
    app.neverFocuses = boolean(o, "never_focuses", where, false);
    app.refusesActivation = boolean(o, "refuses_activation", where, false);
    if (find(o, "activation_delay")) {
      app.activationDelay = number(o, "activation_delay", where);
      if (app.activationDelay < 0 || app.activationDelay > 60)
        throw SceneError(where + ": \"activation_delay\" out of range");
    }
    for (const json::Value& node : array(o, "elements", where, kMaxSceneElements))
      element(object(node, where + " element"), pid, 0, 1, where);
    if (const json::Value* bar = find(o, "menu_bar")) {
      // Below the application element, not among its windows.
      const std::size_t before = desktop_.element(app.element).children.size();
      element(object(*bar, where + " menu bar"), pid, app.element, 1, where);
      attachMenuBar(desktop_, pid, desktop_.element(app.element).children.at(before));
    }
    if (find(o, "focus")) focusRefs_.emplace_back(pid, string(o, "focus", where));
  }

  void element(const json::Object& o, std::int32_t pid, int parent, int depth, const std::string& where) {
    if (depth > kMaxSceneDepth) throw SceneError(where + ": elements nest deeper than 64 levels");
    if (++elementCount_ > kMaxSceneElements) throw SceneError("scene: more than 20000 elements");
    allow(o, where + " element",
          {"ref",
           "role",
           "subrole",
           "title",
           "description",
           "label",
           "value",
           "frame",
           "enabled",
           "settable",
           "actions",
           "selected_range",
           "reformat",
           "window",
           "top_level",
           "zoom_button",
           "full_screen_button",
           "parent",
           "write_delay",
           "ignores_writes",
           "read_errors",
           "read_delays",
           "children",
           "repeat",
           "toggle_title",
           "draggable",
           "drop_target"});
    std::string role = find(o, "role") ? string(o, "role", where) : "AXUnknown";
    std::int64_t repeat =
        find(o, "repeat") ? integer(o, "repeat", where, 1, static_cast<std::int64_t>(kMaxSceneElements)) : 1;
    for (std::int64_t copy = 0; copy < repeat; ++copy) {
      if (copy > 0 && ++elementCount_ > kMaxSceneElements) throw SceneError("scene: more than 20000 elements");
      std::optional<Rect> frame;
      if (const json::Value* f = find(o, "frame")) frame = rect(*f, where + ": \"frame\"");
      SimElement& e = desktop_.addElement(pid, parent, role, frame);
      std::string here = where + " element " + std::to_string(e.id);
      if (auto ref = optionalString(o, "ref", here)) {
        if (copy == 0 && !refs_.emplace(*ref, e.id).second)
          throw SceneError(here + ": \"ref\" " + *ref + " is used twice");
      }
      for (auto [key, attribute] : {std::pair{"subrole", "AXSubrole"}, std::pair{"title", "AXTitle"},
                                    std::pair{"description", "AXDescription"}, std::pair{"label", "AXLabel"}})
        if (auto text = optionalString(o, key, here)) e.attributes[attribute] = *text;
      if (const json::Value* v = find(o, "value")) {
        if (v->is_string())
          e.attributes["AXValue"] = stringValue(*v, here + ": \"value\"");
        else if (v->is_bool())
          e.attributes["AXValue"] = AXNumber{v->get_bool() ? 1.0 : 0.0, true};
        else if (!v->is_null())
          e.attributes["AXValue"] = AXNumber{numberValue(*v, here + ": \"value\""), false};
      }
      if (find(o, "enabled")) e.attributes["AXEnabled"] = AXNumber{boolean(o, "enabled", here, true) ? 1.0 : 0.0, true};
      for (const json::Value& name : array(o, "settable", here, 16))
        e.settable.insert(stringValue(name, here + ": \"settable\""));
      for (const json::Value& name : array(o, "actions", here, 64))
        e.actions.push_back(stringValue(name, here + ": \"actions\""));
      if (const json::Value* r = find(o, "selected_range")) {
        if (!r->is_array() || r->get_array().size() != 2 || !r->get_array()[0].is_int64() ||
            !r->get_array()[1].is_int64())
          throw SceneError(here + ": \"selected_range\" must be [location, length]");
        e.attributes["AXSelectedTextRange"] = AXRange{r->get_array()[0].get_int64(), r->get_array()[1].get_int64()};
      }
      if (auto reformat = optionalString(o, "reformat", here)) {
        if (*reformat == "uppercase")
          e.reformat = SimReformat::Uppercase;
        else if (*reformat == "trim")
          e.reformat = SimReformat::Trim;
        else if (*reformat == "grouping")
          e.reformat = SimReformat::Grouping;
        else
          throw SceneError(here + ": \"reformat\" must be uppercase, trim or grouping");
      }
      if (find(o, "write_delay")) {
        e.writeDelay = number(o, "write_delay", here);
        if (e.writeDelay < 0 || e.writeDelay > 60) throw SceneError(here + ": \"write_delay\" must be 0 to 60 seconds");
      }
      e.ignoresWrites = boolean(o, "ignores_writes", here, false);
      for (auto [key, attribute] : {std::pair{"window", "AXWindow"}, std::pair{"top_level", "AXTopLevelUIElement"},
                                    std::pair{"parent", "AXParent"}, std::pair{"zoom_button", "AXZoomButton"},
                                    std::pair{"full_screen_button", "AXFullScreenButton"}}) {
        if (const json::Value* v = find(o, key)) {
          if (v->is_null())
            e.attributes[attribute] = SimRef{0};
          else
            pendingRefs_.push_back({e.id, attribute, stringValue(*v, here + ": \"" + key + "\"")});
        }
      }
      if (auto other = optionalString(o, "toggle_title", here)) setToggledTitle(desktop_, e.id, *other);
      if (boolean(o, "draggable", here, false)) dragging().makeDraggable(e.id);
      if (boolean(o, "drop_target", here, false)) dragging().makeDropTarget(e.id);
      if (const json::Value* errors = find(o, "read_errors")) {
        for (const auto& member : object(*errors, here + ": \"read_errors\"")) {
          if (!member.value().is_int64() || member.value().get_int64() < -2147483648LL ||
              member.value().get_int64() > 2147483647)
            throw SceneError(here + ": \"read_errors\" values must be error codes");
          e.readErrors[std::string(member.key())] = static_cast<std::int32_t>(member.value().get_int64());
        }
      }
      if (const json::Value* delays = find(o, "read_delays")) {
        for (const auto& member : object(*delays, here + ": \"read_delays\"")) {
          double d = numberValue(member.value(), here + ": \"read_delays\"");
          if (d < 0 || d > 60) throw SceneError(here + ": \"read_delays\" must be 0 to 60 seconds");
          e.readDelays[std::string(member.key())] = d;
        }
      }
      int id = e.id;
      for (const json::Value& child : array(o, "children", here, kMaxSceneElements))
        element(object(child, here + " child"), pid, id, depth + 1, where);
    }
  }

  void window(const json::Object& o) {
    allow(o, "window",
          {"window_id", "pid", "title", "frame", "on_screen", "shareable", "parent_window", "capture_fails",
           "capture_width_delta", "managed"});
    auto id = static_cast<std::uint32_t>(integer(o, "window_id", "window", 1, 4294967295));
    std::string where = "window " + std::to_string(id);
    if (!windowIDs_.insert(id).second) throw SceneError(where + ": the id is used twice");
    auto pid = static_cast<std::int32_t>(integer(o, "pid", where, 0, 2147483647));
    const json::Value* f = find(o, "frame");
    if (!f) throw SceneError(where + ": \"frame\" is missing");
    SimWindow& w = desktop_.addWindow(id, pid, "", rect(*f, where + ": \"frame\""));
    w.title = optionalString(o, "title", where);
    w.onScreen = boolean(o, "on_screen", where, true);
    w.shareable = boolean(o, "shareable", where, true);
    if (find(o, "parent_window"))
      w.parentWindow = static_cast<std::uint32_t>(integer(o, "parent_window", where, 0, 4294967295));
    w.captureFails = boolean(o, "capture_fails", where, false);
    w.managed = boolean(o, "managed", where, true);
    if (find(o, "capture_width_delta")) w.captureWidthDelta = integer(o, "capture_width_delta", where, -16, 16);
  }

  void resolveReferences() {
    auto lookup = [&](const std::string& ref, const std::string& where) {
      auto it = refs_.find(ref);
      if (it == refs_.end()) throw SceneError(where + ": no element has \"ref\" " + ref);
      return it->second;
    };
    for (const auto& pending : pendingRefs_)
      desktop_.element(pending.element).attributes[pending.attribute] =
          SimRef{lookup(pending.ref, "element " + std::to_string(pending.element))};
    for (const auto& [index, ref] : raiseRefs_)
      desktop_.strokeTriggers[index].raise = lookup(ref, "after_strokes entry");
    for (const auto& [pid, ref] : focusRefs_) {
      int id = lookup(ref, "app " + std::to_string(pid));
      if (desktop_.element(id).pid != pid)
        throw SceneError("app " + std::to_string(pid) + ": \"focus\" names another application's element");
      desktop_.focus(id);
    }
  }

  SimDragging& dragging() {
    if (!dragging_) dragging_ = SimDragging::attach(desktop_);
    return *dragging_;
  }

  struct PendingRef {
    int element;
    std::string attribute;
    std::string ref;
  };
  SimDesktop& desktop_;
  std::shared_ptr<SimDragging> dragging_;
  std::map<std::string, int> refs_;
  std::vector<PendingRef> pendingRefs_;
  std::vector<std::pair<std::int32_t, std::string>> focusRefs_;
  std::vector<std::pair<std::size_t, std::string>> raiseRefs_;
  std::set<std::uint32_t> windowIDs_;
  std::size_t elementCount_ = 0;
};

}  // namespace

std::unique_ptr<SimDesktop> loadScene(std::string_view text) {
  if (text.size() > kMaxSceneBytes) throw SceneError("scene: larger than 4 MiB");
  auto root = json::parseObject(text);
  if (!root) throw SceneError("scene: not a JSON object");
  auto desktop = std::make_unique<SimDesktop>();
  desktop->autoAdvance = true;
  Reader(*desktop).scene(*root);
  return desktop;
}

std::unique_ptr<SimDesktop> loadSceneFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw SceneError("scene: " + path + " cannot be read");
  std::string text;
  text.resize(kMaxSceneBytes + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxSceneBytes) throw SceneError("scene: " + path + " is larger than 4 MiB");
  return loadScene(text);
}

}  // namespace norvale::computer
