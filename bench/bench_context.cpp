// The stamp of a kernel benchmark run, beside what Google Benchmark prints itself (the date, the
// processors' count and clock, the caches and the load average before the run): the commit that
// was built, the processor model, the processors this process may use, and, on standard error as
// the program ends, the load average after. bench/stamp.sh prints the same for the scripts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "lmv_bench_commit.h"  // LMV_BENCH_COMMIT, written at build time by bench_commit.cmake

namespace {

std::string firstCpuinfoValue(const char* const* keys) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        const std::string::size_type colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        for (const char* const* wanted = keys; *wanted != nullptr; ++wanted) {
            if (key == *wanted) {
                const std::string::size_type start = line.find_first_not_of(" \t", colon + 1);
                return start == std::string::npos ? std::string() : line.substr(start);
            }
        }
    }
    return {};
}

bool runsUnderHypervisor() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) == 0) {
            return line.find(" hypervisor") != std::string::npos;
        }
    }
    return false;
}

std::string machine() {
    static const char* const modelKeys[] = {"model name", "Model", "Hardware", nullptr};
    std::string model = firstCpuinfoValue(modelKeys);
    if (model.empty()) {
        model = "not recorded";
    }
    return runsUnderHypervisor() ? model + ", virtual machine" : model;
}

// The processors of this process's affinity mask, which taskset and a cgroup's CPU set narrow;
// Google Benchmark's count is the machine's.
unsigned availableProcessors() {
#if defined(__linux__)
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&mask));
    }
#endif
    return std::thread::hardware_concurrency();
}

void printLoadAfter() {
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    if (loadavg >> one >> five >> fifteen) {
        std::fprintf(stderr, "stamp: load average after %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
    } else {
        std::fprintf(stderr, "stamp: load average after not recorded\n");
    }
}

// Registered before main(), where benchmark_main reads the context; Google Benchmark keeps it in
// a map that it creates on the first call, so the order of static initialisers does not matter.
const bool registered = [] {
    benchmark::AddCustomContext("commit", LMV_BENCH_COMMIT);
    benchmark::AddCustomContext("machine", machine());
    benchmark::AddCustomContext("processors available", std::to_string(availableProcessors()));
    std::atexit(printLoadAfter);
    return true;
}();

}  // namespace
