// The pass rows of every tier, piece by piece, against the scalar pixel: the vector rows cut a run
// into whole groups and end it with a masked group (AVX-512) or single pixels (AVX2), and a piece
// of a row may begin and end anywhere. So every piece of rows short enough that their runs end at
// every remainder of the widest vector, with every row and the guide ending where an
// inaccessible page begins, and the pixels beside the piece left as they were. Then whole rows
// of sources and thresholds at the ends of their ranges, exact to the bit.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "diffusion/diffusion_pass.hpp"
#include "support/test_support.hpp"

namespace lmv {
namespace {

namespace dd = diffusion::detail;

// Arrays that end where an inaccessible page begins (on Unix), so that a kernel that reads or
// writes a single element past the end faults; a masked-off lane reads nothing there. Elsewhere
// plain heap arrays.
class GuardedArrays {
public:
    GuardedArrays() = default;
    GuardedArrays(const GuardedArrays&) = delete;
    GuardedArrays& operator=(const GuardedArrays&) = delete;
    ~GuardedArrays()
    {
#if defined(__unix__)
        for (const Mapping& m : mappings_) munmap(m.base, m.bytes);
#endif
    }

    // A copy of `values`, ending at a guard page.
    template <typename T>
    T* copyOf(const std::vector<T>& values)
    {
        const std::size_t bytes = values.size() * sizeof(T);
#if defined(__unix__)
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        const std::size_t mapped = (bytes + page - 1) / page * page + page;
        void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        mappings_.push_back({base, mapped});
        unsigned char* guard = static_cast<unsigned char*>(base) + mapped - page;
        if (mprotect(guard, page, PROT_NONE) != 0) return nullptr;
        T* data = reinterpret_cast<T*>(guard) - values.size();
#else
        heap_.emplace_back(bytes + 1);
        T* data = reinterpret_cast<T*>(heap_.back().data());
#endif
        if (bytes > 0) std::memcpy(data, values.data(), bytes);
        return data;
    }

private:
#if defined(__unix__)
    struct Mapping {
        void* base;
        std::size_t bytes;
    };
    std::vector<Mapping> mappings_;
#else
    std::vector<std::vector<unsigned char>> heap_;
#endif
};

// What a pass's sources and thresholds are made of.
enum class Values {
    Everyday,     // 14-bit samples with noise
    WildSamples,  // any 32-bit value, the extremes among them
    EdgeDoubles,  // as a working frame of doubles never holds them: huge, tiny, subnormal, -0
    TinyDoubles,  // differences so small that the flux, and its quarter, are subnormal
};

struct Scene {
    const char* name;
    Values values;
    int32_t kappaBase;
    int32_t kappaRange;
    enum { RandomGuide, DarkGuide, BrightGuide, AlternatingGuide } guide;
};

const Scene kEveryday{"everyday", Values::Everyday, 200, 800, Scene::RandomGuide};

template <typename Source>
std::vector<Source> sourceFrame(const Scene& scene, std::size_t n, std::mt19937& rng);

template <>
std::vector<int32_t> sourceFrame<int32_t>(const Scene& scene, std::size_t n, std::mt19937& rng)
{
    std::vector<int32_t> v(n);
    if (scene.values == Values::Everyday) {
        std::uniform_int_distribution<int32_t> sample(0, 16383);
        for (int32_t& s : v) s = sample(rng);
        return v;
    }
    std::uniform_int_distribution<int32_t> sample(INT_MIN, INT_MAX);
    const int32_t extremes[] = {INT_MIN, INT_MAX, INT_MIN + 1, -1, 0, 65535, 65536};
    for (std::size_t i = 0; i < n; ++i) v[i] = i % 5 == 0 ? extremes[i / 5 % std::size(extremes)] : sample(rng);
    return v;
}

template <>
std::vector<double> sourceFrame<double>(const Scene& scene, std::size_t n, std::mt19937& rng)
{
    std::vector<double> v(n);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    if (scene.values == Values::TinyDoubles) {
        for (double& d : v) d = 4e-308 * fraction(rng);
        return v;
    }
    if (scene.values != Values::EdgeDoubles) {
        // The samples moved by a fraction toward 0, within the range of 32 bits as a working
        // frame stays.
        const std::vector<int32_t> samples = sourceFrame<int32_t>(scene, n, rng);
        for (std::size_t i = 0; i < n; ++i) v[i] = double(samples[i]) + (samples[i] > 0 ? -1 : 1) * fraction(rng);
        return v;
    }
    const double edges[] = {1e300, -1e300, 1e154, -1e154, std::numeric_limits<double>::denorm_min(), -0.0, 0.0,
                            2.2250738585072014e-308, 0.49999999999999994, -0.5, 65534.5, 4294967296.0};
    std::uniform_int_distribution<std::size_t> edge(0, std::size(edges) - 1);
    for (std::size_t i = 0; i < n; ++i) v[i] = i % 3 == 0 ? edges[edge(rng)] : 1000.0 * fraction(rng);
    return v;
}

std::vector<uint16_t> guideFrame(const Scene& scene, std::size_t n, std::mt19937& rng)
{
    std::vector<uint16_t> g = testing::randomSamples(n, rng);
    for (std::size_t i = 0; i < n; ++i) {
        if (scene.guide == Scene::DarkGuide) g[i] = 0;
        if (scene.guide == Scene::BrightGuide) g[i] = 65535;
        if (scene.guide == Scene::AlternatingGuide) g[i] = i % 2 ? 65535 : 0;
    }
    return g;
}

template <typename T>
uint64_t bitsOf(T v)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    return bits;
}

template <typename Target>
Target untouched()
{
    if constexpr (sizeof(Target) == sizeof(double)) {
        const uint64_t bits = 0x7ff4dead0000beefull;  // a signalling not-a-number that no pass makes
        Target v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    } else {
        return Target{-123456789};
    }
}

// Row y of a frame of height 7: its source rows, the guide ending with row y, and the target row,
// each ending at a guard page.
template <typename Source, typename Target>
struct GuardedRow {
    static constexpr int64_t kHeight = 7;

