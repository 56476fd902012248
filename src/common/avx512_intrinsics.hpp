// <immintrin.h> for the AVX-512 units. GCC 12 reports many of its own AVX-512 intrinsics, which
// start from an undefined vector, as using an uninitialised value; the report points into its
// header, where it is silenced here. This header defines nothing of its own, so it adds nothing
// that the linker could merge with another unit's code.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
