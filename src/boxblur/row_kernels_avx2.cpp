// Row kernels, AVX2: eight 32-bit running sums per register, lanes across adjacent plane
// columns. The horizontal pass turns its running sum into a prefix scan of the window's
// differences; the vertical pass adds and subtracts whole rows of column sums.
//
// Sixteen samples are widened with in-lane unpacks, so that one register holds samples
// 0-3 | 8-11 and the other 4-7 | 12-15; packing the two back gives the natural order again.
// The column sums of the vertical pass are kept in that order too, block by block.
//
// Exact division by the window length L (odd, 3 <= L <= 65537) of a sum 0 <= S <= 65535 L:
//   y  = float(S >> 1) * c,   c = fl(fl(2 / L) * (1 - 2^-21))   (single precision)
//   q0 = trunc(y)
//   q  = q0 + (S - q0 L >= L)                                   (32-bit lanes, wrapping)
// Why q = floor(S / L): let x = S / L <= 65535. S >> 1 = S / 2 - d with d in {0, 1/2}. The
// conversion, fl(2 / L), the scaling and the product each carry a relative error of at most
// 2^-24, so y = (x - 2d / L)(1 - 2^-21)(1 + e) with (1 + e) between (1 - 2^-24)^4 and
// (1 + 2^-24)^4. Above: (1 - 2^-21)(1 + 2^-24)^4 < 1, so 0 <= y <= x and trunc(y) <= floor(x).
// Below: y >= (x - 1/3)(1 - 12 * 2^-24) >= x - 1/3 - 65535 * 12 * 2^-24 > x - 0.39, so
// trunc(y) >= floor(x) - 1. The true remainder S - q0 L then lies in [0, 2L), inside int32,
// so the wrapped 32-bit difference is that remainder and one correction gives floor(x). The
// lanes hold S >> 1 < 2^31, so the signed conversion reads them as the right integer; above
// 2^24 it rounds, which is the conversion's error counted above. L = 1 never divides.
// tests/boxblur checks both ends of every quotient interval for every odd L: q0 is monotonic
// in S, so that covers every sum.
#include <immintrin.h>

#include <cstring>

#include "boxblur/row_kernels.hpp"

namespace lmv::boxblur::detail {
namespace {

struct VectorDivisor {
    __m256 scale;
    __m256i length;
    __m256i lengthMinusOne;
};

VectorDivisor vectorDivisor(const Divisor& divisor)
{
    const float below = divisor.twoOverLength * (1.0f - 1.0f / 2097152.0f);  // rounded once, to float
    return {_mm256_set1_ps(below), _mm256_set1_epi32(static_cast<int>(divisor.length)),
            _mm256_set1_epi32(static_cast<int>(divisor.length - 1))};
}

inline __m256i divide(__m256i sums, const VectorDivisor& d)
{
    const __m256 y = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(sums, 1)), d.scale);
    const __m256i q = _mm256_cvttps_epi32(y);
    const __m256i r = _mm256_sub_epi32(sums, _mm256_mullo_epi32(q, d.length));
    return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, d.lengthMinusOne));
}

// Sixteen values <= 65535 in the split order (0-3 | 8-11, 4-7 | 12-15) as sixteen samples.
inline void storeSamples(uint16_t* out, __m256i first, __m256i second)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packus_epi32(first, second));
}

inline __m256i load16(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Sixteen samples as 32-bit lanes in the split order.
inline __m256i widenFirst(__m256i v) { return _mm256_unpacklo_epi16(v, _mm256_setzero_si256()); }
inline __m256i widenSecond(__m256i v) { return _mm256_unpackhi_epi16(v, _mm256_setzero_si256()); }

// Inclusive prefix sums within each group of four 32-bit lanes.
inline __m256i prefixOfFours(__m256i v)
{
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    return _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
}

void fill(uint16_t* dst, int64_t n, uint16_t value)
{
    const __m256i v = _mm256_set1_epi16(static_cast<short>(value));
    int64_t t = 0;
    for (; t + 16 <= n; t += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + t), v);
    for (; t < n; ++t) dst[t] = value;
}

