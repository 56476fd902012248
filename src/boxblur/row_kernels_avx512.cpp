// Row kernels, AVX-512 (F, BW, VL): sixteen 32-bit running sums per register, lanes across
// adjacent plane columns, and masked steps for the ends of rows instead of scalar loops. Every
// kernel but clear() (a memset) is faster than its AVX2 form, in the cache and in whole calls.
//
// Thirty-two samples are widened with in-lane unpacks, so that one register holds samples
// 0-3 | 8-11 | 16-19 | 24-27 and the other 4-7 | 12-15 | 20-23 | 28-31; packing the two back
// gives the natural order again.
//
// Exact division by the window length L (odd, 3 <= L <= 65537) of a sum 0 <= S <= 65535 L, in
// each of the sixteen lanes the same operations as the AVX2 table's:
//   y  = float(S >> 1) * c,   c = fl(fl(2 / L) * (1 - 2^-21))   (single precision)
//   q0 = trunc(y)
//   q  = q0 + (S - q0 L > L - 1)                                (32-bit lanes, wrapping)
// Why q = floor(S / L) in every lane, as in the AVX2 table (whose comment has the bounds in
// full): the 512-bit conversion vcvtdq2ps and the product vmulps round to nearest under the
// default MXCSR, each with a relative error of at most 2^-24, and vcvttps2dq truncates, exactly
// as their 256-bit forms do lane by lane; so 0 <= y <= S / L, trunc(y) >= floor(S / L) - 1, the
// remainder S - q0 L lies in [0, 2L) and its low 32 bits (vpmulld keeps them) are its value.
// The signed comparison sets a mask bit where the 256-bit form sets all ones, and the masked
// add is the same +1. The lanes beyond the end of a row in a masked step hold a sum in the same
// range (no difference added to the last sum, or zeros), so no lane leaves the proven range;
// their quotients are not stored. L = 1 never divides. tests/boxblur walks both ends of every
// quotient interval for every odd L on this table too.

#include "common/avx512_intrinsics.hpp"

#include <cstring>

#include "boxblur/row_kernels.hpp"

namespace lmv::boxblur::detail {
namespace {

constexpr int64_t kLanes = 16;  // 32-bit lanes of a register
constexpr int64_t kBlock = 32;  // samples of one step

struct VectorDivisor {
    __m512 scale;
    __m512i length;
    __m512i lengthMinusOne;
};

VectorDivisor vectorDivisor(const Divisor& divisor)
{
    const float below = divisor.twoOverLength * (1.0f - 1.0f / 2097152.0f);  // rounded once, to float
    return {_mm512_set1_ps(below), _mm512_set1_epi32(static_cast<int>(divisor.length)),
            _mm512_set1_epi32(static_cast<int>(divisor.length - 1))};
}

inline __m512i divide(__m512i sums, const VectorDivisor& d)
{
    const __m512 y = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(sums, 1)), d.scale);
    const __m512i q = _mm512_cvttps_epi32(y);
    const __m512i r = _mm512_sub_epi32(sums, _mm512_mullo_epi32(q, d.length));
    return _mm512_mask_add_epi32(q, _mm512_cmpgt_epi32_mask(r, d.lengthMinusOne), q, _mm512_set1_epi32(1));
}

// The first n (0 .. 32) of 32 bits, and of 64.
inline __mmask32 first32(int64_t n) { return n >= 32 ? ~__mmask32{0} : (__mmask32{1} << n) - 1; }
inline __mmask64 first64(int64_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }
inline __mmask16 first16(int64_t n) { return n >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1); }

inline __m512i load32(const uint16_t* p) { return _mm512_loadu_si512(p); }

// The first n of 32 samples, zeros after them; nothing beyond them is read.
inline __m512i load32(const uint16_t* p, int64_t n) { return _mm512_maskz_loadu_epi16(first32(n), p); }

// Thirty-two samples as 32-bit lanes in the split order.
inline __m512i widenFirst(__m512i v) { return _mm512_unpacklo_epi16(v, _mm512_setzero_si512()); }
inline __m512i widenSecond(__m512i v) { return _mm512_unpackhi_epi16(v, _mm512_setzero_si512()); }

// Thirty-two values <= 65535 in the split order as the first n (0 .. 32) of 32 samples.
inline void storeSamples(uint16_t* out, __m512i first, __m512i second)
{
    _mm512_storeu_si512(out, _mm512_packus_epi32(first, second));
}
inline void storeSamples(uint16_t* out, __m512i first, __m512i second, int64_t n)
{
    _mm512_mask_storeu_epi16(out, first32(n), _mm512_packus_epi32(first, second));
}

