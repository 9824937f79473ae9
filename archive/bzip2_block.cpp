#include "archive/bzip2_block.h"

#include <algorithm>
#include <cstring>

#include "archive/bzip2_format.h"

namespace archive {

namespace {

constexpr int kMaxGroups = 6;
constexpr int kMaxAlphabet = 258;
constexpr int kMaxCodeLength = 20;
constexpr int kMaxSelectors = 18002;
constexpr int kGroupSymbols = 50;
// Codes up to this long are decoded with one look-up.
constexpr int kLookupBits = 10;
// A run of equal symbols (RUNA/RUNB digits) this long is refused by libbz2.
constexpr std::uint32_t kMaxRunDigit = 2u * 1024 * 1024;

// bzip2's CRC: CRC-32 of polynomial 0x04c11db7, most significant bit first;
// tables for four bytes at a time.
struct CrcTables {
  std::uint32_t t[4][256];
  CrcTables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i << 24;
      for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04c11db7u : c << 1;
      t[0][i] = c;
    }
    for (int k = 1; k < 4; ++k)
      for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  }
};
const CrcTables kCrc;

std::uint32_t blockCrc(const unsigned char* data, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    crc ^= std::uint32_t(data[i]) << 24 | std::uint32_t(data[i + 1]) << 16 | std::uint32_t(data[i + 2]) << 8 |
           std::uint32_t(data[i + 3]);
    crc = kCrc.t[3][crc >> 24] ^ kCrc.t[2][(crc >> 16) & 0xff] ^ kCrc.t[1][(crc >> 8) & 0xff] ^
          kCrc.t[0][crc & 0xff];
  }
  for (; i < size; ++i) crc = (crc << 8) ^ kCrc.t[0][(crc >> 24) ^ data[i]];
  return ~crc;
}

// The block's bits, most significant first. Past the data it reads zeros;
// the caller compares position() with where the block ends.
class Bits {
 public:
  Bits(const unsigned char* data, std::size_t length, std::uint64_t begin)
      : data_(data), length_(length), next_(static_cast<std::size_t>(begin / 8)) {
    refill();
    skip(static_cast<int>(begin % 8));
  }
  // At least 32 bits ready.
  void refill() {
    if (count_ >= 32) return;
    if (next_ + 8 <= length_) {
      std::uint64_t word = 0;
      for (int i = 0; i < 8; ++i) word = word << 8 | data_[next_ + std::size_t(i)];
      buffer_ |= word >> count_;
      const int bytes = (63 - count_) / 8;
      next_ += std::size_t(bytes);
      count_ += bytes * 8;
      return;
    }
    while (count_ <= 56) {
      const std::uint64_t byte = next_ < length_ ? data_[next_] : 0;
      ++next_;
      buffer_ |= byte << (56 - count_);
      count_ += 8;
    }
  }
  // The next n bits (1 to 32) once refill has made them ready.
  std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(buffer_ >> (64 - n)); }
  void skip(int n) {
    buffer_ = n < 64 ? buffer_ << n : 0;
    count_ -= n;
  }
  std::uint32_t take(int n) {
    refill();
    const std::uint32_t value = peek(n);
    skip(n);
    return value;
  }
  std::uint64_t position() const { return std::uint64_t{next_} * 8 - std::uint64_t(count_); }

 private:
  const unsigned char* data_;
  std::size_t length_;
  std::size_t next_;  // the next byte to load
  std::uint64_t buffer_ = 0;
  int count_ = 0;  // bits loaded in buffer_, from its top
};

