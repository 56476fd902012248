// How the passes of a call are laid over the frame's rows: the layer between the method and the
// passes, exposed so that tests can run any layout.
//
// The passes run in steps: all of them in one parallel pass of the worker team, as a wavefront of
// pieces (pipelined layouts with pieces), or one parallel pass each. In step s, pass k computes
// rows s * rowsPerStep - k * lag ... s * rowsPerStep - k * lag + rowsPerStep - 1 (those inside
// the frame): each pass trails the one before by `lag` rows. Pass k, unless it is the last,
// writes its rows into ring k mod `rings`, of `ringRows` rows of doubles, row r at slot r mod
// ringRows; the last pass writes the output.
#pragma once

#include <cstdint>

#include "diffusion/diffusion.hpp"

namespace lmv::diffusion::detail {

struct Layout {
    int64_t rowsPerStep;
    int64_t lag;
    int64_t ringRows;
    int64_t rings;
    // Pipelined layouts: the runs of rows that each pass's rows of a step are cut into, the
    // pieces that threads claim. 0: each step is a parallel pass of its own, ending at a barrier.
    int64_t pieces = 0;
};

// Passes of the call: the iterations, one more when the input must first be copied (a single
// iteration whose output is its input), or a single copying pass when nothing diffuses.
int64_t passCount(const Problem& problem);

// Pipelined: every pass but the last keeps its rows in flight in a ring of its own. A row of
// pass k reads rows of pass k - 1 at most two rows away, so a lag of rowsPerStep + 2 rows keeps
// every row that step s reads finished in an earlier step, and rings of 2 * rowsPerStep + 4 rows
// hold what the next pass still reads beside what this step writes. rowsPerStep >= 1; needs two
// passes or more. With `pieces` >= 1 (and at most kMaxWavefrontPasses passes), the steps run as a
// wavefront without barriers: the rows of pass k in step s are cut into `pieces` runs, and a run
// waits only until step s - 1 has finished passes k - 1 and k (what it reads) and k + 1 (which
// reads the ring rows that it overwrites). With 0, each step is a parallel pass of its own.
Layout pipelinedLayout(const Problem& problem, int64_t rowsPerStep, int64_t pieces = 1);

// The most passes that run as a wavefront: each pass has a counter of its finished pieces.
constexpr int64_t kMaxWavefrontPasses = 64;

// Pass by pass: each step runs one whole pass, between at most two frames that alternate.
Layout passByPassLayout(const Problem& problem);

// The layout run() takes on `team` threads with the pass rows of tier `isa`. Its scratch memory
// is the same on every tier.
Layout layoutFor(const Problem& problem, int team, Isa isa);

uint64_t scratchBytes(const Problem& problem, const Layout& layout);

void diffuse(const Problem& problem, void* scratch, int team, Isa isa, const Layout& layout);

}  // namespace lmv::diffusion::detail
