// The anisotropic diffusion exactly as defined, in the plainest scalar code: the yardstick for
// the fast kernels in tests and benchmarks.
#pragma once

#include <cstdint>

namespace lmv::reference {

// Writes output[0 .. width * height - 1] (nothing when the product is 0 or negative): the
// input diffused `iterations` times, rounded and clamped to 0 ... 65535. Keeps two working
// frames and copies current into next before every pass. `output` may be `input`.
void anisotropicDiffusion(const int32_t* input, const uint16_t* guide, int32_t width, int32_t height,
                          int32_t iterations, int32_t kappaBase, int32_t kappaRange, int32_t* output);

}  // namespace lmv::reference
