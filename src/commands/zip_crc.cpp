#include "commands/zip_crc.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ivra::commands {
namespace {

#if defined(__x86_64__)

#define IVRA_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

IVRA_CRC_TARGET inline __m128i load(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// One 128-bit lane folded forward over the next 16 bytes with the constants k.
IVRA_CRC_TARGET inline __m128i fold(__m128i into, __m128i next, __m128i k) {
  const __m128i low = _mm_clmulepi64_si128(into, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(into, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, next), low);
}

// Folds 64 bytes at a time with four lanes of carry-less products, then
// reduces to 32 bits with a Barrett step (Gopal et al., "Fast CRC Computation
// for Generic Polynomials Using PCLMULQDQ Instruction", Intel, 2009; the
// constants are those of the bit-reflected CRC-32). size is at least 64 and a
// multiple of 16; crc is the register, not the finished (inverted) value.
IVRA_CRC_TARGET uint32_t fold_crc32(const unsigned char* buf, size_t size, uint32_t crc) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

  __m128i x1 = load(buf + 0x00);
  __m128i x2 = load(buf + 0x10);
  __m128i x3 = load(buf + 0x20);
  __m128i x4 = load(buf + 0x30);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  buf += 64;
  size -= 64;
  while (size >= 64) {
    x1 = fold(x1, load(buf + 0x00), x0);
    x2 = fold(x2, load(buf + 0x10), x0);
    x3 = fold(x3, load(buf + 0x20), x0);
    x4 = fold(x4, load(buf + 0x30), x0);
    buf += 64;
    size -= 64;
  }

  // The four lanes into one.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = fold(x1, x2, x0);
  x1 = fold(x1, x3, x0);
  x1 = fold(x1, x4, x0);
  while (size >= 16) {
    x1 = fold(x1, load(buf), x0);
    buf += 16;
    size -= 16;
  }

  // 128 bits to 64.
  x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, x3);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);

  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
  x2 = _mm_and_si128(x2, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef IVRA_CRC_TARGET

bool can_fold() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

#endif

uint32_t zlib_crc32(uint32_t crc, const unsigned char* data, size_t size) {
  // zlib takes a length of its own width; a long run goes in pieces.
  while (size > 0) {
    const auto piece = static_cast<uInt>(size > (1u << 30) ? (1u << 30) : size);
    crc = static_cast<uint32_t>(crc32(crc, data, piece));
    data += piece;
    size -= piece;
  }
  return crc;
}

}  // namespace

uint32_t zip_crc32(uint32_t crc, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (size >= 64 && can_fold()) {
    const size_t folded = size & ~static_cast<size_t>(15);
    crc = ~fold_crc32(bytes, folded, ~crc);
    bytes += folded;
    size -= folded;
  }
#endif
  return zlib_crc32(crc, bytes, size);
}

}  // namespace ivra::commands
