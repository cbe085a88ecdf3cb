#include "computer/observe/screen_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace norvale::computer {
namespace {

constexpr std::size_t kWindow = 32768;
// A match this long or longer is taken: a shorter one costs about what its
// literals would.
constexpr std::size_t kMinMatch = 4;
constexpr std::size_t kMaxMatch = 258;
// The recurring-shape table is asked only when runs and the row above give
// less than this.
constexpr std::size_t kAskTableBelow = 8;
constexpr int kTableBits = 15;
constexpr int kLiteralLengthCodes = 286;
constexpr int kDistanceCodes = 30;
constexpr int kCodeLengthCodes = 19;
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxCodeLengthBits = 7;

constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase{1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                      33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, kCodeLengthCodes> kCodeLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Which length and distance code a match takes, looked up.
struct CodeIndex {
  std::array<std::uint8_t, kMaxMatch + 1> length{};
  // Distances up to 256 by distance - 1, longer ones by 256 + (distance - 1) / 128.
  std::array<std::uint8_t, 512> distance{};
  static std::size_t slot(std::size_t d) { return d <= 256 ? d - 1 : 256 + ((d - 1) >> 7); }

  CodeIndex() {
    for (std::size_t n = 3, code = 0; n <= kMaxMatch; ++n) {
      while (code + 1 < kLengthBase.size() && kLengthBase[code + 1] <= n) ++code;
      length[n] = static_cast<std::uint8_t>(code);
    }
    for (std::size_t d = 1, code = 0; d <= kWindow; ++d) {
      while (code + 1 < kDistanceBase.size() && kDistanceBase[code + 1] <= d) ++code;
      distance[slot(d)] = static_cast<std::uint8_t>(code);
    }
  }
  int distanceCode(std::size_t d) const { return distance[slot(d)]; }
};

const CodeIndex& codeIndex() {
  static const CodeIndex index;
  return index;
}

// The bytes two places have in common, up to `most`.
inline std::size_t common(const std::uint8_t* a, const std::uint8_t* b, std::size_t most) {
  std::size_t n = 0;
  for (; n + 8 <= most; n += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<std::size_t>(__builtin_ctzll(x ^ y) >> 3);
  }
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

// A literal byte (below 256) or a match: its length << 16 | its distance.
using Symbol = std::uint32_t;

struct Matches {
  std::vector<Symbol> symbols;
  std::array<std::uint32_t, kLiteralLengthCodes> literalLength{};
  std::array<std::uint32_t, kDistanceCodes> distance{};
  std::uint64_t extraBits = 0;
};

// The one pass: at each place the longest of a run (the pixel to the left),
// the row above and, when those give little, the last place whose four bytes
// hashed alike. False once more than an eighth of the bytes are literals.
bool findMatches(const std::uint8_t* data, std::size_t size, std::size_t pixelBytes, std::size_t rowBytes,
                 Matches& out) {
  const CodeIndex& index = codeIndex();
  const std::size_t literalLimit = size / 8 + 64;
  std::vector<std::uint32_t> recent(std::size_t{1} << kTableBits, 0);  // place + 1, 0 for none
  const std::size_t above = rowBytes <= kWindow ? rowBytes : 0;
  out.symbols.reserve(size / 16 + 64);
  std::size_t literals = 0;
  for (std::size_t i = 0; i < size;) {
    const std::size_t most = std::min(kMaxMatch, size - i);
    std::size_t best = 0, distance = 0;
    auto consider = [&](std::size_t d) {
      if (d == 0 || i < d || data[i] != data[i - d]) return;
      const std::size_t n = common(data + i, data + i - d, most);
      if (n > best) {
        best = n;
        distance = d;
      }
    };
    consider(pixelBytes);
    consider(above);
    if (best < kAskTableBelow && i + 4 <= size) {
      std::uint32_t word;
      std::memcpy(&word, data + i, 4);
      std::uint32_t& slot = recent[(word * 0x9E3779B1u) >> (32 - kTableBits)];
      const std::size_t earlier = slot;
      slot = static_cast<std::uint32_t>(i + 1);
      if (earlier && i + 1 - earlier <= kWindow) consider(i + 1 - earlier);
    }
    if (best >= kMinMatch) {
      out.symbols.push_back(static_cast<Symbol>(best << 16 | distance));
      const int lengthCode = index.length[best], distanceCode = index.distanceCode(distance);
      ++out.literalLength[257 + lengthCode];
      ++out.distance[distanceCode];
      out.extraBits += kLengthExtra[lengthCode] + kDistanceExtra[distanceCode];
      i += best;
    } else {
      out.symbols.push_back(data[i]);
      ++out.literalLength[data[i]];
      ++i;
      if (++literals > literalLimit) return false;
    }
  }
  ++out.literalLength[kEndOfBlock];
  return true;
}

// Huffman code lengths for `frequencies`, none longer than `limit`. At least
// two symbols get a code, so that every code is complete.
template <std::size_t N>
std::array<std::uint8_t, N> codeLengths(const std::array<std::uint32_t, N>& frequencies, int limit) {
  std::vector<std::pair<std::uint64_t, int>> leaves;  // frequency, symbol
  for (std::size_t s = 0; s < N; ++s)
    if (frequencies[s]) leaves.emplace_back(frequencies[s], static_cast<int>(s));
  for (std::size_t s = 0; leaves.size() < 2; ++s)
    if (!frequencies[s]) leaves.emplace_back(0, static_cast<int>(s));
  std::sort(leaves.begin(), leaves.end());
  // Leaves come in rising weight and so do the joined nodes: each step joins
  // the two lightest at the front of the two lists.
  const std::size_t n = leaves.size();
  std::vector<std::uint64_t> weight(2 * n - 1);
  std::vector<std::size_t> parent(2 * n - 1, 0);
  for (std::size_t i = 0; i < n; ++i) weight[i] = leaves[i].first;
  std::size_t leaf = 0, joined = n;
  for (std::size_t next = n; next < 2 * n - 1; ++next) {
    auto lightest = [&] {
      if (leaf < n && (joined >= next || weight[leaf] <= weight[joined])) return leaf++;
      return joined++;
    };
    const std::size_t a = lightest(), b = lightest();
    weight[next] = weight[a] + weight[b];
    parent[a] = parent[b] = next;
  }
  std::vector<int> depth(2 * n - 1, 0);
  std::array<std::uint64_t, 64> counts{};
  for (std::size_t i = 2 * n - 1; i-- > 0;) {
    if (i != 2 * n - 2) depth[i] = depth[parent[i]] + 1;
    if (i < n) ++counts[std::min(depth[i], 63)];
  }
  // Codes longer than the limit are moved to it, then codes split until
  // the lengths fit again (Kraft's sum back at one).
  for (int bits = limit + 1; bits < 64; ++bits) {
    counts[limit] += counts[bits];
    counts[bits] = 0;
  }
  std::uint64_t total = 0;
  for (int bits = limit; bits > 0; --bits) total += counts[bits] << (limit - bits);
  for (; total > (std::uint64_t{1} << limit); --total) {
    --counts[limit];
    for (int bits = limit - 1; bits > 0; --bits) {
      if (counts[bits]) {
        --counts[bits];
        counts[bits + 1] += 2;
        break;
      }
    }
  }
  // The most frequent symbols take the shortest codes.
  std::array<std::uint8_t, N> lengths{};
  std::size_t next = n;
  for (int bits = 1; bits <= limit; ++bits)
    for (std::uint64_t k = 0; k < counts[bits]; ++k) lengths[leaves[--next].second] = static_cast<std::uint8_t>(bits);
  return lengths;
}

// Canonical codes for `lengths`, bit-reversed: deflate writes them from
// their first bit on, into the low end of each byte.
template <std::size_t N>
std::array<std::uint16_t, N> canonicalCodes(const std::array<std::uint8_t, N>& lengths) {
  std::array<int, kMaxCodeBits + 1> counts{};
  for (std::uint8_t bits : lengths) ++counts[bits];
  counts[0] = 0;
  std::array<int, kMaxCodeBits + 1> next{};
  for (int bits = 1, code = 0; bits <= kMaxCodeBits; ++bits) {
    code = (code + counts[bits - 1]) << 1;
    next[bits] = code;
  }
  std::array<std::uint16_t, N> codes{};
  for (std::size_t s = 0; s < N; ++s) {
    if (!lengths[s]) continue;
    int code = next[lengths[s]]++, reversed = 0;
    for (int b = 0; b < lengths[s]; ++b) reversed |= ((code >> b) & 1) << (lengths[s] - 1 - b);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
  return codes;
}

// Bits into a buffer known to be large enough (its size is counted first),
// with 8 bytes to spare for the whole-word stores.
struct BitWriter {
  std::uint8_t* out;
  std::uint64_t bits = 0;
  int count = 0;

  void put(std::uint32_t value, int n) {
    bits |= std::uint64_t{value} << count;
    count += n;
    if (count >= 32) {
      const std::uint32_t word = static_cast<std::uint32_t>(bits);
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                     static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
      std::memcpy(out, bytes, 4);
      out += 4;
      bits >>= 32;
      count -= 32;
    }
  }
  void finish() {
    for (; count > 0; count -= 8, bits >>= 8) *out++ = static_cast<std::uint8_t>(bits);
    count = 0;
  }
};

// The code lengths of both codes as deflate sends them: runs of a length
// (16), of zeros (17, 18).
struct LengthRun {
  std::uint8_t symbol;
  std::uint8_t extra;
};
constexpr std::array<int, kCodeLengthCodes> kRunExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

std::vector<LengthRun> lengthRuns(const std::vector<std::uint8_t>& lengths) {
  std::vector<LengthRun> runs;
  for (std::size_t i = 0; i < lengths.size();) {
    const std::uint8_t length = lengths[i];
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == length) ++run;
    i += run;
    std::size_t left = run;
    if (length == 0) {
      for (; left >= 11; left -= std::min<std::size_t>(left, 138))
        runs.push_back({18, static_cast<std::uint8_t>(std::min<std::size_t>(left, 138) - 11)});
      if (left >= 3) {
        runs.push_back({17, static_cast<std::uint8_t>(left - 3)});
        left = 0;
      }
    } else {
      runs.push_back({length, 0});
      for (--left; left >= 3; left -= std::min<std::size_t>(left, 6))
        runs.push_back({16, static_cast<std::uint8_t>(std::min<std::size_t>(left, 6) - 3)});
    }
    for (; left > 0; --left) runs.push_back({length, 0});
  }
  return runs;
}

}  // namespace

std::string screenDeflate(const std::uint8_t* data, std::size_t size, std::size_t pixelBytes, std::size_t rowBytes) {
  if (size == 0 || size >= std::numeric_limits<std::uint32_t>::max()) return {};
  Matches matches;
  if (!findMatches(data, size, pixelBytes, rowBytes, matches)) return {};

  const auto literalLengths = codeLengths(matches.literalLength, kMaxCodeBits);
  const auto distanceLengths = codeLengths(matches.distance, kMaxCodeBits);
  int literalCount = kLiteralLengthCodes, distanceCount = kDistanceCodes;
  while (literalCount > 257 && !literalLengths[literalCount - 1]) --literalCount;
  while (distanceCount > 1 && !distanceLengths[distanceCount - 1]) --distanceCount;
  std::vector<std::uint8_t> sent(literalLengths.begin(), literalLengths.begin() + literalCount);
  sent.insert(sent.end(), distanceLengths.begin(), distanceLengths.begin() + distanceCount);
  const std::vector<LengthRun> runs = lengthRuns(sent);
  std::array<std::uint32_t, kCodeLengthCodes> runFrequencies{};
  for (const LengthRun& run : runs) ++runFrequencies[run.symbol];
  const auto runLengths = codeLengths(runFrequencies, kMaxCodeLengthBits);
  int runCount = kCodeLengthCodes;
  while (runCount > 4 && !runLengths[kCodeLengthOrder[runCount - 1]]) --runCount;

  // Counted first, so that the stream is written into its exact size.
  std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * std::uint64_t(runCount) + matches.extraBits;
  for (const LengthRun& run : runs) bits += runLengths[run.symbol] + kRunExtraBits[run.symbol];
  for (int s = 0; s < kLiteralLengthCodes; ++s) bits += std::uint64_t{matches.literalLength[s]} * literalLengths[s];
  for (int s = 0; s < kDistanceCodes; ++s) bits += std::uint64_t{matches.distance[s]} * distanceLengths[s];
  const std::size_t bodyBytes = static_cast<std::size_t>((bits + 7) / 8);
  std::string stream(2 + bodyBytes + 4 + 8, '\0');
  stream[0] = '\x78';  // deflate, 32 KiB window
  stream[1] = '\x01';  // fastest; the check bits make 0x7801 a multiple of 31

  BitWriter writer{reinterpret_cast<std::uint8_t*>(stream.data()) + 2};
  writer.put(1 | 2 << 1, 3);  // the last block, dynamic codes
  writer.put(static_cast<std::uint32_t>(literalCount - 257), 5);
  writer.put(static_cast<std::uint32_t>(distanceCount - 1), 5);
  writer.put(static_cast<std::uint32_t>(runCount - 4), 4);
  for (int i = 0; i < runCount; ++i) writer.put(runLengths[kCodeLengthOrder[i]], 3);
  const auto runCodes = canonicalCodes(runLengths);
  for (const LengthRun& run : runs) {
    writer.put(runCodes[run.symbol], runLengths[run.symbol]);
    if (kRunExtraBits[run.symbol]) writer.put(run.extra, kRunExtraBits[run.symbol]);
  }

  const auto literalCodes = canonicalCodes(literalLengths);
  const auto distanceCodes = canonicalCodes(distanceLengths);
  const CodeIndex& index = codeIndex();
  for (Symbol symbol : matches.symbols) {
    if (symbol < 256) {
      writer.put(literalCodes[symbol], literalLengths[symbol]);
      continue;
    }
    const std::size_t length = symbol >> 16, distance = symbol & 0xFFFF;
    const int lengthCode = index.length[length], distanceCode = index.distanceCode(distance);
    writer.put(literalCodes[257 + lengthCode], literalLengths[257 + lengthCode]);
    if (kLengthExtra[lengthCode])
      writer.put(static_cast<std::uint32_t>(length - kLengthBase[lengthCode]), kLengthExtra[lengthCode]);
    writer.put(distanceCodes[distanceCode], distanceLengths[distanceCode]);
    if (kDistanceExtra[distanceCode])
      writer.put(static_cast<std::uint32_t>(distance - kDistanceBase[distanceCode]), kDistanceExtra[distanceCode]);
  }
  writer.put(literalCodes[kEndOfBlock], literalLengths[kEndOfBlock]);
  writer.finish();
  // The count and the writing follow the same codes; should they ever
  // differ, the general encoder makes the stream rather than a bad one go out.
  if (writer.out != reinterpret_cast<std::uint8_t*>(stream.data()) + 2 + bodyBytes) return {};

  const std::uint32_t adler = libdeflate_adler32(1, data, size);
  std::uint8_t* end = reinterpret_cast<std::uint8_t*>(stream.data()) + 2 + bodyBytes;
  for (int i = 0; i < 4; ++i) end[i] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
  stream.resize(2 + bodyBytes + 4);
  return stream;
}

}  // namespace norvale::computer
