#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace marvane::platform
{
/** A small file mapped shared and read-write into this process, so that several processes of the
    user see the same bytes. Thin: no layout, no waiting; callers build their protocol on top. The
    mapping lives as long as the object (or for ever, for an object that is never destroyed). */
class SharedMemoryFile
{
public:
    enum class OpenResult
    {
        created,   // this call made the file (exclusive create, mode 0600, size 0)
        opened,    // the file existed and was opened read-write
        failed
    };

    SharedMemoryFile() = default;
    ~SharedMemoryFile();
    SharedMemoryFile (const SharedMemoryFile&) = delete;
    SharedMemoryFile& operator= (const SharedMemoryFile&) = delete;

    /** Creates the parent folders, then the file exclusively, else opens the existing one. */
    OpenResult open (const std::string& path);

    /** The file's current size in bytes, -1 when not open. */
    int64_t fileSize() const;
    /** Sets the file's size; new bytes read as zero. */
    bool resize (size_t bytes);
    /** Maps the first bytes of the file shared read-write; null on failure. */
    void* map (size_t bytes);
    void* data() const noexcept { return mapped; }
    size_t mappedSize() const noexcept { return mappedBytes; }

    /** An advisory lock on the whole file between processes (blocking); released by unlock,
        close, or the end of the process. */
    bool lockExclusive();
    void unlock();

    /** Unmaps, closes and deletes the file (used by a creator whose set-up failed). */
    void closeAndRemove();
    void close();

private:
    std::string filePath;
    int fd = -1;
    void* mapped = nullptr;
    size_t mappedBytes = 0;
};

/** A 32-bit word inside shared memory, used atomically (also across processes). */
inline std::atomic_ref<uint32_t> sharedWord (uint32_t& word) noexcept
{
    static_assert (std::atomic_ref<uint32_t>::is_always_lock_free, "shared words need lock-free atomics");
    return std::atomic_ref<uint32_t> (word);
}

/** This process's id. */
int32_t currentProcessId() noexcept;

/** Whether a process with this id runs. Ids at or below 0 are never alive; a process that exists
    but belongs to someone else counts as alive. */
bool isProcessAlive (int32_t pid) noexcept;
} // namespace marvane::platform
