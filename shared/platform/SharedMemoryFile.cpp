/*
 * Wraps one file descriptor that processes share through positioned reads and writes, plus a
 * whole-file flock. A call to open drops any earlier file, then reports whether this process made
 * the file or found it, which tells the caller who has to set up the contents. The other methods
 * check the descriptor first, so they fail or do nothing on a closed object. The path is kept
 * beside the descriptor for the identity check and for removal.
 */
#include "shared/platform/SharedMemoryFile.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvane::platform
{
namespace
{
void createParentFolders (const std::string& path)
{
    // Every prefix that ends before a '/', skipping the root itself; failures show up at open.
    for (size_t i = path.find ('/', 1); i != std::string::npos; i = path.find ('/', i + 1))
        ::mkdir (path.substr (0, i).c_str(), 0755);
}
} // namespace

SharedMemoryFile::~SharedMemoryFile() { close(); }

SharedMemoryFile::OpenResult SharedMemoryFile::open (const std::string& path)
{
    close();
    if (path.empty())
        return OpenResult::failed;
    createParentFolders (path);

    // O_EXCL makes the creation atomic: when several processes race for the same path, one gets
    // created and the others go on to the plain open.
    fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        filePath = path;
        return OpenResult::created;
    }
    if (errno != EEXIST)
        return OpenResult::failed;

    // There is no O_CREAT here, so a file deleted between the two opens gives failed, not a new
    // file wrongly reported as opened.
    fd = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return OpenResult::failed;
    filePath = path;
    return OpenResult::opened;
}

int64_t SharedMemoryFile::fileSize() const
{
    struct stat info {};
    if (fd < 0 || ::fstat (fd, &info) != 0)
        return -1;
    return static_cast<int64_t> (info.st_size);
}

bool SharedMemoryFile::resize (size_t bytes)
{
    return fd >= 0 && ::ftruncate (fd, static_cast<off_t> (bytes)) == 0;
}

bool SharedMemoryFile::readAt (size_t offset, void* destination, size_t bytes) const
{
    auto* out = static_cast<char*> (destination);
    while (fd >= 0 && bytes > 0)
    {
        // One call may deliver less than asked, so the loop advances all three values: 100 bytes
        // wanted at offset 0 with 60 delivered leaves 40 to read at offset 60.
        const auto got = ::pread (fd, out, bytes, static_cast<off_t> (offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file was reached before the request was filled; bytes already
        // copied stay in the destination.
        if (got <= 0)
            return false;
        out += got;
        offset += static_cast<size_t> (got);
        bytes -= static_cast<size_t> (got);
    }
    return fd >= 0;
}

bool SharedMemoryFile::writeAt (size_t offset, const void* source, size_t bytes)
{
    const auto* in = static_cast<const char*> (source);
    while (fd >= 0 && bytes > 0)
    {
        const auto put = ::pwrite (fd, in, bytes, static_cast<off_t> (offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        in += put;
        offset += static_cast<size_t> (put);
        bytes -= static_cast<size_t> (put);
    }
    return fd >= 0;
}

bool SharedMemoryFile::isStillAtItsPath() const
{
    struct stat open {}, named {};
    // Inode numbers are unique only within one device, so both must match. A new file put at the
    // same path while the old one is open has another inode.
    return fd >= 0 && ::fstat (fd, &open) == 0 && ::stat (filePath.c_str(), &named) == 0
           && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool SharedMemoryFile::lockExclusive()
{
    if (fd < 0)
        return false;
    int result;
    do
        result = ::flock (fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool SharedMemoryFile::tryLockExclusive()
{
    if (fd < 0)
        return false;
    int result;
    do
        result = ::flock (fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void SharedMemoryFile::unlock()
{
    if (fd >= 0)
        ::flock (fd, LOCK_UN);
}

void SharedMemoryFile::closeAndRemove()
{
    // Copied first because close clears filePath.
    const auto path = filePath;
    close();
    if (! path.empty())
        ::unlink (path.c_str());
}

void SharedMemoryFile::close()
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    filePath.clear();
}

int32_t currentProcessId() noexcept { return static_cast<int32_t> (::getpid()); }

bool isProcessAlive (int32_t pid) noexcept
{
    // kill with signal 0 only asks; pid 0 and negative ids would address process groups.
    if (pid <= 0)
        return false;
    return ::kill (static_cast<pid_t> (pid), 0) == 0 || errno == EPERM;
}
} // namespace marvane::platform
