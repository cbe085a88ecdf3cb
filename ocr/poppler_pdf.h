// PDF documents opened and rendered with poppler.
#pragma once

#include "ocr/platform.h"

namespace norvale::ocr {

// A PDF document over the bytes (which must outlive it), or null when poppler
// cannot make one of them. A document that needs a password is returned
// locked.
std::unique_ptr<PdfDocument> openPopplerPdf(std::string_view bytes);

// Keeps poppler's own diagnostics off standard error, which carries the
// error document.
void silencePoppler();

}  // namespace norvale::ocr
