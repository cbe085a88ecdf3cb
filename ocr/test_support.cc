#include "ocr/test_support.h"

#include "ocr/fake_platform.h"
#include "ocr/pipeline.h"
#include "ocr/poppler_pdf.h"
#include "shared/digest.h"
#include "shared/text_catalog.h"

namespace norvale::ocr {

void loadTestTexts() {
  const TextCatalog* catalog = textCatalog([] {
    return loadTextCatalog(TextSource{NORVALE_OCR_TEXTE, "en-GB"}, ocrTextKeys());
  });
  ASSERT_NE(catalog, nullptr) << "the shipped en-GB texts must hold every key";
}

SourceFiles::Digest FakeSourceFiles::digest(const std::string& path, std::uint64_t limit) {
  std::string bytes = read(path, limit);
  return Digest{bytes.size(), sha256Hex(bytes)};
}

}  // namespace norvale::ocr

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <stdlib.h>

namespace norvale::ocr {

std::string textPdf(const std::vector<TestPage>& pages) {
  std::vector<std::string> objects;
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return objects.size();
  };
  std::size_t font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::size_t pagesId = objects.size() + 2 * pages.size() + 1;
  std::string kids;
  for (const auto& page : pages) {
    // The content is drawn turned against the page's rotation, so that the
    // page shows upright text, like a scan stored sideways and fixed by its
    // /Rotate entry.
    std::ostringstream content;
    double w = page.width, h = page.height;
    double shownHeight = h;
    switch (page.rotate) {
      case 90:
        content << "0 1 -1 0 " << w << " 0 cm\n";
        shownHeight = w;
        break;
      case 180:
        content << "-1 0 0 -1 " << w << " " << h << " cm\n";
        break;
      case 270:
        content << "0 -1 1 0 0 " << h << " cm\n";
        shownHeight = w;
        break;
      default:
        break;
    }
    content << "BT /F1 " << page.fontSize << " Tf " << page.fontSize * 1.4 << " TL 54 " << shownHeight - 60 << " Td\n";
    for (const auto& line : page.lines) content << "(" << line << ") '\n";
    content << "ET";
    std::string stream = content.str();
    std::size_t streamId =
        add("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
    std::ostringstream body;
    body << "<< /Type /Page /Parent " << pagesId << " 0 R /MediaBox [0 0 " << page.width << " " << page.height << "]";
    if (page.rotate) body << " /Rotate " << page.rotate;
    if (page.cropBox) {
      const auto& c = *page.cropBox;
      body << " /CropBox [" << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << "]";
    }
    body << " /Resources << /Font << /F1 " << font << " 0 R >> >> /Contents " << streamId << " 0 R >>";
    kids += std::to_string(add(body.str())) + " 0 R ";
  }
  add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  std::size_t catalog = add("<< /Type /Catalog /Pages " + std::to_string(pagesId) + " 0 R >>");

  std::string data = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(data.size());
    data += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = data.size();
  data += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    data += entry;
  }
  data += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " + std::to_string(catalog) +
          " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return data;
}

TestPage smallPage(std::vector<std::string> lines, int rotate) {
  TestPage page;
  page.lines = std::move(lines);
  bool sideways = rotate == 90 || rotate == 270;
  page.width = sideways ? 160 : 300;
  page.height = sideways ? 300 : 160;
  page.rotate = rotate;
  page.fontSize = 16;
  return page;
}

WorkingImage renderedPage(const std::string& pdfBytes) {
  auto pdf = openPopplerPdf(pdfBytes);
  EXPECT_TRUE(pdf);
  if (!pdf) return {};
  auto geometry = pdf->page(1);
  PdfRaster raster = pdfRaster(*geometry);
  auto image = pdf->render(1, raster.scale, static_cast<int>(raster.pixelWidth), static_cast<int>(raster.pixelHeight));
  EXPECT_TRUE(image);
  return image ? std::move(*image) : WorkingImage();
}

std::string encodedImage(Pix* pix, int format) {
  l_uint8* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pixWriteMem(&data, &size, pix, format), 0);
  std::string bytes(reinterpret_cast<char*>(data), size);
  lept_free(data);
  return bytes;
}

std::string joinedText(const std::vector<RecognisedLine>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line.text;
  return text;
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvale-ocr-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  root_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string ScratchFolder::path(std::string_view name) const { return root_ + "/" + std::string(name); }

void ScratchFolder::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ScratchFolder::read(std::string_view name) const {
  std::ifstream in(path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace norvale::ocr
