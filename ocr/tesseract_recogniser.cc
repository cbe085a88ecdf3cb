#include "ocr/tesseract_recogniser.h"

#include "ocr/ocr_failure.h"
#include "ocr/skew.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace norvale::ocr {

namespace {

constexpr std::string_view kModelSuffix = ".traineddata";

const char* const kSystemTessdata[] = {
    "/usr/share/tesseract-ocr/5/tessdata",
    "/usr/share/tesseract-ocr/4.00/tessdata",
    "/usr/local/share/tessdata",
    "/usr/share/tessdata",
};

std::string_view trimmedLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

}  // namespace

const std::vector<LanguageTags>& languageTable() {
  static const std::vector<LanguageTags> table = {
      {"deu", {"de-DE", "de-CH", "de-AT"}},
      {"eng", {"en-US", "en-GB"}},
      {"fra", {"fr-FR", "fr-CH"}},
      {"ita", {"it-IT", "it-CH"}},
  };
  return table;
}

std::vector<std::string> supportedTags(const std::vector<std::string>& models) {
  std::vector<std::string> tags;
  for (const auto& entry : languageTable()) {
    if (std::find(models.begin(), models.end(), entry.model) == models.end()) continue;
    tags.insert(tags.end(), entry.tags.begin(), entry.tags.end());
  }
  return tags;
}

std::string modelList(const std::vector<std::string>& tags) {
  std::vector<std::string_view> models;
  for (const auto& tag : tags) {
    for (const auto& entry : languageTable()) {
      if (std::find(entry.tags.begin(), entry.tags.end(), tag) == entry.tags.end()) continue;
      if (std::find(models.begin(), models.end(), entry.model) == models.end()) models.push_back(entry.model);
    }
  }
  std::string list;
  for (auto model : models) {
    if (!list.empty()) list += '+';
    list += model;
  }
  return list;
}

std::vector<std::string> installedModels(const std::string& folder) {
  std::vector<std::string> models;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return models;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() > kModelSuffix.size() && name.ends_with(kModelSuffix)) {
      models.emplace_back(name.substr(0, name.size() - kModelSuffix.size()));
    }
  }
  ::closedir(dir);
  std::sort(models.begin(), models.end());
  return models;
}

std::optional<std::string> tessdataFolder() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return std::string(prefix);
  for (const char* folder : kSystemTessdata) {
    if (!installedModels(folder).empty()) return std::string(folder);
  }
  return std::nullopt;
}

TesseractRecogniser::TesseractRecogniser() = default;

TesseractRecogniser::~TesseractRecogniser() {
  if (api_) api_->End();
}

std::vector<std::string> TesseractRecogniser::supportedLanguages() {
  auto folder = tessdataFolder();
  if (!folder) throw PlatformError("No Tesseract language data was found.");
  return supportedTags(installedModels(*folder));
}

std::vector<RecognisedLine> TesseractRecogniser::recognise(const WorkingImage& image,
                                                           const std::vector<std::string>& languages) {
  std::string models = modelList(languages);
  if (models.empty()) throw PlatformError("None of the requested languages has Tesseract language data.");
  if (!api_ || models != loadedModels_) {
    auto folder = tessdataFolder();
    if (!folder) throw PlatformError("No Tesseract language data was found.");
    if (api_) api_->End();
    api_ = std::make_unique<tesseract::TessBaseAPI>();
    // The engine's diagnostics would mix with the error document on stderr.
    std::vector<std::string> names{"debug_file"};
    std::vector<std::string> values{"/dev/null"};
    if (api_->Init(folder->c_str(), models.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) !=
        0) {
      api_.reset();
      throw PlatformError("Tesseract could not load the language data " + models + ".");
    }
    loadedModels_ = models;
  }
  api_->SetPageSegMode(tesseract::PSM_AUTO);
  // A tilted page is read straightened; its boxes are turned back below.
  const std::optional<double> found = pageSkew(image.pix());
  PixPtr straight = found ? turned(image.pix(), *found) : nullptr;
  const double skew = straight ? *found : 0;
  api_->SetImage(straight ? straight.get() : image.pix());
  // A known resolution spares the engine its estimate from the text size.
  if (image.resolution() >= 1) api_->SetSourceResolution(static_cast<int>(std::lround(image.resolution())));
  if (api_->Recognize(nullptr) != 0) {
    api_->Clear();
    throw PlatformError("Tesseract could not recognise the page.");
  }
  std::vector<RecognisedLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!text) continue;
      std::string_view line = trimmedLine(text.get());
      if (line.empty()) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
      PixelBox box{static_cast<double>(left), static_cast<double>(top), static_cast<double>(right - left),
                   static_cast<double>(bottom - top)};
      if (straight) box = unturnedBox(box, skew, image.width(), image.height());
      lines.push_back(RecognisedLine{std::string(line), it->Confidence(tesseract::RIL_TEXTLINE) / 100.0, box.x, box.y,
                                     box.width, box.height});
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api_->Clear();
  return lines;
}

}  // namespace norvale::ocr
