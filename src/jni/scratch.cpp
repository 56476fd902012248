/*
 * Supplies the default scratch allocator, built on the aligned forms of operator new and delete.
 */
#include "jni/scratch.hpp"

#include <new>

namespace lmv::jni {
namespace {

void* allocateAligned(std::size_t bytes, void*)
{
    // With nothrow, failure comes back as the null that CallFrame tests for.
    return ::operator new(bytes, std::align_val_t{kScratchAlignment}, std::nothrow);
}

// The alignment has to equal the one used to allocate.
void freeAligned(void* memory, void*) { ::operator delete(memory, std::align_val_t{kScratchAlignment}); }

constexpr ScratchAllocator kSystemAllocator{allocateAligned, freeAligned, nullptr};

}  // namespace

const ScratchAllocator& systemAllocator() { return kSystemAllocator; }

}  // namespace lmv::jni
