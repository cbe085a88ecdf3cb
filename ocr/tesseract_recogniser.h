// Text recognition with Tesseract's LSTM engine.
#pragma once

#include "ocr/platform.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

namespace norvale::ocr {

// The region-qualified tags each Tesseract language answers to, in the order
// languages are reported.
struct LanguageTags {
  std::string_view model;  // the traineddata name, "deu"
  std::vector<std::string_view> tags;
};
const std::vector<LanguageTags>& languageTable();

// The tags of the installed models, in table order.
std::vector<std::string> supportedTags(const std::vector<std::string>& installedModels);

// The models for the requested tags, in request order without repeats
// ("de-CH,en-GB,de-DE" -> "deu+eng"). Unknown tags are skipped.
std::string modelList(const std::vector<std::string>& tags);

// The folder of the traineddata files: TESSDATA_PREFIX when set, else the
// first of the usual system folders that holds any. Absent when none does.
std::optional<std::string> tessdataFolder();

// The models (traineddata names without extension) in a folder.
std::vector<std::string> installedModels(const std::string& folder);

class TesseractRecogniser : public Recogniser {
 public:
  TesseractRecogniser();
  ~TesseractRecogniser() override;

  // Throws PlatformError when no traineddata folder is found.
  std::vector<std::string> supportedLanguages() override;
  // Starts the engine once per set of models and keeps it for later pages.
  std::vector<RecognisedLine> recognise(const WorkingImage& image, const std::vector<std::string>& languages) override;

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::string loadedModels_;
};

}  // namespace norvale::ocr
