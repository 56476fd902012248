// The diffusion kernels against the plain reference, on every instruction set this CPU runs, on
// teams of several sizes, whose blocks of pixels begin and end anywhere in a row, and on layouts
// of the passes over the rows from one row a step to whole frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "diffusion/diffusion.hpp"
#include "diffusion/diffusion_pass.hpp"
#include "diffusion/diffusion_schedule.hpp"
#include "reference/diffusion_reference.hpp"
#include "support/test_support.hpp"

namespace lmv {
namespace {

constexpr int32_t kUntouched = -123456789;

struct Frame {
    int32_t width;
    int32_t height;
    std::vector<int32_t> input;
    std::vector<uint16_t> guide;
    int32_t iterations;
    int32_t kappaBase;
    int32_t kappaRange;

    std::size_t samples() const { return width > 0 && height > 0 ? std::size_t(width) * height : 0; }
};

struct Variant {
    Isa isa;
    int team;
};

std::vector<Variant> allVariants()
{
    std::vector<Variant> variants;
    for (Isa isa : testing::runnableIsas())
        for (int team : {1, 2, 3, 7}) variants.push_back({isa, team});
    return variants;
}

std::string describe(const Variant& v) { return std::string(isaName(v.isa)) + " team " + std::to_string(v.team); }

diffusion::Problem problemOf(const Frame& f, int32_t* output, bool inPlace)
{
    return diffusion::Problem{inPlace ? output : f.input.data(), f.guide.data(), output, f.width, f.height,
                              f.iterations, f.kappaBase, f.kappaRange};
}

// The output array holds three elements more than the frame, which must stay untouched; the
// scratch block starts as not-a-number, so that a row that a pass reads before it was written
// shows. With `inPlace`, the output array starts as the input and serves as the input. Without a
// layout, the one the library chooses for the team.
std::vector<int32_t> fastDiffuse(const Frame& f, const Variant& v, bool inPlace = false,
                                 const diffusion::detail::Layout* layout = nullptr)
{
    std::vector<int32_t> output(f.samples() + 3, kUntouched);
    if (inPlace) std::copy(f.input.begin(), f.input.end(), output.begin());
    const diffusion::Problem problem = problemOf(f, output.data(), inPlace);
    const int team = v.team > 0 ? v.team : diffusion::teamFor(problem.width, problem.height);
    const diffusion::detail::Layout chosen =
        layout != nullptr ? *layout : diffusion::detail::layoutFor(problem, team, v.isa);
    const uint64_t bytes = diffusion::detail::scratchBytes(problem, chosen);
    if (layout == nullptr) {
        EXPECT_EQ(bytes, diffusion::scratchBytes(problem, team));
    }
    std::vector<double> scratch((bytes + 7) / 8 + 1, std::numeric_limits<double>::quiet_NaN());
    diffusion::detail::diffuse(problem, bytes > 0 ? scratch.data() : nullptr, team, v.isa, chosen);
    return output;
}

std::vector<int32_t> referenceDiffuse(const Frame& f)
{
    std::vector<int32_t> output(f.samples() + 3, kUntouched);
    reference::anisotropicDiffusion(f.input.data(), f.guide.data(), f.width, f.height, f.iterations, f.kappaBase,
                                    f.kappaRange, output.data());
    return output;
}

std::vector<int32_t> clampedWithSentinel(const std::vector<int32_t>& input)
{
    std::vector<int32_t> out;
    for (int32_t v : input) out.push_back(v < 0 ? 0 : v > 65535 ? 65535 : v);
    out.insert(out.end(), 3, kUntouched);
    return out;
}

Frame uniformGuide(int32_t width, int32_t height, std::vector<int32_t> input, uint16_t guide, int32_t iterations,
                   int32_t kappaBase, int32_t kappaRange)
{
    return Frame{width, height, std::move(input), std::vector<uint16_t>(std::size_t(width) * height, guide),
                 iterations, kappaBase, kappaRange};
}

// A 5 x 5 frame of 100 with 200 at its centre.
std::vector<int32_t> isolatedValue()
{
    std::vector<int32_t> input(25, 100);
    input[12] = 200;
    return input;
}

// A 5 x 5 frame whose columns 0 to 2 hold 100 and columns 3 and 4 hold 1100.
std::vector<int32_t> verticalEdge()
{
    std::vector<int32_t> input(25);
    for (int k = 0; k < 25; ++k) input[std::size_t(k)] = k % 5 < 3 ? 100 : 1100;
    return input;
}

void setSource(diffusion::detail::PassRow& row, int at, const double* source) { row.source[at] = source; }
void setSource(diffusion::detail::PassRow& row, int at, const int32_t* source) { row.sourceSamples[at] = source; }
void setTarget(diffusion::detail::PassRow& row, double* target) { row.target = target; }
void setTarget(diffusion::detail::PassRow& row, int32_t* target) { row.targetSamples = target; }

// One pass of one instruction set from a whole source frame into a whole target frame, by the
// row function itself; each row is walked in pieces that end at the given cuts (linear indices).
template <typename Source, typename Target>
void runPass(const diffusion::detail::Pass& pass, const Source* source, Target* target, Isa isa,
             const std::vector<int64_t>& cuts = {})
{
    const int64_t w = pass.width;
    for (int64_t y = 0; y < pass.height; ++y) {
        diffusion::detail::PassRow row{};
        row.y = y;
        for (int dy = -2; dy <= 2; ++dy)
            if (y + dy >= 0 && y + dy < pass.height) setSource(row, dy + 2, source + (y + dy) * w);
        setTarget(row, target + y * w);
        const diffusion::detail::PassRowFn passRow = diffusion::detail::passRowFor(isa);
        auto piece = [&](int64_t x0, int64_t x1) { passRow(pass, row, x0, x1); };
        int64_t x = 0;
        for (int64_t c : cuts)
            if (c - y * w > x && c - y * w < w) {
                piece(x, c - y * w);
                x = c - y * w;
            }
        piece(x, w);
    }
}

diffusion::detail::Pass passOf(const Frame& f, bool diffuses = true)
{
    return diffusion::detail::Pass{f.guide.data(), f.width, f.height, double(f.kappaBase), double(f.kappaRange),
                                   diffuses};
}

// The working frame after the given number of passes of one instruction set, by the pass
// functions themselves: the exact doubles, before any rounding. The first pass reads the input
// samples. Each pass walks its rows in pieces that end at the given cuts.
std::vector<double> workingFrameAfter(const Frame& f, int passes, Isa isa, const std::vector<int64_t>& cuts = {})
{
    const int64_t n = int64_t(f.samples());
    std::vector<double> current(static_cast<std::size_t>(n));
    std::vector<double> next(static_cast<std::size_t>(n), std::numeric_limits<double>::quiet_NaN());
    for (int k = 0; k < passes; ++k) {
        if (k == 0) runPass(passOf(f), f.input.data(), next.data(), isa, cuts);
        else runPass(passOf(f), current.data(), next.data(), isa, cuts);
        current.swap(next);
    }
    return current;
}

std::vector<uint64_t> bitsOf(const std::vector<double>& values)
{
    std::vector<uint64_t> bits(values.size());
    if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
    return bits;
}

TEST(DiffusionKernel, IsolatedValueSettlesByExactQuarters)
{
    const Frame f = uniformGuide(5, 5, isolatedValue(), 0, 2, 100, 0);
    for (Isa isa : testing::runnableIsas()) {
        const std::vector<double> once = workingFrameAfter(f, 1, isa);
        const std::vector<double> twice = workingFrameAfter(f, 2, isa);
        for (std::size_t i = 0; i < 25; ++i) {
            EXPECT_EQ(once[i], i == 12 ? 175.0 : 100.0) << isaName(isa) << " pixel " << i;
            EXPECT_EQ(twice[i], i == 12 ? 156.25 : 100.0) << isaName(isa) << " pixel " << i;
        }
    }
    std::vector<int32_t> expected(25, 100);
    expected[12] = 156;
    EXPECT_EQ(referenceDiffuse(f), clampedWithSentinel(expected)) << "reference";
    for (const Variant& v : allVariants()) EXPECT_EQ(fastDiffuse(f, v), clampedWithSentinel(expected)) << describe(v);
}

TEST(DiffusionKernel, EdgeKeepsItsStepAccordingToTheThreshold)
{
    struct Case {
        const char* name;
        int32_t kappaBase;
        int32_t kappaRange;
        uint16_t guide;
        std::vector<int32_t> row2;
    };
    const Case cases[] = {
        {"K = 100", 100, 0, 0, {100, 100, 101, 1098, 1100}},
        {"K = 1000", 1000, 0, 0, {100, 119, 158, 1032, 1100}},
        {"K = 100 from a bright guide", 100, 900, 65535, {100, 100, 101, 1098, 1100}},
        {"K = 1000 from a dark guide", 100, 900, 0, {100, 119, 158, 1032, 1100}},
    };
    for (const Case& c : cases) {
        const Frame f = uniformGuide(5, 5, verticalEdge(), c.guide, 1, c.kappaBase, c.kappaRange);
        const std::vector<int32_t> expectedRow(c.row2.begin(), c.row2.end());
        auto check = [&](const std::vector<int32_t>& out, const std::string& who) {
            ASSERT_EQ(out.size(), 28u) << who;
            EXPECT_EQ(std::vector<int32_t>(out.begin() + 10, out.begin() + 15), expectedRow) << c.name << ", " << who;
            // Rows 1 and 3 are interior rows of the same kind; rows 0 and 4 are the ring.
            EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + 5), (std::vector<int32_t>{100, 100, 100, 1100, 1100}))
                << c.name << ", " << who;
            EXPECT_EQ(std::vector<int32_t>(out.begin() + 25, out.end()), std::vector<int32_t>(3, kUntouched)) << who;
        };
        check(referenceDiffuse(f), "reference");
        for (const Variant& v : allVariants()) check(fastDiffuse(f, v), describe(v));
    }
}

