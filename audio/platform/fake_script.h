// Reading the fake platform's JSON script: typed reads of its members,
// each refusal a FakeScriptError that names the member and the fault.
#pragma once

#include "audio/platform/speech_platform.h"
#include "shared/json.h"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvale::audio {

struct FakeScriptError {
  std::string reason;
};

// Typed reads of script members; every error names the member and the fault.
class ScriptReader {
 public:
  static void allow(const json::Object& o, const std::string& where, std::initializer_list<std::string_view> keys) {
    for (const auto& member : o) {
      bool known = false;
      for (auto k : keys) known = known || member.key() == k;
      if (!known) throw FakeScriptError{where + ": unknown key \"" + std::string(member.key()) + "\""};
    }
  }
  static std::string name(const std::string& where, std::string_view key) {
    return where + ": \"" + std::string(key) + "\"";
  }
  static double number(const json::Value& v, const std::string& what) {
    if (!v.is_number()) throw FakeScriptError{what + " must be a number"};
    double d = v.to_number<double>();
    if (!std::isfinite(d)) throw FakeScriptError{what + " must be finite"};
    return d;
  }
  static std::optional<double> number(const json::Object& o, std::string_view key, const std::string& where) {
    const json::Value* v = o.if_contains(key);
    if (!v) return std::nullopt;
    return number(*v, name(where, key));
  }
  static double requiredNumber(const json::Object& o, std::string_view key, const std::string& where) {
    const json::Value* v = o.if_contains(key);
    if (!v) throw FakeScriptError{name(where, key) + " is missing"};
    return number(*v, name(where, key));
  }
  static bool flag(const json::Object& o, std::string_view key, const std::string& where, bool fallback) {
    const json::Value* v = o.if_contains(key);
    if (!v) return fallback;
    if (!v->is_bool()) throw FakeScriptError{name(where, key) + " must be true or false"};
    return v->as_bool();
  }
  static std::optional<std::string> string(const json::Object& o, std::string_view key, const std::string& where) {
    const json::Value* v = o.if_contains(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw FakeScriptError{name(where, key) + " must be a string"};
    return std::string(v->as_string());
  }
  static std::vector<std::string> strings(const json::Object& o, std::string_view key, const std::string& where) {
    std::vector<std::string> out;
    for (const json::Value& item : array(o, key, where)) {
      if (!item.is_string()) throw FakeScriptError{name(where, key) + " must hold strings only"};
      out.emplace_back(item.as_string());
    }
    return out;
  }
  static const json::Array& array(const json::Object& o, std::string_view key, const std::string& where) {
    static const json::Array empty;
    const json::Value* v = o.if_contains(key);
    if (!v) return empty;
    if (!v->is_array()) throw FakeScriptError{name(where, key) + " must be an array"};
    return v->as_array();
  }
  static const json::Object& object(const json::Value& v, const std::string& what) {
    if (!v.is_object()) throw FakeScriptError{what + " must be an object"};
    return v.as_object();
  }
  static MicrophoneStatus status(const json::Object& o, std::string_view key, const std::string& where,
                                 MicrophoneStatus fallback) {
    std::optional<std::string> text = string(o, key, where);
    if (!text) return fallback;
    static const std::pair<std::string_view, MicrophoneStatus> names[] = {
        {"notDetermined", MicrophoneStatus::NotDetermined},
        {"authorized", MicrophoneStatus::Authorized},
        {"denied", MicrophoneStatus::Denied},
        {"restricted", MicrophoneStatus::Restricted},
    };
    for (const auto& [n, status] : names) {
      if (*text == n) return status;
    }
    throw FakeScriptError{name(where, key) + " is no microphone status"};
  }
};

}  // namespace norvale::audio
