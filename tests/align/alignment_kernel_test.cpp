// The alignment kernels against the plain reference, on every instruction set this CPU runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "align/alignment.hpp"
#include "align/cost_block.hpp"
#include "reference/align_reference.hpp"
#include "support/test_support.hpp"

namespace lmv {
namespace {

struct Frames {
    int32_t windowWidth;
    int32_t windowHeight;
    int32_t radius;
    std::vector<uint16_t> reference;
    std::vector<uint16_t> target;

    int32_t frameWidth() const { return windowWidth + 2 * radius; }
    int32_t frameHeight() const { return windowHeight + 2 * radius; }
};

// A target that holds the reference's content moved by (shiftX, shiftY), plus noise, so that a
// non-zero shift wins.
Frames shiftedFrames(int32_t ww, int32_t wh, int32_t r, int32_t shiftX, int32_t shiftY, uint32_t noise,
                     std::mt19937& rng)
{
    Frames f{ww, wh, r, {}, {}};
    const int32_t w = f.frameWidth();
    const int32_t h = f.frameHeight();
    const int32_t pad = std::max(std::abs(shiftX), std::abs(shiftY));
    const int32_t sceneWidth = w + 2 * pad;
    const std::vector<uint16_t> scene = testing::randomSamples(std::size_t(sceneWidth) * (h + 2 * pad), rng, 60000);
    std::uniform_int_distribution<uint32_t> jitter(0, noise);
    f.reference.resize(std::size_t(w) * h);
    f.target.resize(std::size_t(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            f.reference[std::size_t(y) * w + x] = scene[std::size_t(y + pad) * sceneWidth + x + pad];
            const uint32_t moved = scene[std::size_t(y + pad - shiftY) * sceneWidth + x + pad - shiftX];
            f.target[std::size_t(y) * w + x] = static_cast<uint16_t>(std::min<uint32_t>(moved + jitter(rng), 65535));
        }
    }
    return f;
}

std::vector<uint64_t> fastCosts(const Frames& f, int team, Isa isa)
{
    const int64_t n = align::candidatesPerAxis(f.radius);
    const align::Problem problem{f.reference.data(), f.target.data(), f.windowWidth, f.windowHeight, f.radius};
    // Scratch that is not zero, as a call's would be.
    std::vector<uint64_t> scratch(std::size_t(align::scratchBytes(problem, team) / 8), ~uint64_t{0});
    const uint64_t* costs = align::computeCostTable(problem, team, scratch.data(), isa);
    return std::vector<uint64_t>(costs, costs + n * n);
}

TEST(AlignmentKernel, CostTablesAndShiftsMatchTheReferenceOnRandomFrames)
{
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int32_t> size(1, 90);
    std::uniform_int_distribution<int32_t> radius(0, 9);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t r = radius(rng);
        std::uniform_int_distribution<int32_t> halfShift(-r / 2, r / 2);
        const Frames f = shiftedFrames(size(rng), size(rng), r, 2 * halfShift(rng), 2 * halfShift(rng), 300, rng);
        const reference::AlignmentResult expected =
            reference::computeAlignment(f.reference.data(), f.target.data(), f.windowWidth, f.windowHeight, r);
        for (Isa isa : testing::runnableIsas()) {
            for (int team : {1, 3}) {
                SCOPED_TRACE(::testing::Message() << isaName(isa) << " team " << team << " window " << f.windowWidth
                                                << "x" << f.windowHeight << " r " << r);
                const std::vector<uint64_t> costs = fastCosts(f, team, isa);
                ASSERT_EQ(costs, expected.costs);
                const align::Shift shift = align::selectShift(costs.data(), r);
                EXPECT_EQ(shift.dx, expected.dx);
                EXPECT_EQ(shift.dy, expected.dy);
            }
        }
    }
}

// The cost pass has two schedules: few candidates go by bands of window rows into a partial
// table per thread, summed afterwards (tall windows: one item a band; short ones: bands split
// into groups of candidate rows), and many candidates go by runs of table entries. Each must
// give the reference's table on any team.
TEST(AlignmentKernel, EverySplitOfTheCostPassMatchesTheReference)
{
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        int32_t radius;
    };
    const Case cases[] = {
        {"wide rows, so many bands of a few rows", 16384, 40, 2},
        {"short window, bands split by candidate rows", 300, 5, 8},
        {"one row, one candidate row", 50, 1, 0},
        {"many candidates, runs of entries", 9, 7, 300},
    };
    std::mt19937 rng(20261224);
    for (const Case& c : cases) {
        const Frames f = shiftedFrames(c.width, c.height, c.radius, 0, 0, 3000, rng);
        const reference::AlignmentResult expected =
            reference::computeAlignment(f.reference.data(), f.target.data(), f.windowWidth, f.windowHeight, c.radius);
        for (Isa isa : testing::runnableIsas())
            for (int team : {1, 2, 5, 16})
                EXPECT_EQ(fastCosts(f, team, isa), expected.costs) << c.name << ", " << isaName(isa) << ", team " << team;
    }
}