// Random frames of every small shape, with inputs below 0 and above 65535 (the extremes of 32
// bits among them), thresholds of either sign and zero, guides at their ends, and 0 to 6
// iterations, on the input array and in place.
TEST(DiffusionKernel, MatchesTheReferenceOnRandomFrames)
{
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int32_t> side(1, 40);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int32_t> iterations(0, 6);
    const int32_t kappas[] = {0, 0, 1, -1, 100, -100, 1000, -3000, 65535, INT_MAX, INT_MIN};
    std::uniform_int_distribution<std::size_t> kappa(0, std::size(kappas) - 1);
    for (int round = 0; round < 160; ++round) {
        Frame f;
        f.width = side(rng);
        f.height = side(rng);
        const std::size_t n = f.samples();
        const int inputKind = pick(rng);
        std::uniform_int_distribution<int32_t> sample(inputKind < 3 ? -2000 : 0, inputKind < 6 ? 70000 : 65535);
        f.input.resize(n);
        for (int32_t& v : f.input) v = sample(rng);
        if (inputKind == 9 && n >= 4) {
            f.input[0] = INT_MIN;
            f.input[n / 2] = INT_MAX;
            f.input[n - 1] = INT_MIN + 1;
        }
        const int guideKind = pick(rng);
        f.guide = testing::randomSamples(n, rng);
        if (guideKind < 2) f.guide.assign(n, guideKind == 0 ? 0 : 65535);
        if (guideKind == 2)
            for (uint16_t& g : f.guide) g = g & 1 ? 65535 : 0;
        f.iterations = iterations(rng);
        f.kappaBase = kappas[kappa(rng)];
        f.kappaRange = kappas[kappa(rng)];
        if (pick(rng) < 5) {  // the everyday thresholds
            f.kappaBase = std::uniform_int_distribution<int32_t>(-2000, 2000)(rng);
            f.kappaRange = std::uniform_int_distribution<int32_t>(-2000, 2000)(rng);
        }
        const std::string what = std::to_string(f.width) + " x " + std::to_string(f.height) + ", " +
                                 std::to_string(f.iterations) + " iterations, K = " + std::to_string(f.kappaBase) +
                                 " + " + std::to_string(f.kappaRange) + " t";
        const std::vector<int32_t> expected = referenceDiffuse(f);
        // The ring keeps its input, clamped.
        for (int32_t y = 0; y < f.height; ++y)
            for (int32_t x = 0; x < f.width; ++x)
                if (x == 0 || y == 0 || x == f.width - 1 || y == f.height - 1) {
                    const std::size_t i = std::size_t(y) * f.width + x;
                    ASSERT_EQ(expected[i], clampedWithSentinel({f.input[i]})[0]) << what;
                }
        for (const Variant& v : allVariants()) {
            EXPECT_EQ(fastDiffuse(f, v), expected) << what << ", " << describe(v);
            if (v.team > 2) continue;
            EXPECT_EQ(fastDiffuse(f, v, true), expected) << what << ", in place, " << describe(v);
        }
    }
}

