/*
 * Smooths a frame iteratively in double precision, damping the influence of neighbours that differ
 * strongly. Every pass in diffusedFrame reads current, writes next and swaps them, so no sample
 * sees a neighbour already updated in the same pass. anisotropicDiffusion rounds and clamps only
 * after the last pass, so no precision is lost between iterations.
 */
#include "reference/diffusion_reference.hpp"

#include <cmath>

namespace lmv::reference {

std::vector<double> diffusedFrame(const int32_t* input, const uint16_t* guide, int32_t width, int32_t height,
                                  int32_t iterations, int32_t kappaBase, int32_t kappaRange)
{
    static const int sameParity[8][2] = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-2, -2}, {-2, 2}, {2, -2}, {2, 2}};
    // Entries are {dx, dy}. A diagonal step of 1 flips both parities, so an odd/even sample meets
    // even/odd ones and stays among mixed samples.
    static const int mixedParity[8][2] = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

    const int64_t n = int64_t{width} * height;
    if (n <= 0) return {};
    std::vector<double> current(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) current[i] = input[i];

    std::vector<double> next(static_cast<std::size_t>(n));
    for (int32_t iteration = 0; iteration < iterations; ++iteration) {
        // Carries over the border and any sample the pass leaves alone. Without it, next would
        // still hold the frame from before the previous swap.
        next = current;
        if (width >= 3 && height >= 3) {
            const int64_t interior = int64_t{width - 2} * (height - 2);
            for (int64_t i = 0; i < interior; ++i) {
                const int64_t y = 1 + i / (width - 2);
                const int64_t x = 1 + i % (width - 2);
                const int64_t c = y * width + x;
                const double o = current[c];
                const double s = guide[c];
                const double t = s * -1.5259021896696422e-05 + 1.0;
                // K runs from kappaBase + kappaRange at guide 0 down to about kappaBase at 65535.
                const double K = t * static_cast<double>(kappaRange) + static_cast<double>(kappaBase);
                const double K2 = K * K;
                const int(*table)[2] = x % 2 == y % 2 ? sameParity : mixedParity;
                double flux = 0.0;
                double weight = 0.0;
                for (int k = 0; k < 8; ++k) {
                    const int64_t nx = x + table[k][0];
                    const int64_t ny = y + table[k][1];
                    if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
                    const double d = current[ny * width + nx] - o;
                    // The weight is 1 for equal samples and 0.5 when the difference equals K.
                    const double g = 1.0 / ((d * d) / K2 + 1.0);
                    flux = flux + d * g;
                    weight = weight + g;
                }
                // Moves a quarter of the weighted mean difference: eight neighbours all 40 higher
                // add 10. When K is 0 the weight ends as 0 or NaN, the test fails and the sample
                // keeps its value.
                if (weight > 0) next[c] = (flux * 0.25) / weight + o;
            }
        }
        current.swap(next);
    }
    return current;
}

void anisotropicDiffusion(const int32_t* input, const uint16_t* guide, int32_t width, int32_t height,
                          int32_t iterations, int32_t kappaBase, int32_t kappaRange, int32_t* output)
{
    const std::vector<double> current = diffusedFrame(input, guide, width, height, iterations, kappaBase, kappaRange);
    for (std::size_t i = 0; i < current.size(); ++i) {
        const double v = current[i];
        // The constant is the largest double below 0.5. Adding 0.5 itself would round an input of
        // 0.49999999999999994 up to 1, while 2.5 still becomes 3 with this one.
        int32_t r = static_cast<int32_t>(std::trunc(v + std::copysign(0.49999999999999994, v)));
        if (r <= 0) r = 0;
        if (r >= 65535) r = 65535;
        output[i] = r;
    }
}

}  // namespace lmv::reference
