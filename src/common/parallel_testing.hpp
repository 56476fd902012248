// Hooks into the worker pool for its tests: they set what the tests need to reach the pool's
// rarer paths quickly and on any machine. Nothing in the library calls them.
#pragma once

#include <chrono>

namespace lmv::parallel::testing {

// Makes processors() report `count` (0: the process's own again), so that a test of teams of
// several workers means the same on a machine of two processors.
void overrideProcessors(int count);

// How long a worker lives without taking part in a pass (0: the library's own lifetimes again);
// workers asleep now wake and count it from the last pass they took part in.
void setIdleLifetime(std::chrono::milliseconds lifetime);

// Places between two steps of the pool's protocol whose order matters, where a test can hold the
// thread that takes them so that another thread meets it there every time.
enum class Window {
    ending,   // a worker whose lifetime has ended, before it takes itself off the idle count
    retire,   // an ending worker, after it took itself off the idle count, before it reads the ring count
    wake,     // a caller's wake, after it rang, before it counts the idle workers
    publish,  // a caller, after it published its pass in a slot, before it rings
};

// Holds every thread that passes `window` for `pause` (0: not at all).
void pauseIn(Window window, std::chrono::microseconds pause);

// The next `count` thread starts fail as if the system had refused them.
void refuseThreadStarts(int count);

// Workers that are not asleep: running chunks, or waiting awake for the next pass.
int awakeWorkers();

}  // namespace lmv::parallel::testing