void gather(const uint16_t* src, int64_t step, int64_t count, int64_t first, int64_t n, uint16_t* dst)
{
    int64_t leftEnd = -first;
    if (leftEnd < 0) leftEnd = 0;
    if (leftEnd > n) leftEnd = n;
    if (leftEnd > 0) fill(dst, leftEnd, src[0]);  // src[0] only when needed: a neighbour may be writing it
    int64_t interiorEnd = count - first;
    if (interiorEnd > n) interiorEnd = n;
    int64_t t = leftEnd;
    if (interiorEnd > t) {
        if (step == 1) {
            std::memcpy(dst + t, src + first + t, std::size_t(interiorEnd - t) * sizeof(uint16_t));
            t = interiorEnd;
        } else {
            // 16 samples from src[2k .. 2k + 31]: the last read, 2k + 31, stays at or before the
            // last sample of the plane, 2 (count - 1), while k + 16 < count.
            const __m256i evenMask = _mm256_set1_epi32(0xFFFF);
            for (; t + 16 <= interiorEnd && first + t + 16 < count; t += 16) {
                const uint16_t* p = src + 2 * (first + t);
                const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), evenMask);
                const __m256i b =
                    _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16)), evenMask);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + t),
                                    _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8));
            }
            for (; t < interiorEnd; ++t) dst[t] = src[2 * (first + t)];
        }
    }
    if (t < n) fill(dst + t, n - t, src[(count - 1) * step]);
}

template <bool Divide>
uint64_t slidingMeansFor(const uint16_t* left, const uint16_t* right, int64_t n, uint64_t sumBefore,
                         const Divisor& divisor, uint16_t* out)
{
    uint32_t sum = static_cast<uint32_t>(sumBefore);
    int64_t t = 0;
    if (n >= 16) {
        const VectorDivisor d = vectorDivisor(divisor);
        __m256i carry = _mm256_set1_epi32(static_cast<int>(sum));
        for (; t + 16 <= n; t += 16) {
            const __m256i r = load16(right + t);
            const __m256i l = load16(left + t);
            // Prefix sums of the differences within the groups 0-3, 8-11 (a) and 4-7, 12-15 (b),
            // and each group's total: [T0 | T2] and [T1 | T3].
            const __m256i a = prefixOfFours(_mm256_sub_epi32(widenFirst(r), widenFirst(l)));
            const __m256i b = prefixOfFours(_mm256_sub_epi32(widenSecond(r), widenSecond(l)));
            const __m256i totalsA = _mm256_shuffle_epi32(a, 0xFF);
            const __m256i totalsB = _mm256_shuffle_epi32(b, 0xFF);
            const __m256i pairs = _mm256_add_epi32(totalsA, totalsB);                  // [T0+T1 | T2+T3]
            const __m256i before = _mm256_permute2x128_si256(pairs, pairs, 0x08);     // [0 | T0+T1]
            const __m256i sumsA = _mm256_add_epi32(_mm256_add_epi32(carry, before), a);
            const __m256i sumsB = _mm256_add_epi32(_mm256_add_epi32(carry, _mm256_add_epi32(before, totalsA)), b);
            const __m256i running = _mm256_add_epi32(pairs, before);                  // [.. | T0+T1+T2+T3]
            carry = _mm256_add_epi32(carry, _mm256_permute2x128_si256(running, running, 0x11));
            if (Divide)
                storeSamples(out + t, divide(sumsA, d), divide(sumsB, d));
            else
                storeSamples(out + t, sumsA, sumsB);
        }
        sum = static_cast<uint32_t>(_mm256_cvtsi256_si32(carry));
    }
    for (; t < n; ++t) {
        sum = sum - left[t] + right[t];
        out[t] = static_cast<uint16_t>(Divide ? sum / static_cast<uint32_t>(divisor.length) : sum);
    }
    return sum;
}

uint64_t slidingMeans(const uint16_t* left, const uint16_t* right, int64_t n, uint64_t sumBefore,
                      const Divisor& divisor, uint16_t* out)
{
    return divisor.length == 1 ? slidingMeansFor<false>(left, right, n, sumBefore, divisor, out)
                               : slidingMeansFor<true>(left, right, n, sumBefore, divisor, out);
}

void clear(void* sums, int64_t n) { std::memset(sums, 0, std::size_t(n) * sizeof(uint32_t)); }

// Column sums in blocks of sixteen, each in the split order; a tail of fewer than sixteen
// columns in the natural order. Every kernel on one array of sums uses the same n.
void accumulate(void* sums, const uint16_t* row, int64_t n, uint64_t multiplicity)
{
    uint32_t* s = static_cast<uint32_t*>(sums);
    const uint32_t m = static_cast<uint32_t>(multiplicity);
    const __m256i mv = _mm256_set1_epi32(static_cast<int>(m));
    int64_t c = 0;
    for (; c + 16 <= n; c += 16) {
        __m256i* first = reinterpret_cast<__m256i*>(s + c);
        __m256i* second = reinterpret_cast<__m256i*>(s + c + 8);
        const __m256i v = load16(row + c);
        __m256i a = widenFirst(v);
        __m256i b = widenSecond(v);
        if (m != 1) {
            a = _mm256_mullo_epi32(a, mv);
            b = _mm256_mullo_epi32(b, mv);
        }
        _mm256_storeu_si256(first, _mm256_add_epi32(_mm256_loadu_si256(first), a));
        _mm256_storeu_si256(second, _mm256_add_epi32(_mm256_loadu_si256(second), b));
    }
    for (; c < n; ++c) s[c] += m * row[c];
}

