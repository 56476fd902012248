// The bilateral kernels against the plain reference, on every instruction set this CPU runs,
// with h tabulated and evaluated per pixel, on one thread and on several.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "bilateral/bilateral.hpp"
#include "lmv/frame.hpp"
#include "reference/bilateral_reference.hpp"
#include "support/test_support.hpp"

namespace lmv {
namespace {

// A Frame holds one filtering problem, and fastDenoise and referenceDenoise both turn it into an
// output vector that the tests compare for exact equality. fastDenoise runs the stages of the fast
// code one by one, in the order they depend on each other: kernel shape, kernel, scaled levels,
// optional range table, then the filter itself. It does so for each Variant, a choice of
// instruction set, team size and way of getting the range scale. Other tests call single stages
// directly, to pin down the window, the kernel and the range scale with known numbers, or use
// bilateral::run for a whole call. Both helpers append three marker samples to the output, so
// writes past the frame are noticed.
constexpr uint16_t kUntouched = 0xBEEF;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both sample vectors must hold samples() elements, because the filters receive bare pointers. The
// level arrays have one entry for each phase, the position of a pixel within its 2 x 2 cell.
struct Frame {
    int32_t width;
    int32_t height;
    int32_t regionX;
    int32_t regionY;
    int32_t regionWidth;
    int32_t regionHeight;
    int32_t radius;
    std::array<double, 4> black;
    std::array<double, 4> white;
    std::vector<uint16_t> input;
    std::vector<uint16_t> guide;

