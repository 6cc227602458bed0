/*
 * Shared helpers for the pairing tests: running the JUCE message thread by hand, capturing the
 * log, finding ports, changing the environment and talking to a server over loopback. The tests
 * have no running message loop, so posted work is done only when a helper pumps it. WsClient does
 * this while it waits for text, which lets a server and its client share one test thread. It
 * collects received bytes in one buffer, from which the handshake answer and then whole frames are
 * cut. The JSON helpers at the end take apart the texts those frames carry.
 */
#pragma once

#include "shared/pairing/PairingKey.h"
#include "shared/platform/Sockets.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace juce::detail
{
// Declared by hand because the pump below calls this JUCE function directly. The signature must
// match the JUCE definition, or linking fails.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace marvane::test
{

// Runs posted message-thread work until the condition holds or the time is up.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    for (;;)
    {
        // The queue is emptied before the condition is tested, so done() sees the effect of work
        // already posted. It is tested at least once, even with a timeout of 0.
        while (juce::detail::dispatchNextMessageOnSystemQueue (true))
        {
        }
        if (done())
            return true;
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        // The short sleep gives other threads time to post more work.
        juce::Thread::sleep (1);
    }
}

// Runs everything already posted to the message thread.
inline void pumpPending()
{
    // The condition is never true, so this takes the full 20 ms and also catches work that another
    // thread posts slightly late.
    pumpUntil ([] { return false; }, 20);
}

// Collects log lines while it lives.
class LogCapture : public juce::Logger
{
public:
    // The old logger is remembered before it is replaced, and it receives nothing meanwhile.
    // Nested captures must end in reverse order to restore the right one.
    LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

    // Returns a copy made under the lock, so a caller can loop over it while other threads go on
    // logging.
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return captured;
    }
    bool contains (const std::string& line) const
    {
        for (const auto& l : lines())
            if (l == line)
                return true;
        return false;
    }
    std::vector<std::string> startingWith (const std::string& prefix) const
    {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        std::vector<std::string> found;
        for (const auto& l : lines())
            if (l.rfind (prefix, 0) == 0)
                found.push_back (l);
        return found;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock (mutex);
        captured.clear();
    }

protected:
    void logMessage (const juce::String& message) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        captured.push_back (message.toStdString());
    }

private:
    juce::Logger* previous;
    mutable std::mutex mutex;
    std::vector<std::string> captured;
};

// A block of portCount consecutive loopback ports that are free now, away from the product
// range and, by the process id, usually apart from concurrently running tests.
inline int findFreePortBlock (int portCount)
{
    const int slot = static_cast<int> (::getpid() % 900);
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        // Slots are 32 ports apart, so blocks of up to 32 do not overlap. Process id 1234 gives
        // slot 334 and base 30688; the next attempt uses slot 371 and base 31872. As 37 and 900
        // share no factor, the 50 attempts try 50 different slots.
        const int base = 20000 + ((slot + attempt * 37) % 900) * 32;
        bool allFree = true;
        // This shows only that the ports could be opened at this moment; nothing reserves them for
        // the caller.
        for (int i = 0; i < portCount && allFree; ++i)
            allFree = platform::TcpSocket::listenOn (base + i, "127.0.0.1") != nullptr;
        if (allFree)
            return base;
    }
    // Marks the test as failed but does not stop it, so the caller goes on with port 0.
    ADD_FAILURE() << "no free port block";
    return 0;
}