// Every bit of the working frames, not only the rounded output: the threshold, the order of
// summation and both divisions of each neighbour show in the last bits long before they change
// a rounded sample. Each pass walks the frame in spans cut at random places.
TEST(DiffusionKernel, WorkingFramesMatchTheReferenceToTheBit)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int32_t> side(3, 40);
    std::uniform_int_distribution<int32_t> sample(-1000, 70000);
    std::uniform_int_distribution<int32_t> kappa(-3000, 3000);
    for (int round = 0; round < 61; ++round) {
        // The last frame holds every guide value: a threshold formed in another way differs
        // from the definition's in the last bit for only a few of them, and its differences
        // are of the order of the threshold, so that (d * d) / K2 + 1 keeps the last bit of
        // the quotient.
        const bool everyGuide = round == 60;
        Frame f;
        f.width = everyGuide ? 263 : side(rng);
        f.height = everyGuide ? 251 : side(rng);
        const int64_t n = int64_t(f.samples());
        f.input.resize(std::size_t(n));
        for (int32_t& v : f.input) v = everyGuide ? sample(rng) % 3000 : sample(rng);
        f.guide = testing::randomSamples(std::size_t(n), rng);
        if (everyGuide)
            for (int64_t i = 0; i < n; ++i) f.guide[std::size_t(i)] = static_cast<uint16_t>(i);
        f.iterations = 1 + round % 4;
        f.kappaBase = everyGuide ? 500 : kappa(rng);
        f.kappaRange = everyGuide ? 1000 : kappa(rng);
        std::vector<int64_t> cuts(std::size_t(round % 5));
        for (int64_t& c : cuts) c = std::uniform_int_distribution<int64_t>(0, n)(rng);
        std::sort(cuts.begin(), cuts.end());
        const std::vector<uint64_t> expected = bitsOf(reference::diffusedFrame(
            f.input.data(), f.guide.data(), f.width, f.height, f.iterations, f.kappaBase, f.kappaRange));
        for (Isa isa : testing::runnableIsas())
            EXPECT_EQ(bitsOf(workingFrameAfter(f, f.iterations, isa, cuts)), expected)
                << f.width << " x " << f.height << ", " << f.iterations << " iterations, K = " << f.kappaBase << " + "
                << f.kappaRange << " t, " << isaName(isa);
    }
}

