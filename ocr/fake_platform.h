// In-memory stand-ins for the file system, the PDF renderer, the image
// decoder and the recogniser. They record what the run asked of them.
#pragma once

#include "ocr/ocr_failure.h"
#include "ocr/platform.h"

#include <leptonica/allheaders.h>

#include <functional>
#include <map>

namespace norvale::ocr {

class FakeSourceFiles : public SourceFiles {
 public:
  struct Entry {
    bool regular = true;
    std::string bytes;
  };
  std::map<std::string, Entry> entries;
  // Called before each attribute query with its 1-based count: the seam that
  // lets a test change the file between the run's looks at it.
  std::function<void(int)> beforeAttributes;
  // Overrides what read() returns, whatever the entry holds.
  std::optional<std::string> readOverride;
  int attributeQueries = 0;
  int reads = 0;

  FileAttributes attributes(const std::string& path) override {
    ++attributeQueries;
    if (beforeAttributes) beforeAttributes(attributeQueries);
    auto it = entries.find(path);
    if (it == entries.end()) throw PlatformError("No such file or directory");
    FileAttributes result{it->second.regular, std::nullopt};
    if (it->second.regular) result.size = it->second.bytes.size();
    return result;
  }
  std::string read(const std::string& path, std::uint64_t limit) override {
    ++reads;
    if (readOverride) return *readOverride;
    const std::string& bytes = entries.at(path).bytes;
    return bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(limit, bytes.size())));
  }
  Digest digest(const std::string& path, std::uint64_t limit) override;
};

// A blank grey image of the given size.
inline WorkingImage blankImage(int width, int height, double resolution = 0) {
  Pix* pix = pixCreate(width, height, 8);
  pixSetAllArbitrary(pix, 255);
  return WorkingImage(pix, resolution);
}

class FakePdf : public PdfDocument {
 public:
  bool isEncrypted = false;
  bool isUnlocked = true;
  std::vector<std::optional<PdfPageGeometry>> pages;
  bool renderFails = false;
  struct Render {
    int number;
    double scale;
    int width, height;
  };
  std::vector<Render>* renders = nullptr;

  bool encrypted() const override { return isEncrypted; }
  bool unlocked() const override { return isUnlocked; }
  int pageCount() const override { return static_cast<int>(pages.size()); }
  std::optional<PdfPageGeometry> page(int number) override {
    if (number < 1 || number > pageCount()) return std::nullopt;
    return pages[number - 1];
  }
  std::optional<WorkingImage> render(int number, double scale, int width, int height) override {
    if (renders) renders->push_back({number, scale, width, height});
    if (renderFails) return std::nullopt;
    return blankImage(width, height, scale * 72);
  }
};

class FakeImages : public ImageSource {
 public:
  std::vector<std::optional<PixelSize>> sizes;
  bool decodeFails = false;
  std::vector<int>* requestedMaxima = nullptr;

  int imageCount() const override { return static_cast<int>(sizes.size()); }
  std::optional<PixelSize> pixelSize(int index) override { return sizes.at(index); }
  std::optional<WorkingImage> thumbnail(int index, int maxPixelSize) override {
    if (requestedMaxima) requestedMaxima->push_back(maxPixelSize);
    if (decodeFails) return std::nullopt;
    return blankImage(maxPixelSize, maxPixelSize / 2 + 1);
  }
};

class FakeRecogniser : public Recogniser {
 public:
  std::vector<std::string> supported{"de-DE", "de-CH", "en-US", "en-GB"};
  // Lines per call, in order; calls past the end recognise nothing.
  std::vector<std::vector<RecognisedLine>> pages;
  std::vector<std::pair<int, int>> imageSizes;
  std::vector<std::vector<std::string>> languageRequests;

  std::vector<std::string> supportedLanguages() override { return supported; }
  std::vector<RecognisedLine> recognise(const WorkingImage& image, const std::vector<std::string>& languages) override {
    imageSizes.emplace_back(image.width(), image.height());
    languageRequests.push_back(languages);
    std::size_t call = imageSizes.size() - 1;
    return call < pages.size() ? pages[call] : std::vector<RecognisedLine>{};
  }
};

}  // namespace norvale::ocr
