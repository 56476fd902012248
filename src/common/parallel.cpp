// The pool of worker threads behind parallel::runChunks.
//
// A pass that wants helpers is posted in one of a fixed set of slots. Free workers scan the slots,
// join the open pass with the fewest workers (so that concurrent calls share the pool), take a
// worker number, and claim chunks until none is left. The calling thread claims chunks too, then
// closes its slot and waits until every worker that entered it has left; a slot's memory belongs to
// the pool, so a worker that looks at a slot just as it closes reads nothing of the caller's.
//
// Waiting: a worker with nothing to do spins for kSpin (for kTailWait while another pass is still in
// flight, and while a call that announced a pass obtains its arrays, yielding, for
// kAnticipationLimit at most), then sleeps on the pool's doorbell until the next pass is posted.
// The calling thread waits for its last helpers the same way, awake for up to kTailWait. Nobody
// spins for long, so a core without work goes idle and the system can move a preempted thread
// there.
//
// Lifetime: a worker that has taken part in no pass for kIdleLifetime ends, whatever else rang
// meanwhile, and the next call starts workers again. Every class loader that loads the library
// has a copy of the module, and so a pool of its own; a copy whose class loader is gone receives
// no calls, and its workers end by themselves (after kFirstCallLifetime where the copy served
// only one call).
//
// A child that fork() made without exec starts with a pool of its own that has no worker, as the
// parent's did (pthread_atfork).
#include "common/parallel.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

#include "common/parallel_testing.hpp"
#include "common/process_threads.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "common/glibc_compat.hpp"  // pthread_create, pthread_setname_np
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#define LMV_CPU_RELAX() _mm_pause()
#elif defined(__aarch64__)
#define LMV_CPU_RELAX() asm volatile("yield" ::: "memory")
#else
#define LMV_CPU_RELAX() ((void)0)
#endif

namespace lmv::parallel {
namespace {

using Clock = std::chrono::steady_clock;

// How long an idle thread spins before it sleeps: long enough to catch the next pass of the same
// call, which follows within microseconds, short enough that a worker burns next to nothing once a
// call has returned.
constexpr std::chrono::microseconds kSpin{30};

// How long a worker that ran out of chunks waits awake for the next pass while others are still
// in flight. The tail of a pass on an idle machine is shorter; a longer one means a thread was
// preempted, and then the waiting workers should leave their cores idle, so that the system can
// move the preempted thread onto one of them.
constexpr std::chrono::microseconds kTailWait{250};

// How long a chunk that waits for others (awaitCount) sleeps between looks once it has waited
// longer than kTailWait: such a wait means a thread that another program preempted.
constexpr std::chrono::microseconds kDependencyNap{50};

// The longest that woken workers wait awake for an anticipated pass.
constexpr std::chrono::milliseconds kAnticipationLimit{20};

// How long a worker lives without taking part in a pass. Calls that follow one another within
// this time (a preview that follows a slider) find their workers; after it, a call pays for
// starting them again, 40 to 100 microseconds a thread on the calling thread.
constexpr std::chrono::milliseconds kIdleLifetime{2000};

// The lifetime until the pool has served a second call.
constexpr std::chrono::milliseconds kFirstCallLifetime{250};

// How long the pool waits before it starts a thread again after the system refused one (a limit
// on threads or memory that may lift), doubling with each refusal in a row.
constexpr std::chrono::milliseconds kFirstRetryDelay{10};
constexpr std::chrono::milliseconds kLongestRetryDelay{1000};

// How often processors() reads the process's affinity again, so that the pool follows a change.
constexpr std::chrono::milliseconds kProcessorsRefresh{250};

// Passes in flight at once that can have helpers; a pass that finds every slot taken runs on its
// calling thread alone.
constexpr int kSlots = 64;

// Set on the pool's workers, and on a calling thread while it runs a pass: a pass started from
// inside a chunk runs on that thread alone.
thread_local bool tInsidePass = false;

// Set on a calling thread between an Anticipation and its first pass.
thread_local bool tAnticipating = false;

Clock::rep ticks(Clock::duration duration) { return duration.count(); }
Clock::rep nowTicks() { return Clock::now().time_since_epoch().count(); }

// What tests set through parallel_testing.hpp; zero where they set nothing.
std::atomic<int> gProcessorsOverride{0};
std::atomic<Clock::rep> gIdleLifetimeOverride{0};
std::atomic<int> gRefusedStarts{0};
std::atomic<Clock::rep> gPauses[4] = {};  // by testing::Window

struct Pass {
    ChunkFn fn;
    void* body;
    int64_t count;
    int64_t grain;
    int64_t chunks;
    int team;
    // The counters that every thread of the pass changes, on a cache line of their own.
    alignas(64) std::atomic<int64_t> nextChunk{0};
    std::atomic<int> nextWorker{1};

