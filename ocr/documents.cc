#include "ocr/documents.h"

#include "shared/standard_error.h"

namespace norvale::ocr {

json::Object errorDocument(std::string_view code, std::optional<std::string_view> message) {
  json::Object document{{"schema", kErrorSchema}, {"code", code}};
  if (message) document["message"] = *message;
  return document;
}

json::Object languagesDocument(const std::vector<std::string>& languages) {
  json::Array list;
  for (const auto& language : languages) list.push_back(json::Value(language));
  return json::Object{{"schema", kLanguagesSchema}, {"languages", std::move(list)}};
}

void emit(const json::Object& document, int fd) {
  auto text = json::write(document, json::KeyOrder::Sorted);
  if (!text) return;
  text->push_back('\n');
  writeAll(fd, *text);
}

}  // namespace norvale::ocr