    // The signs are tested before the conversion to std::size_t, since a negative side would
    // become a huge count.
    std::size_t samples() const { return width > 0 && height > 0 ? std::size_t(width) * height : 0; }
};

enum class RangeScales { PerPixel, Tabulated };

struct Variant {
    Isa isa;
    int team;
    RangeScales range;
};

// Four variants for each instruction set: two team sizes times two ways of getting the range
// scale.
std::vector<Variant> allVariants()
{
    std::vector<Variant> variants;
    for (Isa isa : testing::runnableIsas())
        for (int team : {1, 3})
            for (RangeScales range : {RangeScales::PerPixel, RangeScales::Tabulated})
                variants.push_back({isa, team, range});
    return variants;
}

std::string describe(const Variant& v)
{
    return std::string(isaName(v.isa)) + " team " + std::to_string(v.team) +
           (v.range == RangeScales::Tabulated ? " tabulated" : " per pixel");
}

// Works on its own copy of the samples, so a frame's input can be turned into an expected output
// without being changed.
std::vector<uint16_t> withSentinel(std::vector<uint16_t> samples)
{
    samples.insert(samples.end(), 3, kUntouched);
    return samples;
}

// The output array holds three samples more than the frame; they must stay untouched. With
// `guideInOutput`, the output array starts as the guide and serves as the guide.
std::vector<uint16_t> fastDenoise(const Frame& f, const Variant& v, bool guideInOutput = false,
                                  std::vector<uint16_t> output = {})
{
    // Filled here, before any pointer is taken, because the Problem below points into this vector
    // as guide and as output at once. It replaces whatever output the caller passed.
    if (guideInOutput) output = withSentinel(f.guide);
    // An empty vector stands for no output given. The fresh one is never empty, as it has three
    // markers even for a frame without samples.
    if (output.empty()) output.assign(f.samples() + 3, kUntouched);
    const bilateral::KernelShape shape = bilateral::kernelShape(f.radius, f.width, f.height);
    // May have no entries, for example with a negative radius or an empty frame.
    std::vector<double> kernel(std::size_t(shape.entries()));
    bilateral::computeKernel(f.radius, shape, kernel.data(), v.team);
    const bilateral::Levels levels = bilateral::scaleLevels(f.black.data(), f.white.data());
    std::vector<double> table;
    // The variant decides, not the size of the window, so small frames exercise the table as well.
    if (v.range == RangeScales::Tabulated) {
        table.resize(bilateral::kRangeTableEntries);
        bilateral::computeRangeTable(levels, table.data(), v.team);
    }
    // Holds only pointers into the vectors above, which must neither be resized nor go away until
    // filterFrame returns. A null table makes the filter evaluate the range scale for each pixel.
    const bilateral::Problem problem{
        f.input.data(),
        guideInOutput ? output.data() : f.guide.data(),
        output.data(),
        f.width,
        f.height,
        bilateral::processingWindow(f.width, f.height, f.regionX, f.regionY, f.regionWidth, f.regionHeight),
        f.radius,
        kernel.data(),
        shape,
        levels,
        table.empty() ? nullptr : table.data()};
    bilateral::filterFrame(problem, v.team, v.isa);
    return output;
}

std::vector<uint16_t> referenceDenoise(const Frame& f)
{
    std::vector<uint16_t> output(f.samples() + 3, kUntouched);
    reference::bilateralDenoise(f.input.data(), f.guide.data(), f.width, f.height, f.regionX, f.regionY,
                                f.regionWidth, f.regionHeight, f.radius, f.black.data(), f.white.data(),
                                output.data());
    return output;
}

// Region and frame coincide and all levels are 0. With these levels a guide of 0 gives the widest
// range scale, s = 512, and any larger guide the narrowest, s = 16.
Frame wholeFrame(int32_t width, int32_t height, int32_t radius, std::vector<uint16_t> input,
                 std::vector<uint16_t> guide)
{
    return Frame{width, height, 0, 0, width, height, radius, {0, 0, 0, 0}, {0, 0, 0, 0}, std::move(input),
                 std::move(guide)};
}

TEST(BilateralKernel, WorkedExampleOfFiveSamples)
{
    // Columns 0, 2 and 4 share a phase and are averaged with each other; the 7s in between belong
    // to another phase and stay 7. In the dark case a difference of 48 hardly lowers a weight, so
    // the spatial weight exp(-1.125) = 0.325 nearly decides alone. An end becomes about 1000 + 48
    // * 0.325 / 1.325 = 1011.8, written as 1012, and the middle about 1048 - 48 * 0.649 / 1.649 =
    // 1029.1, written as 1029.
    const std::vector<uint16_t> input{1000, 7, 1048, 7, 1000};
    struct Case {
        const char* name;
        uint16_t guide;
        int32_t radius;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        {"bright guide: s = 16", 65535, 2, {1003, 7, 1043, 7, 1003}},
        {"dark guide: s = 512", 0, 2, {1012, 7, 1029, 7, 1012}},
        {"radius 0 keeps every sample", 65535, 0, input},
    };
    for (const Case& c : cases) {
        const Frame f = wholeFrame(5, 1, c.radius, input, std::vector<uint16_t>(5, c.guide));
        // The reference has to meet the written numbers too, so that the other tests do not merely
        // show two implementations agreeing.
        EXPECT_EQ(referenceDenoise(f), withSentinel(c.expected)) << c.name << ", reference";
        for (const Variant& v : allVariants()) EXPECT_EQ(fastDenoise(f, v), withSentinel(c.expected)) << c.name << ", " << describe(v);
    }
}

// Levels of every kind: ordinary, white equal to or below black, a zero denominator, values
// that are not finite.
std::array<double, 4> levelSet(std::mt19937& rng, bool white)
{
    // With a black level of 0, the value near -0.65535 as white level makes the denominator of the
    // range scale exactly zero.
    static const double special[] = {0.0, 512.0, 16383.0, 65535.0, -0.6553500000000001, kNaN, kInf, -kInf, 1e300};
    // Nine of the thirteen values pick a special level, the other four an ordinary one.
    std::uniform_int_distribution<int> pick(0, 12);
    // The two ordinary ranges overlap between 2000 and 3000, so a white level below the black one
    // can also arise here.
    std::uniform_real_distribution<double> level(white ? 2000.0 : -100.0, white ? 70000.0 : 3000.0);
    std::array<double, 4> levels{};
    for (double& l : levels) {
        const int k = pick(rng);
        l = k < int(std::size(special)) ? special[k] : level(rng);
    }
    return levels;
}

std::vector<uint16_t> guideSamples(std::size_t count, std::mt19937& rng)
{
    std::vector<uint16_t> guide = testing::randomSamples(count, rng);
    // A quarter of the samples become 0 and another quarter 65535, so that the extremes of the
    // range scale occur often beside the values in between.
    std::uniform_int_distribution<int> pick(0, 3);
    for (uint16_t& g : guide) {
        const int k = pick(rng);
        if (k == 0) g = 0;
        if (k == 1) g = 65535;
    }
    return guide;
}

TEST(BilateralKernel, MatchesTheReferenceOnRandomFrames)
{
    std::mt19937 rng(4207);
    std::uniform_int_distribution<int32_t> width(1, 70);
    std::uniform_int_distribution<int32_t> height(1, 30);
    std::uniform_int_distribution<int32_t> radius(-1, 6);
    std::uniform_int_distribution<uint32_t> depth(0, 2);
    const std::vector<Variant> variants = allVariants();
    for (int trial = 0; trial < 150; ++trial) {
        Frame f{};
        f.width = width(rng);
        f.height = height(rng);
        f.radius = radius(rng);
        // Regions anywhere from well before the frame to beyond it, some empty or inverted.
        std::uniform_int_distribution<int32_t> startX(-20, f.width + 10);
        // With a margin of 8 after the region, a start of -20 and a small extent put the window
        // wholly before the frame, while a start near height + 10 puts it wholly beyond.
        std::uniform_int_distribution<int32_t> startY(-20, f.height + 10);
        std::uniform_int_distribution<int32_t> extentX(-5, f.width + 20);
        std::uniform_int_distribution<int32_t> extentY(-5, f.height + 20);
        f.regionX = startX(rng);
        f.regionY = startY(rng);
        f.regionWidth = extentX(rng);
        f.regionHeight = extentY(rng);
        // Every fourth trial filters the whole frame, because random regions often leave only a
        // small window.
        if (trial % 4 == 0) {
            f.regionX = f.regionY = 0;
            f.regionWidth = f.width;
            f.regionHeight = f.height;
        }
        f.black = levelSet(rng, false);
        f.white = levelSet(rng, true);
        const uint32_t depthChoice = depth(rng);
        // With samples of at most 300 the differences stay below the widest range scale of 512,
        // while full-range samples mostly differ by far more.
        const uint32_t maxSample = depthChoice == 0 ? 65535 : depthChoice == 1 ? 16383 : 300;
        f.input = testing::randomSamples(f.samples(), rng, maxSample);
        f.guide = guideSamples(f.samples(), rng);
        const std::vector<uint16_t> expected = referenceDenoise(f);
        // The reference runs once for each trial and every variant is held to that one result.
        // ASSERT ends the test at the first mismatch, so the message names the trial that failed.
        for (const Variant& v : variants) {
            ASSERT_EQ(fastDenoise(f, v), expected)
                << describe(v) << ", trial " << trial << ": " << f.width << " x " << f.height << ", r " << f.radius
                << ", region " << f.regionX << " " << f.regionY << " " << f.regionWidth << " " << f.regionHeight;
        }
    }
}

// A whole call (run) is one parallel pass in which the filter rows wait for the input's copy, the
// kernel and the range table that other threads compute: on teams of several threads, a filter
// row that went ahead of them would read a copy, a kernel or a table not yet written. Windows
// large enough for the range table and smaller ones, the output array as the input, a region
// that leaves rows and columns copied.
TEST(BilateralKernel, WholeCallsOnEveryTeamMatchTheReference)
{
    std::mt19937 rng(90);
    struct Case {
        int32_t width, height, regionX, regionY, regionWidth, regionHeight, radius;
        bool inPlace;
    };
    // In the 640 x 480 case the window covers columns 26 to 637 and rows 5 to 476, so a border on
    // all four sides is only copied.
    const Case cases[] = {{700, 420, 0, 0, 700, 420, 2, false}, {700, 420, 0, 0, 700, 420, 4, true},
                          {640, 480, 30, 9, 600, 460, 3, true}, {37, 23, 0, 0, 37, 23, 3, false},
                          {37, 23, 5, 2, 20, 12, 5, true},      {64, 9, 0, 0, 64, 9, 12, true}};
    for (const Case& c : cases) {
        Frame f = wholeFrame(c.width, c.height, c.radius, testing::randomSamples(std::size_t(c.width) * c.height, rng),
                             {});
        f.guide = guideSamples(f.samples(), rng);
        f.regionX = c.regionX;
        f.regionY = c.regionY;
        f.regionWidth = c.regionWidth;
        f.regionHeight = c.regionHeight;
        f.black = {512, 600, 700, 800};
        f.white = {16383, 15000, 65535, 9000};
        const std::vector<uint16_t> expected = referenceDenoise(f);
        for (int team : {1, 3, 8}) {
            // In place, the call reads and writes this vector, while f.input keeps the starting
            // samples from which the reference result was computed.
            std::vector<uint16_t> output =
                c.inPlace ? withSentinel(f.input) : std::vector<uint16_t>(f.samples() + 3, kUntouched);
            const bilateral::Call call{c.inPlace ? output.data() : f.input.data(), f.guide.data(), output.data(),
                                       f.black.data(), f.white.data(), f.width, f.height, f.regionX, f.regionY,
                                       f.regionWidth, f.regionHeight, f.radius};
            // Filled with NaN, so a kernel or table entry used before it was written spoils the
            // result instead of passing by luck. The 16 extra doubles leave room for the alignment
            // step below and for the remainder lost in the division. The size is asked for with
            // the same call and team that run receives.
            std::vector<double> scratch(bilateral::scratchBytes(call, team) / sizeof(double) + 16, kNaN);
            const uintptr_t at = reinterpret_cast<uintptr_t>(scratch.data());
            // Moves the start up to the next multiple of 64 bytes. If the address is 16 past one,
            // the step is 48 bytes, or 6 doubles; the outer % 64 makes it 0 instead of 64 when the
            // address is already aligned.
            bilateral::run(call, team, scratch.data() + (64 - at % 64) % 64 / sizeof(double));
            EXPECT_EQ(output, expected) << c.width << " x " << c.height << ", r " << c.radius
                                        << (c.inPlace ? ", in place" : "") << ", team " << team;
        }
    }
}

TEST(BilateralKernel, MatchesTheReferenceOnWiderFramesAndEveryRadiusToTwelve)
{
    std::mt19937 rng(77);
    const std::vector<Variant> variants = allVariants();
    for (int32_t r = 1; r <= 12; ++r) {
        // The odd width gives phase planes of 102 and 101 columns, the even one planes of 32, so
        // rows both with and without leftover samples after a vector group are filtered.
        for (const std::array<int32_t, 2>& size : {std::array<int32_t, 2>{203, 29}, std::array<int32_t, 2>{64, 33}}) {
            Frame f = wholeFrame(size[0], size[1], r, testing::randomSamples(std::size_t(size[0]) * size[1], rng, 4095),
                                 guideSamples(std::size_t(size[0]) * size[1], rng));
            f.black = {64, 60, 70, 64};
            f.white = {4000, 4095, 3000, 3900};
            const std::vector<uint16_t> expected = referenceDenoise(f);
            for (const Variant& v : variants)
                ASSERT_EQ(fastDenoise(f, v), expected) << describe(v) << ", " << size[0] << " x " << size[1] << ", r " << r;
        }
    }
}

// Bisects the black level of one phase, on the reference, down to two adjacent doubles at which
// the reference rounds one pixel's mean differently. There the computed mean lies within a few
// units in the last place of a half, so taps summed in another order, or any weight or range
// scale formed another way, would round it differently about as often as not.
TEST(BilateralKernel, MeansOnTheEdgeOfAHalfFollowTheTapOrder)
{
    std::mt19937 rng(1042);
    std::uniform_int_distribution<uint32_t> noise(0, 1200);
    const std::vector<Variant> variants = allVariants();
    // Counts the trials in which an edge was found; the check at the end keeps the test from
    // passing on skipped trials alone.
    int edges = 0;
    for (int trial = 0; trial < 16; ++trial) {
        const int32_t width = 28;
        const int32_t height = 11;
        std::vector<uint16_t> input(std::size_t(width) * height);
        for (uint16_t& sample : input) sample = static_cast<uint16_t>(29400 + noise(rng));
        // The guide is the same everywhere, so the black level of the examined phase sets one
        // common range scale for all its pixels. The radius runs through 2 to 6.
        Frame f = wholeFrame(width, height, 2 + trial % 5, input, std::vector<uint16_t>(input.size(), 30000));
        f.white = {65535, 65535, 65535, 65535};
        // A pixel that the vector path computes in a group, away from the borders.
        const int32_t px = 10 + trial % 2;
        // Together with px this moves through all four phases in every four trials.
        const int32_t py = 5 + (trial / 2) % 2;
        const int phase = phaseIndex(px, py);
        // Turns a bit pattern into the double it encodes; memcpy does this without breaking the
        // aliasing rules.
        auto level = [](uint64_t bits) {
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        };
        // Leaves the probed level behind in f.black, which is why the comparison after the search
        // sets the level again.
        auto meanAt = [&](uint64_t bits) {
            f.black[std::size_t(phase)] = level(bits);
            return referenceDenoise(f)[std::size_t(py) * width + px];
        };
        // The guide's own value: at this black level t is 0 and s is 512, while at a black level
        // of 0 the scale is narrower. The two ends therefore weight the neighbours differently.
        const double top = 30000.0;
        // For doubles that are not negative, bit patterns read as integers sort like the values
        // themselves, and neighbouring integers are neighbouring doubles. Halving the integer
        // interval from 0.0 to 30000.0 therefore reaches two adjacent doubles in at most 63 steps.
        uint64_t lo = 0;
        uint64_t hi;
        std::memcpy(&hi, &top, sizeof hi);
        const uint16_t atLo = meanAt(lo);
        // Without a difference between the ends there is no change to search for.
        if (atLo == meanAt(hi)) continue;
        // Throughout the loop lo gives the mean atLo and hi gives another one, so the interval
        // always contains a change.
        while (hi - lo > 1) {
            const uint64_t mid = lo + (hi - lo) / 2;
            (meanAt(mid) == atLo ? lo : hi) = mid;
        }
        ++edges;
        // Both sides of the edge are compared: a tiny deviation in the fast code may flip the
        // rounding on one side and not on the other.
        for (uint64_t bits : {lo, hi}) {
            f.black[std::size_t(phase)] = level(bits);
            const std::vector<uint16_t> expected = referenceDenoise(f);
            for (const Variant& v : variants)
                ASSERT_EQ(fastDenoise(f, v), expected) << describe(v) << ", trial " << trial << ", black " << level(bits);
        }
    }
    // Up to four of the sixteen trials may end without an edge.
    EXPECT_GE(edges, 12);
}

// Each phase plane alternates between two values in both directions, so that filtering moves
// every sample it reaches: the written columns and rows show the window exactly.
TEST(BilateralKernel, WindowExtendsFourBeforeAndEightAfterTheRegion)
{
    const int32_t width = 44;
    const int32_t height = 30;
    std::vector<uint16_t> input(std::size_t(width) * height);
    // Along row 0 the samples are 1000, 1010, 2000, 2010, 1000 and so on, and two rows further
    // down the high and low pairs change places. The guide of 0 gives s = 512, wide enough for
    // neighbours 1000 apart to pull on each other.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            input[std::size_t(y) * width + x] = static_cast<uint16_t>(1000 + 1000 * ((x / 2 + y / 2) % 2) + 10 * (x % 2));
    Frame f = wholeFrame(width, height, 2, input, std::vector<uint16_t>(input.size(), 0));
    f.regionX = 10;
    f.regionWidth = 20;
    f.regionY = 8;
    f.regionHeight = 10;
    const std::vector<uint16_t> expected = referenceDenoise(f);
    for (const Variant& v : allVariants()) {
        const std::vector<uint16_t> out = fastDenoise(f, v);
        ASSERT_EQ(out, expected) << describe(v);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // Columns run from 10 - 4 = 6 up to but excluding 10 + 20 + 8 = 38, rows from 8 -
                // 4 = 4 up to but excluding 8 + 10 + 8 = 26.
                const bool inside = x >= 6 && x <= 37 && y >= 4 && y <= 25;
                const std::size_t k = std::size_t(y) * width + x;
                // Works in both directions: a pixel inside that kept its value fails just like a
                // pixel outside that changed.
                EXPECT_EQ(out[k] != input[k], inside) << describe(v) << " at " << x << ", " << y;
            }
        }
    }
}

