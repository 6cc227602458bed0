#include "shared/pairing/WebSocketFrames.h"

namespace marvane::net
{

bool parseWebSocketFrames (std::string& buffer,
                           const std::function<void (std::uint8_t, const std::string&)>& onFrame)
{
    std::size_t pos = 0;
    const auto byteAt = [&buffer] (std::size_t i) { return static_cast<std::uint8_t> (buffer[i]); };

    for (;;)
    {
        const std::size_t available = buffer.size() - pos;
        if (available < 2)
            break;

        const bool fin = (byteAt (pos) & 0x80) != 0;
        const std::uint8_t opcode = byteAt (pos) & 0x0F;
        const bool masked = (byteAt (pos + 1) & 0x80) != 0;
        const std::uint8_t code = byteAt (pos + 1) & 0x7F;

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
            if (length > kMaxClientFramePayload)
                return false;
        }

        if (! masked)
            return false;
        if (available < header + 4 || available - header - 4 < length)
            break;
        if (! fin || opcode == 0)
            return false;

        const std::size_t keyAt = pos + header;
        std::string payload (static_cast<std::size_t> (length), '\0');
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char> (byteAt (keyAt + 4 + i) ^ byteAt (keyAt + (i % 4)));

        pos = keyAt + 4 + static_cast<std::size_t> (length);

        if (opcode == static_cast<std::uint8_t> (WebSocketOpcode::close))
        {
            buffer.erase (0, pos);
            return false;
        }
        if (onFrame)
            onFrame (opcode, payload);
    }

    buffer.erase (0, pos);
    return true;
}

std::vector<std::uint8_t> encodeWebSocketFrame (const std::string& payload, std::uint8_t opcode)
{
    std::vector<std::uint8_t> frame;
    const std::uint64_t n = payload.size();
    frame.reserve (payload.size() + 10);
    frame.push_back (static_cast<std::uint8_t> (0x80 | (opcode & 0x0F)));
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