// The write-back rounds half away from zero, by adding the largest double below one half, and
// clamps; a uniform neighbourhood keeps its value, so a uniform working frame reaches the
// output as it is, through every kind of pixel of a pass.
TEST(DiffusionKernel, WriteBackRoundsHalvesAwayFromZeroAndClamps)
{
    struct Case {
        double value;
        int32_t sample;
    };
    const Case cases[] = {{0.49999999999999994, 0}, {0.5, 1},      {1.4999999999999998, 1}, {2.5, 3},
                          {-0.5, 0},                {-1e9, 0},     {65534.49999999999, 65534}, {65534.5, 65535},
                          {65535.0, 65535},         {70000.7, 65535}, {2147483647.0, 65535}, {1234.0, 1234}};
    for (const Case& c : cases) {
        const int32_t width = 15, height = 8;
        const std::vector<double> frame(std::size_t(width) * height, c.value);
        const std::vector<uint16_t> guide(frame.size(), 4321);
        for (Isa isa : testing::runnableIsas()) {
            for (bool diffuses : {true, false}) {
                std::vector<int32_t> output(frame.size() + 3, kUntouched);
                const diffusion::detail::Pass pass{guide.data(), width, height, 300, 700, diffuses};
                runPass(pass, frame.data(), output.data(), isa);
                std::vector<int32_t> expected(frame.size(), c.sample);
                expected.insert(expected.end(), 3, kUntouched);
                EXPECT_EQ(output, expected) << c.value << ", " << isaName(isa) << (diffuses ? "" : ", copied");
            }
        }
    }
}

