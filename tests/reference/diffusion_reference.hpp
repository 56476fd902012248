// The anisotropic diffusion exactly as defined, in the plainest scalar code: the yardstick for
// the fast kernels in tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

namespace lmv::reference {

// The working frame after `iterations` iterations (the loaded input for none), before the
// write-back: width x height doubles, empty when the product is 0 or negative. Copies current
// into next before every pass, as the definition does.
std::vector<double> diffusedFrame(const int32_t* input, const uint16_t* guide, int32_t width, int32_t height,
                                  int32_t iterations, int32_t kappaBase, int32_t kappaRange);

// Writes output[0 .. width * height - 1] (nothing when the product is 0 or negative): the
// diffused frame rounded half away from zero and clamped to 0 ... 65535. `output` may be `input`.
void anisotropicDiffusion(const int32_t* input, const uint16_t* guide, int32_t width, int32_t height,
                          int32_t iterations, int32_t kappaBase, int32_t kappaRange, int32_t* output);

}  // namespace lmv::reference
