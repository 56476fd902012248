// Which vector unit the running CPU offers, for run-time dispatch of the kernels.
#pragma once

namespace lmv {

enum class Isa { Portable, Avx2, Avx512 };

// The best instruction set that this build has kernels for and the running CPU supports.
// Asked afresh on each call (it is a few loads of data the C runtime filled at start-up), so
// the library keeps no state of its own.
Isa bestIsa();

// Whether the running CPU can execute kernels built for `isa` (compiled in or not).
bool cpuSupports(Isa isa);

const char* isaName(Isa isa);

}  // namespace lmv
