// The worker threads of the library's parallel passes.
//
// A pass divides one index range into chunks that threads claim one at a time: the calling
// thread and whichever of the library's workers are free. The workers belong to one pool per
// loaded copy of the module (one per class loader that loaded the library), at most one fewer
// than the processors available, shared by every thread that calls that copy, so a copy holds at
// most that many of them however many Java threads call it at once, and calls in flight share the
// processors instead of each bringing a full team. Idle workers end: a copy whose class loader is
// gone keeps none for long.
//
// Why the library keeps its own workers instead of an OpenMP runtime's teams: a team that spins
// at its barriers and fills every core stalls for a whole scheduler period as soon as one core is
// busy elsewhere (the worker that shares it cannot reach the barrier while its team spins), and
// GCC's runtime reads its waiting policy only from the environment, which an application started
// by a native launcher cannot set. Here a thread that has nothing to do spins only for a few
// microseconds and then sleeps, so an idle core stays idle and the system moves a preempted worker
// onto it; and since chunks are claimed dynamically, a worker held up by another program takes
// fewer of them instead of holding up the pass.
//
// No result depends on any of it: a pass's body must give the same output whatever thread runs
// which chunk, and however many threads take part. The library's kernels write each output element
// from exactly one chunk, as a function of inputs that the pass does not write.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace lmv::parallel {

// Processors available to the process, at least 1: the affinity of the process rather than of the
// calling thread (see process_threads.hpp), read again every quarter of a second.
int processors();

// The team for a pass of `work` units (about one sample operation, a few nanoseconds, each): one
// thread for every kWorkPerThread units, at least 1 and at most processors(). A small pass is
// over before a large team has woken up.
inline constexpr int64_t kWorkPerThread = 64 * 1024;
int teamFor(int64_t work);

// The team for a thread count that the caller asked for: 1 below 2, otherwise the request capped
// at processors(). The cap keeps an absurd request (2^31 - 1) from meaning anything.
int teamForRequest(int requestedThreads);

// The chunk body's signature, type-erased.
using ChunkFn = void (*)(void* body, int64_t begin, int64_t end, int worker);

// Runs body(begin, end, worker) over consecutive chunks [begin, end) of [0, count), each `grain`
// items long (the last one shorter), on at most `team` threads: the calling thread as worker 0 and
// free pool workers as 1 ... team - 1. Returns once every chunk has run. Within one call of
// forChunks, a worker number is used by one thread only, so it can index per-thread scratch of
// `team` entries; how many of them take part, and which chunks each one runs, varies.
//
// Never throws and never fails: when no worker is free, or none can be started, the calling thread
// runs every chunk itself. Called from inside a chunk body, it runs the nested range on the
// calling thread alone.
void runChunks(int team, int64_t count, int64_t grain, ChunkFn fn, void* body) noexcept;

template <typename Body>
void forChunks(int team, int64_t count, int64_t grain, Body&& body) noexcept
{
    using B = std::remove_reference_t<Body>;
    runChunks(team, count, grain,
              [](void* erased, int64_t begin, int64_t end, int worker) {
                  (*static_cast<B*>(erased))(begin, end, worker);
              },
              const_cast<void*>(static_cast<const void*>(&body)));
}

// forChunks with one item a chunk: body(index, worker) for every index of [0, count).
template <typename Body>
void forEach(int team, int64_t count, Body&& body) noexcept
{
    forChunks(team, count, 1, [&body](int64_t begin, int64_t end, int worker) {
        for (int64_t k = begin; k < end; ++k) body(k, worker);
    });
}

// Tells the pool, as a call begins, that passes of about `team` threads will follow once the call
// has its arrays: it wakes that many workers, which wait for the call's first pass awake (spinning
// and yielding the processor to anything else that wants it) instead of asleep, so that they do not
// join that pass late. They wait so until the calling thread's first pass with helpers begins (a
// pass that runs on the calling thread alone does not end the wait), until the object is
// destroyed, or for kAnticipationLimit at most, whichever comes first. A team of 1 does nothing.
class Anticipation {
public:
    explicit Anticipation(int team) noexcept;
    ~Anticipation();
    Anticipation(const Anticipation&) = delete;
    Anticipation& operator=(const Anticipation&) = delete;
};

// Waits until `counter` holds at least `target`: for a chunk that needs what chunks claimed before
// it in the same forChunks write (a wavefront of dependent steps in one range), and that counts
// its own completion with a release increment. Reads with acquire, so what those chunks wrote is
// visible once it returns. It waits as an idle worker does at a pass's tail: it spins for about
// 30 microseconds, then yields the processor to anything else that wants it for up to 250, then
// sleeps in naps of 50 until the count is reached. Deadlock-free as long as every chunk waits only
// for chunks of lower index (their threads have claimed them and are not waiting for this one).
void awaitCount(const std::atomic<int64_t>& counter, int64_t target) noexcept;

// How many chunks of at least `minimumGrain` items to cut `count` items into so that each of
// `team` threads gets about `chunksPerThread` of them: the grain to pass to forChunks.
int64_t grainFor(int64_t count, int team, int64_t chunksPerThread, int64_t minimumGrain);

// Worker threads the pool holds now (for tests and benchmarks).
int poolThreads();

}  // namespace lmv::parallel