    bool exhausted() const { return nextChunk.load(std::memory_order_relaxed) >= chunks; }

    void runChunks(int worker)
    {
        for (;;) {
            const int64_t chunk = nextChunk.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= chunks) return;
            const int64_t begin = chunk * grain;
            const int64_t end = count - begin < grain ? count : begin + grain;
            fn(body, begin, end, worker);
        }
    }
};

// One cache line a slot on Linux, where the calling thread waits for its last helpers on the
// reference count itself (a futex); elsewhere on a condition variable.
struct alignas(64) Slot {
    std::atomic<bool> owned{false};    // taken by a calling thread, from posting to drained
    std::atomic<bool> open{false};     // chunks are left and workers may join
    std::atomic<int> joined{0};        // workers that joined this posting
    std::atomic<Pass*> pass{nullptr};  // read only by a worker that holds a reference
    std::atomic<int> references{0};    // workers looking at or working on the pass
#if !defined(__linux__)
    std::mutex mutex;
    std::condition_variable drained;
#endif

    // In a child process that fork() made: no worker is in the slot, and its caller is gone.
    void forget()
    {
#if !defined(__linux__)
        new (&mutex) std::mutex();
        new (&drained) std::condition_variable();
#endif
        references.store(0);
        pass.store(nullptr);
        open.store(false);
        joined.store(0);
        owned.store(false);
    }

    void leave()
    {
        if (references.fetch_sub(1) != 1) return;
#if defined(__linux__)
        // The slot belongs to the pool and outlives the pass, so waking it after its caller has
        // gone on is harmless: a later waiter looks at the count again.
        syscall(SYS_futex, reinterpret_cast<int*>(&references), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
        std::lock_guard<std::mutex> lock(mutex);
        drained.notify_all();
#endif
    }

    // Sleeps until no worker holds a reference.
    void awaitNoReferences()
    {
#if defined(__linux__)
        static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex is a plain 32-bit word");
        for (int held = references.load(); held != 0; held = references.load())
            syscall(SYS_futex, reinterpret_cast<int*>(&references), FUTEX_WAIT_PRIVATE, held, nullptr, nullptr, 0);
#else
        std::unique_lock<std::mutex> lock(mutex);
        drained.wait(lock, [&] { return references.load() == 0; });
#endif
    }
};

// Where idle workers sleep until a pass is posted: a stack of sleepers, so that ring() wakes the
// ones that went to sleep last. A trickle of small passes then keeps waking the same few workers,
// and the others, left asleep, reach the end of their lifetime and end; a queue would take each
// worker in turn and keep all of them alive. On Linux each sleeper waits on a word of its own (a
// futex), so that the woken ones leave without queueing for the stack's lock; elsewhere on a
// condition variable of its own.
//
// Why no wake is lost: a sleeper adds itself to sleepers_ and then reads rings_; a ringer adds to
// rings_ and then reads sleepers_. Every one of these accesses is sequentially consistent, so they
// fall into one total order, and in it one of the two writes comes first: either the ringer reads
// the sleeper in sleepers_ and takes the stack's lock, behind which the sleeper has pushed itself
// (it pushes and counts itself under the lock), or the sleeper reads the new ring count and does
// not sleep. A sleeper that a ringer has taken off the stack has its word set before its wake;
// FUTEX_WAIT compares the word with 0 in the kernel under the lock that FUTEX_WAKE takes, so a
// wake between the sleeper's check and its wait makes the wait return at once. The fences repeat
// the order for a reader who relaxes one of the accesses; on x86, where every read-modify-write is
// a full barrier, no test can tell them apart from nothing, and on arm64 the sequentially
// consistent accesses alone order them.
class Doorbell {
public:
    // One sleeping thread, on its own stack while it sleeps.
    struct Sleeper {
        std::atomic<uint32_t> woken{0};
        Sleeper* below = nullptr;
        Sleeper* above = nullptr;
#if !defined(__linux__)
        std::condition_variable rung;
#endif
    };

