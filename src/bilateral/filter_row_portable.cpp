// Filter row, portable C++: every platform has it, and it is the fallback on x86-64 CPUs
// without AVX2.
#include "bilateral/filter_row.hpp"

namespace lmv::bilateral::detail {

void filterRowPortable(const Problem& p, int64_t y)
{
    const int64_t reach = evenFloor(p.radius);
    const TapRange rows = tapRange(y, p.height, reach);
    uint16_t* out = p.output + y * int64_t{p.width};
    for (int64_t x = p.window.x0; x < p.window.x1; ++x)
        out[x] = filterPixel(p, x, y, pixelInverseSquareScale(p, x, y), reach, rows);
}

void filterRowSumsPortable(const Problem& p, int64_t y, double* weighted, double* weights)
{
    const int64_t reach = evenFloor(p.radius);
    const TapRange rows = tapRange(y, p.height, reach);
    for (int64_t x = p.window.x0; x < p.window.x1; ++x) {
        const PixelSums sums = pixelSums(p, x, y, pixelInverseSquareScale(p, x, y), reach, rows);
        weighted[x] = sums.weighted;
        weights[x] = sums.weights;
    }
}

}  // namespace lmv::bilateral::detail
