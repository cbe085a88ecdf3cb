// norvale-mac-ocr: one recognition run per process. Options, helper texts,
// the run, one document, exit status 0, 1 or 2.
#include "ocr/documents.h"
#include "ocr/image_files.h"
#include "ocr/ocr_failure.h"
#include "ocr/options.h"
#include "ocr/pipeline.h"
#include "ocr/poppler_pdf.h"
#include "ocr/posix_source_files.h"
#include "ocr/tesseract_recogniser.h"
#include "shared/standard_error.h"
#include "shared/text_catalog.h"
#include "shared/usage.h"
#include "shared/version.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>

using namespace norvale;
using namespace norvale::ocr;

namespace {

// The engine's OpenMP runtime reads its thread limit once, when it is loaded,
// which is before main. On few cores its default team is several times slower
// than one thread, so the process starts again with the limit set, unless
// whoever started it chose a limit already.
constexpr const char* kEngineThreads = "1";

void limitEngineThreads(char** argv) {
  if (std::getenv("OMP_THREAD_LIMIT")) return;
  if (::setenv("OMP_THREAD_LIMIT", kEngineThreads, 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Without the new image the run still works, only slower.
}

// Where error documents go: standard error as the parent gave it. The
// libraries behind the engine (libpng, libjpeg, poppler, Tesseract) print
// diagnostics of their own to standard error, which would break the rule of one
// document per run, so descriptor 2 itself is pointed at /dev/null.
int documentErrors = 2;

void quietenLibraries() {
  int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved < 0 || null < 0 || ::dup2(null, 2) < 0) return;
  ::close(null);
  documentErrors = saved;
}

int fail(std::string_view code, std::string_view message, int status) {
  emit(errorDocument(code, message), documentErrors);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (isVersionRequest(arguments)) {
    writeAll(1, ocrVersionLine());
    return 0;
  }
  if (isHelpRequest(arguments)) {
    writeAll(1, ocrUsage());
    return 0;
  }
  // A parent that closes its end early gets no document, but no signal death.
  std::signal(SIGPIPE, SIG_IGN);
  silencePoppler();
  silenceImageDecoders();

  TesseractRecogniser recogniser;
  if (arguments.size() == 1 && arguments[0] == "--languages-supported") {
    try {
      emit(languagesDocument(recogniser.supportedLanguages()), 1);
      return 0;
    } catch (const std::exception& error) {
      return fail("recognition_failed", error.what(), 1);
    }
  }

  limitEngineThreads(argv);
  quietenLibraries();

  const TextCatalog* catalog = textCatalog([] { return loadTextCatalog(ocrTextSource(), ocrTextKeys()); });
  if (!catalog) {
    emit(errorDocument("texts_unavailable", std::nullopt), documentErrors);
    return 2;
  }

  try {
    Options parsed = options(arguments);
    PosixSourceFiles files;
    Platform platform{files, recogniser, openPopplerPdf, openImageFile};
    emit(run(parsed, platform), 1);
    return 0;
  } catch (const OCRFailure& refusal) {
    return fail(refusal.code, refusal.message, 2);
  } catch (const std::exception& error) {
    return fail("recognition_failed", error.what(), 1);
  } catch (...) {
    return fail("recognition_failed", "An unexpected error ended the recognition.", 1);
  }
}
