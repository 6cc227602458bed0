#pragma once

// WebSocket framing for the pairing session. Plain std code (no JUCE) so that it can be fuzzed
// on its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace marvane::net
{

// The largest client message accepted, whole or reassembled from fragments (exactly this much
// is still accepted).
constexpr std::uint64_t kMaxClientFramePayload = 1048576;

enum class WebSocketOpcode : std::uint8_t
{
    continuation = 0,
    text = 1,
    binary = 2,
    close = 8,
    ping = 9,
    pong = 10
};

// Close status codes this side sends.
namespace WebSocketCloseCode
{
constexpr std::uint16_t goingAway = 1001;
constexpr std::uint16_t protocolError = 1002;
constexpr std::uint16_t invalidData = 1007;
constexpr std::uint16_t messageTooBig = 1009;
} // namespace WebSocketCloseCode

// Checks UTF-8 a piece at a time, so a text message split over fragments is judged as it comes:
// no overlong forms, no surrogates, nothing above U+10FFFF.
class Utf8Checker
{
public:
    // False as soon as the bytes so far cannot start valid UTF-8.
    bool feed (const std::string& bytes);
    // True when no character is left unfinished.
    bool atBoundary() const noexcept { return continuationsLeft == 0; }
    void reset() noexcept { continuationsLeft = 0; }

private:
    int continuationsLeft = 0;
    std::uint8_t nextLow = 0x80, nextHigh = 0xBF;
};

// What the reader keeps between calls: the message being reassembled from fragments.
struct WebSocketReader
{
    std::uint8_t messageOpcode = 0; // text or binary while a fragmented message is open, else 0
    std::string message;
    Utf8Checker utf8;
};

// How a parse ended. keepReading: all complete frames were taken and the rest waits for more
// bytes. Otherwise the session ends after sending a close frame with closePayload: the client's
// own close echoed (peerClosed), or this side's status code for a frame it cannot accept.
struct WebSocketParseResult
{
    bool keepReading = true;
    bool peerClosed = false;
    std::string closePayload;
};

// Takes the complete client frames from the front of the buffer and calls onMessage with each
// whole text or binary message (reassembled from its fragments) and each ping or pong, in order.
// The consumed bytes are removed; an incomplete frame stays for more bytes. Messages delivered
// before a failing frame have been passed to onMessage.
WebSocketParseResult parseWebSocketFrames (std::string& buffer, WebSocketReader& reader,
                                           const std::function<void (std::uint8_t opcode, const std::string& payload)>& onMessage);

// The two-byte payload of a close frame carrying the code.
std::string closePayloadFor (std::uint16_t code);

// One unmasked, final server frame.
std::vector<std::uint8_t> encodeWebSocketFrame (const std::string& payload, std::uint8_t opcode);

} // namespace marvane::net
