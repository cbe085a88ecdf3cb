#include "computer/platform/sim/sim_values.h"

namespace norvale::computer {

bool isWindowRole(const SimElement& element) {
  auto it = element.attributes.find("AXRole");
  return it != element.attributes.end() && std::holds_alternative<std::string>(it->second) &&
         std::get<std::string>(it->second) == "AXWindow";
}

std::string roleOf(const SimElement& element) {
  auto it = element.attributes.find("AXRole");
  if (it == element.attributes.end() || !std::holds_alternative<std::string>(it->second)) return "";
  return std::get<std::string>(it->second);
}

namespace {

std::string grouped(const std::string& value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return value;
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0 && (value.size() - i) % 3 == 0) out += ',';
    out += value[i];
  }
  return out;
}

}  // namespace

std::string reformatted(std::string value, SimReformat reformat) {
  switch (reformat) {
    case SimReformat::None:
      break;
    case SimReformat::Uppercase:
      for (char& c : value)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      break;
    case SimReformat::Trim: {
      auto first = value.find_first_not_of(' ');
      auto last = value.find_last_not_of(' ');
      value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
      break;
    }
    case SimReformat::Grouping:
      value = grouped(value);
      break;
  }
  return value;
}

}  // namespace norvale::computer