    uint32_t rings() const { return rings_.load(); }

    // Sleeps until the doorbell rings after rings() gave `seen`, until `deadline`, or until the
    // thread is woken for no reason (a signal), whichever comes first. Returns whether it rang.
    bool sleepPast(uint32_t seen, Clock::time_point deadline)
    {
        Sleeper me;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            push(me);
            sleepers_.fetch_add(1);
        }
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (rings_.load() == seen) wait(me, deadline);
        if (me.woken.load() == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (me.woken.load() == 0) {  // not taken off the stack by a ringer meanwhile
                remove(me);
                sleepers_.fetch_sub(1);
            }
        }
        // A ringer that took this sleeper off the stack may not have woken its word yet: wait for
        // that, since the word lives on this thread's stack.
        while (me.woken.load() == 1) std::this_thread::yield();
        return rings_.load() != seen;
    }

    // Rings, and wakes up to `wanted` of the threads asleep: those that went to sleep last.
    void ring(int wanted)
    {
        rings_.fetch_add(1);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (sleepers_.load() == 0 || wanted <= 0) return;
        for (int left = wanted; left > 0;) {
            Sleeper* taken[kWokenAtOnce];
            const int count = takeSleepers(taken, left < kWokenAtOnce ? left : kWokenAtOnce);
            for (int k = 0; k < count; ++k) wakeUp(*taken[k]);
            if (count < kWokenAtOnce) return;
            left -= count;
        }
    }

    int sleepers() const { return sleepers_.load(); }

    // In a child process that fork() made: none of the sleepers is there.
    void forgetSleepers()
    {
        new (&mutex_) std::mutex();
        top_ = nullptr;
        sleepers_.store(0);
    }

private:
    static constexpr int kWokenAtOnce = 64;  // taken off the stack under one hold of its lock

    // Takes up to `most` sleepers off the top of the stack, those that went to sleep last.
    int takeSleepers(Sleeper** taken, int most)
    {
        int count = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        while (count < most && top_ != nullptr) {
            Sleeper* sleeper = top_;
            remove(*sleeper);
            sleepers_.fetch_sub(1);
#if defined(__linux__)
            sleeper->woken.store(1);
#else
            sleeper->woken.store(2);
            sleeper->rung.notify_one();  // under the lock, with which the sleeper waits
#endif
            taken[count++] = sleeper;
        }
        return count;
    }

    static void wakeUp(Sleeper& sleeper)
    {
#if defined(__linux__)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&sleeper.woken), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        sleeper.woken.store(2);  // from here on the sleeper may return, and its word be gone
#else
        (void)sleeper;  // woken under the lock
#endif
    }

    void push(Sleeper& sleeper)
    {
        sleeper.below = top_;
        sleeper.above = nullptr;
        if (top_ != nullptr) top_->above = &sleeper;
        top_ = &sleeper;
    }

    void remove(Sleeper& sleeper)
    {
        if (sleeper.above != nullptr) sleeper.above->below = sleeper.below;
        else top_ = sleeper.below;
        if (sleeper.below != nullptr) sleeper.below->above = sleeper.above;
    }

    void wait(Sleeper& me, Clock::time_point deadline)
    {
#if defined(__linux__)
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
        static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a plain 32-bit word");
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&me.woken), FUTEX_WAIT_PRIVATE, 0u, &timeout, nullptr, 0);
#else
        std::unique_lock<std::mutex> lock(mutex_);
        if (me.woken.load() == 0) me.rung.wait_until(lock, deadline);
#endif
    }

    std::atomic<uint32_t> rings_{0};
    std::atomic<int> sleepers_{0};
    std::mutex mutex_;
    Sleeper* top_ = nullptr;  // the sleeper that went to sleep last
};

class Pool {
public:
    static Pool& instance()
    {
        // Never destroyed: workers may still be asleep in it when the process exits.
        static Pool* pool = new Pool();
        return *pool;
    }

