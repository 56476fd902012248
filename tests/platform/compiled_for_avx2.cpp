// Compiled with the options of the AVX2 kernel units (tests/CMakeLists.txt), to record what
// the compiler may use in them.
#include "platform/compiled_features.hpp"

namespace lmv::testing {

extern const CompiledFeature kAvx2UnitFeatures[] = {
#include "platform/compiled_features.inc"
};
extern const std::size_t kAvx2UnitFeatureCount = sizeof(kAvx2UnitFeatures) / sizeof(kAvx2UnitFeatures[0]);

}  // namespace lmv::testing
