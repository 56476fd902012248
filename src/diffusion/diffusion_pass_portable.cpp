// Diffusion pass, portable: pixel by pixel. Within a run of pixels whose neighbourhoods lie
// inside the frame, the pixels of one parity class (every second pixel of the row) share their
// neighbour offsets, so each class is one loop without bounds tests, which a compiler may
// vectorise; every pixel's operations stay in their order.
#include "diffusion/diffusion_pass.hpp"

namespace lmv::diffusion::detail {
namespace {

template <typename Source, typename Target>
void interiorRun(const Pass& p, const Source* source, Target* target, int64_t y, int64_t x0, int64_t x1)
{
    const int64_t w = p.width;
    for (int64_t first = x0; first < x0 + 2 && first < x1; ++first) {
        const Offset* offsets = sameParity(first, y) ? kSameParityOffsets : kMixedParityOffsets;
        int64_t step[8];
        for (int k = 0; k < 8; ++k) step[k] = offsets[k].dy * w + offsets[k].dx;
        for (int64_t x = first; x < x1; x += 2) {
            const int64_t c = y * w + x;
            const double o = sampleAt(source, c);
            const double k2 = squaredEdgeThreshold(p.guide[c], p.kappaBase, p.kappaRange);
            double flux = 0.0;
            double weight = 0.0;
            for (int k = 0; k < 8; ++k) accumulateNeighbour(sampleAt(source, c + step[k]) - o, k2, flux, weight);
            storeSample(target, c, updatedValue(flux, weight, o));
        }
    }
}

template <typename Source, typename Target>
void passSpan(const Pass& p, const Source* source, Target* target, int64_t begin, int64_t end)
{
    walkSpan(p, source, target, begin, end,
             [&](int64_t y, int64_t x0, int64_t x1) { interiorRun(p, source, target, y, x0, x1); });
}

}  // namespace

void passSpanPortable(const Pass& p, int64_t begin, int64_t end)
{
    if (p.source != nullptr) {
        if (p.target != nullptr) passSpan(p, p.source, p.target, begin, end);
        else passSpan(p, p.source, p.targetSamples, begin, end);
    } else {
        if (p.target != nullptr) passSpan(p, p.sourceSamples, p.target, begin, end);
        else passSpan(p, p.sourceSamples, p.targetSamples, begin, end);
    }
}

}  // namespace lmv::diffusion::detail