template <bool Divide>
void slideFor(void* sums, const uint16_t* add, const uint16_t* sub, int64_t n, const Divisor& divisor, uint16_t* out)
{
    uint32_t* s = static_cast<uint32_t*>(sums);
    const VectorDivisor d = vectorDivisor(divisor);
    int64_t c = 0;
    for (; c + 16 <= n; c += 16) {
        __m256i* first = reinterpret_cast<__m256i*>(s + c);
        __m256i* second = reinterpret_cast<__m256i*>(s + c + 8);
        const __m256i a = load16(add + c);
        const __m256i b = load16(sub + c);
        const __m256i sumsFirst =
            _mm256_add_epi32(_mm256_loadu_si256(first), _mm256_sub_epi32(widenFirst(a), widenFirst(b)));
        const __m256i sumsSecond =
            _mm256_add_epi32(_mm256_loadu_si256(second), _mm256_sub_epi32(widenSecond(a), widenSecond(b)));
        _mm256_storeu_si256(first, sumsFirst);
        _mm256_storeu_si256(second, sumsSecond);
        if (Divide)
            storeSamples(out + c, divide(sumsFirst, d), divide(sumsSecond, d));
        else
            storeSamples(out + c, sumsFirst, sumsSecond);
    }
    for (; c < n; ++c) {
        s[c] = s[c] - sub[c] + add[c];
        out[c] = static_cast<uint16_t>(Divide ? s[c] / static_cast<uint32_t>(divisor.length) : s[c]);
    }
}

void slide(void* sums, const uint16_t* add, const uint16_t* sub, int64_t n, const Divisor& divisor, uint16_t* out)
{
    if (divisor.length == 1)
        slideFor<false>(sums, add, sub, n, divisor, out);
    else
        slideFor<true>(sums, add, sub, n, divisor, out);
}

void merge(uint16_t* out, const uint16_t* original, const uint16_t* even, int64_t evenCount, const uint16_t* odd,
           int64_t oddCount)
{
    const int64_t both = oddCount < evenCount ? oddCount : evenCount;
    int64_t t = 0;
    if (even != nullptr && odd != nullptr) {
        for (; t + 16 <= both; t += 16) {
            const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(even + t));
            const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(odd + t));
            const __m256i low = _mm256_unpacklo_epi16(e, o);
            const __m256i high = _mm256_unpackhi_epi16(e, o);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * t), _mm256_permute2x128_si256(low, high, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * t + 16),
                                _mm256_permute2x128_si256(low, high, 0x31));
        }
    } else if (even != nullptr || odd != nullptr) {
        const uint16_t* plane = even != nullptr ? even : odd;
        const int shift = even != nullptr ? 0 : 16;
        for (; t + 16 <= both; t += 16) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + t));
            __m256i first = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
            __m256i second = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
            first = _mm256_sll_epi32(first, _mm_cvtsi32_si128(shift));
            second = _mm256_sll_epi32(second, _mm_cvtsi32_si128(shift));
            const __m256i* o = reinterpret_cast<const __m256i*>(original + 2 * t);
            __m256i* w = reinterpret_cast<__m256i*>(out + 2 * t);
            if (even != nullptr) {
                _mm256_storeu_si256(w, _mm256_blend_epi16(_mm256_loadu_si256(o), first, 0x55));
                _mm256_storeu_si256(w + 1, _mm256_blend_epi16(_mm256_loadu_si256(o + 1), second, 0x55));
            } else {
                _mm256_storeu_si256(w, _mm256_blend_epi16(_mm256_loadu_si256(o), first, 0xAA));
                _mm256_storeu_si256(w + 1, _mm256_blend_epi16(_mm256_loadu_si256(o + 1), second, 0xAA));
            }
        }
    }
    for (int64_t k = t; k < evenCount; ++k) out[2 * k] = even != nullptr ? even[k] : original[2 * k];
    for (int64_t k = t; k < oddCount; ++k) out[2 * k + 1] = odd != nullptr ? odd[k] : original[2 * k + 1];
}

constexpr RowKernels kAvx2{gather, slidingMeans, clear, accumulate, slide, merge};

}  // namespace

const RowKernels& avx2RowKernels() { return kAvx2; }

}  // namespace lmv::boxblur::detail
