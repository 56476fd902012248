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
// The calling thread waits for its last helpers the same way. Nobody spins for long, so a core
// without work goes idle and the system can move a preempted thread there.
#include "common/parallel.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// The longest that woken workers wait awake for an anticipated pass.
constexpr std::chrono::milliseconds kAnticipationLimit{20};

// Passes in flight at once that can have helpers; a pass that finds every slot taken runs on its
// calling thread alone.
constexpr int kSlots = 64;

// Set on the pool's workers, and on a calling thread while it runs a pass: a pass started from
// inside a chunk runs on that thread alone.
thread_local bool tInsidePass = false;

// Set on a calling thread between an Anticipation and its first pass.
thread_local bool tAnticipating = false;

int countProcessors()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int>(count) : 1;
}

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

struct alignas(64) Slot {
    std::atomic<bool> owned{false};    // taken by a calling thread, from posting to drained
    std::atomic<bool> open{false};     // chunks are left and workers may join
    std::atomic<int> joined{0};        // workers that joined this posting
    std::atomic<Pass*> pass{nullptr};  // read only by a worker that holds a reference
    std::atomic<int> references{0};    // workers looking at or working on the pass
    std::mutex mutex;
    std::condition_variable drained;

    void leave()
    {
        if (references.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> lock(mutex);
            drained.notify_all();
        }
    }
};

// Where idle workers sleep until a pass is posted. ring() wakes sleepers without making them
// queue for a lock on the way out: on Linux they wait on the ring count itself (a futex), elsewhere
// on a condition variable.
class Doorbell {
public:
    uint32_t rings() const { return rings_.load(); }

    // Sleeps unless the doorbell has rung since rings() gave `seen`.
    void sleepPast(uint32_t seen)
    {
        sleepers_.fetch_add(1);
        std::atomic_thread_fence(std::memory_order_seq_cst);
#if defined(__linux__)
        while (rings_.load() == seen)
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&rings_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
        {
            std::unique_lock<std::mutex> lock(mutex_);
            rung_.wait(lock, [&] { return rings_.load() != seen; });
        }
#endif
        sleepers_.fetch_sub(1);
    }

    // Rings, and wakes up to `wanted` of the threads asleep.
    void ring(int wanted)
    {
        rings_.fetch_add(1);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const int sleepers = sleepers_.load();
        if (sleepers == 0 || wanted <= 0) return;
#if defined(__linux__)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&rings_), FUTEX_WAKE_PRIVATE, wanted, nullptr, nullptr, 0);
#else
        // A sleeper tests the ring count under the mutex, so once this thread has held it, every
        // thread that saw no ring is waiting and hears the notification.
        { std::lock_guard<std::mutex> lock(mutex_); }
        if (wanted >= sleepers) {
            rung_.notify_all();
        } else {
            for (int k = 0; k < wanted; ++k) rung_.notify_one();
        }
#endif
    }

private:
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a plain 32-bit word");
    std::atomic<uint32_t> rings_{0};
    std::atomic<int> sleepers_{0};
#if !defined(__linux__)
    std::mutex mutex_;
    std::condition_variable rung_;
#endif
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

    void anticipate(int team)
    {
        anticipatedUntil_.store((Clock::now() + kAnticipationLimit).time_since_epoch().count());
        anticipations_.fetch_add(1);
        wake(team - 1);
    }

    void settle() { anticipations_.fetch_sub(1); }

    void run(Pass& pass)
    {
        Slot* slot = claimSlot();
        if (slot == nullptr) {
            pass.runChunks(0);
            return;
        }
        passesInFlight_.fetch_add(1);
        slot->joined.store(0);
        slot->pass.store(&pass);
        slot->open.store(true);
        wake(static_cast<int>(pass.team - 1 < pass.chunks - 1 ? pass.team - 1 : pass.chunks - 1));

        pass.runChunks(0);

        slot->open.store(false);
        slot->pass.store(nullptr);
        awaitDrained(*slot);
        slot->owned.store(false);
        passesInFlight_.fetch_sub(1);
    }

private:
    Pool() : maxThreads_(processors() - 1) { pinModule(); }

    Slot* claimSlot()
    {
        for (Slot& slot : slots_) {
            bool expected = false;
            if (!slot.owned.load(std::memory_order_relaxed) && slot.owned.compare_exchange_strong(expected, true))
                return &slot;
        }
        return nullptr;
    }

