#include "tests/common/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace
{
// Plain thread-locals without constructors, safe to touch from inside operator new.
thread_local int armedScopes = 0;
thread_local size_t allocationCount = 0;
thread_local size_t allocatedBytes = 0;

void noteAllocation (size_t size) noexcept
{
    if (armedScopes > 0)
    {
        ++allocationCount;
        allocatedBytes += size;
    }
}

} // namespace

// JUCE's containers (HeapBlock: MidiBuffer, Array, String) allocate with malloc and realloc,
// not operator new: the C allocator is counted too. glibc's own entry points do the work.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);

void* malloc (size_t size)
{
    noteAllocation (size);
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation (count * size);
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    if (size > 0)
        noteAllocation (size);
    return __libc_realloc (p, size);
}
}

namespace
{
void* allocate (size_t size)
{
    noteAllocation (size);
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (size_t size, std::align_val_t alignment)
{
    noteAllocation (size);
    const auto align = std::max (static_cast<size_t> (alignment), sizeof (void*));
    void* p = nullptr;
    if (posix_memalign (&p, align, size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (size_t size) { return allocate (size); }
void* operator new[] (size_t size) { return allocate (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new (size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, alignment); } catch (...) { return nullptr; }
}
void* operator new[] (size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, alignment); } catch (...) { return nullptr; }
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

namespace marvane::test
{
AllocationCounter::AllocationCounter() noexcept
{
    ++armedScopes;
    reset();
}

AllocationCounter::~AllocationCounter() { --armedScopes; }

size_t AllocationCounter::allocations() const noexcept { return allocationCount - startCount; }
size_t AllocationCounter::bytes() const noexcept { return allocatedBytes - startBytes; }

void AllocationCounter::reset() noexcept
{
    startCount = allocationCount;
    startBytes = allocatedBytes;
}
} // namespace marvane::test
