#include "shared/json.h"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace norvale::json {

std::optional<Value> parse(std::string_view text) {
  boost::json::parse_options options;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  // Deep enough for any real message; the parser itself does not recurse.
  options.max_depth = 512;
  boost::system::error_code error;
  Value value = boost::json::parse(text, error, {}, options);
  if (error) return std::nullopt;
  return value;
}

std::optional<Object> parseObject(std::string_view text) {
  auto value = parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->as_object());
}

void writeString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

bool writeNumber(std::string& out, double number) {
  if (!std::isfinite(number)) return false;
  char buffer[64];
  std::to_chars_result result;
  if (number == std::trunc(number) && std::fabs(number) < 1e15) {
    result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(number));
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, number);
  }
  out.append(buffer, result.ptr);
  return true;
}

namespace {

template <typename Integer>
void writeInteger(std::string& out, Integer number) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

}  // namespace

bool writeTo(std::string& out, const Value& value, KeyOrder order) {
  switch (value.kind()) {
    case boost::json::kind::null: out += "null"; return true;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; return true;
    case boost::json::kind::int64: writeInteger(out, value.get_int64()); return true;
    case boost::json::kind::uint64: writeInteger(out, value.get_uint64()); return true;
    case boost::json::kind::double_: return writeNumber(out, value.get_double());
    case boost::json::kind::string: writeString(out, value.get_string()); return true;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (!writeTo(out, element, order)) return false;
      }
      out.push_back(']');
      return true;
    }
    case boost::json::kind::object: {
      const auto& object = value.get_object();
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(object.size());
      for (const auto& member : object) members.push_back(&member);
      if (order == KeyOrder::Sorted) {
        std::sort(members.begin(), members.end(),
                  [](auto* a, auto* b) { return a->key() < b->key(); });
      }
      out.push_back('{');
      bool first = true;
      for (const auto* member : members) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, member->key());
        out.push_back(':');
        if (!writeTo(out, member->value(), order)) return false;
      }
      out.push_back('}');
      return true;
    }
  }
  return false;
}

std::optional<std::string> write(const Value& value, KeyOrder order) {
  std::string out;
  if (!writeTo(out, value, order)) return std::nullopt;
  return out;
}

}  // namespace norvale::json
