// The fast path on x86-64: the EDC by carry-less multiplication, folding
// four 16-byte lanes at a time, and P and Q with sixteen codewords per
// 128-bit vector.  Chosen at run time where the CPU has PCLMULQDQ and SSSE3.
#include <cstring>

#include "sector/edc_paths.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

namespace {

// The EDC polynomial in its ordinary form: x^32+x^31+x^16+x^15+x^4+x^3+x+1.
constexpr uint64_t kEdcNormal = 0x18001801Bull;

// x^n mod P, as a 64-bit word read least significant bit first from the
// top: the coefficient of x^b is bit 63 - b.  This is how a loaded chunk
// holds its polynomial, so that a carry-less product needs no shifting.
uint64_t PowerMod(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= kEdcNormal;
  }
  uint64_t reflected = 0;
  for (unsigned b = 0; b < 32; ++b)
    if (r & (uint64_t{1} << b)) reflected |= uint64_t{1} << (63 - b);
  return reflected;
}

// The two constants that move a 128-bit chunk `bits` further along the
// message.  A product carries one extra factor x, hence the -1.
struct Fold {
  uint64_t low, high;
};
Fold FoldBy(unsigned bits) { return {PowerMod(bits + 63), PowerMod(bits - 1)}; }

struct FoldConstants {
  __m128i by128, by256, by384, by512;
  FoldConstants() {
    auto pack = [](Fold f) {
      return _mm_set_epi64x(static_cast<long long>(f.high), static_cast<long long>(f.low));
    };
    by128 = pack(FoldBy(128));
    by256 = pack(FoldBy(256));
    by384 = pack(FoldBy(384));
    by512 = pack(FoldBy(512));
  }
};

__attribute__((target("pclmul,sse2"))) inline __m128i Folded(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) uint32_t FastEdc(uint32_t crc, const uint8_t* data,
                                                        size_t size) {
  if (size < 64) return PortableEdc(crc, data, size);
  static const FoldConstants k;
  auto load = [](const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
  size_t at = 64;
  for (; at + 64 <= size; at += 64) {
    x0 = _mm_xor_si128(Folded(x0, k.by512), load(data + at));
    x1 = _mm_xor_si128(Folded(x1, k.by512), load(data + at + 16));
    x2 = _mm_xor_si128(Folded(x2, k.by512), load(data + at + 32));
    x3 = _mm_xor_si128(Folded(x3, k.by512), load(data + at + 48));
  }
  __m128i x = _mm_xor_si128(_mm_xor_si128(Folded(x0, k.by384), Folded(x1, k.by256)),
                            _mm_xor_si128(Folded(x2, k.by128), x3));
  for (; at + 16 <= size; at += 16) x = _mm_xor_si128(Folded(x, k.by128), load(data + at));
  // What is left is congruent to the message so far: its CRC is the CRC of
  // these 16 bytes, and the tail follows from there.
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  return PortableEdc(PortableEdc(0, rest, 16), data + at, size - at);
}

// x * alpha in every byte of a vector.
__attribute__((target("sse2"))) inline __m128i TimesAlpha(__m128i x) {
  const __m128i overflow = _mm_cmpgt_epi8(_mm_setzero_si128(), x);  // top bit set
  return _mm_xor_si128(_mm_add_epi8(x, x), _mm_and_si128(overflow, _mm_set1_epi8(0x1D)));
}

// Division by alpha + 1 as two 16-entry tables, one per nibble.
struct DivideByAlphaPlusOne {
  __m128i low, high;
  __attribute__((target("sse2"))) DivideByAlphaPlusOne() {
    alignas(16) uint8_t l[16], h[16];
    for (int n = 0; n < 16; ++n) {
      l[n] = GaloisDivideByAlphaPlusOne(static_cast<uint8_t>(n));
      h[n] = GaloisDivideByAlphaPlusOne(static_cast<uint8_t>(n << 4));
    }
    low = _mm_load_si128(reinterpret_cast<const __m128i*>(l));
    high = _mm_load_si128(reinterpret_cast<const __m128i*>(h));
  }
};

// `Vectors` codewords, sixteen to a register; rows are added in order.
template <size_t Vectors>
struct VectorFamily {
  static constexpr size_t kRegisters = (Vectors + 15) / 16;
  __m128i weighted[kRegisters], sum[kRegisters];

  __attribute__((target("sse2"))) VectorFamily() {
    for (size_t i = 0; i < kRegisters; ++i) weighted[i] = sum[i] = _mm_setzero_si128();
  }
  // `row` may be read up to the register size past its last codeword.
  __attribute__((target("sse2"))) void AddRow(const uint8_t* row) {
    for (size_t i = 0; i < kRegisters; ++i) {
      const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * i));
      weighted[i] = TimesAlpha(_mm_xor_si128(weighted[i], data));
      sum[i] = _mm_xor_si128(sum[i], data);
    }
  }
  // p0 = (alpha w + s) / (alpha + 1) and p1 = p0 + s, sixteen at a time:
  // dividing by a constant is linear over GF(2), so one table for the low
  // nibble and one for the high nibble give it with two byte shuffles.
  __attribute__((target("ssse3"))) void Finish(uint8_t* parity) const {
    static const DivideByAlphaPlusOne divide;
    alignas(16) uint8_t p0[16 * kRegisters], p1[16 * kRegisters];
    const __m128i nibble = _mm_set1_epi8(0x0F);
    for (size_t i = 0; i < kRegisters; ++i) {
      const __m128i x = _mm_xor_si128(TimesAlpha(weighted[i]), sum[i]);
      const __m128i low = _mm_shuffle_epi8(divide.low, _mm_and_si128(x, nibble));
      const __m128i high =
          _mm_shuffle_epi8(divide.high, _mm_and_si128(_mm_srli_epi16(x, 4), nibble));
      const __m128i first = _mm_xor_si128(low, high);
      _mm_store_si128(reinterpret_cast<__m128i*>(p0 + 16 * i), first);
      _mm_store_si128(reinterpret_cast<__m128i*>(p1 + 16 * i), _mm_xor_si128(first, sum[i]));
    }
    std::memcpy(parity, p0, Vectors);
    std::memcpy(parity + Vectors, p1, Vectors);
  }
};

