/*
 * Sends the process's JUCE log lines to a per-product file of bounded size. Opening deletes an
 * oversized file first, then installs one logger, owned by a static holder, for the whole process.
 * From then on each write checks the size and trims the file before appending.
 */
#include "shared/editor/LogFile.h"
#include "shared/platform/Folders.h"

#include <memory>
#include <mutex>

namespace marvane::ui
{
namespace
{
// Owns the process's log file logger; at process end the current logger is cleared first.
struct LoggerHolder
{
    // The body runs before the member is destroyed, so JUCE is not left pointing at a deleted
    // logger. A different current logger is left in place.
    ~LoggerHolder()
    {
        if (logger != nullptr && juce::Logger::getCurrentLogger() == logger.get())
            juce::Logger::setCurrentLogger (nullptr);
    }
    std::unique_ptr<juce::FileLogger> logger;
};

LoggerHolder& holder()
{
    static LoggerHolder instance;
    return instance;
}
} // namespace

juce::File logFilePath (const juce::String& productName)
{
    const auto base = platform::marvaneFolder (platform::localAppDataFolder());
    return base == juce::File() ? juce::File() : base.getChildFile ("Logs").getChildFile (productName + ".log");
}

void openLogFileWithWelcome (const juce::String& productName, const juce::String& welcome)
{
    const auto file = logFilePath (productName);
    // Returning before call_once leaves the installation open to a later call.
    if (file == juce::File())
        return;

    file.getParentDirectory().createDirectory();
    if (file.existsAsFile() && file.getSize() > logFileLimitBytes)
        file.deleteFile();

    static std::once_flag once;
    std::call_once (once,
                    [&]
                    {
                        auto& h = holder();
                        h.logger = std::make_unique<CappedFileLogger> (file, welcome);
                        juce::Logger::setCurrentLogger (h.logger.get());
                    });
}

CappedFileLogger::CappedFileLogger (const juce::File& file, const juce::String& welcome, juce::int64 limitBytes)
    : juce::FileLogger (file, welcome, logFileKeptBytes), limit (limitBytes)
{
}

void CappedFileLogger::logMessage (const juce::String& message)
{
    const juce::ScopedLock lock (capLock);
    // The size is tested before the write, so the last message may overshoot the limit. Half the
    // limit caps what is kept: a 100 KiB limit keeps 50 KiB, while the default keeps 128 KiB.
    if (getLogFile().getSize() > limit)
        trimFileSize (getLogFile(), juce::jmin (logFileKeptBytes, limit / 2));
    juce::FileLogger::logMessage (message);
}

} // namespace marvane::ui