TEST(BilateralKernel, FramesWhoseOutputIsTheInput)
{
    std::mt19937 rng(5);
    const std::vector<uint16_t> noise = testing::randomSamples(31 * 12, rng);
    const std::vector<uint16_t> guide = guideSamples(31 * 12, rng);
    struct Case {
        const char* name;
        Frame frame;
    };
    auto frame = [&](int32_t regionX, int32_t regionY, int32_t regionWidth, int32_t regionHeight, int32_t radius) {
        Frame f = wholeFrame(31, 12, radius, noise, guide);
        f.regionX = regionX;
        f.regionY = regionY;
        f.regionWidth = regionWidth;
        f.regionHeight = regionHeight;
        return f;
    };
    // The windows miss the frame narrowly or clearly: 35 - 4 = 31 is the first column past the
    // width, 16 - 4 = 12 the first row past the height, and -30 + 17 + 8 = -5 ends before column
    // 0. In the uniform frames the filter does run, and a weighted mean of equal samples has to
    // round back to that sample, also at 65535.
    std::vector<Case> cases = {
        {"radius 0", frame(0, 0, 31, 12, 0)},
        {"radius -1", frame(0, 0, 31, 12, -1)},
        {"radius INT_MIN", frame(0, 0, 31, 12, INT_MIN)},
        {"radius 1 reaches no other sample of the phase", frame(0, 0, 31, 12, 1)},
        {"window right of the frame", frame(35, 0, 10, 12, 3)},
        {"window below the frame", frame(0, 16, 31, 5, 3)},
        {"window ending before the frame", frame(-30, 0, 17, 12, 3)},
        {"empty region beside the frame", frame(-9, -9, 0, 0, 3)},
        {"1 x 1 frame", wholeFrame(1, 1, 5, {40000}, {0})},
        {"uniform frame", wholeFrame(31, 12, 5, std::vector<uint16_t>(31 * 12, 12345), guide)},
        {"uniform frame at full scale", wholeFrame(31, 12, 3, std::vector<uint16_t>(31 * 12, 65535), guide)},
    };
    for (const Case& c : cases) {
        const std::vector<uint16_t> expected = withSentinel(c.frame.input);
        EXPECT_EQ(referenceDenoise(c.frame), expected) << c.name << ", reference";
        for (const Variant& v : allVariants()) EXPECT_EQ(fastDenoise(c.frame, v), expected) << c.name << ", " << describe(v);
    }
}

