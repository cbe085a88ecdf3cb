// The command line of a recognition run from arbitrary bytes: arguments are
// separated by NUL bytes (the last one may hold none, as a real argv cannot).
#include "ocr/ocr_failure.h"
#include "ocr/options.h"
#include "ocr/text_keys.h"
#include "shared/text_catalog.h"

#include <cstdint>
#include <cstdlib>

using namespace norvale;
using namespace norvale::ocr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TextCatalog* catalog = textCatalog([] {
    return loadTextCatalog(TextSource{NORVALE_OCR_TEXTE, "en-GB"}, ocrTextKeys());
  });
  if (!catalog) std::abort();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  while (!text.empty()) {
    auto end = text.find('\0');
    arguments.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  try {
    Options parsed = options(arguments);
    if (parsed.languages.empty() || parsed.languages.size() > kMaximumLanguages) std::abort();
    if (parsed.input.empty() || parsed.input[0] != '/') std::abort();
    if (parsed.requestedPages && parsed.requestedPages->size() > static_cast<std::size_t>(kMaximumPagesLimit)) {
      std::abort();
    }
  } catch (const OCRFailure&) {
  }
  try {
    auto pages = parsePages(std::string_view(reinterpret_cast<const char*>(data), size));
    for (std::size_t i = 1; i < pages.size(); ++i) {
      if (pages[i - 1] >= pages[i]) std::abort();
    }
  } catch (const OCRFailure&) {
  }
  return 0;
}