// P's rows are 86 contiguous bytes; the last read ends 10 bytes past row
// 23, still inside the 2236-byte block.
__attribute__((target("ssse3"))) void FastParityP(const uint8_t* block, uint8_t p[172]) {
  VectorFamily<86> family;
  for (size_t k = 0; k < 24; ++k) family.AddRow(block + 86 * k);
  family.Finish(p);
}

// Columns c0..c0+7 of eight rows of 16-bit words, transposed: on return
// a[c] holds column c0 + c of the eight rows.
__attribute__((target("sse2"))) inline void Transpose8x8(__m128i a[8]) {
  const __m128i t0 = _mm_unpacklo_epi16(a[0], a[1]), t1 = _mm_unpackhi_epi16(a[0], a[1]);
  const __m128i t2 = _mm_unpacklo_epi16(a[2], a[3]), t3 = _mm_unpackhi_epi16(a[2], a[3]);
  const __m128i t4 = _mm_unpacklo_epi16(a[4], a[5]), t5 = _mm_unpackhi_epi16(a[4], a[5]);
  const __m128i t6 = _mm_unpacklo_epi16(a[6], a[7]), t7 = _mm_unpackhi_epi16(a[6], a[7]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  a[0] = _mm_unpacklo_epi64(u0, u4);
  a[1] = _mm_unpackhi_epi64(u0, u4);
  a[2] = _mm_unpacklo_epi64(u1, u5);
  a[3] = _mm_unpackhi_epi64(u1, u5);
  a[4] = _mm_unpacklo_epi64(u2, u6);
  a[5] = _mm_unpackhi_epi64(u2, u6);
  a[6] = _mm_unpacklo_epi64(u3, u7);
  a[7] = _mm_unpackhi_epi64(u3, u7);
}

// Q without gathering word by word.  The block is 26 rows of 43 words, and
// element d of Q's row k is word k of row (d + k) mod 26: row k of Q is
// column k of the block, rotated by k.  Eight columns at a time are loaded
// row by row and transposed; each column is kept twice in a row, so that
// every rotation of it is one contiguous read.  The last eight columns read
// 10 bytes past the block (EdcEccPath's padding).
__attribute__((target("ssse3"))) void FastParityQ(const uint8_t* block, uint8_t q[104]) {
  VectorFamily<52> family;
  alignas(16) uint16_t columns[8][64];
  auto load = [block](size_t row, size_t first) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 86 * row + 2 * first));
  };
  auto store = [&columns](const __m128i a[8], size_t rows) {
    for (size_t c = 0; c < 8; ++c) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&columns[c][rows]), a[c]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&columns[c][26 + rows]), a[c]);
    }
  };
  for (size_t first = 0; first < 43; first += 8) {
    // Rows 24 and 25 first: their padding past row 25 is overwritten by the
    // second copy of rows 0 to 7.
    __m128i a[8] = {load(24, first), load(25, first)};
    Transpose8x8(a);
    store(a, 24);
    for (size_t rows = 16;; rows -= 8) {
      for (size_t i = 0; i < 8; ++i) a[i] = load(rows + i, first);
      Transpose8x8(a);
      store(a, rows);
      if (rows == 0) break;
    }
    for (size_t c = 0; c < 8 && first + c < 43; ++c) {
      const size_t k = first + c;
      family.AddRow(reinterpret_cast<const uint8_t*>(&columns[c][k % 26]));
    }
  }
  family.Finish(q);
}

}  // namespace

const EdcEccPath* FastPath() {
  static const EdcEccPath path = {"pclmul+ssse3", FastEdc, FastParityP, FastParityQ};
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") ? &path : nullptr;
}

#else

const EdcEccPath* FastPath() { return nullptr; }

#endif