TEST(BilateralKernel, EmptyFramesWriteNothing)
{
    for (const std::array<int32_t, 2>& size : {std::array<int32_t, 2>{0, 5}, std::array<int32_t, 2>{5, 0},
                                               std::array<int32_t, 2>{-3, 4}, std::array<int32_t, 2>{INT_MIN, INT_MIN}}) {
        // The input and guide vectors are empty here, so their pointers must not be read. The six
        // markers passed as output give a stray write somewhere to show.
        const Frame f = wholeFrame(size[0], size[1], 2, {}, {});
        for (const Variant& v : allVariants())
            EXPECT_EQ(fastDenoise(f, v, false, std::vector<uint16_t>(6, kUntouched)), std::vector<uint16_t>(6, kUntouched))
                << size[0] << " x " << size[1] << ", " << describe(v);
    }
}

TEST(BilateralKernel, GuideMayBeTheOutputArray)
{
    std::mt19937 rng(11);
    Frame f = wholeFrame(57, 21, 4, testing::randomSamples(57 * 21, rng), guideSamples(57 * 21, rng));
    // Guide values below 30000 now fall between the levels, so a guide sample read after it had
    // been overwritten would give a different range scale.
    f.white = {30000, 30000, 30000, 30000};
    f.regionX = 3;
    f.regionWidth = 40;
    const std::vector<uint16_t> expected = referenceDenoise(f);
    // The reference used a separate guide. To match it, the filter has to read a pixel's guide
    // sample before it writes that pixel, also in columns 51 to 56 beyond the window, where the
    // input is copied over the guide.
    for (const Variant& v : allVariants()) {
        EXPECT_EQ(fastDenoise(f, v, true), expected) << describe(v);
    }
}

