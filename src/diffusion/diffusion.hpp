// Anisotropic diffusion of a signed 32-bit frame that still carries its colour-filter mosaic.
//
// Each iteration moves every interior sample a quarter of the way toward the g-weighted mean of
// up to eight nearby samples of its colour: for a neighbour that differs by d,
// g = 1 / ((d * d) / K2 + 1), where K2 is the square of the pixel's edge threshold
// K = t * kappaRange + kappaBase with t = s * (-1/65535) + 1 from its guide sample s. Pixels
// whose column and row have the same parity take their eight nearest same-phase neighbours; the
// two mixed phases are smoothed together (axis neighbours two steps away, diagonal ones one step
// away). The outermost ring never changes. The result is rounded half away from zero and clamped
// to 0 ... 65535.
//
// All arithmetic is in double precision, each operation rounded on its own in the order of the
// definition, so every result is exact to the last bit whatever the team size, the distribution
// of the work or the vector unit.
//
// The plain definition, in the plainest scalar code, is tests/reference/diffusion_reference.cpp:
// the yardstick that the tests and benchmarks compare every tier's kernels with, bit for bit.
#pragma once

#include <cstdint>

#include "common/cpu_features.hpp"

namespace lmv::diffusion {

// The double nearest -1/65535: guide samples are scaled by it, as a product.
constexpr double kNegativeSampleScale = -1.5259021896696422e-05;

struct Problem {
    const int32_t* input;   // width x height samples, only read; may be the very array `output` is
    const uint16_t* guide;  // width x height samples, only read
    int32_t* output;        // receives width x height samples; later elements are not touched
    int32_t width;
    int32_t height;
    int32_t iterations;
    int32_t kappaBase;
    int32_t kappaRange;
};

// Samples a frame of the problem holds: width x height, or 0 when either is 0 or negative (such
// a frame has no pixel; nothing is read or written).
int64_t frameSamples(const Problem& problem);

// Whether any sample can change: at least one iteration on a frame of at least 3 x 3. Otherwise
// the output is the clamped input.
bool diffuses(const Problem& problem);

// The team to run a problem of a frame of width x height on: the library's choice from the
// frame's size.
int teamFor(int32_t width, int32_t height);

// Bytes of scratch memory that run() needs on a team of `team` threads, in one block: the
// rows in flight of each pass but the last, together about 24 MiB at most unless a single row a
// step takes more, and never more than two frames of doubles; 0 when a single pass reads the
// input and writes the output. It grows with the width, the iterations and the team, not with
// the height.
uint64_t scratchBytes(const Problem& problem, int team);

// The whole method: every output sample of the frame. `scratch` holds scratchBytes(problem,
// team) bytes, aligned to 64, whose contents do not matter. The passes run on at most `team`
// threads, with the kernels of tier `isa`.
void run(const Problem& problem, int team, void* scratch, Isa isa = bestIsa());

}  // namespace lmv::diffusion
