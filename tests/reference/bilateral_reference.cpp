/*
 * Smooths each sample with neighbours of the same row and column parity, weighted by distance and
 * by difference in value. The tolerance for differences comes from the guide sample, normalised
 * between the black and white level of its parity position. Samples outside the processing window
 * are copied. Each result depends on input and guide alone, never on earlier output, so the order
 * of visiting does not matter.
 */
#include "reference/bilateral_reference.hpp"

#include <cmath>
#include <vector>

namespace lmv::reference {

void bilateralDenoise(const uint16_t* input, const uint16_t* guide, int32_t width, int32_t height, int32_t regionX,
                      int32_t regionY, int32_t regionWidth, int32_t regionHeight, int32_t radius,
                      const double* blackLevels, const double* whiteLevels, uint16_t* output)
{
    // The factor is 1/65535, which puts guide samples and levels on a common scale where 65535
    // becomes 1.0.
    const double scale = 1.5259021896696422e-05;
    double black[4];
    double white[4];
    for (int p = 0; p < 4; ++p) {
        black[p] = blackLevels[p] * scale;
        white[p] = whiteLevels[p] * scale;
    }

    // Spatial kernel, row-major by vertical offset.
    const int64_t r = radius;
    // Sigma is two thirds of the radius: radius 3 gives sigma 2, and an offset of (2, 0) then
    // weighs exp(-4 / 8), about 0.61.
    const double sigma = static_cast<double>(radius) * 0.6666666666666666;
    const bool tabulated = radius >= 0 && radius <= kTabulatedRadius;
    std::vector<double> kernel;
    if (tabulated) {
        const int32_t side = 2 * radius + 1;
        kernel.assign(std::size_t(side) * side, 0.0);
        for (int32_t k = 0; k <= 2 * radius; ++k) {
            const int32_t dy = k - radius;
            for (int32_t dx = -radius; dx <= radius; ++dx) {
                const int32_t negated = -(dx * dx + dy * dy);
                kernel[std::size_t(k) * side + (dx + radius)] =
                    std::exp(static_cast<double>(negated) / (sigma * sigma + sigma * sigma));
            }
        }
    }
    auto spatialWeight = [&](int64_t dx, int64_t dy) {
        if (tabulated) return kernel[std::size_t((dy + r) * (2 * r + 1) + (dx + r))];
        return std::exp(static_cast<double>(-(dx * dx + dy * dy)) / (sigma * sigma + sigma * sigma));
    };

    // Processing window: 4 before the region, 8 after it.
    const int64_t windowX0 = int64_t{regionX} - 4;
    const int64_t windowX1 = int64_t{regionX} + regionWidth + 8;
    const int64_t windowY0 = int64_t{regionY} - 4;
    const int64_t windowY1 = int64_t{regionY} + regionHeight + 8;

    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            const int32_t c = input[y * width + x];
            if (x < windowX0 || x >= windowX1 || y < windowY0 || y >= windowY1 || radius < 0) {
                output[y * width + x] = static_cast<uint16_t>(c);
                continue;
            }
            // Odd x adds 1 and odd y adds 2, so sample (3, 2) uses levels[1]. The parity is that
            // of the frame, not of the region.
            const int p = int(x % 2) + 2 * int(y % 2);
            const double g = static_cast<double>(guide[y * width + x]) * scale;
            // The small constant keeps the divisor from being zero when the black and white levels
            // are equal.
            const double q = (g - black[p]) / ((0.00001 - black[p]) + white[p]);
            double t = 1.0;
            if (q < 1.0) t = q;
            if (!(t > 0.0)) t = 0.0;
            // The tolerance s falls from about 512 at t = 0 to 16 at t = 1, so dark areas are
            // smoothed across larger differences. With s = 16, a difference of 32 gives D = 1024 *
            // 0.5 / 256 + 1 = 3, a third of the spatial weight.
            const double s = std::exp(8.0 - 8.0 * t) * 0.16644529961725751 + 15.833554700382743;
            const double h = 1.0 / (s * s);

            double S = 0.0;
            double T = 0.0;
            // Offsets beyond the frame would be skipped by the tests below; they are not visited.
            const int64_t dyFirst = -r > -y ? -r : -y;
            const int64_t dyLast = r < height - 1 - y ? r : height - 1 - y;
            for (int64_t dy = dyFirst; dy <= dyLast; ++dy) {
                const int64_t yy = y + dy;
                if (yy < 0 || yy >= height || yy % 2 != y % 2) continue;
                const int64_t dxFirst = -r > -x ? -r : -x;
                const int64_t dxLast = r < width - 1 - x ? r : width - 1 - x;
                for (int64_t dx = dxFirst; dx <= dxLast; ++dx) {
                    const int64_t xx = x + dx;
                    if (xx < 0 || xx >= width || xx % 2 != x % 2) continue;
                    const int32_t n = input[yy * width + xx];
                    const double d = static_cast<double>(c - n);
                    const double D = ((d * d) * 0.5) * h + 1.0;
                    const double omega = spatialWeight(dx, dy) / D;
                    T = T + static_cast<double>(n) * omega;
                    S = S + omega;
                }
            }
            // Radius 0 makes sigma 0 and the only weight 0/0, a NaN. S is then NaN, the test fails
            // and the sample is copied. Otherwise T / S is a weighted mean of 16-bit samples and
            // stays in their range.
            if (S > 0.0)
                output[y * width + x] = static_cast<uint16_t>(static_cast<int32_t>(std::round(T / S)));
            else
                output[y * width + x] = static_cast<uint16_t>(c);
        }
    }
}

}  // namespace lmv::reference
