// The box blur exactly as defined, in the plainest scalar code: copy, split into four plane
// buffers, iterate the horizontal and vertical running-sum passes plane by plane, merge. The
// yardstick for the fast kernel in tests and benchmarks. Runs on the calling thread.
//
// Running sums are 64-bit. For windows of up to 65537 samples that gives exactly what 32-bit
// sums give (they cannot overflow); longer windows get the exact truncated mean.
#pragma once

#include <cstdint>

namespace lmv::reference {

void boxBlur(const uint16_t* input, uint16_t* output, int32_t width, int32_t height, int32_t kernelWidth,
             int32_t kernelHeight, int32_t regionX, int32_t regionY, int32_t regionWidth, int32_t regionHeight,
             int32_t colourClasses, int32_t iterations);

}  // namespace lmv::reference
