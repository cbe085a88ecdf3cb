#include "shared/version.h"

#include "shared/json.h"

namespace norvale {

std::string computerVersionLine() {
  json::Object record{{"name", "norvale-mac-computer"}, {"version", 1}, {"protocolVersion", 1}};
  return *json::write(record) + "\n";
}

std::string audioVersionLine() {
  // Record order, not sorted: the speech helper writes its members as declared.
  return "{\"name\":\"norvale-mac-audio\",\"version\":1,\"protocolVersion\":1}\n";
}

std::string ocrVersionLine() {
  // The engine named is the one this build recognises with.
  json::Object record{{"name", "norvale-mac-ocr"},
                      {"version", 1},
                      {"protocolVersion", 1},
                      {"minimumSystemVersion", "13.0"},
                      {"engine", "Tesseract"}};
  return *json::write(record) + "\n";
}

bool isVersionRequest(std::span<const std::string> arguments) {
  return arguments.size() == 1 && arguments[0] == "--version";
}

}  // namespace norvale