// Frames wide and high enough for long vector runs, blocks of pixels split at every kind of
// place, and several passes between the frames.
TEST(DiffusionKernel, MatchesTheReferenceOnLargerFramesOnEveryTeam)
{
    std::mt19937 rng(7);
    struct Case {
        int32_t width, height, iterations, kappaBase, kappaRange;
    };
    const Case cases[] = {{203, 157, 3, 200, 800}, {64, 97, 4, -350, 1200}, {1001, 9, 2, 50, 0}, {7, 600, 5, 3000, -2500}};
    for (const Case& c : cases) {
        Frame f{c.width, c.height, {}, {}, c.iterations, c.kappaBase, c.kappaRange};
        std::uniform_int_distribution<int32_t> sample(-500, 66000);
        f.input.resize(f.samples());
        for (int32_t& v : f.input) v = sample(rng);
        f.guide = testing::randomSamples(f.samples(), rng);
        const std::vector<int32_t> expected = referenceDiffuse(f);
        for (Isa isa : testing::runnableIsas())
            for (int team : {1, 2, 5, 8, 13, 0}) {
                EXPECT_EQ(fastDiffuse(f, {isa, team}), expected)
                    << c.width << " x " << c.height << ", " << isaName(isa) << " team " << team;
                if (team != 1 && team != 5) continue;
                EXPECT_EQ(fastDiffuse(f, {isa, team}, true), expected)
                    << c.width << " x " << c.height << ", in place, " << isaName(isa) << " team " << team;
            }
    }
}

// Calls in which no sample moves: the output is the input, clamped, whatever else is asked.
TEST(DiffusionKernel, CallsInWhichNothingMovesGiveTheClampedInput)
{
    std::mt19937 rng(11);
    auto randomInput = [&](std::size_t n) {
        std::uniform_int_distribution<int32_t> sample(-70000, 140000);
        std::vector<int32_t> v(n);
        for (int32_t& s : v) s = sample(rng);
        v[0] = INT_MIN;
        v[n - 1] = INT_MAX;
        return v;
    };
    auto twoLevels = [&](std::size_t n) {
        std::vector<int32_t> v(n);
        for (int32_t& s : v) s = std::uniform_int_distribution<int32_t>(0, 1)(rng) ? 900 : 100;
        return v;
    };
    struct Case {
        const char* name;
        Frame frame;
    };
    const Case cases[] = {
        {"no iterations", uniformGuide(9, 7, randomInput(63), 0, 0, 1000, 0)},
        {"a negative number of iterations", uniformGuide(9, 7, randomInput(63), 0, -1, 1000, 0)},
        {"INT_MIN iterations", uniformGuide(9, 7, randomInput(63), 0, INT_MIN, 1000, 0)},
        {"one column", uniformGuide(1, 40, randomInput(40), 0, 6, 1000, 0)},
        {"two columns", uniformGuide(2, 33, randomInput(66), 0, 6, 1000, 0)},
        {"two rows", uniformGuide(40, 2, randomInput(80), 0, 6, 1000, 0)},
        {"one sample", uniformGuide(1, 1, {-5}, 0, 6, 1000, 0)},
        {"3 x 3: the centre has no neighbour inside", uniformGuide(3, 3, randomInput(9), 0, 6, 1000, 0)},
        {"K = 0 from kappaBase and kappaRange 0", uniformGuide(12, 11, randomInput(132), 777, 4, 0, 0)},
        {"K = 0 from a bright guide", uniformGuide(12, 11, randomInput(132), 65535, 4, 0, 5000)},
        {"K = 0 with equal neighbours: 0 / 0 weights", uniformGuide(12, 11, twoLevels(132), 0, 4, 0, 0)},
        {"a uniform frame", uniformGuide(13, 10, std::vector<int32_t>(130, 70000), 300, 5, 100, 900)},
        {"a uniform negative frame", uniformGuide(13, 10, std::vector<int32_t>(130, -8), 300, 5, 100, 900)},
    };
    for (const Case& c : cases) {
        const std::vector<int32_t> expected = clampedWithSentinel(c.frame.input);
        EXPECT_EQ(referenceDiffuse(c.frame), expected) << c.name << ", reference";
        for (const Variant& v : allVariants()) {
            EXPECT_EQ(fastDiffuse(c.frame, v), expected) << c.name << ", " << describe(v);
            EXPECT_EQ(fastDiffuse(c.frame, v, true), expected) << c.name << ", in place, " << describe(v);
        }
    }
}

