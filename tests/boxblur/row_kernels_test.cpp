// The row kernels of every instruction set on their own: the exact division by the window
// length over the sums it must handle, and the gather and merge loops at every edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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
    // Each table once: a tier without a table of its own runs the one of the tier below.
    std::vector<NamedKernels> all;
    for (Isa isa : testing::runnableIsas()) {
        const RowKernels* kernels = &boxblur::detail::rowKernelsFor(isa);
        if (all.empty() || all.back().kernels != kernels) all.push_back({isaName(isa), kernels});
    }
    return all;
}

// A running sum that climbs from 0 through both ends of every quotient interval
// [qL, qL + L - 1] of a window length L, up to the largest window sum 65535 L, and the mean
// the row kernels must give after each step. A step adds one sample, at most 65535, so
// L = 65537 crosses each interval in two steps (through its midpoint); every shorter length
// crosses it in one.
class QuotientWalk {
public:
    // The first sum of the walk whose mean slidingMeans gets wrong; else the running sum it
    // returns at the end if that is not 65535 L; else -1.
    int64_t firstWrongSum(const RowKernels& k, uint32_t length)
    {
        const std::vector<uint16_t> period = stepsThroughOneInterval(length);
        if (period.size() != stepsPerInterval_) expectQuotients(period.size());
        // Blocks of whole periods, so that one block of steps serves the whole walk and the
        // means are compared while they are in the cache. Each block's means overwrite the
        // previous block's, whose quotients differ, so a mean left unwritten shows too.
        steps_.clear();
        for (std::size_t p = 0; p < kPeriodsPerBlock; ++p) steps_.insert(steps_.end(), period.begin(), period.end());
        zeros_.assign(steps_.size(), 0);
        means_.resize(steps_.size(), 0xFFFF);

        const Divisor d = makeDivisor(length);
        uint64_t sum = k.slidingMeans(zeros_.data(), zeros_.data(), 1, 0, d, means_.data());  // the sum 0
        if (means_[0] != 0) return 0;
        for (std::size_t t = 1; t < expected_.size(); t += steps_.size()) {
            const std::size_t n = std::min(steps_.size(), expected_.size() - t);
            sum = k.slidingMeans(zeros_.data(), steps_.data(), int64_t(n), sum, d, means_.data());
            const auto end = means_.begin() + std::ptrdiff_t(n);
            const auto want = expected_.begin() + std::ptrdiff_t(t);
            if (!std::equal(means_.begin(), end, want))
                return sumAt(t + std::size_t(std::mismatch(means_.begin(), end, want).first - means_.begin()), period,
                             length);
        }
        return sum == kIntervals * length ? -1 : int64_t(sum);
    }

private:
    static constexpr uint64_t kIntervals = 65535;  // the last, 65535 L, is visited at its start only
    static constexpr std::size_t kPeriodsPerBlock = 1024;

    static std::vector<uint16_t> stepsThroughOneInterval(uint32_t length)
    {
        const uint32_t across = length - 1;
        if (across <= 65535) return {static_cast<uint16_t>(across), 1};
        return {static_cast<uint16_t>(across / 2), static_cast<uint16_t>(across - across / 2), 1};
    }

    // 0 for the sum 0; then in interval q, q after each step inside it and q + 1 after the
    // step onto the next.
    void expectQuotients(std::size_t stepsPerInterval)
    {
        stepsPerInterval_ = stepsPerInterval;
        expected_.assign(1, 0);
        for (uint64_t q = 0; q < kIntervals; ++q) {
            expected_.insert(expected_.end(), stepsPerInterval - 1, static_cast<uint16_t>(q));
            expected_.push_back(static_cast<uint16_t>(q + 1));
        }
    }

    // The running sum after `index` steps (index 0 is the sum 0).
    static int64_t sumAt(std::size_t index, const std::vector<uint16_t>& period, uint32_t length)
    {
        if (index == 0) return 0;
        const std::size_t step = index - 1;
        int64_t sum = int64_t(step / period.size()) * length;
        for (std::size_t j = 0; j <= step % period.size(); ++j) sum += period[j];
        return sum;
    }

