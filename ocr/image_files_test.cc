// The image decoders over files written here with the formats' own encoders:
// colour models, interlacing, frames and reduction while decoding.
#include "ocr/image_files.h"
#include "ocr/image_pixels.h"
#include "ocr/pipeline.h"
#include "ocr/tesseract_recogniser.h"
#include "ocr/test_support.h"

#include <gmock/gmock.h>
#include <leptonica/allheaders.h>
#include <spng.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace norvale::ocr {
namespace {

std::vector<std::uint8_t> greyRows(Pix* pix) {
  int width = pixGetWidth(pix), height = pixGetHeight(pix);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      l_uint32 value = 0;
      pixGetPixel(pix, x, y, &value);
      rows[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(value);
    }
  }
  return rows;
}

enum class InkModel { AdobeCmyk, AdobeYcck, PlainCmyk };

// A grey page as a four-ink JPEG: black ink where the page is dark. Adobe's
// files store the inks inverted and say so with their marker.
std::string inkJpeg(Pix* page, InkModel model) {
  int width = pixGetWidth(page), height = pixGetHeight(page);
  std::vector<std::uint8_t> grey = greyRows(page);
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, model == InkModel::AdobeYcck ? JCS_YCCK : JCS_CMYK);
  info.write_Adobe_marker = model != InkModel::PlainCmyk;
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
  bool inverted = model != InkModel::PlainCmyk;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t black = static_cast<std::uint8_t>(255 - grey[static_cast<std::size_t>(y) * width + x]);
      std::uint8_t none = 0;
      std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * 4;
      p[0] = p[1] = p[2] = inverted ? 255 - none : none;
      p[3] = inverted ? 255 - black : black;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

// An 8-bit grey PNG, interlaced (Adam7) or not.
std::string greyPng(Pix* page, bool interlaced) {
  int width = pixGetWidth(page), height = pixGetHeight(page);
  std::vector<std::uint8_t> grey = greyRows(page);
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{static_cast<std::uint32_t>(width),
                   static_cast<std::uint32_t>(height),
                   8,
                   SPNG_COLOR_TYPE_GRAYSCALE,
                   0,
                   0,
                   static_cast<std::uint8_t>(interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE)};
  spng_set_ihdr(context, &header);
  EXPECT_EQ(spng_encode_image(context, grey.data(), grey.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t size = 0;
  int error = 0;
  void* data = spng_get_png_buffer(context, &size, &error);
  std::string bytes(static_cast<char*>(data), size);
  std::free(data);
  spng_ctx_free(context);
  return bytes;
}

// An animated WebP, one grey page per frame.
std::string animatedWebp(const std::vector<Pix*>& pages) {
  int width = pixGetWidth(pages[0]), height = pixGetHeight(pages[0]);
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (Pix* page : pages) {
    std::vector<std::uint8_t> grey = greyRows(page);
    std::vector<std::uint8_t> rgba;
    for (std::uint8_t g : grey) rgba.insert(rgba.end(), {g, g, g, 255});
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = width;
    picture.height = height;
    picture.use_argb = 1;
    WebPPictureImportRGBA(&picture, rgba.data(), width * 4);
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config));
    WebPPictureFree(&picture);
    timestamp += 500;
  }
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
  std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return bytes;
}

class ImageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadTestTexts();
    silenceImageDecoders();
  }

  std::string recognised(const std::string& bytes, int index = 0) {
    auto source = openImageFile(bytes);
    EXPECT_TRUE(source);
    if (!source) return "";
    auto size = source->pixelSize(index);
    EXPECT_TRUE(size);
    if (!size) return "";
    auto image = source->thumbnail(index, static_cast<int>(std::max(size->width, size->height)));
    EXPECT_TRUE(image);
    if (!image) return "";
    return joinedText(recogniser.recognise(*image, english));
  }

  TesseractRecogniser recogniser;
  const std::vector<std::string> english{"en-GB"};
};

TEST_F(ImageFilesTest, FourInkJpegsDecodeWithTheirInksTheRightWayRound) {
  WorkingImage page = renderedPage(textPdf({smallPage({"Garden window 42"})}));
  for (InkModel model : {InkModel::AdobeCmyk, InkModel::AdobeYcck, InkModel::PlainCmyk}) {
    SCOPED_TRACE(static_cast<int>(model));
    std::string jpeg = inkJpeg(page.pix(), model);
    auto source = openImageFile(jpeg);
    ASSERT_TRUE(source);
    auto image = source->thumbnail(0, 834);
    ASSERT_TRUE(image) << "a four-ink JPEG decodes";
    // The paper stays white and the text dark.
    l_uint32 corner = 0;
    pixGetPixel(image->pix(), 2, 2, &corner);
    EXPECT_GE(corner, 245u);
    EXPECT_EQ(joinedText(recogniser.recognise(*image, english)), "Garden window 42");
  }
}

TEST_F(ImageFilesTest, InterlacedPngsDecodeLikePlainOnes) {
  WorkingImage page = renderedPage(textPdf({smallPage({"Invoice number 4711"})}));
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced);
    std::string png = greyPng(page.pix(), interlaced);
    auto source = openImageFile(png);
    ASSERT_TRUE(source);
    auto full = source->thumbnail(0, 834);
    ASSERT_TRUE(full);
    EXPECT_EQ(greyRows(full->pix()), greyRows(page.pix())) << "at its own size the image is unchanged";
    auto half = source->thumbnail(0, 417);
    ASSERT_TRUE(half);
    EXPECT_EQ((std::pair{half->width(), half->height()}), (std::pair{417, 223}));
  }
}

TEST_F(ImageFilesTest, ImagesBeyondTheOldDecodeLimitAreReducedWhileRead) {
  // 10,000 x 8,900 pixels: more than the 80 million a whole decode may hold.
  WorkingImage page = renderedPage(textPdf({smallPage({"Garden window 42"})}));
  PixPtr big(pixScaleBySampling(page.pix(), 10000.0f / 834, 8900.0f / 445));
  ASSERT_TRUE(big);
  ASSERT_EQ(pixGetWidth(big.get()), 10000);
  std::string png = encodedImage(big.get(), IFF_PNG);
  big.reset();
  auto source = openImageFile(png);
  ASSERT_TRUE(source);
  auto image = source->thumbnail(0, imageMaxPixelSize(10000, 8900));
  ASSERT_TRUE(image);
  EXPECT_EQ((std::pair{image->width(), image->height()}), (std::pair{4740, 4219}));
}

TEST_F(ImageFilesTest, EveryFrameOfAnAnimatedWebpIsAPage) {
  WorkingImage first = renderedPage(textPdf({smallPage({"alpha"})}));
  WorkingImage second = renderedPage(textPdf({smallPage({"gamma"})}));
  std::string webp = animatedWebp({first.pix(), second.pix()});
  auto source = openImageFile(webp);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->imageCount(), 2);
  EXPECT_EQ(recognised(webp, 0), "alpha");
  EXPECT_EQ(recognised(webp, 1), "gamma");
}

}  // namespace
}  // namespace norvale::ocr
