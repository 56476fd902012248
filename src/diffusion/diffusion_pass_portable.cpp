// Diffusion pass, portable: pixel by pixel. Within a run of pixels whose neighbourhoods lie
// inside the frame, the pixels of one parity class (every second pixel of the row) share their
// neighbour offsets, so each class is one loop without bounds tests, which a compiler may
// vectorise; every pixel's operations stay in their order.
#include "diffusion/diffusion_pass.hpp"

namespace lmv::diffusion::detail {
namespace {

template <typename Source, typename Target>
void interiorRun(const Pass& p, const Source* const* rows, Target* target, int64_t y, int64_t x0, int64_t x1)
{
    const uint16_t* guide = p.guide + y * p.width;
    for (int64_t first = x0; first < x0 + 2 && first < x1; ++first) {
        const Offset* offsets = sameParity(first, y) ? kSameParityOffsets : kMixedParityOffsets;
        const Source* neighbours[8];
        for (int k = 0; k < 8; ++k) neighbours[k] = rows[2 + offsets[k].dy] + offsets[k].dx;
        for (int64_t x = first; x < x1; x += 2) {
            const double o = sampleAt(rows[2], x);
            const double k2 = squaredEdgeThreshold(guide[x], p.kappaBase, p.kappaRange);
            double flux = 0.0;
            double weight = 0.0;
            for (int k = 0; k < 8; ++k) accumulateNeighbour(sampleAt(neighbours[k], x) - o, k2, flux, weight);
            storeSample(target, x, updatedValue(flux, weight, o));
        }
    }
}

}  // namespace

void passRowPortable(const Pass& p, const PassRow& row, int64_t x0, int64_t x1)
{
    withRowTypes(row, [&](const auto* rows, auto* target) {
        walkRow(p, rows, target, row.y, x0, x1,
                [&](int64_t r0, int64_t r1) { interiorRun(p, rows, target, row.y, r0, r1); });
    });
}

}  // namespace lmv::diffusion::detail