// A canonical Huffman code of one group: codes of each length in symbol order,
// each length's first code twice the end of the shorter ones'.
class HuffmanTable {
 public:
  // False when the lengths make no prefix code.
  bool build(const unsigned char* lengths, int alphabet) {
    std::uint32_t counts[kMaxCodeLength + 1] = {};
    for (int s = 0; s < alphabet; ++s) ++counts[lengths[s]];
    std::uint64_t kraft = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) kraft += std::uint64_t{counts[l]} << (kMaxCodeLength - l);
    if (kraft > (std::uint64_t{1} << kMaxCodeLength)) return false;
    std::uint32_t code = 0;
    std::uint32_t offset = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) {
      code = (code + counts[l - 1]) << 1;
      first_[l] = code;
      count_[l] = counts[l];
      offset_[l] = offset;
      offset += counts[l];
    }
    std::uint32_t next[kMaxCodeLength + 1];
    std::copy(std::begin(first_), std::end(first_), std::begin(next));
    std::uint32_t placed[kMaxCodeLength + 1] = {};
    std::fill(std::begin(lookup_), std::end(lookup_), std::uint16_t{0});
    for (int s = 0; s < alphabet; ++s) {
      const int l = lengths[s];
      sorted_[offset_[l] + placed[l]++] = static_cast<std::uint16_t>(s);
      const std::uint32_t c = next[l]++;
      if (l > kLookupBits) continue;
      const std::uint32_t from = c << (kLookupBits - l);
      const std::uint32_t to = (c + 1) << (kLookupBits - l);
      for (std::uint32_t i = from; i < to; ++i) lookup_[i] = static_cast<std::uint16_t>(s << 5 | l);
    }
    return true;
  }

  // The next symbol; -1 when the bits are no code. refill() comes first.
  int decode(Bits& bits) const {
    const std::uint16_t entry = lookup_[bits.peek(kLookupBits)];
    if (entry != 0) {
      bits.skip(entry & 31);
      return entry >> 5;
    }
    for (int l = kLookupBits + 1; l <= kMaxCodeLength; ++l) {
      const std::uint32_t code = bits.peek(l) - first_[l];
      if (code < count_[l]) {
        bits.skip(l);
        return sorted_[offset_[l] + code];
      }
    }
    return -1;
  }

 private:
  std::uint16_t lookup_[1u << kLookupBits];  // symbol << 5 | length; 0: longer, or no code
  std::uint32_t first_[kMaxCodeLength + 1] = {};
  std::uint32_t count_[kMaxCodeLength + 1] = {};
  std::uint32_t offset_[kMaxCodeLength + 1] = {};
  std::uint16_t sorted_[kMaxAlphabet] = {};
};

// How a block's symbols are coded, as its bits after the header give it:
// the byte values in use (in order), each group's Huffman table, and the
// group of each run of kGroupSymbols symbols (the selectors).
struct SymbolCoding {
  unsigned char values[256];
  int inUse = 0;
  int groups = 0;
  std::vector<unsigned char> selectors;
  HuffmanTable tables[kMaxGroups];

  int alphabet() const { return inUse + 2; }  // the values' move-to-front indexes, RUNA, RUNB, end of block
  int endOfBlock() const { return inUse + 1; }

  // False when the block's coding is not one this decode takes.
  bool read(Bits& bits) { return readValues(bits) && readSelectors(bits) && readTables(bits); }

 private:
  // Sixteen ranges of sixteen byte values, each range's bitmap present when
  // its bit is set.
  bool readValues(Bits& bits) {
    const std::uint32_t ranges = bits.take(16);
    for (int r = 0; r < 16; ++r) {
      if ((ranges & (0x8000u >> r)) == 0) continue;
      const std::uint32_t used = bits.take(16);
      for (int v = 0; v < 16; ++v)
        if ((used & (0x8000u >> v)) != 0) values[inUse++] = static_cast<unsigned char>(r * 16 + v);
    }
    return inUse != 0;
  }

  // The count of groups and of selectors, then each selector as a
  // move-to-front index in unary.
  bool readSelectors(Bits& bits) {
    groups = static_cast<int>(bits.take(3));
    const int selectorCount = static_cast<int>(bits.take(15));
    if (groups < 2 || groups > kMaxGroups || selectorCount < 1 || selectorCount > kMaxSelectors) return false;
    selectors.resize(static_cast<std::size_t>(selectorCount));
    unsigned char groupOrder[kMaxGroups] = {0, 1, 2, 3, 4, 5};
    for (unsigned char& selector : selectors) {
      int j = 0;
      while (bits.take(1) != 0) {
        if (++j >= groups) return false;
      }
      const unsigned char group = groupOrder[j];
      for (; j > 0; --j) groupOrder[j] = groupOrder[j - 1];
      groupOrder[0] = group;
      selector = group;
    }
    return true;
  }

