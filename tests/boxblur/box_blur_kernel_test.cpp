// The box blur kernel against the plain reference and against hand-worked results, on every
// instruction set this CPU runs, with chunks of many shapes and team sizes.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "boxblur/box_blur.hpp"
#include "common/parallel.hpp"
#include "reference/box_blur_reference.hpp"
#include "support/test_support.hpp"

namespace lmv {
namespace {

using boxblur::Options;
using boxblur::Params;

constexpr uint16_t kUntouched = 0xBEEF;  // output elements beyond width * height

// Output arrays are a few elements longer than the frame, filled with kUntouched.
std::vector<uint16_t> blurred(const Params& p, const std::vector<uint16_t>& input, const Options& options,
                              Isa isa = bestIsa())
{
    std::vector<uint16_t> output(std::size_t(boxblur::frameLength(p.width, p.height)) + 3, kUntouched);
    EXPECT_TRUE(boxblur::boxBlur(p, input.data(), output.data(), options, isa));
    return output;
}

std::vector<uint16_t> expected(const Params& p, const std::vector<uint16_t>& input)
{
    std::vector<uint16_t> output(std::size_t(boxblur::frameLength(p.width, p.height)) + 3, kUntouched);
    reference::boxBlur(input.data(), output.data(), p.width, p.height, p.kernelWidth, p.kernelHeight, p.regionX,
                       p.regionY, p.regionWidth, p.regionHeight, p.colourClasses, p.iterations);
    return output;
}

struct Variant {
    Isa isa;
    int team;
    int32_t stripWidth;  // 0: automatic
    int32_t bandHeight;  // 0: automatic

