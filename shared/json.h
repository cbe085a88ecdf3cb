// JSON for the whole project: strict parsing into Boost.JSON values and one
// writer that produces the compact form every program puts on the wire.
#pragma once

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace norvale::json {

using Value = boost::json::value;
using Object = boost::json::object;
using Array = boost::json::array;

// How the writer orders the members of an object.
enum class KeyOrder {
  Sorted,  // by the bytes of the key, as the computer host and OCR helper write
  Record,  // in insertion order, as the speech helper writes its records
};

// Parses one complete JSON text: no comments, no trailing commas, valid UTF-8,
// nothing after the value. Returns nothing on any error.
std::optional<Value> parse(std::string_view text);

// Parses and requires an object at the top level.
std::optional<Object> parseObject(std::string_view text);

// The source text of the value of the top-level member `key` in an object
// text that parse() accepted (of the last such member, the one parse keeps);
// nothing when there is none. A number parsed into a double may have lost
// digits; its source text has not.
std::optional<std::string_view> memberSource(std::string_view objectText, std::string_view key);

// Serialises compactly (no spaces or line breaks), "/" written as "\/",
// non-ASCII as UTF-8. Returns nothing when the value holds a number that JSON
// cannot represent (NaN or infinity).
std::optional<std::string> write(const Value& value, KeyOrder order = KeyOrder::Sorted);
// The same without first copying the object or array into a Value.
std::optional<std::string> write(const Object& object, KeyOrder order = KeyOrder::Sorted);
std::optional<std::string> write(const Array& array, KeyOrder order = KeyOrder::Sorted);

// A top-level member written from source text instead of its value.
struct SourceMember {
  std::string_view key;
  std::string_view text;  // valid JSON, written as it is
};
std::optional<std::string> write(const Object& object, KeyOrder order, SourceMember member);

// Appends to `out`; returns false (leaving `out` partly written) on failure.
bool writeTo(std::string& out, const Value& value, KeyOrder order);
bool writeTo(std::string& out, const Object& object, KeyOrder order);
bool writeTo(std::string& out, const Array& array, KeyOrder order);

// Writes a string literal with the project's escaping.
void writeString(std::string& out, std::string_view text);

// A double as JSON writes it: whole values without a fraction ("100"),
// others in the shortest form that reads back to the same value.
bool writeNumber(std::string& out, double number);

}  // namespace norvale::json
