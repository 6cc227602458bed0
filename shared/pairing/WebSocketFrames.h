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

// The largest client payload accepted (exactly this much is still accepted).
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

// Takes the complete client frames from the front of the buffer and calls onFrame with each
// one's opcode and unmasked payload, in order. The consumed bytes are removed; an incomplete
// frame stays for more bytes. Returns false on a frame that ends the session: unmasked,
// fragmented (FIN clear or a continuation), too long, or a close frame. Frames delivered
// before the failing one have been passed to onFrame.
bool parseWebSocketFrames (std::string& buffer,
                           const std::function<void (std::uint8_t opcode, const std::string& payload)>& onFrame);

// One unmasked, final server frame.
std::vector<std::uint8_t> encodeWebSocketFrame (const std::string& payload, std::uint8_t opcode);

} // namespace marvane::net