    int threads() const { return threads_.load(); }
    int awake() const { return threads_.load() - doorbell_.sleepers(); }

    // Wakes every sleeper: each finds no pass and sleeps again.
    void rouseSleepers() { doorbell_.ring(threads_.load()); }

    void anticipate(int team)
    {
        anticipatedUntil_.store((Clock::now() + kAnticipationLimit).time_since_epoch().count());
        anticipations_.fetch_add(1);
        if (calls_.load(std::memory_order_relaxed) < 2) calls_.fetch_add(1);
        wake(team - 1);
    }

    void settle() { anticipations_.fetch_sub(1); }

    // Why a worker that finds the pass in its slot sees the whole of it (the fields written as
    // the calling thread built it on its stack): the pointer is stored with release, after the
    // fields, and loaded with acquire by a worker that holds a reference to the slot. Most workers
    // come to a pass through the doorbell as well (the ring follows the store, and a woken or
    // spinning worker reads the ring count before it scans the slots), which orders the fields
    // for them a second time; but a worker that read the ring count just before this pass was
    // posted, and scans the slots just after (one that has just left another pass), has the
    // pointer's own ordering only. The test PoolProtocol.AWorkerThatFindsAPassBeforeItsRingSeesAllOfIt
    // holds a caller between the two steps so that a worker takes that path every time.
    void run(Pass& pass)
    {
        Slot* slot = claimSlot();
        if (slot == nullptr) {
            pass.runChunks(0);
            return;
        }
        passesInFlight_.fetch_add(1);
        slot->joined.store(0);
        slot->pass.store(&pass, std::memory_order_release);
        slot->open.store(true);
        pauseIn(testing::Window::publish);
        wake(static_cast<int>(pass.team - 1 < pass.chunks - 1 ? pass.team - 1 : pass.chunks - 1));

        pass.runChunks(0);

        slot->open.store(false);
        slot->pass.store(nullptr);
        awaitDrained(*slot);
        slot->owned.store(false);
        passesInFlight_.fetch_sub(1);
    }

    // In the child of a fork(): only the forking thread is there, and none of the workers or
    // the other callers whose counts and slots the pool holds. It starts afresh, as the parent's
    // pool did, keeping only what the forking thread itself was doing (an announced call).
    // Chunks never fork, so the forking thread is in no pass.
    void startAfreshInChild()
    {
        for (Slot& slot : slots_) slot.forget();
        doorbell_.forgetSleepers();
        passesInFlight_.store(0);
        anticipations_.store(tAnticipating ? 1 : 0);
        threads_.store(0);
        idle_.store(0);
        refusalsInARow_.store(0);
        retryAfter_.store(0);
    }

private:
    Pool()
    {
        pinModule();
#if !defined(_WIN32)
        pthread_atfork(nullptr, nullptr, [] { instance().startAfreshInChild(); });
#endif
    }

    Slot* claimSlot()
    {
        for (Slot& slot : slots_) {
            bool expected = false;
            if (!slot.owned.load(std::memory_order_relaxed) && slot.owned.compare_exchange_strong(expected, true))
                return &slot;
        }
        return nullptr;
    }

    // Makes sure `wanted` workers can come: wakes sleepers, then starts threads while fewer are
    // idle and the pool is below its size. It rings before it counts the idle workers, for the
    // sake of a worker that is ending meanwhile (see retire()).
    void wake(int wanted)
    {
        if (wanted <= 0) return;
        doorbell_.ring(wanted);
        pauseIn(testing::Window::wake);
        const int missing = wanted - idle_.load();
        for (int k = 0; k < missing && startWorker(); ++k) {
        }
    }

    // The pool's size follows the process's processors: the calling thread is one of each team.
    static int maxThreads() { return processors() - 1; }

    // Takes a place in the pool for a thread, if there is one.
    bool takePlace()
    {
        int current = threads_.load();
        do {
            if (current >= maxThreads()) return false;
        } while (!threads_.compare_exchange_weak(current, current + 1));
        return true;
    }

