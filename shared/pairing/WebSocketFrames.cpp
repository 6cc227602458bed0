/*
 * Turns the raw byte stream of a client into whole messages and builds the frames sent back.
 * parseWebSocketFrames walks the buffer frame by frame, judging the header, unmasking the payload
 * and either delivering it or adding it to the message held in the reader, so one connection must
 * keep passing the same buffer and reader. Text runs through the reader's Utf8Checker as fragments
 * arrive. A bad frame or a client close stops the walk with a close payload for the caller to
 * send.
 */
#include "shared/pairing/WebSocketFrames.h"

namespace marvane::net
{

// Progress lives in the members, so a character may be split across calls: E2 82 leaves
// continuationsLeft at 1, and AC in the next call completes it.
bool Utf8Checker::feed (const std::string& bytes)
{
    for (const char ch : bytes)
    {
        const auto c = static_cast<std::uint8_t> (ch);
        if (continuationsLeft > 0)
        {
            if (c < nextLow || c > nextHigh)
                return false;
            // A range narrowed by the lead byte applies only to the byte right after it; later
            // continuation bytes take the full 0x80..0xBF again.
            nextLow = 0x80;
            nextHigh = 0xBF;
            --continuationsLeft;
        }
        else if (c < 0x80)
        {
        }
        else if (c >= 0xC2 && c <= 0xDF)
        {
            continuationsLeft = 1;
        }
        else if (c >= 0xE0 && c <= 0xEF)
        {
            continuationsLeft = 2;
            if (c == 0xE0)
                nextLow = 0xA0; // overlong below U+0800
            else if (c == 0xED)
                nextHigh = 0x9F; // surrogates
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            continuationsLeft = 3;
            if (c == 0xF0)
                nextLow = 0x90; // overlong below U+10000
            else if (c == 0xF4)
                nextHigh = 0x8F; // above U+10FFFF
        }
        else
        {
            return false; // 0x80..0xC1 as a first byte, or 0xF5..0xFF
        }
    }
    return true;
}

// The code goes out in network byte order: 1002 is 0x03EA, so the payload is the bytes 03 EA.
std::string closePayloadFor (std::uint16_t code)
{
    return { static_cast<char> (code >> 8), static_cast<char> (code & 0xFF) };
}

namespace
{
bool isReservedOpcode (std::uint8_t opcode)
{
    return (opcode >= 3 && opcode <= 7) || opcode >= 11;
}

// 1004 is reserved, and 1005 and 1006 report a local condition and must not appear in a close
// frame, so the ranges skip them.
bool isSendableCloseCode (unsigned code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// The answer to a client's close: its code echoed, or a protocol or data error for a payload
// that is no valid close.
std::string answerToClose (const std::string& payload)
{
    if (payload.empty())
        return {};
    if (payload.size() == 1)
        return closePayloadFor (WebSocketCloseCode::protocolError);
    // The cast through uint8_t comes first, since a negative char would sign-extend and spoil the
    // code.
    const unsigned code = (static_cast<unsigned> (static_cast<std::uint8_t> (payload[0])) << 8)
                          | static_cast<std::uint8_t> (payload[1]);
    if (! isSendableCloseCode (code))
        return closePayloadFor (WebSocketCloseCode::protocolError);
    Utf8Checker reason;
    if (! reason.feed (payload.substr (2)) || ! reason.atBoundary())
        return closePayloadFor (WebSocketCloseCode::invalidData);
    return payload.substr (0, 2);
}
} // namespace

WebSocketParseResult parseWebSocketFrames (std::string& buffer, WebSocketReader& reader,
                                           const std::function<void (std::uint8_t, const std::string&)>& onMessage)
{
    WebSocketParseResult result;
    std::size_t pos = 0;
    const auto byteAt = [&buffer] (std::size_t i) { return static_cast<std::uint8_t> (buffer[i]); };
    const auto fail = [&result] (std::uint16_t code)
    {
        result.keepReading = false;
        result.closePayload = closePayloadFor (code);
    };

    while (result.keepReading)
    {
        // pos moves only past complete frames, so each break for missing bytes leaves the frame in
        // the buffer to be parsed again from its first byte on the next call.
        const std::size_t available = buffer.size() - pos;
        if (available < 2)
            break;

        // Everything the first two bytes tell is judged at once, so a bad frame is refused
        // before its payload is waited for.
        const bool fin = (byteAt (pos) & 0x80) != 0;
        const bool reservedBits = (byteAt (pos) & 0x70) != 0; // no extension is ever agreed
        const std::uint8_t opcode = byteAt (pos) & 0x0F;
        const bool masked = (byteAt (pos + 1) & 0x80) != 0;
        const std::uint8_t code = byteAt (pos + 1) & 0x7F;
        const bool control = (opcode & 0x08) != 0;
        const bool continuation = opcode == static_cast<std::uint8_t> (WebSocketOpcode::continuation);
        const bool fragmenting = reader.messageOpcode != 0;

        // Client frames must be masked, control frames must be unfragmented with at most 125
        // bytes, and a new data frame may not start while a fragmented message is open.
        if (reservedBits || isReservedOpcode (opcode) || ! masked
            || (control && (! fin || code > 125))
            || (continuation && ! fragmenting)
            || (! control && ! continuation && fragmenting))
        {
            fail (WebSocketCloseCode::protocolError);
            break;
        }

        std::uint64_t length = code;
        std::size_t header = 2;
        if (code == 126)
        {
            if (available < 4)
                break;
            length = (std::uint64_t { byteAt (pos + 2) } << 8) | byteAt (pos + 3);
            header = 4;
        }
        else if (code == 127)
        {
            if (available < 10)
                break;
            length = 0;
            for (std::size_t i = 0; i < 8; ++i)
                length = (length << 8) | byteAt (pos + 2 + i);
            header = 10;
        }
        // Bytes already collected count against the limit. They never exceed it, so the
        // subtraction below cannot wrap: with 1,000,000 held, a continuation of up to 48,576
        // passes. Adding to length instead could overflow, as a client can claim any 64-bit value.
        const std::uint64_t soFar = continuation ? reader.message.size() : 0;
        if (length > kMaxClientFramePayload - soFar)
        {
            fail (WebSocketCloseCode::messageTooBig);
            break;
        }

        // The first test keeps the subtraction in the second from wrapping when the 4-byte mask
        // key has not fully arrived.
        if (available < header + 4 || available - header - 4 < length)
            break;

        const std::size_t keyAt = pos + header;
        std::string payload (static_cast<std::size_t> (length), '\0');
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char> (byteAt (keyAt + 4 + i) ^ byteAt (keyAt + (i % 4)));
        pos = keyAt + 4 + static_cast<std::size_t> (length);

        if (opcode == static_cast<std::uint8_t> (WebSocketOpcode::close))
        {
            result.keepReading = false;
            result.peerClosed = true;
            result.closePayload = answerToClose (payload);
            break;
        }
        if (control) // ping or pong, also between the fragments of a message
        {
            if (onMessage)
                onMessage (opcode, payload);
            continue;
        }

        // A continuation frame carries opcode 0, so the kind comes from the frame that opened the
        // message. Only text is checked, and only its last fragment must end on a whole character.
        const std::uint8_t messageOpcode = continuation ? reader.messageOpcode : opcode;
        if (messageOpcode == static_cast<std::uint8_t> (WebSocketOpcode::text)
            && (! reader.utf8.feed (payload) || (fin && ! reader.utf8.atBoundary())))
        {
            fail (WebSocketCloseCode::invalidData);
            break;
        }
        if (! fin)
        {
            reader.messageOpcode = messageOpcode;
            reader.message += payload;
            continue;
        }
        if (continuation)
        {
            reader.message += payload;
            payload.swap (reader.message);
            std::string().swap (reader.message); // a 1 MiB message leaves no 1 MiB buffer behind
        }
        reader.messageOpcode = 0;
        reader.utf8.reset();
        if (onMessage)
            onMessage (messageOpcode, payload);
    }

    // Erasing once after the loop, on failure too, avoids shifting the remaining bytes down for
    // every frame.
    buffer.erase (0, pos);
    return result;
}

std::vector<std::uint8_t> encodeWebSocketFrame (const std::string& payload, std::uint8_t opcode)
{
    std::vector<std::uint8_t> frame;
    const std::uint64_t n = payload.size();
    frame.reserve (payload.size() + 10);
    frame.push_back (static_cast<std::uint8_t> (0x80 | (opcode & 0x0F)));
    // The length takes its shortest form: 125 fits the second byte, 126 is written as 126 followed
    // by 00 7E, and 65536 needs the 8-byte form.
    if (n < 126)
    {
        frame.push_back (static_cast<std::uint8_t> (n));
    }
    else if (n < 65536)
    {
        frame.push_back (126);
        frame.push_back (static_cast<std::uint8_t> (n >> 8));
        frame.push_back (static_cast<std::uint8_t> (n));
    }
    else
    {
        frame.push_back (127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back (static_cast<std::uint8_t> (n >> shift));
    }
    frame.insert (frame.end(), payload.begin(), payload.end());
    return frame;
}

} // namespace marvane::net