    Options options() const
    {
        Options o;
        o.team = team;
        o.stripWidth = stripWidth;
        o.bandHeight = bandHeight;
        return o;
    }
};

// The ways of cutting a call into chunks that must all agree: the automatic choice, and strips
// and bands small enough that small frames have many of them, down to one column or one row,
// odd widths that put strip edges inside the vector steps, and teams up to 16.
std::vector<Variant> variants()
{
    std::vector<Variant> all;
    for (Isa isa : testing::runnableIsas()) {
        all.push_back({isa, 1, 0, 0});
        all.push_back({isa, 3, 0, 0});
        all.push_back({isa, 16, 0, 0});
        all.push_back({isa, 2, 1, 0});
        all.push_back({isa, 4, 17, 3});
        all.push_back({isa, 16, 16, 1});
        all.push_back({isa, 5, 3, 2});
    }
    return all;
}

std::string describe(const Params& p, const Variant& v)
{
    std::ostringstream s;
    s << isaName(v.isa) << " team " << v.team << " strip " << v.stripWidth << " band " << v.bandHeight << ": frame "
      << p.width << "x" << p.height << " kernel " << p.kernelWidth << "x" << p.kernelHeight << " region (" << p.regionX
      << ", " << p.regionY << ") " << p.regionWidth << "x" << p.regionHeight << " classes " << p.colourClasses
      << " iterations " << p.iterations;
    return s.str();
}

void expectAllVariantsMatchTheReference(const Params& p, const std::vector<uint16_t>& input)
{
    const std::vector<uint16_t> want = expected(p, input);
    for (const Variant& v : variants()) {
        ASSERT_EQ(blurred(p, input, v.options(), v.isa), want) << describe(p, v);
    }
}

// ---------------------------------------------------------------------------------------
// Hand-worked results.

struct WorkedExample {
    const char* name;
    Params params;
    std::vector<uint16_t> input;
    std::vector<uint16_t> output;
};

TEST(BoxBlurKernel, WorkedExamples)
{
    const std::vector<uint16_t> twoRows = {0, 10, 30, 20, 90, 40, 60, 5, 0, 7, 30, 1};
    const std::vector<uint16_t> fourRows = {0,  10,  30, 20, 90, 40, 60, 5, 0, 7, 30, 1,
                                            12, 100, 3,  50, 9,  8,  6,  6, 6, 6, 6,  6};
    const std::vector<WorkedExample> examples = {
        {"one iteration, all classes", {6, 2, 3, 1, 0, 0, 6, 2, 3, 1}, twoRows,
         {10, 13, 40, 23, 70, 33, 40, 5, 30, 4, 20, 3}},
        {"one iteration, class 0 only", {6, 2, 3, 1, 0, 0, 6, 2, 1, 1}, twoRows,
         {10, 10, 40, 20, 70, 40, 60, 5, 0, 7, 30, 1}},
        {"vertical window", {6, 4, 3, 3, 0, 0, 6, 4, 1, 1}, fourRows,
         {9, 10, 29, 20, 49, 40, 60, 5, 0, 7, 30, 1, 9, 100, 18, 50, 28, 8, 6, 6, 6, 6, 6, 6}},
        // Plane rows of three samples at the even columns of a one-row frame.
        {"window longer than the row", {6, 1, 4, 1, 0, 0, 6, 1, 1, 1}, {7, 1, 50, 2, 90, 3}, {32, 1, 48, 2, 65, 3}},
        {"means truncate", {6, 1, 3, 1, 0, 0, 6, 1, 1, 1}, {0, 9, 1, 9, 0, 9}, {0, 9, 0, 9, 0, 9}},
        {"samples above 32767 are large", {6, 1, 3, 1, 0, 0, 6, 1, 1, 1}, {65535, 4, 65535, 4, 0, 4},
         {65535, 4, 43690, 4, 21845, 4}},
        // The same three cases down a one-column frame: the vertical pass.
        {"vertical: window longer than the column", {1, 6, 1, 4, 0, 0, 1, 6, 1, 1}, {7, 1, 50, 2, 90, 3},
         {32, 1, 48, 2, 65, 3}},
        {"vertical: samples above 32767", {1, 6, 1, 3, 0, 0, 1, 6, 1, 1}, {65535, 4, 65535, 4, 0, 4},
         {65535, 4, 43690, 4, 21845, 4}},
        // Odd regionX: the plane of offset (1, 0) lies at even frame columns and is class 0.
        {"class follows the frame position", {7, 1, 3, 1, 1, 0, 6, 1, 1, 1}, {5, 0, 30, 5, 90, 5, 60},
         {5, 0, 50, 5, 60, 5, 70}},
        // regionWidth 1 at an odd column holds no class-0 sample.
        {"no class-0 sample in the region", {3, 3, 9, 9, 1, 0, 1, 3, 1, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // kernelWidth INT_MAX: a window of 2^31 - 1 samples, nearly all of them edge samples.
        {"window of 2^31 - 1 samples", {6, 1, INT_MAX, 1, 0, 0, 6, 1, 1, 1}, {7, 1, 50, 2, 90, 3},
         {48, 1, 48, 2, 48, 3}},
        // A window of 131073 samples whose sums pass 2^32: the exact truncated means.
        {"sums beyond 32 bits", {8, 1, 131073, 1, 0, 0, 8, 1, 1, 1}, {65535, 7, 0, 7, 65535, 7, 0, 7},
         {32768, 7, 32767, 7, 32767, 7, 32766, 7}},
        {"vertical sums beyond 32 bits", {1, 8, 1, 131073, 0, 0, 1, 8, 1, 1}, {65535, 7, 0, 7, 65535, 7, 0, 7},
         {32768, 7, 32767, 7, 32767, 7, 32766, 7}},
    };
    for (const WorkedExample& e : examples) {
        std::vector<uint16_t> want = e.output;
        want.resize(want.size() + 3, kUntouched);
        EXPECT_EQ(expected(e.params, e.input), want) << "reference: " << e.name;
        for (const Variant& v : variants()) {
            EXPECT_EQ(blurred(e.params, e.input, v.options(), v.isa), want) << e.name << ", " << describe(e.params, v);
        }
    }
}

TEST(BoxBlurKernel, PropertiesThatHoldForEveryWindow)
{
    std::mt19937 rng(4);
    const std::vector<uint16_t> input = testing::randomSamples(23 * 17, rng);
    const Params base{23, 17, 5, 3, 1, 2, 21, 14, 3, 2};
    Options options;

    // Sizes 0, 1 and -1 are windows of one sample: the output is the input.
    for (int32_t size : {-1, 0, 1}) {
        Params p = base;
        p.kernelWidth = p.kernelHeight = size;
        std::vector<uint16_t> want = input;
        want.resize(want.size() + 3, kUntouched);
        EXPECT_EQ(blurred(p, input, options), want) << size;
    }
    // An even size acts as the next odd one.
    for (int32_t even : {2, 4, 8}) {
        Params p = base;
        Params odd = base;
        p.kernelWidth = even;
        odd.kernelWidth = even + 1;
        EXPECT_EQ(blurred(p, input, options), blurred(odd, input, options)) << even;
        p = base;
        odd = base;
        p.kernelHeight = even;
        odd.kernelHeight = even + 1;
        EXPECT_EQ(blurred(p, input, options), blurred(odd, input, options)) << even;
    }
    // A plane whose samples are all equal keeps them, whatever the windows and iterations.
    std::vector<uint16_t> flat(23 * 17);
    for (std::size_t k = 0; k < flat.size(); ++k) flat[k] = k % 23 % 2 == 0 ? 40000 : 3;
    for (int32_t size : {3, 9, 30, 1001, INT_MAX}) {
        Params p = base;
        p.width = 23;
        p.regionX = 0;
        p.regionY = 0;
        p.regionWidth = 23;
        p.regionHeight = 17;
        p.kernelWidth = size;
        p.kernelHeight = size / 2 + 1;
        p.iterations = 4;
        std::vector<uint16_t> want = flat;
        want.resize(want.size() + 3, kUntouched);
        EXPECT_EQ(blurred(p, flat, options), want) << size;
    }
}

// ---------------------------------------------------------------------------------------
// Against the reference.

int32_t pick(std::mt19937& rng, int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }

Params randomParams(std::mt19937& rng, int32_t maxWidth, int32_t maxHeight, int32_t maxKernel)
{
    Params p{};
    p.width = pick(rng, 1, maxWidth);
    p.height = pick(rng, 1, maxHeight);
    p.regionX = pick(rng, 0, p.width - 1);
    p.regionY = pick(rng, 0, p.height - 1);
    p.regionWidth = pick(rng, 1, p.width - p.regionX);
    p.regionHeight = pick(rng, 1, p.height - p.regionY);
    auto kernel = [&](int32_t regionSize) {
        switch (pick(rng, 0, 5)) {
        case 0: return regionSize + pick(rng, 0, 3);      // longer than the plane
        case 1: return 2 * regionSize + pick(rng, 1, 9);  // far longer
        default: return pick(rng, -1, maxKernel);
        }
    };
    p.kernelWidth = kernel(p.regionWidth);
    p.kernelHeight = kernel(p.regionHeight);
    p.colourClasses = pick(rng, -1, 4);
    p.iterations = pick(rng, 0, 4);
    return p;
}

TEST(BoxBlurKernel, SmallRandomFramesMatchTheReference)
{
    std::mt19937 rng(20261107);
    for (int trial = 0; trial < 200; ++trial) {
        const Params p = randomParams(rng, 40, 30, 9);
        const std::vector<uint16_t> input = testing::randomSamples(std::size_t(p.width) * p.height, rng);
        expectAllVariantsMatchTheReference(p, input);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Rows long enough for the vector loops and their tails, several tiles across and down.
TEST(BoxBlurKernel, MediumRandomFramesMatchTheReference)
{
    std::mt19937 rng(77);
    for (int trial = 0; trial < 40; ++trial) {
        Params p = randomParams(rng, 420, 60, 41);
        p.colourClasses = pick(rng, 1, 3);
        p.iterations = pick(rng, 1, 3);
        const std::vector<uint16_t> input = testing::randomSamples(std::size_t(p.width) * p.height, rng);
        expectAllVariantsMatchTheReference(p, input);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Frames whose automatic tiles are many, on team sizes up to beyond the machine's: the chunks
// each team gets differ, the result may not. Wide frames have many strips; a region a few
// columns wide and thousands of rows high has too few strips to go round, so the tiles cut it
// into bands, each starting its window from the rows above it.
TEST(BoxBlurKernel, FramesOfManyTilesGiveTheSameResultOnAnyTeam)
{
    std::mt19937 rng(5);
    const Params cases[] = {
        {4700, 40, 31, 31, 0, 0, 4700, 40, 3, 1},  // wide
        {4700, 40, 5, 5, 1, 1, 4697, 38, 2, 2},
        {4501, 36, 63, 3, 2, 1, 4499, 35, 1, 3},
        {4600, 30, 0, 9, 0, 3, 4600, 27, 3, 1},
        {40, 3000, 5, 5, 0, 0, 40, 3000, 3, 1},  // tall and narrow
        {9, 2500, 3, 41, 1, 3, 7, 2491, 2, 2},
        {3, 4001, 1, 200, 0, 0, 3, 4001, 3, 3},
    };
    for (const Params& p : cases) {
        const std::vector<uint16_t> input = testing::randomSamples(std::size_t(p.width) * p.height, rng);
        const std::vector<uint16_t> want = expected(p, input);
        for (Isa isa : testing::runnableIsas()) {
            for (int team = 1; team <= 16; ++team) {
                const Variant v{isa, team, 0, 0};
                ASSERT_EQ(blurred(p, input, v.options(), v.isa), want) << describe(p, v);
            }
        }
    }
}

// The passes of a call run one after another, so its team comes from the work of one pass:
// a small region stays on one thread however many iterations it has.
TEST(BoxBlurKernel, TeamComesFromTheWorkOfOnePass)
{
    auto team = [](const Params& p) { return boxblur::teamFor(p); };
    EXPECT_EQ(team({2, 23, 5, 5, 0, 0, 2, 23, 3, 65535}), 1);
    EXPECT_EQ(team({64, 64, 5, 5, 0, 0, 64, 64, 3, 10000}), 1);
    EXPECT_EQ(team({6000, 4000, 5, 5, 0, 0, 64, 64, 3, 1}), 1);
    EXPECT_EQ(team({6000, 4000, 5, 5, 0, 0, 6000, 4000, 3, 1}), parallel::processors());
}

// Windows longer than 65537 samples need wider running sums; the largest samples make any
// 32-bit overflow show.
TEST(BoxBlurKernel, LongWindowsGiveExactMeans)
{
    std::mt19937 rng(11);
    const Params cases[] = {
        {30, 20, 131075, 3, 0, 0, 30, 20, 3, 2},
        {30, 20, 5, 200001, 1, 1, 28, 19, 3, 1},
        {41, 9, INT_MAX, INT_MAX, 0, 0, 41, 9, 3, 1},
        {40, 25, 65535, 65537, 0, 0, 40, 25, 3, 2},  // the longest 32-bit windows
        {40, 25, 65539, 65539, 0, 0, 40, 25, 3, 1},  // the shortest 64-bit ones
    };
    for (const Params& p : cases) {
        for (uint32_t maxValue : {65535u, 1000u}) {
            std::vector<uint16_t> input = testing::randomSamples(std::size_t(p.width) * p.height, rng, maxValue);
            for (std::size_t k = 0; k < input.size(); k += 3) input[k] = 65535;
            expectAllVariantsMatchTheReference(p, input);
        }
    }
}

// One Java array passed as both input and output: the VM may hand out the same memory twice.
TEST(BoxBlurKernel, InputAndOutputInTheSameMemory)
{
    std::mt19937 rng(9);
    const Params cases[] = {
        {37, 29, 5, 7, 3, 2, 31, 25, 2, 1},
        {37, 29, 31, 3, 0, 1, 37, 27, 3, 3},
        {64, 48, 9, 9, 0, 0, 64, 48, 1, 2},
    };
    for (const Params& p : cases) {
        const std::vector<uint16_t> input = testing::randomSamples(std::size_t(p.width) * p.height, rng);
        const std::vector<uint16_t> want = expected(p, input);
        for (const Variant& v : variants()) {
            std::vector<uint16_t> frame = input;
            frame.resize(want.size(), kUntouched);
            ASSERT_TRUE(boxblur::boxBlur(p, frame.data(), frame.data(), v.options(), v.isa));
            ASSERT_EQ(frame, want) << describe(p, v);
        }
    }
}

TEST(BoxBlurKernel, CountParametersBelowOneGiveTheCopy)
{
    std::mt19937 rng(3);
    const std::vector<uint16_t> input = testing::randomSamples(12 * 7, rng);
    std::vector<uint16_t> copy = input;
    copy.resize(copy.size() + 3, kUntouched);
    struct Case {
        const char* name;
        Params params;
    };
    const Case cases[] = {
        {"colourClasses 0", {12, 7, 3, 3, 0, 0, 12, 7, 0, 1}},
        {"colourClasses INT_MIN", {12, 7, 3, 3, 0, 0, 12, 7, INT_MIN, 1}},
        {"regionWidth 0", {12, 7, 3, 3, 0, 0, 0, 7, 3, 1}},
        {"regionHeight -4", {12, 7, 3, 3, 0, 0, 12, -4, 3, 1}},
        {"iterations 0", {12, 7, 3, 3, 0, 0, 12, 7, 3, 0}},
        {"iterations -1, region far outside", {12, 7, -9, -9, -50, 900, 400, 400, 3, -1}},
    };
    for (const Case& c : cases) EXPECT_EQ(blurred(c.params, input, Options{}), copy) << c.name;
}

// ---------------------------------------------------------------------------------------
// What the chunks of one pass touch.

// Every sample that a chunk of a pass writes, and every one that it reads, with the chunk that
// touched it; a sample that one chunk writes and another reads or writes in the same pass is a
// data race, whether or not it changes a result.
class OverlapLog : public boxblur::Footprints {
public:
    void passBegins() override
    {
        reads_.clear();
        writes_.clear();
        ++pass_;
    }
    void reads(int64_t chunk, const uint16_t* begin, const uint16_t* end) override { add(reads_, chunk, begin, end); }
    void writes(int64_t chunk, const uint16_t* begin, const uint16_t* end) override { add(writes_, chunk, begin, end); }
    void passEnds() override
    {
        std::map<const uint16_t*, int64_t> writer;
        for (const Access& w : writes_) {
            for (const uint16_t* p = w.begin; p < w.end; ++p) {
                const auto [at, fresh] = writer.emplace(p, w.chunk);
                if (!fresh && at->second != w.chunk) conflict("writes", w, at->second);
            }
        }
        for (const Access& r : reads_) {
            for (const uint16_t* p = r.begin; p < r.end; ++p) {
                const auto at = writer.find(p);
                if (at != writer.end() && at->second != r.chunk) conflict("reads", r, at->second);
            }
        }
    }

    const std::string& firstConflict() const { return first_; }

private:
    struct Access {
        int64_t chunk;
        const uint16_t* begin;
        const uint16_t* end;
    };

    void add(std::vector<Access>& to, int64_t chunk, const uint16_t* begin, const uint16_t* end)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        to.push_back({chunk, begin, end});
    }

    void conflict(const char* what, const Access& a, int64_t other)
    {
        if (!first_.empty()) return;
        std::ostringstream s;
        s << "pass " << pass_ << ": chunk " << a.chunk << " " << what << " what chunk " << other << " writes";
        first_ = s.str();
    }

    std::mutex mutex_;
    std::vector<Access> reads_;
    std::vector<Access> writes_;
    int pass_ = 0;
    std::string first_;
};

// In place, a tile holds back the edges that its neighbours read; one column too few, and the
// vector gather of a neighbour reads a sample that this tile writes in the same pass (the gather
// masks it off, so no result shows it).
TEST(BoxBlurKernel, NoChunkOfAPassReadsOrWritesWhatAnotherWrites)
{
    std::mt19937 rng(21);
    const Params cases[] = {
        {71, 53, 5, 3, 0, 0, 71, 53, 3, 3},   {70, 60, 3, 7, 1, 2, 67, 55, 2, 2},  {90, 40, 9, 1, 2, 1, 85, 38, 3, 2},
        {64, 64, 1, 9, 0, 0, 64, 64, 1, 3},   {66, 50, 31, 5, 0, 0, 66, 50, 3, 2}, {80, 48, 0, 0, 3, 3, 75, 40, 3, 2},
    };
    const struct {
        int team;
        int32_t stripWidth;
        int32_t bandHeight;
    } cuts[] = {{4, 16, 3}, {3, 17, 5}, {5, 3, 2}, {2, 1, 4}, {4, 0, 0}};
    for (const Params& p : cases) {
        const std::vector<uint16_t> input = testing::randomSamples(std::size_t(p.width) * p.height, rng);
        for (const auto& cut : cuts) {
            for (const bool inPlace : {false, true}) {
                OverlapLog log;
                Options options;
                options.team = cut.team;
                options.stripWidth = cut.stripWidth;
                options.bandHeight = cut.bandHeight;
                options.footprints = &log;
                std::vector<uint16_t> frame = input;
                std::vector<uint16_t> output(input.size());
                ASSERT_TRUE(boxblur::boxBlur(p, frame.data(), inPlace ? frame.data() : output.data(), options));
                EXPECT_EQ(log.firstConflict(), "") << describe(p, {bestIsa(), cut.team, cut.stripWidth, cut.bandHeight})
                                                   << (inPlace ? " in place" : "");
            }
        }
    }
}

}  // namespace
}  // namespace lmv
