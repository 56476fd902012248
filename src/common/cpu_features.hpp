// Which vector unit the running CPU offers, for run-time dispatch of the kernels.
#pragma once

#include <string>
#include <vector>

namespace lmv {

// In order of preference: a later one is chosen over an earlier one where both can run.
enum class Isa { Portable, Avx2 };

// The instruction set whose kernels the entry points run: the best one that this build has
// kernels for and the running CPU supports, lowered by the diagnostic switch LMV_ISA.
// The switch is read from the environment once, at the first call; the CPU's features are a
// few loads of data the C runtime filled at start-up.
Isa bestIsa();

// The same choice for a given value of the switch (nullptr: not set). "portable" chooses the
// portable kernels, "avx2" allows at most AVX2; any other value is ignored. No value ever
// chooses kernels that the build lacks or the CPU cannot execute.
Isa bestIsaAllowedBy(const char* isaSwitch);

// Whether the running CPU can execute kernels built for `isa` (compiled in or not): whether it
// has every one of requiredFeatures(isa).
bool cpuSupports(Isa isa);

// The processor features that kernels built for `isa` are compiled for and that cpuSupports
// checks, by the names that GCC's and Clang's __builtin_cpu_supports take. Empty for the
// portable kernels and on processors other than x86.
std::vector<std::string> requiredFeatures(Isa isa);

const char* isaName(Isa isa);

}  // namespace lmv