TEST(AlignmentKernel, FindsAKnownShift)
{
    std::mt19937 rng(7);
    const Frames f = shiftedFrames(64, 48, 6, 2, -4, 0, rng);
    for (Isa isa : testing::runnableIsas()) {
        const std::vector<uint64_t> costs = fastCosts(f, 2, isa);
        const align::Shift shift = align::selectShift(costs.data(), f.radius);
        EXPECT_EQ(shift.dx, 2) << isaName(isa);
        EXPECT_EQ(shift.dy, -4) << isaName(isa);
    }
}

// The vector kernels add into 32-bit lanes between flushes, and a lane moves by up to 65536
// per step (16 samples with AVX2, 32 with AVX-512): down by 65536 where the samples are equal, up by 65534 at the
// largest differences. Constant frames hold every candidate at one of these extremes, so a
// lane leaves int32 after 32769 steps (down) or 32770 steps (up) without a flush. Each window
// gives a band of the cost pass more steps than that: two rows of 65535 steps (and a scalar
// tail), or four rows of 8200 steps, which only overflow if the lanes carry across rows
// (a band holds at least four rows).
TEST(AlignmentKernel, LaneSumsStayExactAtBothExtremesOverLongBands)
{
    struct Extreme {
        const char* name;
        uint16_t reference;
        uint16_t target;
    };
    const Extreme extremes[] = {
        {"identical frames (lanes fall)", 40000, 40000},
        {"largest differences (lanes rise)", 65535, 0},
        {"largest differences, target above (lanes rise)", 0, 65535},
    };
    struct Window {
        int32_t width;
        int32_t height;
    };
    const Window windows[] = {{16 * 65535 + 7, 2}, {16 * 8200, 4}};
    const int32_t r = 3;  // 4 x 4 candidates: blocks of four accumulators
    for (const Window& w : windows) {
        for (const Extreme& e : extremes) {
            Frames f{w.width, w.height, r, {}, {}};
            const std::size_t samples = std::size_t(f.frameWidth()) * f.frameHeight();
            f.reference.assign(samples, e.reference);
            f.target.assign(samples, e.target);
            const uint64_t difference = e.reference > e.target ? e.reference - e.target : e.target - e.reference;
            const std::vector<uint64_t> expected(16, difference * uint64_t(w.width) * uint64_t(w.height));
            for (Isa isa : testing::runnableIsas())
                EXPECT_EQ(fastCosts(f, 1, isa), expected)
                    << isaName(isa) << ", " << e.name << ", window " << w.width << "x" << w.height;
        }
    }
}

// Samples that end where an inaccessible page begins (on Unix), so that a cost block that reads
// a single sample past the last one it may read faults; a masked-off lane reads nothing there.
// Elsewhere a plain heap copy.
class GuardedSamples {
public:
    explicit GuardedSamples(const uint16_t* values, std::size_t count)
    {
        const std::size_t bytes = count * sizeof(uint16_t);
#if defined(__unix__)
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        mappedBytes_ = (bytes + page - 1) / page * page + page;
        base_ = mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED) throw std::bad_alloc();
        unsigned char* guard = static_cast<unsigned char*>(base_) + mappedBytes_ - page;
        if (mprotect(guard, page, PROT_NONE) != 0) throw std::bad_alloc();
        data_ = reinterpret_cast<uint16_t*>(guard) - count;
#else
        heap_.resize(count + 1);
        data_ = heap_.data();
#endif
        std::memcpy(data_, values, bytes);
    }
    GuardedSamples(const GuardedSamples&) = delete;
    GuardedSamples& operator=(const GuardedSamples&) = delete;
    ~GuardedSamples()
    {
#if defined(__unix__)
        munmap(base_, mappedBytes_);
#endif
    }

    const uint16_t* data() const { return data_; }

