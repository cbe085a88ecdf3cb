// The documents a run writes: the error and languages documents and the one
// way any document reaches a stream.
#pragma once

#include "shared/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::ocr {

inline constexpr std::string_view kErrorSchema = "norvale-ocr-error.v1";
inline constexpr std::string_view kLanguagesSchema = "norvale-ocr-languages.v1";

// The message is absent only for "texts_unavailable".
json::Object errorDocument(std::string_view code, std::optional<std::string_view> message);

json::Object languagesDocument(const std::vector<std::string>& languages);

// Writes the document (sorted keys, compact) and one line feed to `fd`. A
// document that cannot be serialised is not written at all.
void emit(const json::Object& document, int fd);

}  // namespace norvale::ocr
