/*
 * Forwards scratch requests to the system allocator, refusing one chosen request and tracking
 * unreleased blocks.
 */
#include "support/scratch_faults.hpp"

namespace lmv::testing {

void* CountingAllocator::allocate(std::size_t bytes, void* context)
{
    auto& self = *static_cast<CountingAllocator*>(context);
    // Counts the refused call too, so failAt 1 fails only the second request.
    if (self.allocations_++ == self.failAt_) return nullptr;
    void* memory = jni::systemAllocator().allocate(bytes, nullptr);
    if (memory != nullptr) ++self.outstanding_;
    return memory;
}

void CountingAllocator::free(void* memory, void* context)
{
    auto& self = *static_cast<CountingAllocator*>(context);
    // Null was not counted in allocate.
    if (memory != nullptr) --self.outstanding_;
    jni::systemAllocator().free(memory, nullptr);
}

}  // namespace lmv::testing
