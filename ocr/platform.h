// What a recognition run needs from outside the helper: the file system, the
// PDF renderer, the image decoder and the text recogniser. The run owns every
// rule (limits, scaling, order of checks, the documents); these only read,
// render, decode and recognise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Pix;

namespace norvale::ocr {

// A page or image ready for recognition: 8-bit grey, owned.
class WorkingImage {
 public:
  WorkingImage() = default;
  explicit WorkingImage(Pix* pix, double resolution = 0);  // takes ownership
  WorkingImage(WorkingImage&&) noexcept;
  WorkingImage& operator=(WorkingImage&&) noexcept;
  ~WorkingImage();

  int width() const;
  int height() const;
  Pix* pix() const { return pix_; }
  // Pixels per inch of the image when known, 0 when the source did not say.
  double resolution() const { return resolution_; }

 private:
  Pix* pix_ = nullptr;
  double resolution_ = 0;
};

// Attributes of a path; errors of the query itself are thrown as PlatformError.
struct FileAttributes {
  bool regular = false;
  std::optional<std::uint64_t> size;
};

// A source file as far as the run reads it.
class SourceFiles {
 public:
  virtual ~SourceFiles() = default;
  // Throws PlatformError when the path cannot be queried (missing, no access).
  virtual FileAttributes attributes(const std::string& path) = 0;
  // Reads at most `limit` bytes from the start of the file. Throws
  // PlatformError when it cannot be opened or read.
  virtual std::string read(const std::string& path, std::uint64_t limit) = 0;
  // The SHA-256 hex digest of at most `limit` bytes from the start of the file
  // and how many were read, without keeping them. Throws like read.
  struct Digest {
    std::uint64_t bytes = 0;
    std::string sha256;
  };
  virtual Digest digest(const std::string& path, std::uint64_t limit) = 0;
};

// Geometry of a PDF page in points, and its rotation in degrees as stored.
struct PdfPageGeometry {
  double cropWidth = 0;
  double cropHeight = 0;
  int rotation = 0;
};

class PdfDocument {
 public:
  virtual ~PdfDocument() = default;
  virtual bool encrypted() const = 0;
  virtual bool unlocked() const = 0;
  virtual int pageCount() const = 0;
  // The page by 1-based number, absent when the document cannot give it.
  virtual std::optional<PdfPageGeometry> page(int number) = 0;
  // Renders the crop box of the page, with the page's own rotation, at
  // `scale` pixels per point onto a white bitmap of exactly the given size.
  // Absent when the bitmap cannot be made.
  virtual std::optional<WorkingImage> render(int number, double scale, int pixelWidth, int pixelHeight) = 0;
};

class ImageSource {
 public:
  virtual ~ImageSource() = default;
  virtual int imageCount() const = 0;
  struct PixelSize {
    double width = 0;
    double height = 0;
  };
  // The stored pixel size of image `index` (0-based), absent when unreadable.
  virtual std::optional<PixelSize> pixelSize(int index) = 0;
  // Image `index` decoded, turned upright by its orientation metadata and
  // reduced so that its longest side is at most `maxPixelSize` (never
  // enlarged). Absent when it cannot be decoded.
  virtual std::optional<WorkingImage> thumbnail(int index, int maxPixelSize) = 0;
};

// One recognised text line, its box in pixels of the working image with the
// origin at the top left.
struct RecognisedLine {
  std::string text;
  double confidence = 0;  // 0 to 1
  double x = 0, y = 0, width = 0, height = 0;
};

class Recogniser {
 public:
  virtual ~Recogniser() = default;
  // The languages accepted by recognise, as region-qualified tags ("de-CH").
  virtual std::vector<std::string> supportedLanguages() = 0;
  // The text lines of the image in reading order. Throws PlatformError.
  virtual std::vector<RecognisedLine> recognise(const WorkingImage& image,
                                                const std::vector<std::string>& languages) = 0;
};

struct Platform {
  SourceFiles& files;
  Recogniser& recogniser;
  // A PDF document from the bytes, or null when they are not one. The bytes
  // outlive the document.
  std::function<std::unique_ptr<PdfDocument>(std::string_view bytes)> openPdf;
  // An image source from the bytes, or null when no decoder knows them.
  std::function<std::unique_ptr<ImageSource>(std::string_view bytes)> openImage;
};

}  // namespace norvale::ocr