private:
    uint16_t* data_ = nullptr;
#if defined(__unix__)
    void* base_ = nullptr;
    std::size_t mappedBytes_ = 0;
#else
    std::vector<uint16_t> heap_;
#endif
};

// A cost block's sums by the definition: sums[c] plus the cost of candidate (i, j0 + c) over
// window rows y0 .. y1 - 1.
std::vector<uint64_t> definedBlockSums(const align::Problem& p, int64_t i, int64_t j0, int count, int64_t y0,
                                       int64_t y1, std::vector<uint64_t> sums)
{
    const int64_t r = p.searchRadius;
    const int64_t w = int64_t{p.windowWidth} + 2 * r;
    for (int c = 0; c < count; ++c)
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = 0; x < p.windowWidth; ++x) {
                const int32_t a = p.reference[(r + y) * w + r + x];
                const int32_t b = p.target[(2 * i + y) * w + 2 * (j0 + c) + x];
                const int32_t d = a - b;
                sums[std::size_t(c)] += uint64_t(d < 0 ? -d : d);
            }
    return sums;
}

// The vector blocks take whole vectors of a row and end it with a masked vector (AVX-512) or
// single samples (AVX2). So every window width up to three of the widest vectors, which ends a row
// at every remainder, with every block size, on the last candidates: their target windows end on
// the target frame's last sample, where a guard page begins, and the reference ends at its
// window's last sample. The sums are added to what the block is given, and the entry after the
// block is left alone.
TEST(AlignmentCostBlock, EveryTailWidthAndBlockSizeGivesTheDefinedSumsAndReadsNothingPast)
{
    constexpr int32_t kWidestVector = 32;
    const int32_t r = align::detail::kMaxBlock - 1;  // one candidate row holds the largest block
    const int64_t n = align::candidatesPerAxis(r);
    const int32_t wh = 3;
    std::mt19937 rng(20270103);
    for (int32_t ww = 1; ww <= 3 * kWidestVector; ++ww) {
        const int64_t w = ww + 2 * r;
        const std::size_t frameSamples = std::size_t(w * (wh + 2 * r));
        const std::vector<uint16_t> samples = testing::randomSamples(2 * frameSamples, rng);
        const std::size_t referenceEnd = std::size_t((r + wh - 1) * w + r + ww);
        const GuardedSamples reference(samples.data(), referenceEnd);
        const GuardedSamples target(samples.data() + frameSamples, frameSamples);
        const align::Problem problem{reference.data(), target.data(), ww, wh, r};
        for (int count = 1; count <= align::detail::kMaxBlock; ++count) {
            std::vector<uint64_t> given(std::size_t(count) + 1);
            for (std::size_t c = 0; c < given.size(); ++c) given[c] = 1000 * c + 7;
            const std::vector<uint64_t> expected = definedBlockSums(problem, n - 1, n - count, count, 0, wh, given);
            for (Isa isa : testing::runnableIsas()) {
                std::vector<uint64_t> sums = given;
                align::detail::costBlockFor(isa)(problem, n - 1, n - count, count, 0, wh, sums.data());
                ASSERT_EQ(sums, expected) << isaName(isa) << ", window width " << ww << ", block of " << count;
            }
        }
    }
}

// The largest lane sums, directly on a block, whose rows are not cut into bands: constant frames
// at both extremes, over enough steps for several flushes, where a lane would leave int32 after
// 32770 steps without one. A window narrower than a vector takes masked steps only, one a row;
// rows of 150 whole AVX-512 vectors and a masked one take 151 steps, so the 32767th step, which
// must flush, is a masked one (217 rows); rows of 1000 whole vectors flush in the middle of a row.
TEST(AlignmentCostBlock, LaneSumsStayExactWhereTheFlushFallsOnAMaskedStepOrMidRow)
{
    struct Window {
        int32_t width;
        int32_t height;
    };
    const Window windows[] = {{31, 2 * 32767 + 3}, {32 * 150 + 5, 3 * 217 + 1}, {32 * 1000, 70}};
    const uint16_t extremes[][2] = {{40000, 40000}, {65535, 0}, {0, 65535}};
    const int32_t r = align::detail::kMaxBlock - 1;
    for (const Window& win : windows) {
        const std::size_t samples = std::size_t(win.width + 2 * r) * std::size_t(win.height + 2 * r);
        for (const auto& e : extremes) {
            const std::vector<uint16_t> reference(samples, e[0]);
            const std::vector<uint16_t> target(samples, e[1]);
            const align::Problem problem{reference.data(), target.data(), win.width, win.height, r};
            const uint64_t difference = e[0] > e[1] ? e[0] - e[1] : e[1] - e[0];
            for (Isa isa : testing::runnableIsas()) {
                for (int count : {1, align::detail::kMaxBlock}) {
                    std::vector<uint64_t> sums(std::size_t(count), 5);
                    align::detail::costBlockFor(isa)(problem, 0, 0, count, 0, win.height, sums.data());
                    const std::vector<uint64_t> expected(std::size_t(count),
                                                         5 + difference * uint64_t(win.width) * uint64_t(win.height));
                    EXPECT_EQ(sums, expected) << isaName(isa) << ", " << e[0] << " against " << e[1] << ", window "
                                              << win.width << "x" << win.height << ", block of " << count;
                }
            }
        }
    }
}

