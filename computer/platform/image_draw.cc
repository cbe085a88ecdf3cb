#include "computer/platform/image_draw.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace norvale::computer {

void drawImage(const Image& from, Image& to, std::int64_t x, std::int64_t y) {
  for (std::int64_t row = 0; row < from.height; ++row) {
    const std::int64_t ty = y + row;
    if (ty < 0 || ty >= to.height) continue;
    const std::int64_t first = std::max<std::int64_t>(0, -x);
    const std::int64_t last = std::min<std::int64_t>(from.width, to.width - x);
    if (first >= last) continue;
    std::memcpy(to.rgba.data() + (ty * to.width + x + first) * 4, from.rgba.data() + (row * from.width + first) * 4,
                static_cast<std::size_t>(last - first) * 4);
  }
}

}  // namespace norvale::computer
