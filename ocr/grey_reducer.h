// Reduces an image that arrives as rows of 8-bit grey, never holding it at its
// stored size: each target pixel is the mean of the source pixels that fall
// into it.
#pragma once

#include "ocr/image_pixels.h"

#include <cstdint>
#include <vector>

namespace norvale::ocr {

class GreyReducer {
 public:
  enum class RowOrder {
    TopDown,  // every source row once, top to bottom: one target row is held
    Any,      // rows or parts of rows in any order (interlaced files): all held
  };
  // Target sizes are at least 1 and at most the source sizes.
  GreyReducer(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, RowOrder order);

  // Adds `count` pixels of source row `y`, the first at column `x0` and the
  // next ones every `step` columns.
  void add(int y, const std::uint8_t* grey, int x0 = 0, int step = 1, int count = -1);
  // The reduced image, 8-bit grey; null when leptonica cannot allocate it.
  // With RowOrder::TopDown, target rows that no source row reached are white.
  PixPtr finish();

  // Whether RowOrder::Any can take these sizes: its sums hold 32 bits.
  static bool fitsAnyOrder(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

 private:
  void flushRow();

  int sourceWidth_, sourceHeight_, targetWidth_, targetHeight_;
  RowOrder order_;
  std::vector<int> columnStart_;        // first source column of each target column, and the width
  std::vector<int> rowStart_;           // first source row of each target row, and the height
  std::vector<std::uint64_t> rowSums_;  // RowOrder::TopDown: the target row being filled
  std::vector<std::uint32_t> allSums_;  // RowOrder::Any: every target pixel
  int heldRow_ = 0;                     // RowOrder::TopDown: the target row in rowSums_
  bool holding_ = false;                // whether rowSums_ holds anything
  PixPtr result_;
};

}  // namespace norvale::ocr
