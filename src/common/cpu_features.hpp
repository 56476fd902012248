// Which vector unit the running CPU offers, for run-time dispatch of the kernels.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace lmv {

// The kernel tiers. Each processor family orders its own tiers by preference (x86-64: portable,
// AVX2, AVX-512); fallbackOf() steps down that order. An arm64 NEON tier would be one more
// value whose fallback is Portable.
enum class Isa { Portable, Avx2, Avx512 };

// Every tier, for the tests and the benchmarks to walk.
constexpr Isa kAllIsas[] = {Isa::Portable, Isa::Avx2, Isa::Avx512};

// The next tier down from `isa` on its processor family; Portable for Portable.
Isa fallbackOf(Isa isa);

// What the dispatch reads of an x86 processor: the features that CPUID reports, by the names
// that GCC's and Clang's __builtin_cpu_supports take, and XCR0, the register state that the
// operating system saves on a context switch (0 where it does not enable XGETBV).
struct CpuFacts {
    std::set<std::string> features;
    uint64_t savedState = 0;
};

// XCR0 bits: SSE and AVX (YMM) state for AVX2; the opmask and both halves of the ZMM
// registers as well for AVX-512. A CPU may report AVX-512 while the operating system leaves
// its state unsaved; its kernels would then lose registers on every context switch.
constexpr uint64_t kAvxState = 0x6;
constexpr uint64_t kAvx512State = 0xe6;

// The facts of the running processor, read once. Empty on processors other than x86.
const CpuFacts& runningCpu();

// Whether a processor with `cpu`'s facts can execute kernels built for `isa` (compiled in or
// not): it has every one of requiredFeatures(isa) and the operating system saves their state.
bool supports(const CpuFacts& cpu, Isa isa);
bool cpuSupports(Isa isa);  // supports(runningCpu(), isa)

// The processor features that kernels built for `isa` are compiled for and that supports()
// checks. Empty for the portable kernels and on processors other than x86.
std::vector<std::string> requiredFeatures(Isa isa);

// The tier whose kernels the entry points run: the best one that this build has kernels for and
// the running CPU supports, capped by the diagnostic switch LMV_ISA. AVX-512 is taken only where
// it is faster than AVX2: on processors that also have AVX512-VBMI2 (the reasons are in
// cpu_features.cpp). The switch is read from the environment once, at the first call.
Isa bestIsa();

// The same choice for given facts and a given value of the switch (nullptr: not set).
// "portable", "avx2" and "avx512" allow at most that tier; any other value is ignored. No value
// ever chooses kernels that the build lacks or the CPU cannot execute.
Isa bestIsaFor(const CpuFacts& cpu, const char* isaSwitch);
Isa bestIsaAllowedBy(const char* isaSwitch);  // bestIsaFor(runningCpu(), isaSwitch)

// Whether this build holds kernels of `isa` (its translation units were compiled).
bool builtWith(Isa isa);

const char* isaName(Isa isa);

}  // namespace lmv
