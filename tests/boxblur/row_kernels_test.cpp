// The row kernels of every instruction set on their own: the exact division by the window
// length over the sums it must handle, and the gather and merge loops at every edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "boxblur/row_kernels.hpp"
#include "support/test_support.hpp"

namespace lmv {
namespace {

using boxblur::detail::Divisor;
using boxblur::detail::makeDivisor;
using boxblur::detail::RowKernels;

struct NamedKernels {
    const char* name;
    const RowKernels* kernels;
};

std::vector<NamedKernels> narrowKernels()
{
    std::vector<NamedKernels> all{{"portable", &boxblur::detail::portableRowKernels()}};
#if defined(LMV_HAVE_AVX2)
    if (cpuSupports(Isa::Avx2)) all.push_back({"avx2", &boxblur::detail::avx2RowKernels()});
#endif
    return all;
}

// Drives slidingMeans through the running sums `targets` (each step moves the sum by at most
// 65535) and returns the first position whose mean is not targets[t] / length.
int64_t firstWrongMean(const RowKernels& k, const std::vector<uint64_t>& targets, uint32_t length)
{
    const Divisor d = makeDivisor(length);
    constexpr std::size_t kChunk = 4096 + 13;
    std::vector<uint16_t> left(kChunk), right(kChunk), out(kChunk);
    uint64_t sum = 0;
    for (std::size_t start = 0; start < targets.size(); start += kChunk) {
        const std::size_t n = std::min(kChunk, targets.size() - start);
        uint64_t previous = sum;
        for (std::size_t t = 0; t < n; ++t) {
            const uint64_t next = targets[start + t];
            right[t] = static_cast<uint16_t>(next > previous ? next - previous : 0);
            left[t] = static_cast<uint16_t>(next < previous ? previous - next : 0);
            previous = next;
        }
        sum = k.slidingMeans(left.data(), right.data(), int64_t(n), sum, d, out.data());
        if (sum % (uint64_t{1} << 32) != previous % (uint64_t{1} << 32)) return int64_t(start + n);
        for (std::size_t t = 0; t < n; ++t)
            if (out[t] != targets[start + t] / length) return int64_t(start + t);
    }
    return -1;
}

TEST(BoxBlurRowKernels, DivisionIsExactForEverySumOfShortWindows)
{
    for (uint32_t length : {3u, 5u, 7u, 9u, 31u, 33u, 63u, 255u, 1023u}) {
        std::vector<uint64_t> targets(std::size_t(65535) * length + 1);
        for (std::size_t s = 0; s < targets.size(); ++s) targets[s] = s;
        for (const NamedKernels& k : narrowKernels())
            EXPECT_EQ(firstWrongMean(*k.kernels, targets, length), -1) << k.name << " length " << length;
    }
}

// Near every multiple of the length, where a quotient estimated by floating point would
// round to the wrong side, for the extreme lengths and many in between.
TEST(BoxBlurRowKernels, DivisionIsExactNearEveryMultipleOfLongWindows)
{
    std::vector<uint32_t> lengths = {32767, 32769, 65533, 65535, 65537, 4097, 16383, 16385};
    std::mt19937 rng(1234);
    std::uniform_int_distribution<uint32_t> half(1, 32768);
    for (int k = 0; k < 60; ++k) lengths.push_back(2 * half(rng) + 1);
    for (uint32_t length : lengths) {
        const uint64_t top = uint64_t{65535} * length;
        std::vector<uint64_t> targets;
        targets.reserve(5 * 65537);
        for (uint64_t q = 0; q <= 65535; ++q)
            for (int64_t delta = -2; delta <= 2; ++delta) {
                const int64_t s = int64_t(q * length) + delta;
                if (s >= 0 && uint64_t(s) <= top) targets.push_back(uint64_t(s));
            }
        for (const NamedKernels& k : narrowKernels())
            ASSERT_EQ(firstWrongMean(*k.kernels, targets, length), -1) << k.name << " length " << length;
    }
}

// The vertical step keeps one sum per column: random walks of the sums across their whole
// range, hitting multiples of the length, with vector lanes and a scalar tail.
TEST(BoxBlurRowKernels, VerticalStepsDivideExactly)
{
    constexpr int64_t kColumns = 16 * 3 + 7;
    std::mt19937 rng(8);
    for (uint32_t length : {3u, 31u, 4095u, 32767u, 32769u, 65537u}) {
        const Divisor d = makeDivisor(length);
        const uint64_t top = uint64_t{65535} * length;
        for (const NamedKernels& k : narrowKernels()) {
            std::vector<uint32_t> sums(kColumns);
            std::vector<uint64_t> truth(kColumns, top);
            std::vector<uint16_t> add(kColumns), sub(kColumns), out(kColumns);
            // The largest window sum: the edge row counted `length` times.
            const std::vector<uint16_t> brightest(kColumns, 65535);
            k.kernels->clear(sums.data(), kColumns);
            k.kernels->accumulate(sums.data(), brightest.data(), kColumns, length);
            for (int step = 0; step < 3000; ++step) {
                for (int64_t c = 0; c < kColumns; ++c) {
                    const uint64_t lo = truth[c] > 65535 ? truth[c] - 65535 : 0;
                    const uint64_t hi = truth[c] + 65535 < top ? truth[c] + 65535 : top;
                    uint64_t next = std::uniform_int_distribution<uint64_t>(lo, hi)(rng);
                    if (step % 3 == 0) {  // onto a multiple of the length, or one beside it
                        const uint64_t multiple = next / length * length + (step % 2 == 0 ? length : 0);
                        const uint64_t candidate = multiple - 1 + uint64_t(c % 3);
                        if (candidate >= lo && candidate <= hi) next = candidate;
                    }
                    add[c] = static_cast<uint16_t>(next > truth[c] ? next - truth[c] : 0);
                    sub[c] = static_cast<uint16_t>(next < truth[c] ? truth[c] - next : 0);
                    truth[c] = next;
                }
                k.kernels->slide(sums.data(), add.data(), sub.data(), kColumns, d, out.data());
                for (int64_t c = 0; c < kColumns; ++c)
                    ASSERT_EQ(out[c], truth[c] / length) << k.name << " length " << length << " step " << step
                                                         << " column " << c << " sum " << truth[c];
            }
        }
    }
}

TEST(BoxBlurRowKernels, GatherRepeatsTheEdgeSamples)
{
    std::mt19937 rng(2);
    for (const NamedKernels& k : narrowKernels()) {
        for (int64_t step : {1, 2}) {
            for (int64_t count = 1; count <= 45; count += 4) {
                // Exactly (count - 1) * step + 1 samples: any read past the last one shows
                // under a memory checker.
                const std::vector<uint16_t> src =
                    testing::randomSamples(std::size_t((count - 1) * step + 1), rng);
                for (int64_t first = -20; first <= count + 3; first += 3) {
                    for (int64_t n : {0, 1, 15, 16, 17, 40, 70}) {
                        std::vector<uint16_t> dst(std::size_t(n) + 1, 7);
                        k.kernels->gather(src.data(), step, count, first, n, dst.data());
                        for (int64_t t = 0; t < n; ++t) {
                            const int64_t i = std::clamp<int64_t>(first + t, 0, count - 1);
                            ASSERT_EQ(dst[t], src[i * step]) << k.name << " step " << step << " count " << count
                                                             << " first " << first << " t " << t;
                        }
                        ASSERT_EQ(dst[n], 7) << k.name << " wrote past the end";
                    }
                }
            }
        }
    }
}

TEST(BoxBlurRowKernels, MergeInterleavesOrKeepsTheOriginal)
{
    std::mt19937 rng(6);
    for (const NamedKernels& k : narrowKernels()) {
        for (int64_t evenCount = 0; evenCount <= 40; ++evenCount) {
            for (int64_t oddCount : {evenCount, evenCount - 1}) {
                if (oddCount < 0) continue;
                const std::size_t length = std::size_t(evenCount + oddCount);
                const std::vector<uint16_t> original = testing::randomSamples(length, rng);
                const std::vector<uint16_t> even = testing::randomSamples(std::size_t(evenCount), rng);
                const std::vector<uint16_t> odd = testing::randomSamples(std::size_t(oddCount), rng);
                for (int which = 0; which < 4; ++which) {
                    const uint16_t* e = which & 1 ? even.data() : nullptr;
                    const uint16_t* o = which & 2 ? odd.data() : nullptr;
                    std::vector<uint16_t> out(length + 1, 9);
                    k.kernels->merge(out.data(), original.data(), e, evenCount, o, oddCount);
                    for (std::size_t x = 0; x < length; ++x) {
                        const uint16_t want = x % 2 == 0 ? (e ? e[x / 2] : original[x]) : (o ? o[x / 2] : original[x]);
                        ASSERT_EQ(out[x], want) << k.name << " even " << evenCount << " odd " << oddCount << " x " << x;
                    }
                    ASSERT_EQ(out[length], 9) << k.name << " wrote past the end";
                }
            }
        }
    }
}

}  // namespace
}  // namespace lmv
