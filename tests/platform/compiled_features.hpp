// What a translation unit is compiled for: the x86 instruction-set extensions whose feature
// macros the compiler defines in it. compiled_features.inc lists them; each unit that includes
// it inside an initialiser gets the answer for its own compile options.
#pragma once

#include <cstddef>

namespace lmv::testing {

struct CompiledFeature {
    // The feature that the dispatch must check before it runs code that may use the extension:
    // the name that __builtin_cpu_supports takes where it has one.
    const char* checkedAs;
    bool compiled;
};

// A unit compiled exactly as the AVX2 kernels are (compiled_for_avx2.cpp). Data only, so that
// reading it runs no instruction compiled for AVX2, on any processor.
extern const CompiledFeature kAvx2UnitFeatures[];
extern const std::size_t kAvx2UnitFeatureCount;

// The same for the AVX-512 kernels' options (compiled_for_avx512.cpp).
extern const CompiledFeature kAvx512UnitFeatures[];
extern const std::size_t kAvx512UnitFeatureCount;

}  // namespace lmv::testing

// LMV_DEFINED_AS_ONE(M) is 1 where the macro M is defined as 1, as GCC and Clang define every
// feature macro, and 0 where M is not defined: a defined M pastes into LMV_PLACEHOLDER_1,
// which puts a 1 in second place; an undefined one pastes into a plain name, leaving the 0 there.
#define LMV_PLACEHOLDER_1 0,
#define LMV_SECOND(first, second, ...) second
#define LMV_DEFINED_AS_ONE(macro) LMV_DEFINED_AS_ONE_EXPANDED(macro)
#define LMV_DEFINED_AS_ONE_EXPANDED(value) LMV_DEFINED_AS_ONE_PASTED(LMV_PLACEHOLDER_##value)
#define LMV_DEFINED_AS_ONE_PASTED(placeholderOrName) LMV_SECOND(placeholderOrName 1, 0, 0)
