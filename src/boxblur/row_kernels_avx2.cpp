// Row kernels, AVX2: eight 32-bit running sums per register, lanes across adjacent plane
// columns. The horizontal pass turns its running sum into a prefix scan of the window's
// differences; the vertical pass adds and subtracts whole rows of column sums.
//
// Exact division by the window length L (odd, 3 <= L <= 65537) of a sum 0 <= S <= 65535 L:
//   y  = float(S >> 1) * fl(2 / L)     (single precision, each operation rounded once)
//   q0 = trunc(y)
//   r  = S - q0 L                      (32-bit lanes, wrapping)
//   q  = q0 + (r >= L) - (r < 0)
// Why q = floor(S / L): let x = S / L <= 65535. S >> 1 = S / 2 - d with d in {0, 1/2}, and
// the conversion, fl(2 / L) and the product each carry a relative error of at most 2^-24, so
// y = (x - 2d / L)(1 + e) with |e| < 3.0000002 * 2^-24. Hence |y - x| <= 1/3 + 65535 |e| < 0.35
// and trunc(y) is floor(x) - 1, floor(x) or floor(x) + 1 (for y < 0, x < 0.35 and trunc(y) = 0).
// Then the true remainder S - q0 L lies in [-L, 2L), inside int32, so the wrapped 32-bit
// difference is that remainder and one correction in either direction gives floor(x). The
// lanes hold S >> 1 < 2^31, so the signed conversion is exact in range. L = 1 never divides.
// tests/boxblur checks the division over every sum for several lengths and near every
// multiple of L for many more.
#include <immintrin.h>

#include <cstring>

#include "boxblur/row_kernels.hpp"

namespace lmv::boxblur::detail {
namespace {

struct VectorDivisor {
    __m256 twoOverLength;
    __m256i length;
    __m256i lengthMinusOne;
};

VectorDivisor vectorDivisor(const Divisor& divisor)
{
    return {_mm256_set1_ps(divisor.twoOverLength), _mm256_set1_epi32(static_cast<int>(divisor.length)),
            _mm256_set1_epi32(static_cast<int>(divisor.length - 1))};
}

inline __m256i divide(__m256i sums, const VectorDivisor& d)
{
    const __m256 y = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(sums, 1)), d.twoOverLength);
    __m256i q = _mm256_cvttps_epi32(y);
    const __m256i r = _mm256_sub_epi32(sums, _mm256_mullo_epi32(q, d.length));
    q = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, d.lengthMinusOne));
    return _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_setzero_si256(), r));
}

// Sixteen quotients (each <= 65535) as sixteen 16-bit samples in order.
inline void storeSamples(uint16_t* out, __m256i low, __m256i high)
{
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
}

inline __m256i widen(const uint16_t* p)
{
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Inclusive prefix sum of eight 32-bit lanes.
inline __m256i prefixSum(__m256i v)
{
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    __m256i lowTotal = _mm256_shuffle_epi32(v, 0xFF);
    lowTotal = _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08);  // [0 | total of the low half]
    return _mm256_add_epi32(v, lowTotal);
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
    fill(dst, leftEnd, src[0]);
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
        const __m256i lastLane = _mm256_set1_epi32(7);
        __m256i carry = _mm256_set1_epi32(static_cast<int>(sum));
        for (; t + 16 <= n; t += 16) {
            const __m256i a = prefixSum(_mm256_sub_epi32(widen(right + t), widen(left + t)));
            const __m256i b = prefixSum(_mm256_sub_epi32(widen(right + t + 8), widen(left + t + 8)));
            const __m256i totalA = _mm256_permutevar8x32_epi32(a, lastLane);
            const __m256i totalB = _mm256_permutevar8x32_epi32(b, lastLane);
            const __m256i sumsA = _mm256_add_epi32(carry, a);
            const __m256i sumsB = _mm256_add_epi32(_mm256_add_epi32(carry, totalA), b);
            carry = _mm256_add_epi32(carry, _mm256_add_epi32(totalA, totalB));
            if (Divide)
                storeSamples(out + t, divide(sumsA, d), divide(sumsB, d));
            else
                storeSamples(out + t, sumsA, sumsB);
        }
        sum = static_cast<uint32_t>(_mm256_cvtsi256_si32(carry));
    }
    for (; t < n; ++t) {
        sum = sum - left[t] + right[t];
        out[t] = static_cast<uint16_t>(Divide ? sum / divisor.length : sum);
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

void accumulate(void* sums, const uint16_t* row, int64_t n, uint64_t multiplicity)
{
    uint32_t* s = static_cast<uint32_t*>(sums);
    const uint32_t m = static_cast<uint32_t>(multiplicity);
    const __m256i mv = _mm256_set1_epi32(static_cast<int>(m));
    int64_t c = 0;
    for (; c + 8 <= n; c += 8) {
        __m256i* p = reinterpret_cast<__m256i*>(s + c);
        const __m256i r = m == 1 ? widen(row + c) : _mm256_mullo_epi32(widen(row + c), mv);
        _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p), r));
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
        __m256i* low = reinterpret_cast<__m256i*>(s + c);
        __m256i* high = reinterpret_cast<__m256i*>(s + c + 8);
        const __m256i sumsLow =
            _mm256_add_epi32(_mm256_sub_epi32(_mm256_loadu_si256(low), widen(sub + c)), widen(add + c));
        const __m256i sumsHigh =
            _mm256_add_epi32(_mm256_sub_epi32(_mm256_loadu_si256(high), widen(sub + c + 8)), widen(add + c + 8));
        _mm256_storeu_si256(low, sumsLow);
        _mm256_storeu_si256(high, sumsHigh);
        if (Divide)
            storeSamples(out + c, divide(sumsLow, d), divide(sumsHigh, d));
        else
            storeSamples(out + c, sumsLow, sumsHigh);
    }
    for (; c < n; ++c) {
        s[c] = s[c] - sub[c] + add[c];
        out[c] = static_cast<uint16_t>(Divide ? s[c] / divisor.length : s[c]);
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
