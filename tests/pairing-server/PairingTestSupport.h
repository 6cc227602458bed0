/*
 * Gives the pairing server tests a log recorder, a plain blocking socket client, builders for raw
 * bytes and masked WebSocket frames, and a polling wait. The client works on bytes and knows
 * nothing of HTTP or WebSocket beyond finding the end of a response head, so tests can send
 * malformed or partial input. Waits are bounded by a steady clock, so a server that never answers
 * makes a test fail and not hang. Log lines may arrive from other threads, hence the lock around
 * the recorder's list.
 */
#pragma once

#include "shared/pairing/PairingServer.h"
#include "shared/platform/Sockets.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marvane::test
{

// Collects every log line for the lifetime of the object.
class CapturingLogger : public juce::Logger
{
public:
    // The current logger is one global pointer that JUCE does not own. Only one recorder should be
    // alive at a time, as the destructor sets the pointer to null and does not restore an earlier
    // logger.
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

    // Returns a copy made under the lock, so the caller can loop over it while other threads go on
    // logging.
    std::vector<std::string> lines()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return captured;
    }
    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        captured.clear();
    }
    // Polls for a line that equals the text exactly, not one that contains it. Lines captured
    // earlier count as well, so call clear() first when a new occurrence is meant.
    bool waitFor (const std::string& line, int timeoutMs = 2000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < until)
        {
            for (const auto& l : lines())
                if (l == line)
                    return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return false;
    }

private:
    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        captured.push_back (message.toStdString());
    }

    std::mutex mutex;
    std::vector<std::string> captured;
};

// A loopback client over the same thin socket layer.
class RawClient
{
public:
    // From another loopback address (127.0.0.2, ...) the client is a peer of its own.
    explicit RawClient (int port, const std::string& fromAddress = {}, int connectTimeoutMs = 1000)
        : socket (platform::TcpSocket::connectTo ("127.0.0.1", port, connectTimeoutMs, fromAddress)) {}

    // Has to be checked first: the other methods use the socket without testing it for null, and
    // the same holds after close().
    bool connected() const { return socket != nullptr; }

    // Sends everything or fails, going on from where a partial send stopped. The three seconds
    // cover the whole call, while the 100 ms wait only sets how often the deadline is looked at.
    bool send (const std::string& bytes)
    {
        std::size_t sent = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        while (sent < bytes.size() && std::chrono::steady_clock::now() < until)
        {
            if (socket->waitWritable (100) != 1)
                continue;
            const long n = socket->sendSome (bytes.data() + sent, bytes.size() - sent);
            if (n < 0)
                return false;
            sent += static_cast<std::size_t> (n);
        }
        return sent == bytes.size();
    }

    // Everything until the server closes (or the time-out passes); closed tells which.
    std::string readUntilClosed (int timeoutMs, bool* closed = nullptr)
    {
        std::string out;
        // npos is a count that is never reached, so only the server's close or the time-out ends
        // the read.
        const bool ended = readInto (out, std::string::npos, timeoutMs);
        if (closed != nullptr)
            *closed = ended;
        return out;
    }

    // Exactly count bytes (fewer when the server closes or the time-out passes).
    std::string readBytes (std::size_t count, int timeoutMs)
    {
        std::string out;
        readInto (out, count, timeoutMs);
        return out;
    }

    // Reads up to and including the blank line of a response head.
    std::string readHead (int timeoutMs)
    {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (out.find ("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until)
        {
            const std::string one = readBytes (1, 100);
            // An empty read alone may just mean that 100 ms passed, so the loop ends early only if
            // the connection is gone too.
            if (one.empty() && ! socket->isConnected())
                break;
            out += one;
        }
        return out;
    }

    // No byte arrives within the time (and the server has not closed).
    bool silentFor (int ms)
    {
        char c;
        if (socket->waitReadable (ms) != 1)
            return true;
        // A socket also turns readable when the peer closes, so a byte is tried: only "would
        // block" counts as silence. A byte that does arrive is consumed here.
        return socket->receiveSome (&c, 1) == platform::TcpSocket::kWouldBlock;
    }

    void close() { socket.reset(); }

    std::unique_ptr<platform::TcpSocket> socket;

private:
    // Appends to out until it holds count bytes. Returns true only when the connection ended; a
    // full count and a time-out both give false, so callers tell those apart by the size of out.
    bool readInto (std::string& out, std::size_t count, int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        char buffer[65536];
        while (out.size() < count && std::chrono::steady_clock::now() < until)
        {
            const int ready = socket->waitReadable (20);
            if (ready < 0)
                return true;
            if (ready == 0)
                continue;
            // Never asks for more than is still missing, so later bytes stay in the socket. For a
            // count of 70000, once 65536 bytes are in, at most 4464 more are requested.
            const std::size_t want = count == std::string::npos ? sizeof (buffer)
                                                                : std::min (sizeof (buffer), count - out.size());
            const long n = socket->receiveSome (buffer, want);
            if (n == 0 || n == -1)
                return true;
            // Other negative results, such as "would block", add nothing and the loop tries again.
            if (n > 0)
                out.append (buffer, static_cast<std::size_t> (n));
        }
        return false;
    }
};

// A client frame with the given masking key.
inline std::string maskedFrame (const std::string& payload, std::uint8_t firstByte,
                                std::uint32_t key = 0x37FA213D)
{
    std::string f;
    f += static_cast<char> (firstByte);
    // The length takes the shortest of three forms, high byte first, with 0x80 as the mask bit.
    // 300 bytes give 0xFE 0x01 0x2C.
    const std::uint64_t n = payload.size();
    if (n < 126)
        f += static_cast<char> (0x80 | n);
    else if (n < 65536)
    {
        f += static_cast<char> (0x80 | 126);
        f += static_cast<char> (n >> 8);
        f += static_cast<char> (n);
    }
    else
    {
        f += static_cast<char> (0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += static_cast<char> (n >> shift);
    }
    // The key goes out high byte first, and payload byte i is combined with key byte i % 4. With
    // the default key, 'H' (0x48) becomes 0x48 ^ 0x37 = 0x7F.
    const char k[4] = { static_cast<char> (key >> 24), static_cast<char> (key >> 16),
                        static_cast<char> (key >> 8), static_cast<char> (key) };
    f.append (k, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        f += static_cast<char> (payload[i] ^ k[i % 4]);
    return f;
}

// Takes the bytes as numbers, so zero bytes are kept where a string literal would end at the first
// one.
inline std::string bytes (std::initializer_list<int> values)
{
    std::string s;
    for (const int v : values)
        s += static_cast<char> (v);
    return s;
}

// Tests the condition before the clock, so it is evaluated at least once even with a time-out of
// 0. It only sleeps between tries and runs no message loop.
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 2000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

} // namespace marvane::test
