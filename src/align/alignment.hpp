// Frame alignment search: the shift (dx, dy), in steps of two samples, that best aligns a
// target frame on a reference frame by the sum of absolute differences over a central window,
// with a small penalty on the shift's Manhattan length.
//
// Both frames are (windowWidth + 2r) x (windowHeight + 2r) samples, row-major, where r is the
// search radius: the window plus a margin of r samples on every side. The reference window's
// top-left sample is (r, r); the target window of candidate (i, j) starts at (2j, 2i) and
// stands for the shift dx = 2j - r, dy = 2i - r.
//
// The plain definition, in the plainest scalar code, is tests/reference/align_reference.cpp: the
// yardstick that the tests and benchmarks compare every tier's kernels with, bit for bit.
#pragma once

#include <cstdint>

#include "common/cpu_features.hpp"

namespace lmv::align {

struct Problem {
    const uint16_t* reference;  // only read
    const uint16_t* target;     // only read
    int32_t windowWidth;
    int32_t windowHeight;
    int32_t searchRadius;
};

struct Shift {
    int32_t dx;
    int32_t dy;
};

// Candidate shifts per axis: r + 1 (0 when r is negative).
int64_t candidatesPerAxis(int32_t searchRadius);

// Whether any cost can be non-zero: a radius of 0 or more and a non-empty window. Without it
// every cost is 0 by definition, the frames are never read and no table is needed.
bool hasCosts(const Problem& problem);

// Frame samples each frame must hold for the costs to be computed:
// (windowWidth + 2r) * (windowHeight + 2r) as a true product, or -1 when the row length does
// not fit a signed 32-bit integer; 0 when nothing is read (see hasCosts).
int64_t requiredFrameLength(int32_t windowWidth, int32_t windowHeight, int32_t searchRadius);

// Fills the n x n cost table (n = r + 1, row-major by candidate row i) on a team of
// `teamSize` threads, in `scratch` (scratchBytes(problem, teamSize) bytes, 64-byte aligned), and
// returns it; it starts the block. Requires hasCosts(problem). The table does not depend on the
// team size, the distribution of the work or the kernels' tier `isa`.
const uint64_t* computeCostTable(const Problem& problem, int teamSize, void* scratch, Isa isa = bestIsa());

// The penalised minimum of a cost table, on the calling thread; strictly lower costs win,
// the first in row-major candidate order among equals, and the zero shift wins ties with the
// reference cost. `costs` may be null when hasCosts() is false: every cost is then 0.
Shift selectShift(const uint64_t* costs, int32_t searchRadius);

// The scratch memory of a search on `team` threads, in bytes: one block, 64-byte aligned, that
// holds the cost table and, when there are few candidates, a partial table per thread (at most a
// few MiB in all). 0 when hasCosts() is false.
uint64_t scratchBytes(const Problem& problem, int team);

// The whole search: the cost table into `scratch` (scratchBytes(problem, team) bytes, any
// pointer when that is 0) on a team of `team` threads with the kernels of tier `isa`, then the
// shift it selects.
Shift run(const Problem& problem, int team, void* scratch, Isa isa = bestIsa());

}  // namespace lmv::align