// Inclusive prefix sums within each group of four 32-bit lanes.
inline __m512i prefixOfFours(__m512i v)
{
    v = _mm512_add_epi32(v, _mm512_bslli_epi128(v, 4));
    return _mm512_add_epi32(v, _mm512_bslli_epi128(v, 8));
}

// The register moved up by one 128-bit lane, zeros in the lowest.
inline __m512i upOneLane(__m512i v) { return _mm512_alignr_epi32(v, _mm512_setzero_si512(), 12); }

// Each 128-bit lane k of v holds one value V_k in all four 32-bit lanes: V_0 + .. + V_(k-1).
inline __m512i lanesBefore(__m512i v)
{
    const __m512i one = upOneLane(v);                       // [0 | V0 | V1 | V2]
    const __m512i two = _mm512_add_epi32(one, upOneLane(one));  // [0 | V0 | V0+V1 | V1+V2]
    return _mm512_add_epi32(two, _mm512_alignr_epi32(two, _mm512_setzero_si512(), 8));
}

inline __m512i highestLane(__m512i v) { return _mm512_shuffle_i32x4(v, v, 0xFF); }

void fill(uint16_t* dst, int64_t n, uint16_t value)
{
    const __m512i v = _mm512_set1_epi16(static_cast<short>(value));
    int64_t t = 0;
    for (; t + kBlock <= n; t += kBlock) _mm512_storeu_si512(dst + t, v);
    if (t < n) _mm512_mask_storeu_epi16(dst + t, first32(n - t), v);
}

// dst[t] = p[2t] for t = 0 .. n - 1 (1 <= n <= 32), reading p[0 .. 2n - 2] only.
inline void evenSamples(const uint16_t* p, int64_t n, uint16_t* dst, __m512i evenIndex)
{
    const __mmask64 reads = first64(2 * n - 1);
    const __m512i a = _mm512_maskz_loadu_epi16(__mmask32(reads), p);
    const __m512i b = _mm512_maskz_loadu_epi16(__mmask32(reads >> 32), p + kBlock);
    _mm512_mask_storeu_epi16(dst, first32(n), _mm512_permutex2var_epi16(a, evenIndex, b));
}

__m512i evenIndices()
{
    alignas(64) uint16_t index[kBlock];
    for (int k = 0; k < kBlock; ++k) index[k] = static_cast<uint16_t>(2 * k);
    return _mm512_load_si512(index);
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
        } else {
            // 32 samples from src[2k .. 2k + 63]: the last read, 2k + 63, stays at or before the
            // last sample of the plane, 2 (count - 1), while k + 32 < count. The rest, at most
            // 32 samples, reads only up to the last sample it takes.
            const __m512i evenIndex = evenIndices();
            for (; t + kBlock <= interiorEnd && first + t + kBlock < count; t += kBlock) {
                const uint16_t* p = src + 2 * (first + t);
                _mm512_storeu_si512(dst + t,
                                    _mm512_permutex2var_epi16(load32(p), evenIndex, load32(p + kBlock)));
            }
            if (t < interiorEnd) evenSamples(src + 2 * (first + t), interiorEnd - t, dst + t, evenIndex);
        }
        t = interiorEnd;
    }
    if (t < n) fill(dst + t, n - t, src[(count - 1) * step]);
}

// One step of the running means over 32 samples whose differences are right - left (zero in
// lanes beyond the row), from the running sum `carry` in every lane; returns the sums in the
// split order and moves the carry past the step.
struct MeanStep {
    __m512i first;
    __m512i second;
};

inline MeanStep runningSums(__m512i right, __m512i left, __m512i& carry)
{
    // Prefix sums of the differences within the groups 0-3, 8-11, .. (a) and 4-7, 12-15, .. (b),
    // each group's total in all its lanes, and each 128-bit lane's total (eight samples).
    const __m512i a = prefixOfFours(_mm512_sub_epi32(widenFirst(right), widenFirst(left)));
    const __m512i b = prefixOfFours(_mm512_sub_epi32(widenSecond(right), widenSecond(left)));
    const __m512i totalsA = _mm512_shuffle_epi32(a, _MM_PERM_DDDD);
    const __m512i totalsB = _mm512_shuffle_epi32(b, _MM_PERM_DDDD);
    const __m512i pairs = _mm512_add_epi32(totalsA, totalsB);
    const __m512i before = _mm512_add_epi32(carry, lanesBefore(pairs));
    const MeanStep sums{_mm512_add_epi32(before, a), _mm512_add_epi32(_mm512_add_epi32(before, totalsA), b)};
    carry = highestLane(_mm512_add_epi32(before, pairs));
    return sums;
}

