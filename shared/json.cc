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

namespace {

// Walks a JSON text that the parser accepted; bounds are checked all the same.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at(char c) {
    skipSpace();
    return at_ < text_.size() && text_[at_] == c;
  }
  void skip() { ++at_; }
  // A string literal's body, escapes as written.
  std::string_view string() {
    skipSpace();
    std::size_t start = ++at_;
    while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
    std::string_view body = text_.substr(start, std::min(at_, text_.size()) - start);
    ++at_;
    return body;
  }
  std::string_view value() {
    skipSpace();
    std::size_t start = at_;
    if (at_ >= text_.size()) return {};
    char c = text_[at_];
    if (c == '"') {
      string();
    } else if (c == '{' || c == '[') {
      int depth = 0;
      while (at_ < text_.size()) {
        char d = text_[at_];
        if (d == '"') {
          string();
          continue;
        }
        ++at_;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) break;
      }
    } else {
      while (at_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[at_]) == std::string_view::npos) ++at_;
    }
    return text_.substr(start, std::min(at_, text_.size()) - start);
  }

 private:
  void skipSpace() {
    while (at_ < text_.size() && std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos) ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool keyEquals(std::string_view body, std::string_view key) {
  if (body.find('\\') == std::string_view::npos) return body == key;
  std::string quoted(1, '"');
  quoted.append(body);
  quoted.push_back('"');
  auto decoded = parse(quoted);
  return decoded && decoded->is_string() && decoded->get_string() == key;
}

}  // namespace

std::optional<std::string_view> memberSource(std::string_view objectText, std::string_view key) {
  Scanner scanner(objectText);
  if (!scanner.at('{')) return std::nullopt;
  scanner.skip();
  std::optional<std::string_view> found;
  if (scanner.at('}')) return found;
  while (scanner.at('"')) {
    bool match = keyEquals(scanner.string(), key);
    if (!scanner.at(':')) break;
    scanner.skip();
    std::string_view value = scanner.value();
    if (match) found = value;
    if (!scanner.at(',')) break;
    scanner.skip();
  }
  return found;
}

void writeString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u != '"' && u != '\\' && u != '/') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (u) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(hex[u >> 4]);
        out.push_back(hex[u & 15]);
    }
  }
  out.append(text.data() + run, text.size() - run);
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
    case boost::json::kind::null:
      out += "null";
      return true;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      return true;
    case boost::json::kind::int64:
      writeInteger(out, value.get_int64());
      return true;
    case boost::json::kind::uint64:
      writeInteger(out, value.get_uint64());
      return true;
    case boost::json::kind::double_:
      return writeNumber(out, value.get_double());
    case boost::json::kind::string:
      writeString(out, value.get_string());
      return true;
    case boost::json::kind::array:
      return writeTo(out, value.get_array(), order);
    case boost::json::kind::object:
      return writeTo(out, value.get_object(), order);
  }
  return false;
}

bool writeTo(std::string& out, const Array& array, KeyOrder order) {
  out.push_back('[');
  bool first = true;
  for (const auto& element : array) {
    if (!first) out.push_back(',');
    first = false;
    if (!writeTo(out, element, order)) return false;
  }
  out.push_back(']');
  return true;
}

namespace {

bool writeMembers(std::string& out, const Object& object, KeyOrder order, const SourceMember* source) {
  // Small objects (nearly all) sort on the stack.
  constexpr std::size_t kInline = 16;
  const boost::json::key_value_pair* inlineMembers[kInline];
  std::vector<const boost::json::key_value_pair*> heapMembers;
  const boost::json::key_value_pair** members = inlineMembers;
  if (object.size() > kInline) {
    heapMembers.resize(object.size());
    members = heapMembers.data();
  }
  std::size_t count = 0;
  for (const auto& member : object) members[count++] = &member;
  if (order == KeyOrder::Sorted) {
    std::sort(members, members + count, [](auto* a, auto* b) { return a->key() < b->key(); });
  }
  out.push_back('{');
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(',');
    writeString(out, members[i]->key());
    out.push_back(':');
    if (source && members[i]->key() == source->key) {
      out += source->text;
    } else if (!writeTo(out, members[i]->value(), order)) {
      return false;
    }
  }
  out.push_back('}');
  return true;
}

}  // namespace

bool writeTo(std::string& out, const Object& object, KeyOrder order) {
  return writeMembers(out, object, order, nullptr);
}

std::optional<std::string> write(const Object& object, KeyOrder order, SourceMember member) {
  std::string out;
  if (!writeMembers(out, object, order, &member)) return std::nullopt;
  return out;
}

template <typename T>
std::optional<std::string> writeAny(const T& value, KeyOrder order) {
  std::string out;
  if (!writeTo(out, value, order)) return std::nullopt;
  return out;
}

std::optional<std::string> write(const Value& value, KeyOrder order) { return writeAny(value, order); }
std::optional<std::string> write(const Object& object, KeyOrder order) { return writeAny(object, order); }
std::optional<std::string> write(const Array& array, KeyOrder order) { return writeAny(array, order); }

}  // namespace norvale::json
