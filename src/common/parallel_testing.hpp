// Hooks into the worker pool for its tests: they set what the tests need to reach the pool's
// rarer paths quickly and on any machine. Nothing in the library calls them.
#pragma once

#include <chrono>

namespace lmv::parallel::testing {

// Makes processors() report `count` (0: the process's own again), so that a test of teams of
// several workers means the same on a machine of two processors.
void overrideProcessors(int count);

// How long an idle worker sleeps before it ends (0: the library's own lifetime again); workers
// asleep now start that lifetime anew.
void setIdleLifetime(std::chrono::milliseconds lifetime);

// The next `count` thread starts fail as if the system had refused them.
void refuseThreadStarts(int count);

// Workers that are not asleep: running chunks, or waiting awake for the next pass.
int awakeWorkers();

}  // namespace lmv::parallel::testing
