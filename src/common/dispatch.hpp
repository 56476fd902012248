// One table of kernels per operation, by tier, and the one way every operation picks its entry.
//
// An operation lists its kernels once:
//
//     constexpr KernelTable<FilterRowFn> kFilterRows{
//         filterRowPortable, LMV_AVX2_KERNEL(filterRowAvx2), LMV_AVX512_KERNEL(filterRowAvx512)};
//
// and calls kFilterRows.at(isa), with the tier its run() was given (bestIsa() unless a test or a
// benchmark names one). A tier that the build does not compile, or for which the operation has no
// kernel of its own (nullptr), falls back to the next tier down: an operation whose AVX-512 units
// would gain nothing keeps AVX2 by leaving that column null. A new tier is one new column.
#pragma once

#include "common/cpu_features.hpp"

namespace lmv {

template <typename Kernel>
struct KernelTable {
    Kernel portable;
    Kernel avx2 = nullptr;
    Kernel avx512 = nullptr;

    Kernel entry(Isa isa) const
    {
        switch (isa) {
        case Isa::Portable: return portable;
        case Isa::Avx2: return avx2;
        case Isa::Avx512: return avx512;
        }
        return nullptr;
    }

    // The kernel of the highest tier at or below `isa` that the table holds. The tier must be
    // one that the running CPU supports (bestIsa() or one below it).
    Kernel at(Isa isa) const { return entry(tierAt(isa)); }

    // The tier whose kernel at(isa) returns.
    Isa tierAt(Isa isa) const
    {
        while (isa != Isa::Portable && entry(isa) == nullptr) isa = fallbackOf(isa);
        return isa;
    }
};

// A kernel of a vector tier, or nullptr in a build without that tier's units (which then do
// not exist to be named).
#if defined(LMV_HAVE_AVX2)
#define LMV_AVX2_KERNEL(kernel) (kernel)
#else
#define LMV_AVX2_KERNEL(kernel) nullptr
#endif
#if defined(LMV_HAVE_AVX512)
#define LMV_AVX512_KERNEL(kernel) (kernel)
#else
#define LMV_AVX512_KERNEL(kernel) nullptr
#endif

}  // namespace lmv
