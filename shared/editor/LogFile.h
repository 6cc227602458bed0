#pragma once

#include <juce_core/juce_core.h>

namespace marvane::ui
{

// A log file larger than this is deleted when an editor opens, and cut back while it is written.
inline constexpr juce::int64 logFileLimitBytes = 4 * 1024 * 1024;
// What the file logger keeps of an older file when it opens it (JUCE's default), and of a file
// that outgrew the limit while being written.
inline constexpr juce::int64 logFileKeptBytes = 128 * 1024;

// local folder / MARVANE / Logs / <name>.log, or File{} when the local folder cannot be found.
juce::File logFilePath (const juce::String& productName);

// Directs the process's log lines into the product's log file. Every call removes an oversized
// file; only the first call in the process installs the logger. Nothing happens when the local
// folder cannot be found.
void openLogFileWithWelcome (const juce::String& productName, const juce::String& welcome);

// The welcome text carries the build stamp of the code that calls it (each deliverable's own).
inline void openLogFile (const juce::String& productName)
{
    openLogFileWithWelcome (productName, "MARVANE " + productName + " build " __DATE__ " " __TIME__);
}

// A file logger that keeps its file under logFileLimitBytes on every write, so a long session
// cannot fill the disk between editor openings.
class CappedFileLogger : public juce::FileLogger
{
public:
    CappedFileLogger (const juce::File& file, const juce::String& welcome, juce::int64 limitBytes = logFileLimitBytes);
    void logMessage (const juce::String& message) override;

private:
    const juce::int64 limit;
    juce::CriticalSection capLock;
};

} // namespace marvane::ui
