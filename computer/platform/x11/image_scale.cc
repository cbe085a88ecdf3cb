#include "computer/platform/x11/image_scale.h"

#include <algorithm>
#include <cmath>

namespace norvale::computer::x11 {
namespace {

double cubic(double x) {
  x = std::fabs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

// For each destination index, the first source index and the normalised
// weights of the source pixels it draws from.
struct Taps {
  std::vector<std::int64_t> first;
  std::vector<int> count;
  std::vector<double> weights;
  int stride = 0;
};

Taps taps(std::int64_t sourceSize, std::int64_t targetSize) {
  const double scale = static_cast<double>(targetSize) / static_cast<double>(sourceSize);
  const double stretch = scale < 1 ? 1 / scale : 1;  // widen the kernel when reducing
  const double support = 2 * stretch;
  Taps result;
  result.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  result.first.resize(targetSize);
  result.count.resize(targetSize);
  result.weights.assign(static_cast<std::size_t>(targetSize) * result.stride, 0);
  for (std::int64_t i = 0; i < targetSize; ++i) {
    const double center = (static_cast<double>(i) + 0.5) / scale;
    std::int64_t lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(center - support)));
    std::int64_t hi = std::min<std::int64_t>(sourceSize, static_cast<std::int64_t>(std::ceil(center + support)));
    hi = std::min<std::int64_t>(hi, lo + result.stride);
    double total = 0;
    double* w = &result.weights[static_cast<std::size_t>(i) * result.stride];
    for (std::int64_t j = lo; j < hi; ++j) {
      w[j - lo] = cubic((static_cast<double>(j) + 0.5 - center) / stretch);
      total += w[j - lo];
    }
    if (total == 0) {  // cannot happen with a positive support, but never divide by it
      w[0] = 1;
      total = 1;
      hi = lo + 1;
    }
    for (std::int64_t j = lo; j < hi; ++j) w[j - lo] /= total;
    result.first[i] = lo;
    result.count[i] = static_cast<int>(hi - lo);
  }
  return result;
}

std::uint8_t clampByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

RgbaImage resample(const RgbaImage& source, std::int64_t width, std::int64_t height) {
  if (width == source.width && height == source.height) return source;
  RgbaImage out{width, height, {}};
  if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0) return out;

  // Horizontal pass into floating rows, then vertical into bytes.
  const Taps across = taps(source.width, width);
  std::vector<double> middle(static_cast<std::size_t>(width) * source.height * 4);
  for (std::int64_t y = 0; y < source.height; ++y) {
    const std::uint8_t* row = source.rgba.data() + static_cast<std::size_t>(y) * source.width * 4;
    for (std::int64_t x = 0; x < width; ++x) {
      const double* w = &across.weights[static_cast<std::size_t>(x) * across.stride];
      double sum[4] = {0, 0, 0, 0};
      for (int k = 0; k < across.count[x]; ++k) {
        const std::uint8_t* p = row + (across.first[x] + k) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += w[k] * p[c];
      }
      double* m = &middle[(static_cast<std::size_t>(y) * width + x) * 4];
      for (int c = 0; c < 4; ++c) m[c] = sum[c];
    }
  }
  const Taps down = taps(source.height, height);
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::int64_t y = 0; y < height; ++y) {
    const double* w = &down.weights[static_cast<std::size_t>(y) * down.stride];
    for (std::int64_t x = 0; x < width; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (int k = 0; k < down.count[y]; ++k) {
        const double* m = &middle[(static_cast<std::size_t>(down.first[y] + k) * width + x) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += w[k] * m[c];
      }
      std::uint8_t* o = &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      for (int c = 0; c < 4; ++c) o[c] = clampByte(sum[c]);
    }
  }
  return out;
}

}  // namespace norvale::computer::x11