    std::size_t stepsPerInterval_ = 0;
    std::vector<uint16_t> expected_;  // the mean after each step
    std::vector<uint16_t> steps_, zeros_, means_;
};

// The vector division estimates a quotient q in single precision and adds one where the
// remainder shows the estimate to be q - 1, so a mean is right exactly where the estimate is
// q or q - 1. The estimate is monotonic in the sum: right means at both ends of a quotient
// interval make it right for every sum inside. The walk checks every odd length the 32-bit
// sums take. The portable table divides integers; a few lengths check its sums up to the
// largest.
TEST(BoxBlurRowKernels, DivisionIsExactAtBothEndsOfEveryQuotientInterval)
{
    QuotientWalk walk;
    for (const NamedKernels& k : narrowKernels()) {
        std::vector<uint32_t> lengths = {3, 5, 255, 32767, 32769, 65535, 65537};
        if (k.kernels != &boxblur::detail::portableRowKernels()) {
            lengths.clear();
            for (uint32_t length = 3; length <= 65537; length += 2) lengths.push_back(length);
        }
        for (uint32_t length : lengths)
            ASSERT_EQ(walk.firstWrongSum(*k.kernels, length), -1) << k.name << " length " << length;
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

#if defined(__unix__)
// Arrays that end where an inaccessible page begins: a kernel that reads or writes a single
// element past the end faults. (A vector load whose lanes beyond the end are masked off reads
// nothing there; an unmasked one does.)
class GuardedArrays {
public:
    GuardedArrays() : page_(std::size_t(sysconf(_SC_PAGESIZE))) {}
    GuardedArrays(const GuardedArrays&) = delete;
    GuardedArrays& operator=(const GuardedArrays&) = delete;
    ~GuardedArrays()
    {
        for (const Mapping& m : mappings_) munmap(m.base, m.bytes);
    }

    // `count` elements of T, a copy of `values` (if not empty), ending at a guard page.
    template <typename T>
    T* array(std::size_t count, const std::vector<T>& values = {})
    {
        const std::size_t bytes = (count * sizeof(T) + page_ - 1) / page_ * page_ + page_;
        void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        mappings_.push_back({base, bytes});
        unsigned char* guard = static_cast<unsigned char*>(base) + bytes - page_;
        if (mprotect(guard, page_, PROT_NONE) != 0) return nullptr;
        T* data = reinterpret_cast<T*>(guard) - count;
        if (!values.empty()) std::memcpy(data, values.data(), count * sizeof(T));
        return data;
    }

private:
    struct Mapping {
        void* base;
        std::size_t bytes;
    };
    std::size_t page_;
    std::vector<Mapping> mappings_;
};

// Every row length up to a few vector steps, so that each kernel ends its rows with every
// remainder of each vector width, with its inputs and outputs ending at a guard page: every
// table gives the portable table's results and touches nothing beyond its arrays.
constexpr int64_t kLongestRow = 100;

TEST(BoxBlurRowKernels, RowsOfEveryLengthEndingAtAGuardPage)
{
    const RowKernels& portable = boxblur::detail::portableRowKernels();
    std::mt19937 rng(12);
    for (const NamedKernels& k : narrowKernels()) {
        for (int64_t n = 0; n <= kLongestRow; ++n) {
            GuardedArrays memory;
            const std::size_t size = std::size_t(n);
            // slidingMeans on a gathered row g of n + L samples: the window before the first
            // output is g[0 .. L - 1]; each step drops g[t] and adds g[t + L].
            for (uint32_t length : {1u, 5u}) {
                const std::vector<uint16_t> g = testing::randomSamples(size + length, rng);
                const uint16_t* row = memory.array(g.size(), g);
                ASSERT_NE(row, nullptr);
                const uint64_t before = std::accumulate(g.begin(), g.begin() + length, uint64_t{0});
                const Divisor d = makeDivisor(length);
                std::vector<uint16_t> want(size);
                const uint64_t wantSum = portable.slidingMeans(row, row + length, n, before, d, want.data());
                uint16_t* out = memory.array<uint16_t>(size);
                const uint64_t sum = k.kernels->slidingMeans(row, row + length, n, before, d, out);
                ASSERT_EQ(sum, wantSum) << k.name << " n " << n << " length " << length;
                ASSERT_TRUE(std::equal(want.begin(), want.end(), out)) << k.name << " n " << n << " length " << length;
            }
            // Column sums: one row accumulated three times and one once, then vertical steps.
            const std::vector<uint16_t> first = testing::randomSamples(size, rng);
            const std::vector<uint16_t> second = testing::randomSamples(size, rng);
            const Divisor d = makeDivisor(5);
            std::vector<uint32_t> wantSums(size + 1);  // never empty: clear() takes a real array
            uint32_t* sums = memory.array<uint32_t>(size);
            const uint16_t* firstRow = memory.array(size, first);
            const uint16_t* secondRow = memory.array(size, second);
            portable.clear(wantSums.data(), n);
            k.kernels->clear(sums, n);
            portable.accumulate(wantSums.data(), first.data(), n, 3);
            k.kernels->accumulate(sums, firstRow, n, 3);
            portable.accumulate(wantSums.data(), second.data(), n, 1);
            k.kernels->accumulate(sums, secondRow, n, 1);
            std::vector<uint16_t> want(size);
            uint16_t* out = memory.array<uint16_t>(size);
            for (int step = 0; step < 2; ++step) {
                const uint16_t* add = step == 0 ? secondRow : firstRow;
                const uint16_t* sub = step == 0 ? firstRow : secondRow;
                portable.slide(wantSums.data(), step == 0 ? second.data() : first.data(),
                               step == 0 ? first.data() : second.data(), n, d, want.data());
                k.kernels->slide(sums, add, sub, n, d, out);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), out)) << k.name << " n " << n << " step " << step;
            }
            // gather of one plane (step 2) of a row of n samples, windows reaching past both ends.
            if (n > 0) {
                const std::vector<uint16_t> frame = testing::randomSamples(size * 2 - 1, rng);
                const uint16_t* src = memory.array(frame.size(), frame);
                for (int64_t reach : {0, 3}) {
                    const int64_t count = n + 2 * reach;
                    std::vector<uint16_t> wantGathered(static_cast<std::size_t>(count));
                    portable.gather(frame.data(), 2, n, -reach, count, wantGathered.data());
                    uint16_t* gathered = memory.array<uint16_t>(std::size_t(count));
                    k.kernels->gather(src, 2, n, -reach, count, gathered);
                    ASSERT_TRUE(std::equal(wantGathered.begin(), wantGathered.end(), gathered))
                        << k.name << " n " << n << " reach " << reach;
                }
            }
            // merge of a row whose odd plane has n samples and whose even one n or n + 1.
            for (int64_t evenCount : {n, n + 1}) {
                const std::size_t total = std::size_t(evenCount + n);
                const std::vector<uint16_t> original = testing::randomSamples(total, rng);
                const std::vector<uint16_t> even = testing::randomSamples(std::size_t(evenCount), rng);
                const uint16_t* originalRow = memory.array(total, original);
                const uint16_t* evenRow = memory.array(std::size_t(evenCount), even);
                for (int which = 1; which < 4; ++which) {
                    const uint16_t* e = which & 1 ? evenRow : nullptr;
                    const uint16_t* o = which & 2 ? secondRow : nullptr;
                    std::vector<uint16_t> wantMerged(total);
                    portable.merge(wantMerged.data(), original.data(), e ? even.data() : nullptr, evenCount,
                                   o ? second.data() : nullptr, n);
                    uint16_t* merged = memory.array<uint16_t>(total);
                    k.kernels->merge(merged, originalRow, e, evenCount, o, n);
                    ASSERT_TRUE(std::equal(wantMerged.begin(), wantMerged.end(), merged))
                        << k.name << " even " << evenCount << " odd " << n << " planes " << which;
                }
            }
        }
    }
}
#else
TEST(BoxBlurRowKernels, RowsOfEveryLengthEndingAtAGuardPage)
{
    GTEST_SKIP() << "guard pages are made with mmap, which this platform lacks";
}
#endif

}  // namespace
}  // namespace lmv
