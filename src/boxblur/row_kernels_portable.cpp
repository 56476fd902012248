// Row kernels in portable C++: the narrow table for CPUs without a vector variant, and the
// wide table (64-bit sums) for windows longer than kMaxNarrowWindow on every CPU.
#include <cstring>

#include "boxblur/row_kernels.hpp"

namespace lmv::boxblur::detail {
namespace {

// Copies samples first to first + n - 1 of a line whose samples lie step apart, repeating the end
// samples outside it. With count 5, first -2 and n 9, dst gets src[0] twice, the five samples,
// then the last one twice.
void gather(const uint16_t* src, int64_t step, int64_t count, int64_t first, int64_t n, uint16_t* dst)
{
    int64_t t = 0;
    for (; t < n && first + t < 0; ++t) dst[t] = src[0];
    const int64_t interiorEnd = count - first < n ? count - first : n;
    if (step == 1) {
        if (interiorEnd > t) std::memcpy(dst + t, src + first + t, std::size_t(interiorEnd - t) * sizeof(uint16_t));
        // interiorEnd lies below t, and may be negative, when the range starts past the line's
        // end; t must not move back then.
        if (interiorEnd > t) t = interiorEnd;
    } else {
        for (; t < interiorEnd; ++t) dst[t] = src[(first + t) * step];
    }
    if (t == n) return;  // the last sample only when needed: a neighbour may be writing it
    const uint16_t last = src[(count - 1) * step];
    for (; t < n; ++t) dst[t] = last;
}

// Each step drops left[t], adds right[t] and then divides, rounding down: sum 30, left 10, right
// 16 and length 3 give 36 / 3 = 12. The returned sum can serve as sumBefore for the samples that
// follow.
template <typename Sum>
uint64_t slidingMeans(const uint16_t* left, const uint16_t* right, int64_t n, uint64_t sumBefore,
                      const Divisor& divisor, uint16_t* out)
{
    Sum sum = static_cast<Sum>(sumBefore);
    const Sum length = static_cast<Sum>(divisor.length);
    for (int64_t t = 0; t < n; ++t) {
        // Unsigned arithmetic may wrap at the subtraction; the addition undoes that as long as the
        // new window's sum fits Sum.
        sum = sum - left[t] + right[t];
        out[t] = static_cast<uint16_t>(sum / length);
    }
    return sum;
}

template <typename Sum>
void clear(void* sums, int64_t n)
{
    std::memset(sums, 0, std::size_t(n) * sizeof(Sum));
}

template <typename Sum>
void accumulate(void* sums, const uint16_t* row, int64_t n, uint64_t multiplicity)
{
    Sum* s = static_cast<Sum*>(sums);
    // Having m in Sum keeps the product unsigned and in that width, not in int.
    const Sum m = static_cast<Sum>(multiplicity);
    for (int64_t c = 0; c < n; ++c) s[c] += m * row[c];
}

// The column sums persist between calls, so sub must be a row they already contain.
template <typename Sum>
void slide(void* sums, const uint16_t* add, const uint16_t* sub, int64_t n, const Divisor& divisor, uint16_t* out)
{
    Sum* s = static_cast<Sum*>(sums);
    const Sum length = static_cast<Sum>(divisor.length);
    for (int64_t c = 0; c < n; ++c) {
        s[c] = s[c] - sub[c] + add[c];
        out[c] = static_cast<uint16_t>(s[c] / length);
    }
}

// A null even or odd keeps the original samples at those positions.
void merge(uint16_t* out, const uint16_t* original, const uint16_t* even, int64_t evenCount, const uint16_t* odd,
           int64_t oddCount)
{
    for (int64_t t = 0; t < evenCount; ++t) out[2 * t] = even != nullptr ? even[t] : original[2 * t];
    for (int64_t t = 0; t < oddCount; ++t) out[2 * t + 1] = odd != nullptr ? odd[t] : original[2 * t + 1];
}

// 32 bits hold at most 65537 samples of 65535, which sum to 4294967295.
constexpr RowKernels kNarrow{gather, slidingMeans<uint32_t>, clear<uint32_t>, accumulate<uint32_t>,
                             slide<uint32_t>, merge};
constexpr RowKernels kWide{gather, slidingMeans<uint64_t>, clear<uint64_t>, accumulate<uint64_t>, slide<uint64_t>,
                           merge};

}  // namespace

// The length must not be zero, since the kernels here divide by it.
Divisor makeDivisor(int64_t length)
{
    const bool narrow = length <= kMaxNarrowWindow;
    return {static_cast<uint64_t>(length), narrow ? 2.0f / static_cast<float>(length) : 0.0f};
}

const RowKernels& portableRowKernels() { return kNarrow; }
const RowKernels& wideRowKernels() { return kWide; }

}  // namespace lmv::boxblur::detail