// Only K2 enters the weights: thresholds of opposite sign give the same bits.
TEST(DiffusionKernel, ThresholdsOfOppositeSignGiveTheSameResult)
{
    std::mt19937 rng(5);
    std::vector<int32_t> input(31 * 23);
    std::uniform_int_distribution<int32_t> sample(0, 65535);
    for (int32_t& v : input) v = sample(rng);
    const std::vector<uint16_t> guide = testing::randomSamples(input.size(), rng);
    struct Case {
        int32_t kappaBase, kappaRange;
    };
    for (const Case c : {Case{100, 0}, Case{250, 700}, Case{-40, 300}}) {
        const Frame f{31, 23, input, guide, 3, c.kappaBase, c.kappaRange};
        const Frame negated{31, 23, input, guide, 3, -c.kappaBase, -c.kappaRange};
        const std::vector<int32_t> unchanged = clampedWithSentinel(input);
        for (const Variant& v : allVariants()) {
            const std::vector<int32_t> out = fastDiffuse(f, v);
            EXPECT_NE(out, unchanged) << c.kappaBase << ", " << describe(v);
            EXPECT_EQ(fastDiffuse(negated, v), out) << c.kappaBase << " + " << c.kappaRange << " t, " << describe(v);
        }
    }
}

// Layouts of the passes over the rows, each against the reference: a row or a few per step (the
// rings wrap many times; pass k trails pass k - 1 by only three rows), steps beside the frame's
// height and beyond it, and whole passes; steps that end at barriers, and wavefronts of one piece
// or of several per pass and step (more pieces than rows among them), where a piece that ran
// ahead of what it depends on would read a ring row not yet written or overwrite one still to be
// read. Frames only a little higher than the rows in flight, frames with fewer rows than a step,
// odd and even sizes; in place, where the last pass writes rows of the array that the first one
// has just read.
TEST(DiffusionKernel, EveryLayoutOfThePassesGivesTheSameResult)
{
    std::mt19937 rng(15);
    struct Case {
        int32_t width, height, iterations;
    };
    const Case cases[] = {{9, 7, 1}, {9, 7, 2}, {11, 12, 3}, {16, 23, 5}, {37, 40, 8}, {5, 61, 20}, {3, 3, 4}, {70, 4, 3}};
    for (const Case& c : cases) {
        Frame f{c.width, c.height, {}, {}, c.iterations, 150, 900};
        std::uniform_int_distribution<int32_t> sample(-500, 66000);
        f.input.resize(f.samples());
        for (int32_t& v : f.input) v = sample(rng);
        f.guide = testing::randomSamples(f.samples(), rng);
        const std::vector<int32_t> expected = referenceDiffuse(f);
        std::vector<int32_t> outputProbe(f.samples());
        const diffusion::Problem problem = problemOf(f, outputProbe.data(), false);
        const diffusion::Problem inPlace = problemOf(f, outputProbe.data(), true);
        const int64_t h = c.height;
        for (int64_t rows : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{7}, h - 1, h, h + 5}) {
            if (rows < 1) continue;
            for (int64_t pieces : {int64_t{0}, int64_t{1}, int64_t{3}})
                for (bool place : {false, true}) {
                    const diffusion::Problem& p = place ? inPlace : problem;
                    const diffusion::detail::Layout layout = diffusion::detail::passCount(p) < 2
                                                                 ? diffusion::detail::passByPassLayout(p)
                                                                 : diffusion::detail::pipelinedLayout(p, rows, pieces);
                    for (Isa isa : testing::runnableIsas())
                        for (int team : {1, 3, 8})
                            EXPECT_EQ(fastDiffuse(f, {isa, team}, place, &layout), expected)
                                << c.width << " x " << c.height << ", " << c.iterations << " iterations, " << rows
                                << " rows a step, " << pieces << " pieces" << (place ? ", in place, " : ", ")
                                << isaName(isa) << " team " << team;
                }
        }
        for (bool place : {false, true}) {
            const diffusion::detail::Layout whole = diffusion::detail::passByPassLayout(place ? inPlace : problem);
            EXPECT_EQ(fastDiffuse(f, {bestIsa(), 4}, place, &whole), expected)
                << c.width << " x " << c.height << ", pass by pass" << (place ? ", in place" : "");
        }
    }
}

