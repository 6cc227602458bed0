#include "shared/platform/SharedMemoryFile.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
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

    fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        filePath = path;
        return OpenResult::created;
    }
    if (errno != EEXIST)
        return OpenResult::failed;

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

void* SharedMemoryFile::map (size_t bytes)
{
    if (fd < 0 || mapped != nullptr || bytes == 0)
        return mapped;
    void* view = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
        return nullptr;
    mapped = view;
    mappedBytes = bytes;
    return mapped;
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

void SharedMemoryFile::unlock()
{
    if (fd >= 0)
        ::flock (fd, LOCK_UN);
}

void SharedMemoryFile::closeAndRemove()
{
    const auto path = filePath;
    close();
    if (! path.empty())
        ::unlink (path.c_str());
}

void SharedMemoryFile::close()
{
    if (mapped != nullptr)
        ::munmap (mapped, mappedBytes);
    mapped = nullptr;
    mappedBytes = 0;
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