    bool startWorker()
    {
        if (nowTicks() < retryAfter_.load()) return false;
        if (!takePlace()) return false;
        idle_.fetch_add(1);
        if (!spawn()) {
            // The system refused a thread (a limit on threads or memory): passes run on fewer
            // threads, and the pool tries again after a delay, in case the limit lifts.
            idle_.fetch_sub(1);
            threads_.fetch_sub(1);
            const int refusals = refusalsInARow_.fetch_add(1);
            Clock::duration delay = kFirstRetryDelay;
            for (int k = 0; k < refusals && delay < kLongestRetryDelay; ++k) delay *= 2;
            if (delay > kLongestRetryDelay) delay = kLongestRetryDelay;
            retryAfter_.store(nowTicks() + ticks(delay));
            return false;
        }
        if (refusalsInARow_.load(std::memory_order_relaxed) != 0) refusalsInARow_.store(0);
        return true;
    }

    bool spawn()
    {
        for (int refused = gRefusedStarts.load(); refused > 0;)
            if (gRefusedStarts.compare_exchange_weak(refused, refused - 1)) return false;
#if defined(_WIN32)
        try {
            std::thread([this] { workerLoop(); }).detach();
            return true;
        } catch (...) {
            return false;
        }
#else
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int status = pthread_create(
            &thread, &attributes,
            [](void* pool) -> void* {
                static_cast<Pool*>(pool)->workerLoop();
                return nullptr;
            },
            this);
        pthread_attr_destroy(&attributes);
        return status == 0;
#endif
    }

    // A worker ends once it has taken part in no pass for its idle lifetime, counted from the
    // last pass it worked on (or from its start), however often the doorbell rang meanwhile for
    // passes that other workers took: so a trickle of small passes keeps the few workers it
    // uses (the doorbell wakes those that slept last) and lets the others go.
    void workerLoop()
    {
        adoptProcessScheduling();
        tInsidePass = true;
#if defined(__linux__)
        pthread_setname_np(pthread_self(), "lmv-worker");  // how a thread dump or top names it
#endif
        Clock::time_point lastPart = Clock::now();
        for (;;) {
            const uint32_t seen = doorbell_.rings();
            const Joined joined = joinOnePass();
            if (joined == Joined::workedOnIt) lastPart = Clock::now();
            if (joined != Joined::none) continue;
            // While a pass is in flight its next one is likely to follow soon: a worker that ran
            // out of chunks before the others stays awake for up to kTailWait, and kSpin after.
            const Clock::time_point idleSince = Clock::now();
            if (spinUntil([&] { return doorbell_.rings() != seen; }, [&] { return staysAwake(idleSince); }))
                continue;
            const Clock::time_point endOfLife = lastPart + idleLifetime();
            if (doorbell_.sleepPast(seen, endOfLife)) continue;
            if (Clock::now() < endOfLife) continue;  // woken for no reason: asleep again for what is left
            if (retire(seen)) return;
        }
    }

    // The library's own lifetime is short until the pool has served a second call: a copy of the
    // module that a class loader loaded, called once and dropped (a redeploy, ImageJ's Refresh
    // Menus) then leaves its workers for a moment only, while the pool of a copy in use keeps
    // them for the calls that follow one another.
    Clock::duration idleLifetime() const
    {
        const Clock::rep chosen = gIdleLifetimeOverride.load();
        if (chosen > 0) return Clock::duration(chosen);
        return calls_.load(std::memory_order_relaxed) >= 2 ? Clock::duration(kIdleLifetime)
                                                           : Clock::duration(kFirstCallLifetime);
    }

    // Ends this worker, unless a pass was posted since `seen` that may want it: then it stays, if
    // the pool still has room. wake() rings and then counts the idle workers; this takes the
    // worker off that count and then reads the ring count. All four accesses are sequentially
    // consistent, so either wake() counts without this worker and starts another, or this worker
    // sees the ring (and the pass that wake() posted before it rang, if still open) and stays, or
    // both, and the pool has one more worker than it needed. A ring whose pass is already full or
    // done, or that a caller made for a pass that other workers took, keeps no worker.
    bool retire(uint32_t seen)
    {
        pauseIn(testing::Window::ending);
        idle_.fetch_sub(1);
        threads_.fetch_sub(1);
        pauseIn(testing::Window::retire);
        if (doorbell_.rings() == seen) return true;
        if (!workWanted()) return true;
        if (!takePlace()) return true;  // a worker started in its place meanwhile
        idle_.fetch_add(1);
        return false;
    }

