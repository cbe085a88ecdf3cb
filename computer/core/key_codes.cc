#include "computer/core/key_codes.h"

#include <string>
#include <unordered_map>

namespace norvale::computer {

std::optional<int> keyCode(std::string_view name) {
  static const std::unordered_map<std::string_view, int> table{
      {"a", 0},      {"s", 1},     {"d", 2},        {"f", 3},          {"h", 4},       {"g", 5},
      {"z", 6},      {"x", 7},     {"c", 8},        {"v", 9},          {"b", 11},      {"q", 12},
      {"w", 13},     {"e", 14},    {"r", 15},       {"y", 16},         {"t", 17},      {"1", 18},
      {"2", 19},     {"3", 20},    {"4", 21},       {"6", 22},         {"5", 23},      {"9", 25},
      {"7", 26},     {"8", 28},    {"0", 29},       {"o", 31},         {"u", 32},      {"i", 34},
      {"p", 35},     {"l", 37},    {"j", 38},       {"k", 40},         {"n", 45},      {"m", 46},
      {"enter", 36}, {"tab", 48},  {"space", 49},   {"backspace", 51}, {"escape", 53}, {"delete", 117},
      {"home", 115}, {"end", 119}, {"pageup", 116}, {"pagedown", 121}, {"left", 123},  {"right", 124},
      {"down", 125}, {"up", 126},
  };
  auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace norvale::computer
