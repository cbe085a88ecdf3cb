// Helper texts of the OCR helper: the key enumeration and the lookup.
#pragma once

#include "shared/text_catalog.h"

#include <span>
#include <string>
#include <string_view>

namespace norvale::ocr {

// In declaration order, which is also the order completeness is checked in.
#define NORVALE_OCR_TEXT_KEYS(X)                                                                                      \
  X(inputExceedsLimit)                                                                                                \
  X(pagesSyntax) X(pagesTooMany) X(pagesEmpty) X(argumentsUsage) X(argumentUnknown) X(inputRequired) X(maxPagesRange) \
      X(languagesInvalid) X(pdfPageDimensions) X(pdfPageRenderLimit) X(pdfPageImageUnreadable) X(inputNotRegular)     \
          X(sourceChangedReading) X(languagesUnsupported) X(encryptedPdf) X(inputUnsupported) X(inputNoPages)         \
              X(pagesExceedDocument) X(pdfPageMissing) X(imageDimensionsUnreadable) X(imageUndecodable)               \
                  X(sourceChangedRecognition) X(warningMisread) X(warningLineOrder) X(warningPartial)                 \
                      X(warningEmptyPage)

enum class TextKey {
#define NORVALE_OCR_TEXT_KEY_CASE(name) name,
  NORVALE_OCR_TEXT_KEYS(NORVALE_OCR_TEXT_KEY_CASE)
#undef NORVALE_OCR_TEXT_KEY_CASE
};

// The raw value of a key: the name used in the text files.
std::string_view textKeyName(TextKey key);

// Every key, in enumeration order.
std::span<const std::string_view> ocrTextKeys();

// The key's text with its {name} placeholders substituted. Only valid once
// start-up has loaded the catalog.
std::string helperText(TextKey key, TextValues values = {});

}  // namespace norvale::ocr
