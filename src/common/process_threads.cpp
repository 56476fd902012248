#include "common/process_threads.hpp"

#include <cerrno>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace lmv::parallel {
namespace {

int machineProcessors()
{
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int>(count) : 1;
}

#if defined(__linux__)
// The leader's thread id is the process id. Its mask is the process's: new threads inherit their
// creator's, and `taskset -p`, `taskset -a` and cgroup cpusets all change the leader's too.
bool leaderAffinity(cpu_set_t& set)
{
    CPU_ZERO(&set);
    return sched_getaffinity(getpid(), sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0;
}
#endif

}  // namespace

int readProcessProcessors()
{
#if defined(__linux__)
    cpu_set_t set;
    if (leaderAffinity(set)) return CPU_COUNT(&set);
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        for (; process != 0; process &= process - 1) ++count;
        // A process that spans processor groups reports the mask of one group only.
        const int machine = machineProcessors();
        return count < machine ? count : machine;
    }
#endif
    return machineProcessors();
}

void adoptProcessScheduling()
{
#if defined(__linux__)
    const pid_t leader = getpid();
    cpu_set_t set;
    if (leaderAffinity(set)) sched_setaffinity(0, sizeof(set), &set);

    // A worker started by a real-time or idle-class thread would otherwise keep that class for
    // every later caller. Lowering the class is always allowed; raising it may not be, and then
    // the worker keeps what it inherited.
    const int policy = sched_getscheduler(leader);
    sched_param parameters{};
    if (policy >= 0 && sched_getparam(leader, &parameters) == 0 && sched_getscheduler(0) != policy)
        sched_setscheduler(0, policy, &parameters);

    // On Linux a nice value belongs to a thread, and PRIO_PROCESS with 0 names the calling one.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(leader));
    if (errno == 0 && getpriority(PRIO_PROCESS, 0) != nice) setpriority(PRIO_PROCESS, 0, nice);
#endif
    // Windows starts every thread with the process's affinity mask and normal priority.
}

}  // namespace lmv::parallel