// Very wide and very tall frames, where a step holds only a few rows of 60000 pixels or thousands
// of rows of 40, and the many iterations that make the rows in flight deep.
TEST(DiffusionKernel, VeryWideAndVeryTallFrames)
{
    std::mt19937 rng(60000);
    struct Case {
        int32_t width, height, iterations;
    };
    for (const Case c : {Case{60000, 40, 2}, Case{60000, 40, 5}, Case{40, 60000, 5}, Case{40, 60000, 20},
                         Case{60000, 40, 20}}) {
        Frame f{c.width, c.height, {}, {}, c.iterations, 200, 800};
        std::uniform_int_distribution<int32_t> sample(0, 65535);
        f.input.resize(f.samples());
        for (int32_t& v : f.input) v = sample(rng);
        f.guide = testing::randomSamples(f.samples(), rng);
        const std::vector<int32_t> expected = referenceDiffuse(f);
        EXPECT_EQ(fastDiffuse(f, {bestIsa(), 0}), expected) << c.width << " x " << c.height << ", " << c.iterations;
        EXPECT_EQ(fastDiffuse(f, {bestIsa(), 0}, true), expected)
            << c.width << " x " << c.height << ", " << c.iterations << ", in place";
    }
}

// The scratch memory grows with the width, the passes and the team's step, never with the
// height: at most 32 MiB for the large frames of today's sensors on any team, and never more
// than the two frames of doubles that the passes would otherwise alternate between. It is the
// same for every tier, which the caller does not know when it allocates it.
TEST(DiffusionKernel, ScratchStaysWithinItsBoundsWhateverTheHeight)
{
    struct Case {
        int32_t width, height;
    };
    for (const Case c : {Case{6000, 4000}, Case{9504, 6336}}) {
        for (int32_t iterations : {2, 5, 20}) {
            for (int team : {1, 2, 8, 15, 64, 256}) {
                const diffusion::Problem problem{nullptr, nullptr, nullptr, c.width, c.height, iterations, 200, 800};
                const uint64_t bytes = diffusion::scratchBytes(problem, team);
                EXPECT_LE(bytes, 32u << 20) << c.width << " x " << c.height << ", " << iterations << ", team " << team;
                EXPECT_GT(bytes, 0u);
                diffusion::Problem taller = problem;
                taller.height = c.height * 8;
                EXPECT_EQ(diffusion::scratchBytes(taller, team), bytes) << c.width << " x " << c.height * 8;
                for (Isa isa : kAllIsas)
                    EXPECT_EQ(diffusion::detail::scratchBytes(problem, diffusion::detail::layoutFor(problem, team, isa)),
                              bytes)
                        << c.width << " x " << c.height << ", " << iterations << ", team " << team << ", "
                        << isaName(isa);
            }
        }
    }
    for (int32_t height : {3, 4, 9, 20, 50, 400})
        for (int32_t iterations : {2, 3, 10, 100, 5000}) {
            const diffusion::Problem problem{nullptr, nullptr, nullptr, 1000, height, iterations, 200, 800};
            const uint64_t frames = uint64_t(iterations == 2 ? 1 : 2) * 1000 * uint64_t(height) * sizeof(double);
            EXPECT_LE(diffusion::scratchBytes(problem, 8), frames + 128) << height << " rows, " << iterations;
        }
}

}  // namespace
}  // namespace lmv
