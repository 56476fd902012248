// The filter rows of every tier on the two sums of each pixel, before the division and the
// rounding: weighted (T) and weights (S), compared bit for bit with the sums that the definition
// gives. A rounded mean hides most faults in the order of a tap's operations (a product
// associated another way moves T by an ulp or two, which almost never crosses a half); the sums
// show every one. Also the rows' ends: every length of a vector group's tail, windows that end
// anywhere in a group, pixels near the left and right frame border, frames that end at an
// unreadable page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "bilateral/bilateral.hpp"
#include "bilateral/filter_row.hpp"
#include "lmv/frame.hpp"
#include "support/test_support.hpp"

namespace lmv {
namespace {

namespace bl = bilateral;
namespace bd = bilateral::detail;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bits of a double, with every not-a-number as one value: which NaN an operation passes on
// depends on the order of its operands, which the compiler may swap; only S > 0 is ever read.
uint64_t bitsOf(double v)
{
    if (std::isnan(v)) return 0x7FF8000000000000u;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// One frame and what its rows read: the kernel may be the call's or one made up by a test.
struct Scene {
    int32_t width = 0;
    int32_t height = 0;
    int32_t radius = 0;
    std::vector<uint16_t> input;
    std::vector<uint16_t> guide;
    std::vector<double> kernel;
    std::vector<double> table;
    bl::Levels levels{};
    bl::Window window{};

    bl::Problem problem(uint16_t* output, bool tabulated) const
    {
        return bl::Problem{input.data(), guide.data(), output,         width,
                           height,       window,       radius,         kernel.data(),
                           bl::kernelShape(radius, width, height), levels, tabulated ? table.data() : nullptr};
    }
};

Scene sceneOf(int32_t width, int32_t height, int32_t radius, std::mt19937& rng, uint32_t maxSample = 65535)
{
    Scene s;
    s.width = width;
    s.height = height;
    s.radius = radius;
    s.input = testing::randomSamples(std::size_t(width) * height, rng, maxSample);
    s.guide = testing::randomSamples(s.input.size(), rng);
    const double black[4] = {512, 0, 900, 64};
    const double white[4] = {16383, 65535, 9000, 30000};
    s.levels = bl::scaleLevels(black, white);
    const bl::KernelShape shape = bl::kernelShape(radius, width, height);
    s.kernel.resize(std::size_t(shape.entries()));
    bl::computeKernel(radius, shape, s.kernel.data(), 1);
    s.table.resize(bl::kRangeTableEntries);
    bl::computeRangeTable(s.levels, s.table.data(), 1);
    s.window = bl::Window{0, width, 0, height};
    return s;
}

// T and S of pixel (x, y) as the definition forms them: taps of dy = -r ... r, then dx = -r ... r,
// ascending, those outside the frame or of another phase skipped; per tap
// D = ((d * d) * 0.5) * h + 1, weight = kernel / D, T = T + n * weight, S = S + weight.
bd::PixelSums definedSums(const Scene& s, int64_t x, int64_t y)
{
    const int64_t r = s.radius;
    const bl::KernelShape shape = bl::kernelShape(s.radius, s.width, s.height);
    const int32_t c = s.input[std::size_t(y * s.width + x)];
    const double h = bl::inverseSquareRangeScale(s.levels, phaseIndex(x, y), s.guide[std::size_t(y * s.width + x)]);
    double weighted = 0;
    double weights = 0;
    for (int64_t dy = -r; dy <= r; ++dy) {
        const int64_t ty = y + dy;
        if (ty < 0 || ty >= s.height || (ty & 1) != (y & 1)) continue;
        for (int64_t dx = -r; dx <= r; ++dx) {
            const int64_t tx = x + dx;
            if (tx < 0 || tx >= s.width || (tx & 1) != (x & 1)) continue;
            const int32_t n = s.input[std::size_t(ty * s.width + tx)];
            const double d = static_cast<double>(c - n);
            const double rangeDivisor = ((d * d) * 0.5) * h + 1.0;
            const double spatial = s.kernel[std::size_t((std::abs(dy) / 2) * shape.columns + std::abs(dx) / 2)];
            const double weight = spatial / rangeDivisor;
            weighted = weighted + static_cast<double>(n) * weight;
            weights = weights + weight;
        }
    }
    return {weighted, weights};
}

// Every window row of the scene through each tier's sums row, with h tabulated and evaluated:
// the sums of every window pixel equal the defined ones to the bit, and nothing outside the
// window's columns is written.
void expectDefinedSums(const Scene& s, const std::string& what)
{
    std::vector<bd::PixelSums> defined(std::size_t(s.width) * s.height);
    for (int64_t y = s.window.y0; y < s.window.y1; ++y)
        for (int64_t x = s.window.x0; x < s.window.x1; ++x)
            defined[std::size_t(y * s.width + x)] = definedSums(s, x, y);
    const double untouched = -1.5;
    for (Isa isa : testing::runnableIsas()) {
        for (bool tabulated : {false, true}) {
            const bd::FilterRowSumsFn sumsRow = bd::filterRowSumsFor(isa);
            const bl::Problem problem = s.problem(nullptr, tabulated);
            for (int64_t y = s.window.y0; y < s.window.y1; ++y) {
                std::vector<double> weighted(std::size_t(s.width) + 1, untouched);
                std::vector<double> weights(std::size_t(s.width) + 1, untouched);
                sumsRow(problem, y, weighted.data(), weights.data());
                for (int64_t x = 0; x <= s.width; ++x) {
                    const bool inside = x >= s.window.x0 && x < s.window.x1;
                    const bd::PixelSums expected = inside ? defined[std::size_t(y * s.width + x)]
                                                          : bd::PixelSums{untouched, untouched};
                    ASSERT_TRUE(bitsOf(weighted[std::size_t(x)]) == bitsOf(expected.weighted) &&
                                bitsOf(weights[std::size_t(x)]) == bitsOf(expected.weights))
                        << what << ", " << isaName(isa) << (tabulated ? " tabulated" : " per pixel") << ", pixel " << x
                        << ", " << y << ": T " << weighted[std::size_t(x)] << " (defined " << expected.weighted
                        << "), S " << weights[std::size_t(x)] << " (defined " << expected.weights << ")";
                }
            }
        }
    }
}

// The rounded samples of every tier's filter row against the defined sums' rounded means.
void expectDefinedSamples(const Scene& s, const std::string& what)
{
    std::vector<uint16_t> expected(s.input);
    for (int64_t y = s.window.y0; y < s.window.y1; ++y)
        for (int64_t x = s.window.x0; x < s.window.x1; ++x) {
            const bd::PixelSums sums = definedSums(s, x, y);
            expected[std::size_t(y * s.width + x)] =
                bd::weightedMean(sums.weighted, sums.weights, s.input[std::size_t(y * s.width + x)]);
        }
    for (Isa isa : testing::runnableIsas()) {
        std::vector<uint16_t> output(s.input);
        bl::filterFrame(s.problem(output.data(), true), 1, isa);
        ASSERT_EQ(output, expected) << what << ", " << isaName(isa);
    }
}

// Every width from 1 to 90 (every length of a group's tail, of a pair of groups and of a span
// of scales, on each tier, after 0 to several whole groups) at every radius to 8: the border
// pixels, the groups and the masked or shifted last group.
TEST(BilateralRowSums, EveryWidthAndRadiusGivesTheDefinedSums)
{
    std::mt19937 rng(31);
    for (int32_t radius = 1; radius <= 8; ++radius)
        for (int32_t width = 1; width <= 90; width += radius <= 2 ? 1 : 3) {
            const Scene s = sceneOf(width, 2 * radius + 3, radius, rng);
            const std::string what = "width " + std::to_string(width) + ", r " + std::to_string(radius);
            ASSERT_NO_FATAL_FAILURE(expectDefinedSums(s, what));
        }
}

// Windows that begin and end anywhere within a group, on both phases, and in wider rows whose
// groups fill several spans of scales.
TEST(BilateralRowSums, WindowsEndingAnywhereInAGroup)
{
    std::mt19937 rng(47);
    for (int32_t width : {75, 203}) {
        for (int32_t radius : {2, 5, 8}) {
            Scene s = sceneOf(width, 9, radius, rng);
            for (int64_t x0 : {0, 1, 2, 3, 8, 9, 17}) {
                for (int64_t cut : {0, 1, 2, 3, 7, 15, 16, 33}) {
                    s.window = bl::Window{x0, width - cut, 2, 7};
                    ASSERT_NO_FATAL_FAILURE(expectDefinedSums(s, "width " + std::to_string(width) + ", r " +
                                                                     std::to_string(radius) + ", columns " +
                                                                     std::to_string(x0) + " ... " +
                                                                     std::to_string(width - cut - 1)));
                }
            }
        }
    }
}

// Kernels no call makes, which a row reads all the same: weights so small that their products
// and sums are subnormal or zero (S = 0 keeps the centre), entries that are not a number (a
// not-a-number S keeps the centre), and entries that overflow the sums. Each entry is placed at
// a few offsets, so that border pixels, whose cut neighbourhoods miss it, keep finite sums.
TEST(BilateralRowSums, TinyWeightsAndSumsThatAreNotANumber)
{
    std::mt19937 rng(59);
    struct Case {
        const char* name;
        double centre;
        double entry;
        bool rounded;  // whether the rounded samples are defined (no infinite sums)
    };
    const Case cases[] = {
        {"subnormal weights", 1e-310, 4.9406564584124654e-324, true},
        {"weights that vanish in the divisions", 4.9406564584124654e-324, 4.9406564584124654e-324, true},
        {"zero weights: S = 0", 0.0, 0.0, true},
        {"negative zero centre", -0.0, 1e-300, true},
        {"a not-a-number entry", 1.0, kNaN, true},
        {"a not-a-number centre", kNaN, 0.5, true},
        {"sums that overflow", 1e308, 1e308, false},
    };
    for (const Case& c : cases) {
        for (int32_t radius : {2, 6}) {
            Scene s = sceneOf(45, 11, radius, rng);
            std::uniform_int_distribution<std::size_t> pick(1, s.kernel.size() - 1);
            s.kernel[0] = c.centre;
            for (int k = 0; k < 2; ++k) s.kernel[pick(rng)] = c.entry;
            const std::string what = std::string(c.name) + ", r " + std::to_string(radius);
            ASSERT_NO_FATAL_FAILURE(expectDefinedSums(s, what));
            if (c.rounded) {
                ASSERT_NO_FATAL_FAILURE(expectDefinedSamples(s, what));
            }
        }
    }
}

// Samples that differ from their centre by up to 65535, next to equal ones: d * d up to 2^32,
// D and the weights over their whole range.
TEST(BilateralRowSums, ExtremeSampleDifferences)
{
    std::mt19937 rng(61);
    for (int32_t radius : {1, 3, 4, 8}) {
        Scene s = sceneOf(70, 2 * radius + 5, radius, rng);
        std::uniform_int_distribution<int> pick(0, 3);
        for (uint16_t& sample : s.input) {
            const int k = pick(rng);
            if (k == 0) sample = 0;
            if (k == 1) sample = 65535;
        }
        ASSERT_NO_FATAL_FAILURE(expectDefinedSums(s, "r " + std::to_string(radius)));
        ASSERT_NO_FATAL_FAILURE(expectDefinedSamples(s, "r " + std::to_string(radius)));
    }
}

#if defined(__unix__)
// Memory whose last byte is followed by an inaccessible page: a read past the end faults.
class GuardedSamples {
public:
    explicit GuardedSamples(std::size_t count)
    {
        page_ = std::size_t(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = count * sizeof(uint16_t);
        dataPages_ = (bytes + page_ - 1) / page_ * page_;
        void* base = mmap(nullptr, dataPages_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return;
        base_ = static_cast<unsigned char*>(base);
        mprotect(base_ + dataPages_, page_, PROT_NONE);
        samples_ = reinterpret_cast<uint16_t*>(base_ + dataPages_ - bytes);
    }
    ~GuardedSamples()
    {
        if (base_ != nullptr) munmap(base_, dataPages_ + page_);
    }
    GuardedSamples(const GuardedSamples&) = delete;
    GuardedSamples& operator=(const GuardedSamples&) = delete;

    uint16_t* data() const { return samples_; }

private:
    std::size_t page_ = 0;
    std::size_t dataPages_ = 0;
    unsigned char* base_ = nullptr;
    uint16_t* samples_ = nullptr;
};

// Frames whose input and guide end where readable memory ends: the last row's groups, masked
// or not, and its scales read no sample past the frame.
TEST(BilateralRowSums, RowsReadNothingPastTheFrame)
{
    std::mt19937 rng(67);
    for (int32_t radius : {1, 2, 5, 8}) {
        for (int32_t width = 1; width <= 70; ++width) {
            const int32_t height = 3;
            const Scene s = sceneOf(width, height, radius, rng);
            GuardedSamples input(s.input.size());
            GuardedSamples guide(s.guide.size());
            ASSERT_NE(input.data(), nullptr);
            ASSERT_NE(guide.data(), nullptr);
            std::memcpy(input.data(), s.input.data(), s.input.size() * sizeof(uint16_t));
            std::memcpy(guide.data(), s.guide.data(), s.guide.size() * sizeof(uint16_t));
            for (Isa isa : testing::runnableIsas()) {
                std::vector<uint16_t> expected(s.input.size());
                std::vector<uint16_t> output(s.input.size());
                bl::Problem problem = s.problem(expected.data(), true);
                bl::filterFrame(problem, 1, Isa::Portable);
                problem.input = input.data();
                problem.guide = guide.data();
                problem.output = output.data();
                bl::filterFrame(problem, 1, isa);
                ASSERT_EQ(output, expected) << isaName(isa) << ", width " << width << ", r " << radius;
            }
        }
    }
}
#endif

}  // namespace
}  // namespace lmv