  // Each group's code lengths, each the one before it moved by steps of 1.
  bool readTables(Bits& bits) {
    for (int t = 0; t < groups; ++t) {
      unsigned char lengths[kMaxAlphabet];
      int current = static_cast<int>(bits.take(5));
      for (int s = 0; s < alphabet(); ++s) {
        for (;;) {
          if (current < 1 || current > kMaxCodeLength) return false;
          if (bits.take(1) == 0) break;
          current += bits.take(1) == 0 ? 1 : -1;
        }
        lengths[s] = static_cast<unsigned char>(current);
      }
      if (!tables[t].build(lengths, alphabet())) return false;
    }
    return true;
  }
};

// The symbols up to the end of the block: move-to-front indexes and runs of
// the front value, as byte values into tt[0, filled) (at most `most`), each
// byte value's count in counts. False when they do not make a block that
// ends by bit `end`.
bool decodeSymbols(Bits& bits, const SymbolCoding& coding, std::uint64_t end, std::uint32_t* const tt,
                   std::uint32_t most, std::uint32_t (&counts)[256], std::uint32_t& filled) {
  const int endOfBlock = coding.endOfBlock();
  const std::size_t selectorCount = coding.selectors.size();
  unsigned char front[256];
  for (int i = 0; i < 256; ++i) front[i] = static_cast<unsigned char>(i);
  std::uint32_t run = 0;
  std::uint32_t digit = 1;
  int groupLeft = 0;
  std::size_t nextSelector = 0;
  const HuffmanTable* table = nullptr;
  for (;;) {
    if (groupLeft == 0) {
      if (nextSelector >= selectorCount) return false;
      table = &coding.tables[coding.selectors[nextSelector++]];
      groupLeft = kGroupSymbols;
    }
    --groupLeft;
    bits.refill();
    const int symbol = table->decode(bits);
    if (symbol < 0) return false;
    if (symbol <= 1) {  // RUNA, RUNB: a digit of the run's length
      if (digit >= kMaxRunDigit) return false;
      run += digit << symbol;
      digit <<= 1;
      continue;
    }
    if (run > 0) {
      if (run > most - filled) return false;
      const unsigned char value = coding.values[front[0]];
      counts[value] += run;
      std::fill(tt + filled, tt + filled + run, std::uint32_t{value});
      filled += run;
      run = 0;
      digit = 1;
    }
    if (symbol == endOfBlock) return true;
    if (filled >= most) return false;
    const int index = symbol - 1;
    const unsigned char moved = front[index];
    if (index < 16) {
      for (int k = index; k > 0; --k) front[k] = front[k - 1];
    } else {
      std::memmove(front + 1, front, static_cast<std::size_t>(index));
    }
    front[0] = moved;
    const unsigned char value = coding.values[moved];
    ++counts[value];
    tt[filled++] = value;
    // The bits may not run past the block's end.
    if ((filled & 0xfff) == 0 && bits.position() > end) return false;
  }
}

// The inverse transform's vector: each row's successor above its byte.
void linkSuccessors(std::uint32_t* tt, std::uint32_t filled, const std::uint32_t (&counts)[256]) {
  std::uint32_t start[256];
  std::uint32_t sum = 0;
  for (int v = 0; v < 256; ++v) {
    start[v] = sum;
    sum += counts[v];
  }
  for (std::uint32_t i = 0; i < filled; ++i) tt[start[tt[i] & 0xff]++] |= i << 8;
}

}  // namespace

Bzip2Block::Bzip2Block() = default;
Bzip2Block::~Bzip2Block() = default;

bool Bzip2Block::read(const unsigned char* data, std::size_t length, std::uint64_t begin, std::uint64_t end,
                      int level) {
  if (level < 1 || level > 9 || begin > end || end > std::uint64_t{length} * 8) return false;
  Bits bits(data, length, begin);
  const std::uint64_t magic = std::uint64_t{bits.take(24)} << 24 | bits.take(24);
  if (magic != kBlockMagic) return false;
  crc = bits.take(32);
  if (bits.take(1) != 0) return false;  // randomised: an old encoder's, left to libbz2
  origin_ = bits.take(24);
  SymbolCoding coding;
  if (!coding.read(bits) || bits.position() > end) return false;

  const std::uint32_t most = std::uint32_t(level) * 100000;
  if (tt_.size() < most) tt_.resize(most);
  std::uint32_t counts[256] = {};
  std::uint32_t filled = 0;
  if (!decodeSymbols(bits, coding, end, tt_.data(), most, counts, filled)) return false;
  if (bits.position() != end || origin_ >= filled) return false;
  linkSuccessors(tt_.data(), filled, counts);
  count_ = filled;
  return true;
}