    // Whether a pass is open for workers, or a call has announced one.
    bool workWanted() const
    {
        for (const Slot& slot : slots_)
            if (slot.open.load()) return true;
        return anticipations_.load() > 0 && nowTicks() <= anticipatedUntil_.load();
    }

    // Whether an idle worker should wait awake: a pass is in flight, or a call that has announced
    // one is obtaining its arrays (then the worker gives the processor to anyone who wants it).
    bool staysAwake(Clock::time_point idleSince) const
    {
        if (passesInFlight_.load() > 0) return Clock::now() - idleSince < kTailWait;
        if (anticipations_.load() == 0) return false;
        if (nowTicks() > anticipatedUntil_.load()) return false;
        std::this_thread::yield();
        return true;
    }

    enum class Joined { none, full, workedOnIt };

    // Joins the open pass with the fewest workers, if any, and works on it until its chunks are
    // gone. Says whether it found one, and whether it took part in it.
    Joined joinOnePass()
    {
        Slot* best = nullptr;
        int fewest = 0;
        for (Slot& slot : slots_) {
            if (!slot.open.load(std::memory_order_relaxed)) continue;
            const int joined = slot.joined.load(std::memory_order_relaxed);
            if (best == nullptr || joined < fewest) {
                best = &slot;
                fewest = joined;
            }
        }
        if (best == nullptr) return Joined::none;
        Joined result = Joined::full;
        best->references.fetch_add(1);
        Pass* pass = best->pass.load(std::memory_order_acquire);
        if (pass != nullptr && !pass->exhausted()) {
            const int worker = pass->nextWorker.fetch_add(1);
            if (worker < pass->team) {
                best->joined.fetch_add(1);
                idle_.fetch_sub(1);
                pass->runChunks(worker);
                idle_.fetch_add(1);
                result = Joined::workedOnIt;
            }
        }
        // Full, or every chunk is taken: nobody else needs to come.
        if (pass != nullptr) best->open.store(false);
        best->leave();
        return result;
    }

    // The calling thread waits for the last helpers of its pass as a worker waits at a pass's
    // tail: awake for up to kTailWait, since the helpers are about to finish their last chunks and
    // waking a sleeping thread takes longer than that tail on a virtual machine; asleep after it,
    // however long the helper takes.
    void awaitDrained(Slot& slot)
    {
        const Clock::time_point since = Clock::now();
        if (spinUntil([&] { return slot.references.load() == 0; },
                      [&] { return Clock::now() - since < kTailWait; }))
            return;
        slot.awaitNoReferences();
    }

    template <typename Condition>
    static bool spinUntil(Condition&& condition)
    {
        return spinUntil(condition, [] { return false; });
    }

    // Spins until `condition` holds, for kSpin, and for as long as `extend` holds after that.
    template <typename Condition, typename Extend>
    static bool spinUntil(Condition&& condition, Extend&& extend)
    {
        Clock::time_point deadline = Clock::now() + kSpin;
        for (;;) {
            for (int k = 0; k < 32; ++k) {
                if (condition()) return true;
                LMV_CPU_RELAX();
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                if (!extend()) return condition();
                deadline = now + kSpin;
            }
        }
    }

    // A test's pause between two steps of the protocol whose order matters (parallel_testing.hpp).
    static void pauseIn(testing::Window window)
    {
        const Clock::rep pause = gPauses[static_cast<int>(window)].load(std::memory_order_relaxed);
        if (pause > 0) std::this_thread::sleep_for(Clock::duration(pause));
    }

    // A worker runs the module's code until it has returned from its thread function, which may
    // be after the JVM has unloaded the module with its class loader: the module must stay mapped
    // (Linux links it with -z nodelete).
    static void pinModule()
    {
#if defined(_WIN32)
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&Pool::instance), &module);
#endif
    }

    Slot slots_[kSlots];
    Doorbell doorbell_;
    std::atomic<int> passesInFlight_{0};
    std::atomic<int> anticipations_{0};
    std::atomic<Clock::rep> anticipatedUntil_{0};
    std::atomic<int> calls_{0};  // calls announced, counted up to 2
    std::atomic<int> threads_{0};
    std::atomic<int> idle_{0};
    std::atomic<int> refusalsInARow_{0};
    std::atomic<Clock::rep> retryAfter_{0};
};

