// The screen matcher on arbitrary bytes. Besides memory errors and undefined
// behaviour this checks that every stream it makes is one a strict decoder
// reads back to the same bytes (its Adler-32 included).
//
// Input layout: the first byte picks the bytes a pixel takes (3 or 4), the
// next two the row length; the rest are the rows.
#include "computer/observe/screen_deflate.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t pixelBytes = 3 + (data[0] & 1);
  const std::size_t rowBytes = std::size_t{data[1]} << 8 | data[2];
  data += 3;
  size -= 3;
  const std::string stream = norvale::computer::screenDeflate(data, size, pixelBytes, rowBytes);
  if (stream.empty()) return 0;
  std::vector<std::uint8_t> back(size + 1);
  std::size_t got = 0;
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  const libdeflate_result result =
      libdeflate_zlib_decompress(decompressor, stream.data(), stream.size(), back.data(), back.size(), &got);
  libdeflate_free_decompressor(decompressor);
  if (result != LIBDEFLATE_SUCCESS || got != size || std::memcmp(back.data(), data, size) != 0) {
    std::fprintf(stderr, "screen_deflate_fuzz: the stream does not read back (result %d, %zu of %zu bytes)\n",
                 int(result), got, size);
    std::abort();
  }
  return 0;
}
