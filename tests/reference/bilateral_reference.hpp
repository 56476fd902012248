// The bilateral denoise exactly as defined, in the plainest scalar code: the yardstick for the
// fast kernels in tests and benchmarks.
#pragma once

#include <cstdint>

namespace lmv::reference {

// Writes all width x height samples of `output` (nothing when width or height is <= 0).
// `input` and `output` are distinct arrays. Radii up to kTabulatedRadius use the full
// (2r + 1) x (2r + 1) spatial kernel; wider radii evaluate the same weight per tap, the
// squared offset length kept as a 64-bit integer.
void bilateralDenoise(const uint16_t* input, const uint16_t* guide, int32_t width, int32_t height, int32_t regionX,
                      int32_t regionY, int32_t regionWidth, int32_t regionHeight, int32_t radius,
                      const double* blackLevels, const double* whiteLevels, uint16_t* output);

constexpr int32_t kTabulatedRadius = 1000;

}  // namespace lmv::reference