struct ProcessorCount {
    std::atomic<int> count{0};
    std::atomic<Clock::rep> readAt{0};
};
ProcessorCount gProcessors;

}  // namespace

int processors()
{
    const int chosen = gProcessorsOverride.load(std::memory_order_relaxed);
    if (chosen > 0) return chosen;
    const Clock::rep now = nowTicks();
    int count = gProcessors.count.load(std::memory_order_relaxed);
    if (count == 0 || now - gProcessors.readAt.load(std::memory_order_relaxed) > ticks(kProcessorsRefresh)) {
        count = readProcessProcessors();
        gProcessors.count.store(count, std::memory_order_relaxed);
        gProcessors.readAt.store(now, std::memory_order_relaxed);
    }
    return count;
}

int teamFor(int64_t work)
{
    const int64_t wanted = work / kWorkPerThread;
    const int limit = processors();
    return wanted < 1 ? 1 : wanted > limit ? limit : static_cast<int>(wanted);
}

int teamForRequest(int requestedThreads)
{
    if (requestedThreads < 2) return 1;
    const int limit = processors();
    return requestedThreads < limit ? requestedThreads : limit;
}

int64_t grainFor(int64_t count, int team, int64_t chunksPerThread, int64_t minimumGrain)
{
    const int64_t chunks = int64_t{team > 1 ? team : 1} * (chunksPerThread > 1 ? chunksPerThread : 1);
    const int64_t grain = count / chunks;
    const int64_t floor = minimumGrain > 1 ? minimumGrain : 1;
    return grain > floor ? grain : floor;
}

void runChunks(int team, int64_t count, int64_t grain, ChunkFn fn, void* body) noexcept
{
    if (count <= 0) return;
    if (grain < 1) grain = 1;
    const int64_t chunks = (count - 1) / grain + 1;
    Pass pass{fn, body, count, grain, chunks, team};
    if (team <= 1 || chunks <= 1 || tInsidePass || processors() <= 1) {
        // A pass on the calling thread alone leaves an anticipation as it is: the workers it woke
        // wait on for the call's first pass that wants them.
        pass.runChunks(0);
        return;
    }
    if (tAnticipating) {  // the call's first pass with helpers: the workers it woke need wait no longer
        tAnticipating = false;
        Pool::instance().settle();
    }
    tInsidePass = true;
    Pool::instance().run(pass);
    tInsidePass = false;
}

void awaitCount(const std::atomic<int64_t>& counter, int64_t target) noexcept
{
    auto reached = [&] { return counter.load(std::memory_order_acquire) >= target; };
    if (reached()) return;
    const Clock::time_point since = Clock::now();
    Clock::time_point deadline = since + kSpin;
    while (!reached()) {
        const Clock::time_point now = Clock::now();
        if (now < deadline) {
            for (int k = 0; k < 32 && !reached(); ++k) LMV_CPU_RELAX();
        } else if (now - since < kTailWait) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(kDependencyNap);
        }
    }
}

Anticipation::Anticipation(int team) noexcept
{
    if (team <= 1 || tAnticipating || tInsidePass || processors() <= 1) return;
    tAnticipating = true;
    Pool::instance().anticipate(team);
}

Anticipation::~Anticipation()
{
    if (!tAnticipating) return;
    tAnticipating = false;
    Pool::instance().settle();
}

int poolThreads() { return Pool::instance().threads(); }

namespace testing {

void overrideProcessors(int count) { gProcessorsOverride.store(count > 0 ? count : 0); }

void setIdleLifetime(std::chrono::milliseconds lifetime)
{
    gIdleLifetimeOverride.store(lifetime.count() > 0 ? ticks(lifetime) : 0);
    Pool::instance().rouseSleepers();
}

void pauseIn(Window window, std::chrono::microseconds pause)
{
    gPauses[static_cast<int>(window)].store(pause.count() > 0 ? ticks(pause) : 0);
}

void refuseThreadStarts(int count) { gRefusedStarts.store(count > 0 ? count : 0); }

int awakeWorkers() { return Pool::instance().awake(); }

}  // namespace testing

}  // namespace lmv::parallel
