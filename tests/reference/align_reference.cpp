/*
 * Scores a grid of displacements by summed absolute difference, then picks the cheapest after a
 * penalty for distance. computeAlignment gets the raw table from alignmentCosts and leaves it
 * unpenalised in its result. Both frames are read with a row length of windowWidth + 2r, and a
 * negative radius yields no costs and a zero shift.
 */
#include "reference/align_reference.hpp"

#include <cstdlib>

namespace lmv::reference {

std::vector<uint64_t> alignmentCosts(const uint16_t* reference, const uint16_t* target, int32_t windowWidth,
                                     int32_t windowHeight, int32_t searchRadius)
{
    if (searchRadius < 0) return {};
    const int64_t r = searchRadius;
    const int64_t n = r + 1;
    const int64_t frameWidth = windowWidth + 2 * r;
    std::vector<uint64_t> costs(static_cast<std::size_t>(n * n), 0);
    for (int64_t k = 0; k < n * n; ++k) {
        const int64_t i = k / n;
        const int64_t j = k % n;
        if (windowHeight <= 0 || windowWidth <= 0) continue;
        uint64_t sum = 0;
        for (int64_t y = 0; y < windowHeight; ++y) {
            for (int64_t x = 0; x < windowWidth; ++x) {
                const int32_t a = reference[(r + y) * frameWidth + r + x];
                // The reference window starts at (r, r) and this one at (2j, 2i), so the
                // displacement is (2j - r, 2i - r). With r = 4 each axis covers -4, -2, 0, 2 and
                // 4.
                const int32_t b = target[(2 * i + y) * frameWidth + 2 * j + x];
                sum += static_cast<uint64_t>(std::abs(a - b));
            }
        }
        costs[static_cast<std::size_t>(i * n + j)] = sum;
    }
    return costs;
}

AlignmentResult computeAlignment(const uint16_t* reference, const uint16_t* target, int32_t windowWidth,
                                 int32_t windowHeight, int32_t searchRadius)
{
    AlignmentResult result{alignmentCosts(reference, target, windowWidth, windowHeight, searchRadius), 0, 0};
    if (searchRadius < 0) return result;
    const int64_t r = searchRadius;
    const int64_t n = r + 1;
    const int64_t m = r / 2;
    const uint64_t c0 = result.costs[static_cast<std::size_t>(m * n + m)];
    // Integer division: c0 = 10000 gives p = 20, so displacement (2, -4) of length 6 costs 120
    // extra. Below 500 the penalty is zero.
    const uint64_t p = c0 / 500;
    uint64_t best = c0;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            const int64_t dx = 2 * j - r;
            const int64_t dy = 2 * i - r;
            const uint64_t length = static_cast<uint64_t>((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy));
            const uint64_t v = result.costs[static_cast<std::size_t>(i * n + j)] + length * p;
            // Strict comparison, so on a tie the earlier candidate stands, starting with c0.
            if (v < best) {
                best = v;
                result.dx = static_cast<int32_t>(dx);
                result.dy = static_cast<int32_t>(dy);
            }
        }
    }
    return result;
}

}  // namespace lmv::reference