// A minimal WebSocket client for loopback tests: masked text frames out, unmasked frames in.
class WsClient
{
public:
    // Opens a session naming the given pairing key, by default the one in this user's key file
    // (the test binaries' scratch local folder); an empty key names none. responseHead keeps the
    // server's answer.
    bool connect (int port, const std::string& extraBytes = {}, std::optional<std::string> key = std::nullopt)
    {
        socket = platform::TcpSocket::connectTo ("127.0.0.1", port, 1000);
        if (socket == nullptr)
            return false;
        const std::string k = key ? *key : userKeyOnDisk();
        // The extra bytes go out together with the request, which lets a test place data directly
        // behind the handshake.
        const std::string request = "GET /" + (k.empty() ? std::string() : "?key=" + k)
                                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                                    + extraBytes;
        if (! sendAll (request))
            return false;
        const auto end = juce::Time::getMillisecondCounter() + 2000;
        // This loop does not pump the message thread, so the handshake must be answered from
        // another thread when a test calls connect on that one.
        while (buffer.find ("\r\n\r\n") == std::string::npos)
        {
            if (juce::Time::getMillisecondCounter() > end || ! receiveSome (20))
                return false;
        }
        const auto headEnd = buffer.find ("\r\n\r\n") + 4;
        // Stored before the status is judged, so a refused caller can still read the answer.
        responseHead = buffer.substr (0, headEnd);
        const bool ok = buffer.rfind ("HTTP/1.1 101", 0) == 0;
        // Only the head is removed. Frames that arrived in the same read stay in the buffer for
        // takeFrame.
        buffer.erase (0, headEnd);
        return ok;
    }

    // Needs a socket opened by connect. The length field written here has at most 16 bits, so the
    // text may be up to 65535 bytes long.
    bool sendText (const std::string& text)
    {
        std::string frame;
        // 0x81 is the final-fragment bit plus opcode 1, a text frame.
        frame += static_cast<char> (0x81);
        const auto n = text.size();
        if (n < 126)
            frame += static_cast<char> (0x80 | n);
        else
        {
            // 126 announces a 16-bit length, high byte first: 300 bytes are written as 0x01 0x2c.
            // The 0x80 bit says that the payload is masked.
            frame += static_cast<char> (0x80 | 126);
            frame += static_cast<char> ((n >> 8) & 0xff);
            frame += static_cast<char> (n & 0xff);
        }
        // WebSocket clients must mask what they send. A constant mask meets the format and keeps
        // the bytes repeatable.
        const unsigned char mask[4] = { 0x12, 0x34, 0x56, 0x78 };
        for (auto m : mask)
            frame += static_cast<char> (m);
        for (size_t i = 0; i < n; ++i)
            frame += static_cast<char> (static_cast<unsigned char> (text[i]) ^ mask[i % 4]);
        return sendAll (frame);
    }

    // The next text frame, pumping the message thread while waiting.
    std::optional<std::string> nextText (int timeoutMs = 2000)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
        for (;;)
        {
            // Buffered frames are used up before more is read, since one read can bring several.
            if (auto frame = takeFrame())
            {
                if (frame->first == 1)
                    return frame->second;
                if (frame->first == 8)
                    return std::nullopt;
                // Other frames, such as pings, are dropped without an answer.
                continue;
            }
            pumpPending();
            if (juce::Time::getMillisecondCounter() > end)
                return std::nullopt;
            // The result is not used: after a lost connection the loop simply runs on until the
            // timeout.
            receiveSome (5);
        }
    }

    // Text frames until one holds the needle (the others are dropped).
    std::optional<std::string> nextTextContaining (const std::string& needle, int timeoutMs = 2000)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
        while (juce::Time::getMillisecondCounter() <= end)
        {
            // Each wait gets the full timeoutMs, so the whole search can last about twice that
            // long.
            auto text = nextText (timeoutMs);
            if (! text)
                return std::nullopt;
            if (text->find (needle) != std::string::npos)
                return text;
        }
        return std::nullopt;
    }

    // Read anew on each call, so a key created by a host started meanwhile is found. Trimming
    // keeps a trailing newline out of the request line.
    static std::string userKeyOnDisk() { return net::pairingKeyFile().loadFileAsString().trim().toStdString(); }

    std::string responseHead;

    void close()
    {
        if (socket != nullptr)
            socket->close();
        socket.reset();
    }

