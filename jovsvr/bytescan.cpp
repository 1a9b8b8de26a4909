/*
 * Finds the index of the first occurrence of a byte from a start position, or of the last one
 * before an end position, in a string_view, and returns npos when there is none. When SSE2 is
 * available at compile time, each search compares 64 and then 16 bytes at a time with unaligned
 * loads and turns the match mask into an index by counting zero bits. A byte-by-byte loop finishes
 * the remaining tail, and on other targets it does the whole search.
 */
#include "bytescan.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define JOV_BYTESCAN_SSE2 1
#include <emmintrin.h>
#endif

namespace jov {

namespace {

constexpr size_t npos = std::string_view::npos;

#ifdef JOV_BYTESCAN_SSE2
// The bytes of 16 at p equal to the needle, one bit each.
inline unsigned hits(const char* p, __m128i needle) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)));
}
#endif

} // namespace

size_t findByte(std::string_view s, char c, size_t from) noexcept {
    // A start at or past the end, which includes any empty view, finds nothing.
    if (from >= s.size()) return npos;
    const char* const base = s.data();
    const char* p = base + from;
    const char* const end = base + s.size();
#ifdef JOV_BYTESCAN_SSE2
    const __m128i needle = _mm_set1_epi8(c);
    while (end - p >= 64) {
        const unsigned a = hits(p, needle), b = hits(p + 16, needle), d = hits(p + 32, needle),
                       e = hits(p + 48, needle);
        if (a | b | d | e) {
            // The four 16-bit masks combine in memory order, so the lowest set bit is the first
            // match: a match only at byte 20 of the block sets bit 4 of b and bit 20 of all.
            const uint64_t all = uint64_t(a) | uint64_t(b) << 16 | uint64_t(d) << 32 | uint64_t(e) << 48;
            return static_cast<size_t>(p - base) + static_cast<size_t>(std::countr_zero(all));
        }
        p += 64;
    }
    while (end - p >= 16) {
        if (const unsigned m = hits(p, needle)) return static_cast<size_t>(p - base) + std::countr_zero(m);
        p += 16;
    }
#endif
    for (; p < end; ++p)
        if (*p == c) return static_cast<size_t>(p - base);
    return npos;
}

size_t findLastByte(std::string_view s, char c, size_t end) noexcept {
    // An end past the size is clamped to the size, and an end of 0 finds nothing.
    if (end > s.size()) end = s.size();
    const char* const base = s.data();
    const char* p = base + end;  // searches [base, p)
#ifdef JOV_BYTESCAN_SSE2
    const __m128i needle = _mm_set1_epi8(c);
    while (p - base >= 64) {
        const unsigned a = hits(p - 64, needle), b = hits(p - 48, needle), d = hits(p - 32, needle),
                       e = hits(p - 16, needle);
        if (a | b | d | e) {
            const uint64_t all = uint64_t(a) | uint64_t(b) << 16 | uint64_t(d) << 32 | uint64_t(e) << 48;
            // 63 minus the leading zeros is the highest set bit, which is the last match in the
            // 64-byte block.
            return static_cast<size_t>(p - 64 - base) + 63 - static_cast<size_t>(std::countl_zero(all));
        }
        p -= 64;
    }
    while (p - base >= 16) {
        if (const unsigned m = hits(p - 16, needle))
            return static_cast<size_t>(p - 16 - base) + 31 - static_cast<size_t>(std::countl_zero(m));
        p -= 16;
    }
#endif
    while (p > base)
        if (*--p == c) return static_cast<size_t>(p - base);
    return npos;
}

} // namespace jov
