#include "ocr/grey_reducer.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstring>

namespace norvale::ocr {

namespace {

// Source pixel i falls into target bin i * target / source (rounded down), so
// bin b starts at the first i with i * target >= b * source.
std::vector<int> binStarts(int source, int target) {
  std::vector<int> starts(static_cast<std::size_t>(target) + 1);
  for (int b = 0; b <= target; ++b) {
    std::int64_t scaled = static_cast<std::int64_t>(b) * source;
    starts[static_cast<std::size_t>(b)] = static_cast<int>((scaled + target - 1) / target);
  }
  return starts;
}

int binOf(int i, int source, int target) { return static_cast<int>(static_cast<std::int64_t>(i) * target / source); }

std::uint64_t binSize(const std::vector<int>& starts, int bin) {
  return static_cast<std::uint64_t>(starts[static_cast<std::size_t>(bin) + 1] - starts[static_cast<std::size_t>(bin)]);
}

std::uint8_t mean(std::uint64_t sum, std::uint64_t count) {
  return count == 0 ? 255 : static_cast<std::uint8_t>((sum + count / 2) / count);
}

}  // namespace

bool GreyReducer::fitsAnyOrder(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) {
  // The widest bin is at most one source pixel wider than the mean.
  std::uint64_t binWidth = static_cast<std::uint64_t>(sourceWidth) / targetWidth + 1;
  std::uint64_t binHeight = static_cast<std::uint64_t>(sourceHeight) / targetHeight + 1;
  return binWidth * binHeight * 255 <= UINT32_MAX;
}

GreyReducer::GreyReducer(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, RowOrder order)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      targetWidth_(targetWidth),
      targetHeight_(targetHeight),
      order_(order),
      columnStart_(binStarts(sourceWidth, targetWidth)),
      rowStart_(binStarts(sourceHeight, targetHeight)) {
  result_.reset(pixCreate(targetWidth, targetHeight, 8));
  if (!result_) return;
  if (order == RowOrder::TopDown) {
    rowSums_.assign(static_cast<std::size_t>(targetWidth), 0);
    pixSetAllArbitrary(result_.get(), 255);
  } else {
    allSums_.assign(static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight), 0);
  }
}

void GreyReducer::add(int y, const std::uint8_t* grey, int x0, int step, int count) {
  if (!result_ || y < 0 || y >= sourceHeight_) return;
  if (count < 0) count = (sourceWidth_ - x0 + step - 1) / step;
  int targetRow = binOf(y, sourceHeight_, targetHeight_);
  std::uint64_t* rowSums = nullptr;
  std::uint32_t* allSums = nullptr;
  if (order_ == RowOrder::TopDown) {
    if (targetRow != heldRow_) {
      if (holding_) flushRow();
      heldRow_ = targetRow;
    }
    holding_ = true;
    rowSums = rowSums_.data();
  } else {
    allSums = allSums_.data() + static_cast<std::size_t>(targetRow) * static_cast<std::size_t>(targetWidth_);
  }
  int column = binOf(x0, sourceWidth_, targetWidth_);
  for (int i = 0, x = x0; i < count && x < sourceWidth_; ++i, x += step) {
    while (x >= columnStart_[static_cast<std::size_t>(column) + 1]) ++column;
    if (rowSums) {
      rowSums[column] += grey[i];
    } else {
      allSums[column] += grey[i];
    }
  }
}

void GreyReducer::flushRow() {
  l_uint32* line = pixGetData(result_.get()) + static_cast<std::size_t>(heldRow_) * pixGetWpl(result_.get());
  std::uint64_t rows = binSize(rowStart_, heldRow_);
  for (int x = 0; x < targetWidth_; ++x) {
    SET_DATA_BYTE(line, x, mean(rowSums_[static_cast<std::size_t>(x)], rows * binSize(columnStart_, x)));
  }
  std::fill(rowSums_.begin(), rowSums_.end(), 0);
  holding_ = false;
}

PixPtr GreyReducer::finish() {
  if (!result_) return nullptr;
  if (order_ == RowOrder::TopDown) {
    if (holding_) flushRow();
  } else {
    int wpl = pixGetWpl(result_.get());
    l_uint32* data = pixGetData(result_.get());
    for (int y = 0; y < targetHeight_; ++y) {
      const std::uint32_t* sums =
          allSums_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(targetWidth_);
      std::uint64_t rows = binSize(rowStart_, y);
      for (int x = 0; x < targetWidth_; ++x) {
        SET_DATA_BYTE(data + static_cast<std::size_t>(y) * wpl, x, mean(sums[x], rows * binSize(columnStart_, x)));
      }
    }
    std::vector<std::uint32_t>().swap(allSums_);
  }
  return std::move(result_);
}

}  // namespace norvale::ocr
