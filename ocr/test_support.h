// Shared by the OCR tests: the shipped en-GB texts loaded as the process
// catalog, and small helpers.
#pragma once

#include "ocr/ocr_failure.h"
#include "ocr/platform.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::ocr {

// Loads ocr/texte/en-GB.json once for the whole test binary.
void loadTestTexts();

// Runs `action` and returns the failure it throws; fails the test when it
// throws none.
template <typename Action>
OCRFailure failureOf(Action&& action) {
  try {
    action();
  } catch (const OCRFailure& refusal) {
    return refusal;
  }
  ADD_FAILURE() << "no OCRFailure thrown";
  return OCRFailure{"", TextKey::pagesEmpty, ""};
}

}  // namespace norvale::ocr

namespace norvale::ocr {

// A PDF of text pages in the standard Helvetica font.
struct TestPage {
  std::vector<std::string> lines;
  double width = 612, height = 792;
  int rotate = 0;
  std::optional<std::array<double, 4>> cropBox;
  double fontSize = 14;
};
std::string textPdf(const std::vector<TestPage>& pages);

// A page of text 300 x 160 points as it shows, whatever its rotation, in a
// size that keeps recognition quick.
TestPage smallPage(std::vector<std::string> lines, int rotate = 0);

// Page 1 of a PDF rendered the way a run renders it.
WorkingImage renderedPage(const std::string& pdfBytes);

// An image encoded by leptonica in one of its formats (IFF_PNG...).
std::string encodedImage(Pix* pix, int format);

// The texts of recognised lines, one line feed between them.
std::string joinedText(const std::vector<RecognisedLine>& lines);

// A scratch folder removed with the object.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  std::string path(std::string_view name) const;
  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;

 private:
  std::string root_;
};

}  // namespace norvale::ocr
