/*
 * Replaces allocation, locking and kernel-entry functions for the whole binary, so that a test can
 * count what its own thread does in a scope. Each replacement notes the call in thread-local
 * counters and then passes it to glibc, so behaviour stays the same whether or not a scope is
 * active. The counters move only while armedScopes is above 0, which a new thread starts without.
 * An AllocationCounter holds start marks and reports the distance from them, which is how nested
 * scopes share one set of counters.
 */
#include "tests/common/AllocationCounter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace
{
// Plain thread-locals without constructors, safe to touch from inside operator new.
thread_local int armedScopes = 0;
thread_local size_t allocationCount = 0;
thread_local size_t allocatedBytes = 0;
thread_local size_t lockCount = 0;
thread_local size_t callCount = 0;

// Runs before the allocation itself, so an attempt that fails is counted too. It must not allocate
// or lock, since it is called from inside malloc.
void noteAllocation (size_t size) noexcept
{
    if (armedScopes > 0)
    {
        ++allocationCount;
        allocatedBytes += size;
    }
}

void noteLock() noexcept
{
    if (armedScopes > 0)
        ++lockCount;
}

void noteCall() noexcept
{
    if (armedScopes > 0)
        ++callCount;
}

/** The C library's own entry point of an interposed function, looked up once. The condition
    variable calls name their current version: a plain lookup may find the old compatible one. */
template <typename Fn>
Fn real (Fn& cache, const char* name, const char* version = nullptr) noexcept
{
    if (cache == nullptr)
        cache = reinterpret_cast<Fn> (version != nullptr ? dlvsym (RTLD_NEXT, name, version) : dlsym (RTLD_NEXT, name));
    return cache;
}

using MutexFn = int (*) (pthread_mutex_t*);
using CondWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*);
using CondTimedWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*, const timespec*);
using CondFn = int (*) (pthread_cond_t*);
using WriteFn = ssize_t (*) (int, const void*, size_t);
using ReadFn = ssize_t (*) (int, void*, size_t);
using PollFn = int (*) (pollfd*, nfds_t, int);
using SyscallFn = long (*) (long, long, long, long, long, long, long);
using SleepFn = int (*) (const timespec*, timespec*);
using YieldFn = int (*)();

// Static storage starts as null before any constructor runs, so a function called early in
// start-up still finds an empty cache and looks up its target.
MutexFn realLock, realTryLock;
CondWaitFn realCondWait;
CondTimedWaitFn realCondTimedWait;
CondFn realCondSignal, realCondBroadcast;
WriteFn realWrite;
ReadFn realRead;
PollFn realPoll;
SyscallFn realSyscall;
SleepFn realNanosleep;
YieldFn realYield;
} // namespace

// Locks and kernel calls, counted for the thread that makes them; each forwards to the C library.
extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m)
{
    noteLock();
    return real (realLock, "pthread_mutex_lock") (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    // Counted before the outcome is known, so an attempt that returns EBUSY adds one as well.
    noteLock();
    return real (realTryLock, "pthread_mutex_trylock") (m);
}

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    noteCall();
    return real (realCondWait, "pthread_cond_wait", "GLIBC_2.3.2") (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t)
{
    noteCall();
    return real (realCondTimedWait, "pthread_cond_timedwait", "GLIBC_2.3.2") (c, m, t);
}

int pthread_cond_signal (pthread_cond_t* c)
{
    noteCall();
    return real (realCondSignal, "pthread_cond_signal", "GLIBC_2.3.2") (c);
}

int pthread_cond_broadcast (pthread_cond_t* c)
{
    noteCall();
    return real (realCondBroadcast, "pthread_cond_broadcast", "GLIBC_2.3.2") (c);
}

ssize_t write (int fd, const void* data, size_t size)
{
    noteCall();
    return real (realWrite, "write") (fd, data, size);
}

ssize_t read (int fd, void* data, size_t size)
{
    noteCall();
    return real (realRead, "read") (fd, data, size);
}

int poll (pollfd* fds, nfds_t count, int timeout)
{
    noteCall();
    return real (realPoll, "poll") (fds, count, timeout);
}

int nanosleep (const timespec* duration, timespec* left)
{
    noteCall();
    return real (realNanosleep, "nanosleep") (duration, left);
}

int sched_yield()
{
    noteCall();
    return real (realYield, "sched_yield")();
}

long syscall (long number, ...)
{
    noteCall();
    va_list args;
    va_start (args, number);
    // A Linux system call takes at most six arguments after its number, so six are passed on
    // whatever the number is.
    long a[6];
    for (auto& v : a)
        v = va_arg (args, long);
    va_end (args);
    return real (realSyscall, "syscall") (number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
}

// JUCE's containers (HeapBlock: MidiBuffer, Array, String) allocate with malloc and realloc,
// not operator new: the C allocator is counted too. glibc's own entry points do the work.
extern "C"
{
// These names are linked directly instead of going through real, because dlsym may itself allocate
// and would then re-enter malloc before the lookup had finished.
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

// The whole new size is added, not the growth: going from 100 to 150 bytes counts one allocation
// of 150, even if the block is extended in place.
void* realloc (void* p, size_t size)
{
    // Size 0 asks glibc to free the block, so it is not an allocation.
    if (size > 0)
        noteAllocation (size);
    return __libc_realloc (p, size);
}
}

namespace
{
// Calls glibc's allocator directly and not the malloc above, which would count the same request a
// second time.
void* allocate (size_t size)
{
    noteAllocation (size);
    // operator new must return a non-null pointer even for size 0, while malloc may return null
    // for it; asking for 1 byte removes that case. The counter still records 0 bytes.
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (size_t size, std::align_val_t alignment)
{
    noteAllocation (size);
    // posix_memalign rejects alignments below the size of a pointer, so on a 64-bit system a
    // request for 4 is raised to 8.
    const auto align = std::max (static_cast<size_t> (alignment), sizeof (void*));
    void* p = nullptr;
    if (posix_memalign (&p, align, size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (size_t size) { return allocate (size); }
void* operator new[] (size_t size) { return allocate (size); }
// The nothrow forms share the throwing path and turn its std::bad_alloc into the null pointer that
// their callers test for.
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

// Plain and aligned blocks both come from glibc's heap, so free releases either kind and the size
// and alignment arguments are not needed. All forms are replaced together with operator new, so
// that no block reaches a different deallocator.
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
// The counters keep their values from earlier scopes, so the start marks taken by reset are what
// make this scope begin at 0.
AllocationCounter::AllocationCounter() noexcept
{
    ++armedScopes;
    reset();
}

// Lowers the depth by one and leaves the counters alone; an enclosing scope goes on counting, with
// this scope's calls included.
AllocationCounter::~AllocationCounter() { --armedScopes; }

size_t AllocationCounter::allocations() const noexcept { return allocationCount - startCount; }
size_t AllocationCounter::bytes() const noexcept { return allocatedBytes - startBytes; }
size_t AllocationCounter::locks() const noexcept { return lockCount - startLocks; }
size_t AllocationCounter::systemCalls() const noexcept { return callCount - startCalls; }

// Moves the marks and not the shared counters, so an outer scope is undisturbed. If the outer one
// starts at 5, the inner at 8 and the counter ends at 10, the inner reports 2 and the outer 5.
void AllocationCounter::reset() noexcept
{
    startCount = allocationCount;
    startBytes = allocatedBytes;
    startLocks = lockCount;
    startCalls = callCount;
}
} // namespace marvane::test