template <bool Divide>
uint64_t slidingMeansFor(const uint16_t* left, const uint16_t* right, int64_t n, uint64_t sumBefore,
                         const Divisor& divisor, uint16_t* out)
{
    if (n <= 0) return sumBefore;
    const VectorDivisor d = vectorDivisor(divisor);
    __m512i carry = _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(sumBefore)));
    int64_t t = 0;
    for (; t + kBlock <= n; t += kBlock) {
        const MeanStep s = runningSums(load32(right + t), load32(left + t), carry);
        if (Divide)
            storeSamples(out + t, divide(s.first, d), divide(s.second, d));
        else
            storeSamples(out + t, s.first, s.second);
    }
    if (t < n) {
        // The lanes beyond the row add nothing, so the carry ends at the row's last sum.
        const MeanStep s = runningSums(load32(right + t, n - t), load32(left + t, n - t), carry);
        if (Divide)
            storeSamples(out + t, divide(s.first, d), divide(s.second, d), n - t);
        else
            storeSamples(out + t, s.first, s.second, n - t);
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(carry)));
}

uint64_t slidingMeans(const uint16_t* left, const uint16_t* right, int64_t n, uint64_t sumBefore,
                      const Divisor& divisor, uint16_t* out)
{
    return divisor.length == 1 ? slidingMeansFor<false>(left, right, n, sumBefore, divisor, out)
                               : slidingMeansFor<true>(left, right, n, sumBefore, divisor, out);
}

// Column sums: whole blocks of 32 columns in the split order, the columns after the last
// whole block in the natural order, sixteen to a register. Every kernel on one array of sums
// uses the same n.
void clear(void* sums, int64_t n) { std::memset(sums, 0, std::size_t(n) * sizeof(uint32_t)); }

// The first count (at most 16) samples of a row as 32-bit lanes in the natural order, zeros
// after them; nothing beyond them is read.
inline __m512i widenUpToSixteen(const uint16_t* row, int64_t count)
{
    return _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(first16(count), row));
}

void accumulate(void* sums, const uint16_t* row, int64_t n, uint64_t multiplicity)
{
    uint32_t* s = static_cast<uint32_t*>(sums);
    const bool once = multiplicity == 1;  // every row but the edge rows of the plane
    const __m512i m = _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(multiplicity)));
    int64_t c = 0;
    for (; c + kBlock <= n; c += kBlock) {
        const __m512i v = load32(row + c);
        __m512i a = widenFirst(v);
        __m512i b = widenSecond(v);
        if (!once) {
            a = _mm512_mullo_epi32(a, m);
            b = _mm512_mullo_epi32(b, m);
        }
        _mm512_storeu_si512(s + c, _mm512_add_epi32(_mm512_loadu_si512(s + c), a));
        _mm512_storeu_si512(s + c + kLanes, _mm512_add_epi32(_mm512_loadu_si512(s + c + kLanes), b));
    }
    for (; c < n; c += kLanes) {
        const __mmask16 lanes = first16(n - c);
        __m512i v = widenUpToSixteen(row + c, n - c);
        if (!once) v = _mm512_mullo_epi32(v, m);
        _mm512_mask_storeu_epi32(s + c, lanes, _mm512_add_epi32(_mm512_maskz_loadu_epi32(lanes, s + c), v));
    }
}

template <bool Divide>
void slideFor(void* sums, const uint16_t* add, const uint16_t* sub, int64_t n, const Divisor& divisor, uint16_t* out)
{
    uint32_t* s = static_cast<uint32_t*>(sums);
    const VectorDivisor d = vectorDivisor(divisor);
    int64_t c = 0;
    for (; c + kBlock <= n; c += kBlock) {
        const __m512i a = load32(add + c);
        const __m512i b = load32(sub + c);
        const __m512i first =
            _mm512_add_epi32(_mm512_loadu_si512(s + c), _mm512_sub_epi32(widenFirst(a), widenFirst(b)));
        const __m512i second =
            _mm512_add_epi32(_mm512_loadu_si512(s + c + kLanes), _mm512_sub_epi32(widenSecond(a), widenSecond(b)));
        _mm512_storeu_si512(s + c, first);
        _mm512_storeu_si512(s + c + kLanes, second);
        if (Divide)
            storeSamples(out + c, divide(first, d), divide(second, d));
        else
            storeSamples(out + c, first, second);
    }
    for (; c < n; c += kLanes) {
        const int64_t count = n - c;
        const __mmask16 lanes = first16(count);
        __m512i v = _mm512_maskz_loadu_epi32(lanes, s + c);
        v = _mm512_add_epi32(v, _mm512_sub_epi32(widenUpToSixteen(add + c, count), widenUpToSixteen(sub + c, count)));
        _mm512_mask_storeu_epi32(s + c, lanes, v);
        _mm512_mask_cvtepi32_storeu_epi16(out + c, lanes, Divide ? divide(v, d) : v);
    }
}