namespace {

// The run-length step undone: put(byte, n) for each stretch of the plain
// bytes (a byte alone, or n more after four equal ones). False when the block
// ends right after four equal bytes, with no count: no encoder ends one so.
template <typename Put>
bool undoRuns(const unsigned char* in, std::uint32_t count, Put&& put) {
  std::uint32_t i = 0;
  while (i < count) {
    const unsigned char c = in[i++];
    unsigned same = 1;
    while (same < 4 && i < count && in[i] == c) {
      ++same;
      ++i;
    }
    put(c, same);
    if (same < 4) continue;
    if (i == count) return false;
    put(c, in[i++]);
  }
  return true;
}

// The block's plain bytes kept when they are at most `keep`, else only their
// CRC and count; Declined when the CRC differs.
BlockOutcome endBlock(const unsigned char* in, std::uint32_t count, std::uint32_t expected, std::size_t keep,
                      std::unique_ptr<unsigned char[]>& out, std::uint64_t& size) {
  std::uint64_t total = 0;
  if (!undoRuns(in, count, [&](unsigned char, unsigned n) { total += n; })) return BlockOutcome::Declined;
  size = total;
  if (total <= keep) {
    out.reset(new unsigned char[static_cast<std::size_t>(total) + 1]);
    unsigned char* at = out.get();
    undoRuns(in, count, [&](unsigned char c, unsigned n) {
      if (n == 1) {
        *at++ = c;
      } else {
        std::memset(at, c, n);
        at += n;
      }
    });
    if (blockCrc(out.get(), static_cast<std::size_t>(total)) == expected) return BlockOutcome::Kept;
    out.reset();
    return BlockOutcome::Declined;
  }
  std::uint32_t crc = 0xffffffffu;
  undoRuns(in, count, [&](unsigned char c, unsigned n) {
    for (unsigned k = 0; k < n; ++k) crc = (crc << 8) ^ kCrc.t[0][(crc >> 24) ^ c];
  });
  return ~crc == expected ? BlockOutcome::Large : BlockOutcome::Declined;
}

}  // namespace

void finishBlocks(Bzip2Block* const* blocks, std::size_t count, std::size_t keep, BlockOutcome* outcomes) {
  // The walks, two at a time: each step of one waits on memory, and the
  // other's step goes on meanwhile.
  for (std::size_t b = 0; b < count; b += 2) {
    Bzip2Block& one = *blocks[b];
    Bzip2Block* other = b + 1 < count ? blocks[b + 1] : nullptr;
    if (one.walk_.size() < one.count_) one.walk_.resize(one.count_);
    const std::uint32_t* tt1 = one.tt_.data();
    unsigned char* out1 = one.walk_.data();
    std::uint32_t at1 = tt1[one.origin_] >> 8;
    std::uint32_t i = 0;
    if (other != nullptr) {
      if (other->walk_.size() < other->count_) other->walk_.resize(other->count_);
      const std::uint32_t* tt2 = other->tt_.data();
      unsigned char* out2 = other->walk_.data();
      std::uint32_t at2 = tt2[other->origin_] >> 8;
      const std::uint32_t both = std::min(one.count_, other->count_);
      for (; i < both; ++i) {
        at1 = tt1[at1];
        at2 = tt2[at2];
        out1[i] = static_cast<unsigned char>(at1);
        out2[i] = static_cast<unsigned char>(at2);
        at1 >>= 8;
        at2 >>= 8;
      }
      for (std::uint32_t j = i; j < other->count_; ++j) {
        at2 = tt2[at2];
        out2[j] = static_cast<unsigned char>(at2);
        at2 >>= 8;
      }
    }
    for (; i < one.count_; ++i) {
      at1 = tt1[at1];
      out1[i] = static_cast<unsigned char>(at1);
      at1 >>= 8;
    }
  }
  for (std::size_t b = 0; b < count; ++b) {
    Bzip2Block& block = *blocks[b];
    block.plain.reset();
    outcomes[b] = endBlock(block.walk_.data(), block.count_, block.crc, keep, block.plain, block.size);
  }
}

}  // namespace archive
