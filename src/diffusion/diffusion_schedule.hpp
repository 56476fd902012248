// How the passes of a call are laid over the frame's rows: the layer between the method and the
// passes, exposed so that tests can run any layout.
//
// Wavefront layout: the passes run together down the frame in tasks of `rowsPerTask` rows, each
// pass `lag` tasks behind the one before. Pass k, unless it is the last, keeps its rows in ring k
// of `ringTasks` tasks' rows of doubles; the last pass writes the output. The tasks are claimed in
// one order (task b of pass k as the k-th of step b + k * lag) and each one waits until the rows
// that it reads are finished and the rows that it replaces have been read, so that every row in
// flight is held exactly as long as it is needed.
//
// Pass-by-pass layout: each pass runs over the whole frame, one after another, between at most
// two frames that alternate. It needs no ring and takes over where the rings would hold more
// rows than the frames (many passes on a low frame) and for a single pass.
#pragma once

#include <cstdint>

#include "diffusion/diffusion.hpp"

namespace lmv::diffusion::detail {

struct Layout {
    bool wavefront;
    int64_t rowsPerTask;  // wavefront only, and the three below
    int64_t lag;          // at least reach(): a task reads tasks of the pass before at most this far on
    int64_t ringTasks;    // at least reach() + lag + 1
    int64_t rings;        // passes - 1 in a wavefront; frames (0 to 2) pass by pass
};

// Passes of the call: the iterations, one more when the input must first be copied (a single
// iteration whose output is its input), or a single copying pass when nothing diffuses.
int64_t passCount(const Problem& problem);

// Tasks on either side of its own that a task of rowsPerTask rows reads of the pass before: its
// rows reach two rows beyond their own.
inline int64_t reach(int64_t rowsPerTask) { return (2 + rowsPerTask - 1) / rowsPerTask; }

// A wavefront with the given rows a task and slack: `lag` and `ringTasks` beyond their least.
// Needs two passes or more.
Layout wavefrontLayout(const Problem& problem, int64_t rowsPerTask, int64_t lagSlack, int64_t ringSlack);

Layout passByPassLayout(const Problem& problem);

// The layout diffuse() takes on `team` threads.
Layout layoutFor(const Problem& problem, int team);

uint64_t scratchBytes(const Problem& problem, const Layout& layout);

void diffuse(const Problem& problem, void* scratch, int team, Isa isa, const Layout& layout);

}  // namespace lmv::diffusion::detail