    GuardedRow(const std::vector<Source>& frame, const std::vector<uint16_t>& guide, const Scene& scene, int64_t width,
               int64_t y, bool diffuses)
    {
        row.y = y;
        for (int64_t dy = -2; dy <= 2; ++dy) {
            const int64_t r = y + dy;
            if (r < 0 || r >= kHeight) continue;
            const Source* source = memory.copyOf(std::vector<Source>(frame.begin() + r * width,
                                                                     frame.begin() + (r + 1) * width));
            rows[dy + 2] = source;
            if constexpr (sizeof(Source) == sizeof(double)) row.source[dy + 2] = source;
            else row.sourceSamples[dy + 2] = source;
        }
        const uint16_t* guideRows = memory.copyOf(std::vector<uint16_t>(guide.begin(), guide.begin() + (y + 1) * width));
        pass = dd::Pass{guideRows, width, kHeight, double(scene.kappaBase), double(scene.kappaRange), diffuses};
        target = memory.copyOf(std::vector<Target>(std::size_t(width), untouched<Target>()));
        if constexpr (sizeof(Target) == sizeof(double)) row.target = target;
        else row.targetSamples = target;
        if (!ready()) return;
        for (int64_t x = 0; x < width; ++x) expected.push_back(scalarPixel(x));
    }

    bool ready() const
    {
        for (int dy = -2; dy <= 2; ++dy)
            if (row.y + dy >= 0 && row.y + dy < kHeight && rows[dy + 2] == nullptr) return false;
        return pass.guide != nullptr && target != nullptr;
    }

    // The value the scalar pixel gives pixel x (a copy on the ring or when nothing diffuses).
    Target scalarPixel(int64_t x) const
    {
        const int64_t w = pass.width;
        const bool interior = pass.diffuses && x >= 1 && x <= w - 2 && row.y >= 1 && row.y <= kHeight - 2;
        Target t[1];
        dd::storeSample(t, 0, interior ? dd::diffusedPixel(pass, rows, x, row.y) : dd::sampleAt(rows[2], x));
        return t[0];
    }

    void resetTarget()
    {
        for (int64_t x = 0; x < pass.width; ++x) target[x] = untouched<Target>();
    }