private:
    bool sendAll (const std::string& bytes)
    {
        size_t sent = 0;
        for (int tries = 0; sent < bytes.size() && tries < 200; ++tries)
        {
            // A send may take only part of the bytes. Zero means none fitted, so the loop waits up
            // to 10 ms before the next of its 200 tries.
            const auto n = socket->sendSome (bytes.data() + sent, bytes.size() - sent);
            if (n < 0)
                return false;
            sent += static_cast<size_t> (n);
            if (n == 0)
                socket->waitWritable (10);
        }
        return sent == bytes.size();
    }

    // True means the connection is still usable, not that bytes arrived; a quiet wait also returns
    // true.
    bool receiveSome (int waitMs)
    {
        if (socket == nullptr || socket->waitReadable (waitMs) != 1)
            return socket != nullptr;
        char chunk[4096];
        const auto n = socket->receiveSome (chunk, sizeof (chunk));
        // Tested before the check for closure, so having no data yet does not count as a lost
        // connection.
        if (n == platform::TcpSocket::kWouldBlock)
            return true;
        if (n <= 0)
            return false;
        buffer.append (chunk, static_cast<size_t> (n));
        return true;
    }

    // Cuts one complete frame from the front of the buffer and returns its opcode and payload.
    // While a frame is incomplete, the buffer stays untouched, so a later call can parse it from
    // the start.
    std::optional<std::pair<int, std::string>> takeFrame()
    {
        if (buffer.size() < 2)
            return std::nullopt;
        const auto b0 = static_cast<unsigned char> (buffer[0]);
        // The low seven bits are the length itself up to 125; 126 and 127 mean that a 2-byte or
        // 8-byte length follows.
        size_t length = static_cast<unsigned char> (buffer[1]) & 0x7f;
        size_t header = 2;
        if (length == 126)
        {
            if (buffer.size() < 4)
                return std::nullopt;
            length = (static_cast<size_t> (static_cast<unsigned char> (buffer[2])) << 8)
                     | static_cast<unsigned char> (buffer[3]);
            header = 4;
        }
        else if (length == 127)
        {
            if (buffer.size() < 10)
                return std::nullopt;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | static_cast<unsigned char> (buffer[2 + static_cast<size_t> (i)]);
            header = 10;
        }
        if (buffer.size() < header + length)
            return std::nullopt;
        std::pair<int, std::string> frame { b0 & 0x0f, buffer.substr (header, length) };
        buffer.erase (0, header + length);
        return frame;
    }

    std::unique_ptr<platform::TcpSocket> socket;
    std::string buffer;
};

// A plain HTTP GET on loopback: the whole response (head and body), empty on failure.
inline std::string httpGet (int port, const std::string& target)
{
    auto socket = platform::TcpSocket::connectTo ("127.0.0.1", port, 1000);
    if (socket == nullptr)
        return {};
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The request is small and is expected to go out in one send; a partial send counts as
    // failure.
    if (socket->sendSome (request.data(), request.size()) != static_cast<long> (request.size()))
        return {};
    std::string response;
    const auto end = juce::Time::getMillisecondCounter() + 2000;
    // Reads until the server closes the connection or two seconds pass, then returns whatever has
    // arrived.
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (socket->waitReadable (20) != 1)
            continue;
        char chunk[8192];
        const auto n = socket->receiveSome (chunk, sizeof (chunk));
        if (n == platform::TcpSocket::kWouldBlock)
            continue;
        if (n <= 0)
            break;
        response.append (chunk, static_cast<size_t> (n));
    }
    return response;
}

inline std::string bodyOf (const std::string& response)
{
    const auto at = response.find ("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr (at + 4);
}

// Sets (or, with nullptr, removes) an environment variable for the test's lifetime.
class ScopedEnv
{
public:
    ScopedEnv (const char* nameIn, const char* value) : name (nameIn)
    {
        // The old value is copied into a string, because the pointer from getenv may not survive
        // the setenv below.
        if (const char* old = std::getenv (name))
            previous = old;
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }
    ~ScopedEnv()
    {
        // An empty optional means the variable was not set before, which differs from an empty
        // value, so it is removed again.
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* name;
    std::optional<std::string> previous;
};

inline juce::var parseJson (const std::string& text) { return juce::JSON::parse (juce::String::fromUTF8 (text.c_str())); }

// The JSON text of a parsed frame's payload "p", parsed.
inline juce::var payloadOf (const std::string& frameText) { return juce::JSON::parse (parseJson (frameText)["p"].toString()); }

// Keeps the order in which the properties are stored, so tests can compare order as well as
// content. Anything but an object gives an empty list.
inline juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

} // namespace marvane::test
