// Compiled with the options of the AVX-512 kernel units (tests/CMakeLists.txt), to record what
// the compiler may use in them.
#include "platform/compiled_features.hpp"

namespace lmv::testing {

extern const CompiledFeature kAvx512UnitFeatures[] = {
#include "platform/compiled_features.inc"
};
extern const std::size_t kAvx512UnitFeatureCount = sizeof(kAvx512UnitFeatures) / sizeof(kAvx512UnitFeatures[0]);

}  // namespace lmv::testing