    GuardedArrays memory;
    const Source* rows[5] = {};
    dd::Pass pass{};
    dd::PassRow row{};
    Target* target = nullptr;
    std::vector<Target> expected;  // the whole row by the scalar pixel
};

// Every piece x0 ... x1 - 1 of every row: the piece's pixels hold the scalar pixel's bits and no
// other pixel of the target is written. Returns false after the first difference.
template <typename Source, typename Target>
bool everyPieceMatches(GuardedRow<Source, Target>& r, Isa isa, const std::string& what)
{
    const dd::PassRowFn passRow = dd::passRowFor(isa);
    const int64_t w = r.pass.width;
    for (int64_t x0 = 0; x0 < w; ++x0)
        for (int64_t x1 = x0 + 1; x1 <= w; ++x1) {
            r.resetTarget();
            passRow(r.pass, r.row, x0, x1);
            for (int64_t x = 0; x < w; ++x) {
                const Target want = x >= x0 && x < x1 ? r.expected[std::size_t(x)] : untouched<Target>();
                if (bitsOf(r.target[x]) != bitsOf(want)) {
                    ADD_FAILURE() << what << ", pixels " << x0 << " ... " << x1 - 1 << ": pixel " << x << " is "
                                  << r.target[x] << ", not " << want;
                    return false;
                }
            }
        }
    return true;
}

template <typename Source, typename Target>
void checkEveryPieceOfShortRows(const std::string& types)
{
    std::mt19937 rng(8);
    // Interior runs (columns 2 ... width - 3) of 0 to 19 pixels: every remainder of 8 after zero,
    // one and two whole groups.
    for (int64_t width = 1; width <= 23; ++width) {
        const std::size_t n = std::size_t(width * GuardedRow<Source, Target>::kHeight);
        const std::vector<Source> frame = sourceFrame<Source>(kEveryday, n, rng);
        const std::vector<uint16_t> guide = guideFrame(kEveryday, n, rng);
        for (int64_t y = 0; y < GuardedRow<Source, Target>::kHeight; ++y)
            for (bool diffuses : {width >= 3, false}) {
                GuardedRow<Source, Target> r(frame, guide, kEveryday, width, y, diffuses);
                ASSERT_TRUE(r.ready()) << "no guarded memory";
                for (Isa isa : testing::runnableIsas()) {
                    const std::string what = types + ", width " + std::to_string(width) + ", row " +
                                             std::to_string(y) + (diffuses ? ", " : ", copied, ") + isaName(isa);
                    if (!everyPieceMatches(r, isa, what)) return;
                }
            }
    }
}

TEST(DiffusionPassRow, EveryPieceOfShortRowsMatchesTheScalarPixelAndWritesNothingElse)
{
    checkEveryPieceOfShortRows<int32_t, double>("samples to doubles");
    checkEveryPieceOfShortRows<double, double>("doubles to doubles");
    checkEveryPieceOfShortRows<double, int32_t>("doubles to samples");
    checkEveryPieceOfShortRows<int32_t, int32_t>("samples to samples");
}

// Whole rows whose differences and thresholds lie at the ends of their ranges: d * d far above or
// below K2 (the weight rounds to 1 or to a tiny value, the quotient over- or underflows), K2 = 0
// (every weight 0 or not a number: the pixel keeps its value), thresholds of 32 bits of either
// sign, sources of 32 bits and doubles far beyond them. Each row is long enough for several
// whole groups and ends with every remainder across the widths.
template <typename Source, typename Target>
void checkEdgeScenes(const std::string& types)
{
    const Scene scenes[] = {
        {"wild samples, K from a random guide", Values::WildSamples, 1000, 9000, Scene::RandomGuide},
        {"wild samples, K = 1", Values::WildSamples, 1, 0, Scene::RandomGuide},
        {"everyday samples, K = t, tiny and 0", Values::Everyday, 0, 1, Scene::RandomGuide},
        {"everyday samples, K = 0", Values::Everyday, 0, 0, Scene::RandomGuide},
        {"everyday samples, K = 0 on every other pixel", Values::Everyday, 0, 5000, Scene::AlternatingGuide},
        {"wild samples, K of 32 bits", Values::WildSamples, INT_MAX, INT_MAX, Scene::DarkGuide},
        {"wild samples, K = INT_MIN", Values::WildSamples, INT_MIN, 0, Scene::BrightGuide},
        {"wild samples, K = INT_MIN + INT_MAX t", Values::WildSamples, INT_MIN, INT_MAX, Scene::RandomGuide},
        {"edge doubles, K from a random guide", Values::EdgeDoubles, 300, 700, Scene::RandomGuide},
        {"edge doubles, K = 0", Values::EdgeDoubles, 0, 0, Scene::DarkGuide},
        {"tiny doubles, K = 1", Values::TinyDoubles, 1, 0, Scene::DarkGuide},
    };
    std::mt19937 rng(31);
    for (const Scene& scene : scenes) {
        // Doubles beyond the range of 32 bits have no sample to round to (a working frame stays
        // within the range of the input samples).
        const bool doubles = scene.values == Values::EdgeDoubles || scene.values == Values::TinyDoubles;
        if (doubles && (sizeof(Source) != sizeof(double) || sizeof(Target) != sizeof(double))) continue;
        for (int64_t width = 40; width < 48; ++width) {
            const std::size_t n = std::size_t(width * GuardedRow<Source, Target>::kHeight);
            const std::vector<Source> frame = sourceFrame<Source>(scene, n, rng);
            const std::vector<uint16_t> guide = guideFrame(scene, n, rng);
            for (int64_t y = 1; y < GuardedRow<Source, Target>::kHeight - 1; ++y) {
                GuardedRow<Source, Target> r(frame, guide, scene, width, y, true);
                ASSERT_TRUE(r.ready()) << "no guarded memory";
                for (Isa isa : testing::runnableIsas()) {
                    r.resetTarget();
                    dd::passRowFor(isa)(r.pass, r.row, 0, width);
                    for (int64_t x = 0; x < width; ++x)
                        ASSERT_EQ(bitsOf(r.target[x]), bitsOf(r.expected[std::size_t(x)]))
                            << types << ", " << scene.name << ", width " << width << ", row " << y << ", pixel " << x
                            << ": " << r.target[x] << ", not " << r.expected[std::size_t(x)] << ", " << isaName(isa);
                }
            }
        }
    }
}

TEST(DiffusionPassRow, SourcesAndThresholdsAtTheEndsOfTheirRangesGiveTheScalarBits)
{
    checkEdgeScenes<int32_t, double>("samples to doubles");
    checkEdgeScenes<double, double>("doubles to doubles");
    checkEdgeScenes<double, int32_t>("doubles to samples");
    checkEdgeScenes<int32_t, int32_t>("samples to samples");
}

}  // namespace
}  // namespace lmv
