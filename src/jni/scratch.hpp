// Where a call's scratch memory comes from. The entry points take the allocator as a
// parameter so that tests can make any allocation fail; the exported functions pass the
// system allocator.
#pragma once

#include <cstddef>

namespace lmv::jni {

struct ScratchAllocator {
    // Returns memory aligned to kScratchAlignment, or null when it cannot.
    void* (*allocate)(std::size_t bytes, void* context);
    void (*free)(void* memory, void* context);
    void* context;
};

constexpr std::size_t kScratchAlignment = 64;

const ScratchAllocator& systemAllocator();

}  // namespace lmv::jni