// h = 1 / s^2 is exactly 2^-18 where s = 512 (t = 0) and exactly 2^-8 where s = 16 (t = 1).
TEST(BilateralKernel, RangeScaleKeepsTheLevelWithinZeroAndOne)
{
    const double atBlack = 1.0 / (512.0 * 512.0);
    const double atWhite = 1.0 / 256.0;
    struct Case {
        const char* name;
        double black;
        double white;
        uint16_t guide;
        double expected;  // 0: strictly between the two
    };
    // The finite rows follow t = (guide - black) / (white - black + 0.65535), limited to 0 to 1.
    // Guide 5001 gives 4001 / 4000.65535, just above 1, which is cut to 1; guide 3000 with black
    // 5000 and white 1000 gives -2000 / -3999.34465, about 1/2. Where t is not a number the scale
    // is that of t = 1, while an infinite white level gives t = 0.
    const Case cases[] = {
        {"at the black level", 1000, 5000, 1000, atBlack},
        {"below the black level", 1000, 5000, 3, atBlack},
        {"at the white level: t just below 1", 1000, 5000, 5000, 0},
        {"0.65535 above the white level", 1000, 5000, 5001, atWhite},
        {"guide 65535", 1000, 5000, 65535, atWhite},
        {"zero denominator, guide above black", 0, -0.6553500000000001, 7, atWhite},
        {"zero denominator, guide at black: 0 / 0", 0, -0.6553500000000001, 0, atWhite},
        {"white below black, guide between: t = 1/2", 5000, 1000, 3000, 0},
        {"white below black, guide above black", 5000, 1000, 6000, atBlack},
        {"white below black, guide below white", 5000, 1000, 500, atWhite},
        {"black not a number", kNaN, 5000, 3000, atWhite},
        {"white not a number", 1000, kNaN, 3000, atWhite},
        {"white infinite", 1000, kInf, 3000, atBlack},
        {"black minus infinity: inf / inf", -kInf, 5000, 3000, atWhite},
        {"black infinite", kInf, 5000, 3000, atWhite},
    };
    for (const Case& c : cases) {
        for (int phase = 0; phase < 4; ++phase) {
            // The other three phases get levels 0 and 1, so reading the levels of the wrong phase
            // gives another scale in the rows that expect something other than atWhite.
            double black[4] = {0, 0, 0, 0};
            double white[4] = {1, 1, 1, 1};
            black[phase] = c.black;
            white[phase] = c.white;
            const double h = bilateral::inverseSquareRangeScale(bilateral::scaleLevels(black, white), phase, c.guide);
            // Zero can serve as the marker because no real scale is that small; the least is
            // 2^-18.
            if (c.expected != 0)
                EXPECT_EQ(h, c.expected) << c.name << ", phase " << phase;
            else
                EXPECT_TRUE(h < atWhite && h > atBlack) << c.name << ": " << h;
        }
    }
    // At the white level t falls short of 1 only by the 0.00001 in the denominator.
    const double black[4] = {1000, 1000, 1000, 1000};
    const double white[4] = {5000, 5000, 5000, 5000};
    // Here t is 4000 / 4000.65535, about 0.99984, and s must still lie below 16.001.
    EXPECT_GT(bilateral::inverseSquareRangeScale(bilateral::scaleLevels(black, white), 2, 5000), 1.0 / (16.001 * 16.001));
}

