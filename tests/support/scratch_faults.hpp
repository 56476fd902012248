// Scratch allocators for tests: one that fails its n-th allocation, counting the others.
#pragma once

#include <cstddef>

#include "jni/scratch.hpp"

namespace lmv::testing {

class CountingAllocator {
public:
    // failAt < 0: never fail.
    explicit CountingAllocator(int failAt = -1) : failAt_(failAt) {}

    const jni::ScratchAllocator& allocator() const { return allocator_; }
    int allocations() const { return allocations_; }
    int outstanding() const { return outstanding_; }

private:
    static void* allocate(std::size_t bytes, void* context);
    static void free(void* memory, void* context);

    int failAt_;
    int allocations_ = 0;
    int outstanding_ = 0;
    jni::ScratchAllocator allocator_{allocate, free, this};
};

}  // namespace lmv::testing
