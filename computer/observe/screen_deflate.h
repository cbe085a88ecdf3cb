#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace norvale::computer {

// A zlib stream of `size` bytes of unfiltered PNG rows (`rowBytes` each,
// filter byte included; `pixelBytes` a pixel), made for pictures of windows:
// runs of one colour, rows that repeat the row above and shapes that recur
// (glyphs) are found without searching, in a single pass. Several times
// faster than a general deflate at its fastest level on such pictures, and
// about as small.
//
// Returns an empty string when the bytes are not like a window's picture
// (too many bytes that match nothing: a photograph, noise); a general
// encoder does better there. The pass gives up as soon as that is known.
std::string screenDeflate(const std::uint8_t* data, std::size_t size, std::size_t pixelBytes, std::size_t rowBytes);

}  // namespace norvale::computer
