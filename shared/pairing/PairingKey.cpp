/*
 * Keeps one pairing key per user in a file, so that separate processes pair with the same key.
 * userPairingKey goes through loadOrCreatePairingKey, which reads the file, repairs one without a
 * valid key, or creates it from a finished temporary file. When the file cannot be used, a key
 * held in memory serves this process instead. An empty string means failure at every step. Keys
 * handed out by userPairingKey are remembered, which is what lets withoutPairingKeys remove them
 * from log text.
 */
#include "shared/pairing/PairingKey.h"

#include "shared/platform/Folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

namespace marvane::net
{
namespace
{
// 24 bytes are 192 bits, which base64Url writes as 32 characters with none left over, inside the
// limits below.
constexpr std::size_t keyBytes = 24;
constexpr std::size_t minKeyChars = 22;
constexpr std::size_t maxKeyChars = 128;
constexpr int createAttempts = 8;

bool fillRandom (unsigned char* out, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size)
    {
        const auto n = ::getrandom (out + filled, size - filled, 0);
        if (n > 0)
            filled += static_cast<std::size_t> (n);
        else if (n < 0 && errno != EINTR)
            break;
    }
    if (filled == size)
        return true;

    const int fd = ::open ("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    filled = 0;
    while (filled < size)
    {
        const auto n = ::read (fd, out + filled, size - filled);
        if (n > 0)
            filled += static_cast<std::size_t> (n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close (fd);
    return filled == size;
}

std::string base64Url (const unsigned char* data, std::size_t size)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        // Only the low count bits are still to be written, at most 13, so older bits may fall off
        // the top. The single byte 0xFF gives "_" from its first six bits and "w" from the last
        // two, shifted up to 110000.
        bits = (bits << 8) | data[i];
        count += 8;
        while (count >= 6)
        {
            count -= 6;
            out += alphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0)
        out += alphabet[(bits << (6 - count)) & 0x3F];
    return out;
}

// The file's text up to its first 512 bytes, without trailing blanks and line ends (a user who
// edited the file may have left a newline).
std::string readKeyText (int fd)
{
    char buffer[512];
    std::size_t size = 0;
    while (size < sizeof (buffer))
    {
        // The explicit offset leaves the file position alone, so readOrRepair can read the file
        // twice from its start.
        const auto n = ::pread (fd, buffer + size, sizeof (buffer) - size, static_cast<off_t> (size));
        if (n > 0)
            size += static_cast<std::size_t> (n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    std::string text (buffer, size);
    while (! text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

bool writeAll (int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size())
    {
        const auto n = ::pwrite (fd, text.data() + written, text.size() - written, static_cast<off_t> (written));
        if (n > 0)
            written += static_cast<std::size_t> (n);
        else if (n == 0 || errno != EINTR)
            return false;
    }
    // The key has to be on disk before the caller links the file into place or hands the key out.
    return ::fsync (fd) == 0;
}

// The file is the user's secret: nobody else may read it, whatever the umask or a copy left.
void keepPrivate (int fd)
{
    struct stat st {};
    // Mode 0644 has 0044 in common with the mask and becomes 0600; 0600 and 0400 stay as they are.
    if (::fstat (fd, &st) == 0 && (st.st_mode & 0077) != 0)
        ::fchmod (fd, 0600);
}

// An existing key file: its key, or, when it holds none, a new key written in its place under an
// exclusive lock (every reader takes a shared one, so nobody reads a half-written key and two
// repairs in a row keep the first). Empty when the file cannot be repaired.
std::string readOrRepair (int fd)
{
    ::flock (fd, LOCK_SH);
    if (auto key = readKeyText (fd); isValidPairingKey (key))
    {
        keepPrivate (fd);
        return key;
    }
    ::flock (fd, LOCK_EX);
    // Going from the shared to the exclusive lock can let another process in between, so the file
    // is read again before it is overwritten.
    if (auto key = readKeyText (fd); isValidPairingKey (key))
        return key;
    auto fresh = makePairingKey();
    // The key is made before the file is cut, so a failure to make one leaves the file alone. A
    // descriptor opened read-only fails at ftruncate.
    if (fresh.empty() || ::ftruncate (fd, 0) != 0 || ! writeAll (fd, fresh))
        return {};
    keepPrivate (fd);
    return fresh;
}

std::mutex keysMutex;
std::vector<std::string> handedOutKeys;

void remember (const std::string& key)
{
    // An empty entry would match at every position in withoutPairingKeys and keep its loop
    // inserting forever.
    if (key.empty())
        return;
    const std::lock_guard<std::mutex> lock (keysMutex);
    for (const auto& k : handedOutKeys)
        if (k == key)
            return;
    handedOutKeys.push_back (key);
}
} // namespace

juce::File pairingKeyFile()
{
    const auto folder = platform::marvaneFolder (platform::localAppDataFolder());
    return folder == juce::File() ? juce::File() : folder.getChildFile ("pairing.key");
}

std::string makePairingKey()
{
    unsigned char bytes[keyBytes];
    if (! fillRandom (bytes, sizeof (bytes)))
        return {};
    return base64Url (bytes, sizeof (bytes));
}

bool isValidPairingKey (const std::string& key)
{
    if (key.size() < minKeyChars || key.size() > maxKeyChars)
        return false;
    for (const char c : key)
        if (! ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

std::string loadOrCreatePairingKey (const juce::File& file)
{
    if (file == juce::File())
        return {};
    file.getParentDirectory().createDirectory();
    const std::string path = file.getFullPathName().toStdString();
    static std::atomic<unsigned> tempCounter { 0 };

    for (int attempt = 0; attempt < createAttempts; ++attempt)
    {
        int fd = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
        // A key in a file that may only be read is still usable; it just cannot be repaired.
        if (fd < 0 && errno == EACCES)
            fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            auto key = readOrRepair (fd);
            ::close (fd);
            return key;
        }
        if (errno != ENOENT)
            return {};

        // No file yet: a complete file of our own, linked into place. link() fails when another
        // process got there first; its key is then read on the next round.
        const auto fresh = makePairingKey();
        if (fresh.empty())
            return {};
        const std::string temp = path + "." + std::to_string (::getpid()) + "-" + std::to_string (++tempCounter) + ".tmp";
        // O_EXCL refuses a file left over under this name; the next round tries a higher counter.
        const int tfd = ::open (temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (tfd < 0)
        {
            if (errno == EEXIST)
                continue;
            return {};
        }
        const bool written = writeAll (tfd, fresh);
        ::close (tfd);
        // link, unlike rename, does not replace an existing file, so the first process to arrive
        // sets the key for the others.
        const int linked = written ? ::link (temp.c_str(), path.c_str()) : -1;
        const int linkError = errno;
        ::unlink (temp.c_str());
        if (linked == 0)
            return fresh;
        if (! written || linkError != EEXIST)
            return {};
    }
    return {};
}

std::string userPairingKey()
{
    const auto file = pairingKeyFile();
    auto key = loadOrCreatePairingKey (file);
    if (key.empty())
    {
        static std::mutex fallbackMutex;
        static std::string processKey;
        const std::lock_guard<std::mutex> lock (fallbackMutex);
        // Kept for the life of the process, so its instances agree on one key; if making it
        // failed, the next call tries again.
        if (processKey.empty())
        {
            processKey = makePairingKey();
            juce::Logger::writeToLog ("[pair] could not keep a pairing key in "
                                      + (file == juce::File() ? juce::String ("(no local folder)") : file.getFullPathName())
                                      + "; this process pairs with a key of its own");
        }
        key = processKey;
    }
    remember (key);
    return key;
}

std::string withoutPairingKeys (std::string text)
{
    const std::lock_guard<std::mutex> lock (keysMutex);
    // The search goes on at the same place: the inserted placeholder has angle brackets, which no
    // valid key contains, so it cannot match again.
    for (const auto& key : handedOutKeys)
        for (auto at = text.find (key); at != std::string::npos; at = text.find (key, at))
            text.replace (at, key.size(), "<key>");
    return text;
}

} // namespace marvane::net
