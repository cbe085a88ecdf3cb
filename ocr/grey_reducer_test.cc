#include "ocr/grey_reducer.h"

#include <gmock/gmock.h>
#include <leptonica/allheaders.h>

#include <vector>

namespace norvale::ocr {
namespace {

std::vector<int> pixels(Pix* pix) {
  std::vector<int> values;
  for (int y = 0; y < pixGetHeight(pix); ++y) {
    for (int x = 0; x < pixGetWidth(pix); ++x) {
      l_uint32 value = 0;
      pixGetPixel(pix, x, y, &value);
      values.push_back(static_cast<int>(value));
    }
  }
  return values;
}

TEST(GreyReducerTest, EachTargetPixelIsTheMeanOfItsSourcePixels) {
  // 5 x 3 into 2 x 1: columns 0-2 and 3-4, all three rows.
  const std::uint8_t rows[3][5] = {{0, 30, 60, 100, 200}, {0, 30, 60, 100, 200}, {90, 90, 90, 0, 0}};
  GreyReducer reducer(5, 3, 2, 1, GreyReducer::RowOrder::TopDown);
  for (int y = 0; y < 3; ++y) reducer.add(y, rows[y]);
  PixPtr pix = reducer.finish();
  ASSERT_TRUE(pix);
  EXPECT_EQ(pixGetDepth(pix.get()), 8);
  EXPECT_THAT(pixels(pix.get()), ::testing::ElementsAre(50, 100));  // 450 / 9 and 600 / 6
}

TEST(GreyReducerTest, RowsInAnyOrderAndInterlacedPartsGiveTheSameImage) {
  constexpr int kWidth = 37, kHeight = 23;
  std::vector<std::uint8_t> source(kWidth * kHeight);
  for (int i = 0; i < kWidth * kHeight; ++i)
    source[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i * 7919) % 256);
  GreyReducer inOrder(kWidth, kHeight, 10, 6, GreyReducer::RowOrder::TopDown);
  for (int y = 0; y < kHeight; ++y) inOrder.add(y, source.data() + y * kWidth);
  // Even columns of every row bottom up, then odd columns top down.
  GreyReducer anyOrder(kWidth, kHeight, 10, 6, GreyReducer::RowOrder::Any);
  std::vector<std::uint8_t> part;
  for (int y = kHeight - 1; y >= 0; --y) {
    part.clear();
    for (int x = 0; x < kWidth; x += 2) part.push_back(source[static_cast<std::size_t>(y * kWidth + x)]);
    anyOrder.add(y, part.data(), 0, 2, static_cast<int>(part.size()));
  }
  for (int y = 0; y < kHeight; ++y) {
    part.clear();
    for (int x = 1; x < kWidth; x += 2) part.push_back(source[static_cast<std::size_t>(y * kWidth + x)]);
    anyOrder.add(y, part.data(), 1, 2, static_cast<int>(part.size()));
  }
  PixPtr a = inOrder.finish();
  PixPtr b = anyOrder.finish();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(pixels(a.get()), pixels(b.get()));
  EXPECT_EQ(pixGetWidth(a.get()), 10);
  EXPECT_EQ(pixGetHeight(a.get()), 6);
}

TEST(GreyReducerTest, UnreachedRowsStayWhiteAndSameSizeIsACopy) {
  const std::uint8_t row[3] = {1, 2, 3};
  GreyReducer reducer(3, 4, 3, 4, GreyReducer::RowOrder::TopDown);
  reducer.add(1, row);
  PixPtr pix = reducer.finish();
  ASSERT_TRUE(pix);
  EXPECT_THAT(pixels(pix.get()), ::testing::ElementsAre(255, 255, 255, 1, 2, 3, 255, 255, 255, 255, 255, 255));
}

}  // namespace
}  // namespace norvale::ocr
