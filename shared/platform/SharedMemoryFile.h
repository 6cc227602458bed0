#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace marvane::platform
{
/** A small file that several processes of the user read and write. Access goes through checked
    reads and writes at an offset, never through a mapping: any process of the user may cut the
    file short or replace it, and a mapping of a shrunk file faults on the next touch. Thin: no
    layout, no waiting; callers build their protocol on top. */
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
    /** Reads exactly bytes at offset; false on a short read (the file was cut) or an error. */
    bool readAt (size_t offset, void* destination, size_t bytes) const;
    /** Writes exactly bytes at offset; false on error. */
    bool writeAt (size_t offset, const void* source, size_t bytes);
    /** Whether the path still names the open file (it was neither deleted nor replaced). */
    bool isStillAtItsPath() const;
    bool isOpen() const noexcept { return fd >= 0; }

    /** An advisory lock on the whole file between processes (blocking); released by unlock,
        close, or the end of the process. */
    bool lockExclusive();
    /** The same lock without waiting: false when another holder has it. */
    bool tryLockExclusive();
    void unlock();

    /** Closes and deletes the file (used by a creator whose set-up failed). */
    void closeAndRemove();
    void close();

private:
    std::string filePath;
    int fd = -1;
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
