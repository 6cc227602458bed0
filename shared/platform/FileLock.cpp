/*
 * Takes an exclusive flock by repeating a non-blocking attempt against an injected clock, so the
 * wait has a limit that flock itself does not offer. The descriptor stays open only while the lock
 * is tried or held: a failed enter closes it, and exit, which the destructor also runs, unlocks
 * and closes it.
 */
#include "shared/platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace marvane::platform
{
namespace
{
constexpr int pollIntervalMs = 10;
}

FileLock::Waiting FileLock::Waiting::system()
{
    return { [] { return juce::Time::getMillisecondCounterHiRes(); },
             [] (int ms) { juce::Thread::sleep (ms); } };
}

FileLock::FileLock (juce::File lockFile, Waiting w) : file (std::move (lockFile)), waiting (std::move (w)) {}

FileLock::~FileLock() { exit(); }

bool FileLock::enter (int timeoutMs)
{
    if (locked)
        return true;
    if (file == juce::File())
        return false;

    if (fd < 0)
    {
        fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
    }

    const double start = waiting.nowMs();
    while (true)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            locked = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        const double left = timeoutMs - (waiting.nowMs() - start);
        if (left <= 0.0)
            break;
        // The cast drops the fraction, so 0.4 ms left becomes 0 and is raised to 1 to keep the
        // loop from spinning; 25.7 ms left sleeps 10.
        waiting.sleepMs (juce::jmax (1, juce::jmin (pollIntervalMs, (int) left)));
    }
    ::close (fd);
    fd = -1;
    return false;
}

void FileLock::exit()
{
    if (fd >= 0)
    {
        if (locked)
            ::flock (fd, LOCK_UN);
        ::close (fd);
    }
    fd = -1;
    locked = false;
}
} // namespace marvane::platform