void slide(void* sums, const uint16_t* add, const uint16_t* sub, int64_t n, const Divisor& divisor, uint16_t* out)
{
    if (divisor.length == 1)
        slideFor<false>(sums, add, sub, n, divisor, out);
    else
        slideFor<true>(sums, add, sub, n, divisor, out);
}

// Word indices of _mm512_permutex2var_epi16 that interleave the first (from) 16 words of a
// with those of b (32 + ..): a0 b0 a1 b1 ..
__m512i interleaveIndices(int from)
{
    alignas(64) uint16_t index[kBlock];
    for (int k = 0; k < kBlock; ++k) index[k] = static_cast<uint16_t>(from + k / 2 + (k % 2) * kBlock);
    return _mm512_load_si512(index);
}

// out[2t] = even[t], out[2t + 1] = odd[t] for t = 0 .. n - 1 (n <= 32).
inline void interleave(uint16_t* out, const uint16_t* even, const uint16_t* odd, int64_t n, __m512i low,
                       __m512i high)
{
    const __m512i e = n >= kBlock ? load32(even) : load32(even, n);
    const __m512i o = n >= kBlock ? load32(odd) : load32(odd, n);
    const __mmask64 written = first64(2 * n);
    _mm512_mask_storeu_epi16(out, __mmask32(written), _mm512_permutex2var_epi16(e, low, o));
    _mm512_mask_storeu_epi16(out + kBlock, __mmask32(written >> 32), _mm512_permutex2var_epi16(e, high, o));
}

// Word indices of _mm512_permutexvar_epi16 that spread 16 words of a register from `from` on
// to both word positions of each pair: a0 a0 a1 a1 ..
__m512i spreadIndices(int from)
{
    alignas(64) uint16_t index[kBlock];
    for (int k = 0; k < kBlock; ++k) index[k] = static_cast<uint16_t>(from + k / 2);
    return _mm512_load_si512(index);
}

// out[2t + phase] = plane[t] and out[2t + 1 - phase] = original[2t + 1 - phase] for t = 0 .. n - 1
// (n <= 32).
inline void interleaveWithOriginal(uint16_t* out, const uint16_t* original, const uint16_t* plane, int phase,
                                   int64_t n, __m512i low, __m512i high)
{
    const __m512i v = n >= kBlock ? load32(plane) : load32(plane, n);
    const __mmask32 fromPlane = phase == 0 ? 0x55555555u : 0xAAAAAAAAu;
    const __mmask64 written = first64(2 * n);
    const __mmask32 first = __mmask32(written);
    const __mmask32 second = __mmask32(written >> 32);
    const __m512i o0 = _mm512_maskz_loadu_epi16(first, original);
    const __m512i o1 = _mm512_maskz_loadu_epi16(second, original + kBlock);
    _mm512_mask_storeu_epi16(out, first, _mm512_mask_permutexvar_epi16(o0, fromPlane, low, v));
    _mm512_mask_storeu_epi16(out + kBlock, second, _mm512_mask_permutexvar_epi16(o1, fromPlane, high, v));
}

void merge(uint16_t* out, const uint16_t* original, const uint16_t* even, int64_t evenCount, const uint16_t* odd,
           int64_t oddCount)
{
    const int64_t both = oddCount < evenCount ? oddCount : evenCount;
    int64_t done = 0;  // samples of each plane merged by the vector steps
    if (even != nullptr && odd != nullptr) {
        const __m512i low = interleaveIndices(0);
        const __m512i high = interleaveIndices(kLanes);
        for (int64_t t = 0; t < both; t += kBlock)
            interleave(out + 2 * t, even + t, odd + t, both - t < kBlock ? both - t : kBlock, low, high);
        done = both;
    } else if (even != nullptr || odd != nullptr) {
        const uint16_t* plane = even != nullptr ? even : odd;
        const int phase = even != nullptr ? 0 : 1;
        const __m512i low = spreadIndices(0);
        const __m512i high = spreadIndices(kLanes);
        for (int64_t t = 0; t < both; t += kBlock)
            interleaveWithOriginal(out + 2 * t, original + 2 * t, plane + t, phase,
                                   both - t < kBlock ? both - t : kBlock, low, high);
        done = both;
    }
    for (int64_t k = done; k < evenCount; ++k) out[2 * k] = even != nullptr ? even[k] : original[2 * k];
    for (int64_t k = done; k < oddCount; ++k) out[2 * k + 1] = odd != nullptr ? odd[k] : original[2 * k + 1];
}

constexpr RowKernels kAvx512{gather, slidingMeans, clear, accumulate, slide, merge};

}  // namespace

const RowKernels& avx512RowKernels() { return kAvx512; }

}  // namespace lmv::boxblur::detail