    // Makes sure `wanted` workers can come: starts threads while fewer are free and the pool is
    // below its size, and wakes sleepers.
    void wake(int wanted)
    {
        const int missing = wanted - idle_.load();
        for (int k = 0; k < missing && startWorker(); ++k) {
        }
        doorbell_.ring(wanted);
    }

    bool startWorker()
    {
        if (!canStart_.load()) return false;
        int current = threads_.load();
        do {
            if (current >= maxThreads_) return false;
        } while (!threads_.compare_exchange_weak(current, current + 1));
        idle_.fetch_add(1);
        if (!spawn()) {
            // The system refused a thread (limits on threads or memory): the pool stays as it is
            // and passes run on fewer threads.
            idle_.fetch_sub(1);
            threads_.fetch_sub(1);
            canStart_.store(false);
            return false;
        }
        return true;
    }

    bool spawn()
    {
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

    void workerLoop()
    {
        tInsidePass = true;
#if defined(__linux__)
        pthread_setname_np(pthread_self(), "lmv-worker");  // how a thread dump or top names it
#endif
        for (;;) {
            const uint32_t seen = doorbell_.rings();
            if (joinOnePass()) continue;
            // While a pass is in flight its next one is likely to follow soon: a worker that ran
            // out of chunks before the others stays awake for up to kTailWait, and kSpin after.
            const Clock::time_point idleSince = Clock::now();
            if (spinUntil([&] { return doorbell_.rings() != seen; }, [&] { return staysAwake(idleSince); }))
                continue;
            doorbell_.sleepPast(seen);
        }
    }

    // Whether an idle worker should wait awake: a pass is in flight, or a call that has announced
    // one is obtaining its arrays (then the worker gives the processor to anyone who wants it).
    bool staysAwake(Clock::time_point idleSince) const
    {
        if (passesInFlight_.load() > 0) return Clock::now() - idleSince < kTailWait;
        if (anticipations_.load() == 0) return false;
        if (Clock::now().time_since_epoch().count() > anticipatedUntil_.load()) return false;
        std::this_thread::yield();
        return true;
    }

    // Joins the open pass with the fewest workers, if any, and works on it until its chunks are
    // gone. Returns whether it found one.
    bool joinOnePass()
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
        if (best == nullptr) return false;
        best->references.fetch_add(1);
        Pass* pass = best->pass.load();
        if (pass != nullptr && !pass->exhausted()) {
            const int worker = pass->nextWorker.fetch_add(1);
            if (worker < pass->team) {
                best->joined.fetch_add(1);
                idle_.fetch_sub(1);
                pass->runChunks(worker);
                idle_.fetch_add(1);
            }
        }
        // Full, or every chunk is taken: nobody else needs to come.
        if (pass != nullptr) best->open.store(false);
        best->leave();
        return true;
    }

    void awaitDrained(Slot& slot)
    {
        if (spinUntil([&] { return slot.references.load() == 0; })) return;
        std::unique_lock<std::mutex> lock(slot.mutex);
        slot.drained.wait(lock, [&] { return slot.references.load() == 0; });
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

    // The workers run the module's code for as long as the process lives, so the module must stay
    // mapped even if the JVM unloads it with its class loader (Linux links it with -z nodelete).
    static void pinModule()
    {
#if defined(_WIN32)
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&Pool::instance), &module);
#endif
    }

    const int maxThreads_;
    Slot slots_[kSlots];
    Doorbell doorbell_;
    std::atomic<int> passesInFlight_{0};
    std::atomic<int> anticipations_{0};
    std::atomic<Clock::rep> anticipatedUntil_{0};
    std::atomic<int> threads_{0};
    std::atomic<int> idle_{0};
    std::atomic<bool> canStart_{true};
};

}  // namespace

int processors()
{
    static const int count = countProcessors();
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
    if (tAnticipating) {  // the call's first pass: the workers it woke need wait no longer
        tAnticipating = false;
        Pool::instance().settle();
    }
    if (team <= 1 || chunks <= 1 || tInsidePass || processors() <= 1) {
        pass.runChunks(0);
        return;
    }
    tInsidePass = true;
    Pool::instance().run(pass);
    tInsidePass = false;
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

}  // namespace lmv::parallel
