// The fast path on x86-64: the EDC by carry-less multiplication, folding
// four 16-byte lanes at a time, and P and Q with sixteen codewords per
// 128-bit vector.  Chosen at run time where the CPU has PCLMULQDQ.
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
  __attribute__((target("sse2"))) void Finish(uint8_t* parity) const {
    alignas(16) uint8_t w[16 * kRegisters], s[16 * kRegisters];
    for (size_t i = 0; i < kRegisters; ++i) {
      _mm_store_si128(reinterpret_cast<__m128i*>(w + 16 * i), TimesAlpha(weighted[i]));
      _mm_store_si128(reinterpret_cast<__m128i*>(s + 16 * i), sum[i]);
    }
    FinishParity(w, s, Vectors, parity);
  }
};

// P's rows are 86 contiguous bytes; the last read ends 10 bytes past row
// 23, still inside the 2236-byte block.
__attribute__((target("sse2"))) void FastParityP(const uint8_t* block, uint8_t p[172]) {
  VectorFamily<86> family;
  for (size_t k = 0; k < 24; ++k) family.AddRow(block + 86 * k);
  family.Finish(p);
}

// Q's rows are gathered word by word from the diagonals.
__attribute__((target("sse2"))) void FastParityQ(const uint8_t* block, uint8_t q[104]) {
  VectorFamily<52> family;
  alignas(16) uint8_t row[64] = {};
  for (size_t k = 0; k < 43; ++k) {
    for (size_t d = 0; d < 26; ++d) std::memcpy(row + 2 * d, block + kQWordOffsets[k][d], 2);
    family.AddRow(row);
  }
  family.Finish(q);
}

}  // namespace

const EdcEccPath* FastPath() {
  static const EdcEccPath path = {"pclmul+sse2", FastEdc, FastParityP, FastParityQ};
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2") ? &path : nullptr;
}

#else

const EdcEccPath* FastPath() { return nullptr; }

#endif
