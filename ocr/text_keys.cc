#include "ocr/text_keys.h"

namespace norvale::ocr {

namespace {
constexpr std::string_view kKeyNames[] = {
#define NORVALE_OCR_TEXT_KEY_NAME(name) #name,
    NORVALE_OCR_TEXT_KEYS(NORVALE_OCR_TEXT_KEY_NAME)
#undef NORVALE_OCR_TEXT_KEY_NAME
};
static_assert(std::size(kKeyNames) == 27);
}  // namespace

std::string_view textKeyName(TextKey key) { return kKeyNames[static_cast<std::size_t>(key)]; }

std::span<const std::string_view> ocrTextKeys() { return kKeyNames; }

std::string helperText(TextKey key, TextValues values) { return catalogText(textKeyName(key), values); }

}  // namespace norvale::ocr