// Tie-breaks and the penalty, on hand-made cost tables.
struct SelectionCase {
    const char* name;
    int32_t radius;
    std::vector<uint64_t> costs;
    int32_t dx;
    int32_t dy;
};

TEST(AlignmentSelection, PenaltyAndTieBreaks)
{
    const std::vector<SelectionCase> cases = {
        {"radius 0 has only the zero shift", 0, {5}, 0, 0},
        {"equal to the zero shift loses", 2, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 0, 0},
        {"(2, 0) equal to (0, 0) keeps (0, 0)", 2, {2000, 2000, 2000, 2000, 1000, 1000, 2000, 2000, 2000}, 0, 0},
        {"first of two equal minima in visiting order", 2, {5000, 5000, 100, 5000, 100000, 5000, 100, 5000, 5000}, 2, -2},
        // c0 = 100000 gives a step of 200 per sample: (2, 0) at 99000 + 400 beats (2, 2) at 98800 + 800.
        {"penalty favours the shorter shift", 2, {200000, 200000, 200000, 200000, 100000, 99000, 200000, 200000, 98800}, 2, 0},
        {"a lower cost beats the penalty", 2, {200000, 200000, 200000, 200000, 100000, 99000, 200000, 200000, 98000}, 2, 2},
        {"below 500 the step is 0: smallest plain cost", 2, {499, 499, 499, 499, 499, 499, 499, 499, 12}, 2, 2},
        {"below 500, ties with c0 keep (0, 0)", 2, {400, 400, 400, 400, 400, 400, 400, 400, 400}, 0, 0},
        {"odd radius: reference cost is that of (-1, -1)", 1, {100, 101, 102, 103}, 0, 0},
        {"odd radius: a lower cost wins", 1, {100, 101, 102, 50}, 1, 1},
        // c0 is entry (1, 1), shift (-1, -1), at 1000: a step of 2 per sample, so among the equal
        // costs of 900 the first of the shortest shifts, (1, -1), wins.
        {"odd radius 3: the shortest of equal costs", 3,
         {900, 900, 900, 900, 900, 1000, 900, 900, 900, 900, 900, 900, 900, 900, 900, 900}, 1, -1},
    };
    for (const SelectionCase& c : cases) {
        const align::Shift shift = align::selectShift(c.costs.data(), c.radius);
        EXPECT_EQ(shift.dx, c.dx) << c.name;
        EXPECT_EQ(shift.dy, c.dy) << c.name;
    }
    EXPECT_EQ(align::selectShift(nullptr, 4).dx, 0);
    EXPECT_EQ(align::selectShift(nullptr, -1).dy, 0);
}

TEST(AlignmentSizes, RequiredFrameLength)
{
    EXPECT_EQ(align::requiredFrameLength(10, 6, 2), 14 * 10);
    EXPECT_EQ(align::requiredFrameLength(10, 6, -1), 0);
    EXPECT_EQ(align::requiredFrameLength(0, 6, 2), 0);
    EXPECT_EQ(align::requiredFrameLength(10, -3, 2), 0);
    EXPECT_EQ(align::requiredFrameLength(65536, 65536, 0), int64_t{1} << 32);  // wraps to 0 in 32 bits
    EXPECT_EQ(align::requiredFrameLength(2147483647, 1, 1), -1);
}

}  // namespace
}  // namespace lmv
