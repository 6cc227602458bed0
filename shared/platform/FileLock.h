#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace marvane::platform
{
/** An exclusive advisory lock (flock) on a file of the user's own, shared by every process that
    opens the same path. Unlike a lock in a machine-wide folder, another user's file can never
    stand in for it. Two objects in one process exclude each other too (each has its own open
    file description).

    Waiting is injectable so that a long wait can be tested without sleeping. */
class FileLock
{
public:
    struct Waiting
    {
        std::function<double()> nowMs;      // a monotonic clock in milliseconds
        std::function<void (int)> sleepMs;  // pause between attempts

        static Waiting system();
    };

    explicit FileLock (juce::File lockFile, Waiting waiting = Waiting::system());
    ~FileLock();

    /** Takes the lock, trying until timeoutMs have passed; false when it could not be taken
        (held elsewhere for the whole wait, or the file cannot be opened). */
    bool enter (int timeoutMs);
    void exit();
    bool isLocked() const noexcept { return locked; }

private:
    juce::File file;
    Waiting waiting;
    int fd = -1;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};
} // namespace marvane::platform