TEST(BilateralKernel, RangeTableHoldsThePerPixelScales)
{
    // Phase 2 has a black level that is not a number and phase 3 a white level below its black
    // one, so the table is compared on unusual levels as well.
    const double black[4] = {512, 0, kNaN, 16383};
    const double white[4] = {16383, 512, 100, 512};
    const bilateral::Levels levels = bilateral::scaleLevels(black, white);
    std::vector<double> table(bilateral::kRangeTableEntries);
    bilateral::computeRangeTable(levels, table.data(), 4);
    // The table holds 65536 guide values for each phase, one phase after the other. The growing
    // step visits 0, 1, 3, 7, 15 and so on, a sample of the range with strides of at most 97.
    for (int phase = 0; phase < 4; ++phase)
        for (int g = 0; g < 65536; g += 1 + g % 97)
            ASSERT_EQ(table[std::size_t(phase) * 65536 + g],
                      bilateral::inverseSquareRangeScale(levels, phase, static_cast<uint16_t>(g)))
                << phase << " " << g;
}

TEST(BilateralKernel, KernelCoversOnlyTheEvenOffsetsInsideTheFrame)
{
    struct Case {
        int32_t radius, width, height;
        int64_t columns, rows;
    };
    // Only offsets of zero and above are stored, as far as both the radius and the frame reach.
    // Radius 8 in 100 columns gives the offsets 0, 2, 4, 6 and 8, so 5 columns; INT_MAX in 9
    // columns also gives 5, since no two pixels are more than 8 apart. A negative radius or an
    // empty frame gives no entries at all.
    const Case cases[] = {
        {2, 5, 1, 2, 1},        {3, 100, 100, 2, 2},       {8, 100, 100, 5, 5},    {0, 10, 10, 1, 1},
        {-1, 10, 10, 0, 0},     {INT_MIN, 10, 10, 0, 0},   {3, 0, 10, 0, 0},       {3, 10, -1, 0, 0},
        {INT_MAX, 9, 7, 5, 4},  {23170, 60000, 3, 11586, 2}, {100, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const bilateral::KernelShape shape = bilateral::kernelShape(c.radius, c.width, c.height);
        EXPECT_EQ(shape.columns, c.columns) << c.radius << " " << c.width << " " << c.height;
        EXPECT_EQ(shape.rows, c.rows) << c.radius << " " << c.width << " " << c.height;
    }
}

TEST(BilateralKernel, SpatialWeights)
{
    // r = 2: sigma^2 + sigma^2 = 32 / 9, so (2, 0) weighs exp(-1.125) and (2, 2) exp(-2.25).
    std::vector<double> kernel(4);
    // The kernel is stored row by row, so the four entries are the offsets (0, 0), (2, 0), (0, 2)
    // and (2, 2).
    bilateral::computeKernel(2, bilateral::kernelShape(2, 50, 50), kernel.data(), 2);
    EXPECT_EQ(kernel, (std::vector<double>{1.0, std::exp(-1.125), std::exp(-1.125), std::exp(-2.25)}));

    // r = 0: the only entry is 0 / 0.
    double single = 0;
    bilateral::computeKernel(0, bilateral::kernelShape(0, 50, 50), &single, 1);
    EXPECT_TRUE(std::isnan(single));

    // A radius far beyond 23169: the squared length stays exact, the weights stay finite and
    // fall with the distance, and every team fills the same kernel.
    const bilateral::KernelShape wide = bilateral::kernelShape(INT_MAX, 60001, 5);
    // The shape has 30001 columns and 3 rows. The largest offset is 60000, whose square of
    // 3600000000 does not fit in 32 signed bits.
    std::vector<double> serial(std::size_t(wide.entries()));
    std::vector<double> parallel(serial.size());
    bilateral::computeKernel(INT_MAX, wide, serial.data(), 1);
    bilateral::computeKernel(INT_MAX, wide, parallel.data(), 5);
    EXPECT_EQ(serial, parallel);
    EXPECT_EQ(serial[0], 1.0);
    const double sigma = double(INT_MAX) * 0.6666666666666666;
    // Row 2 and column 15000 stand for the offset (30000, 4), as entries are two samples apart.
    // The squared length is formed in 64-bit integers before it becomes a double.
    EXPECT_EQ(serial[2 * wide.columns + 15000], std::exp(-double(30000LL * 30000LL + 16) / (sigma * sigma + sigma * sigma)));
    // Equal neighbours are allowed: near the centre the exponent is around -1e-18, so several
    // weights round to exactly 1.0. Only the far end has to lie visibly below it.
    for (std::size_t k = 1; k < std::size_t(wide.columns); ++k) ASSERT_LE(serial[k], serial[k - 1]) << k;
    EXPECT_LT(serial[std::size_t(wide.columns) - 1], 1.0);
}

// Radii whose square the kernel could not hold, or which mostly reach beyond the frame, give
// the defined result with a kernel no larger than the frame.
TEST(BilateralKernel, RadiiBeyondTheFrame)
{
    std::mt19937 rng(23169);
    // The first radius fits partly inside the frames; for the others only the frame limits the
    // taps.
    for (int32_t r : {9, 40, 23169, 23170, 1 << 20, INT_MAX}) {
        for (const std::array<int32_t, 2>& size :
             {std::array<int32_t, 2>{13, 9}, std::array<int32_t, 2>{1, 17}, std::array<int32_t, 2>{30, 2}}) {
            const std::size_t samples = std::size_t(size[0]) * size[1];
            Frame f = wholeFrame(size[0], size[1], r, testing::randomSamples(samples, rng), guideSamples(samples, rng));
            f.white = {65535, 65535, 65535, 65535};
            // Half the sides, rounded up, is the number of even offsets the frame has room for: 13
            // x 9 allows 7 * 5 = 35 entries, whatever the radius.
            EXPECT_LE(bilateral::kernelShape(r, f.width, f.height).entries(),
                      int64_t((size[0] + 1) / 2) * ((size[1] + 1) / 2));
            const std::vector<uint16_t> expected = referenceDenoise(f);
            for (const Variant& v : allVariants())
                ASSERT_EQ(fastDenoise(f, v), expected) << describe(v) << ", r " << r << ", " << size[0] << " x " << size[1];
        }
    }
}

TEST(BilateralKernel, WindowBoundsDoNotOverflow)
{
    // 0 + INT_MAX + 8 exceeds 32 bits; a wrapped, negative end would make this window empty
    // instead of the whole frame.
    const bilateral::Window all = bilateral::processingWindow(100, 50, 0, 0, INT_MAX, INT_MAX);
    EXPECT_EQ(all.x0, 0);
    EXPECT_EQ(all.x1, 100);
    EXPECT_EQ(all.y0, 0);
    EXPECT_EQ(all.y1, 50);
    const bilateral::Window late = bilateral::processingWindow(100, 50, INT_MAX, INT_MAX, INT_MAX, 10);
    EXPECT_TRUE(late.empty());
    // The start less 4 lies below INT_MIN. The rows alone would not be empty, as INT_MIN + INT_MAX
    // + 8 is 7; the window is empty because its columns end far before the frame.
    const bilateral::Window early = bilateral::processingWindow(100, 50, INT_MIN, INT_MIN, 10, INT_MAX);
    EXPECT_TRUE(early.empty());
    // The plain case in numbers: 10 - 4 = 6 and 10 + 20 + 8 = 38, 20 - 4 = 16 and 20 + 5 + 8 = 33.
    // The ends x1 and y1 are exclusive.
    const bilateral::Window margins = bilateral::processingWindow(100, 50, 10, 20, 20, 5);
    EXPECT_EQ(margins.x0, 6);
    EXPECT_EQ(margins.x1, 38);
    EXPECT_EQ(margins.y0, 16);
    EXPECT_EQ(margins.y1, 33);
}

}  // namespace
}  // namespace lmv
