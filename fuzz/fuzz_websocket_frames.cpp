// Random client byte streams through the frame parser, delivered in random pieces: the parser
// must never read out of bounds, never grow a message past the limit, and must give the same
// messages and the same close however the stream is split.
#include "shared/pairing/WebSocketFrames.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace marvane::net;

static void check (bool condition)
{
    if (! condition)
        std::abort();
}

struct Outcome
{
    bool ok = true;
    std::string closePayload;
    std::vector<std::pair<int, std::string>> frames;
};

static Outcome run (const std::string& stream, std::size_t piece)
{
    Outcome out;
    std::string buffer;
    WebSocketReader reader;
    for (std::size_t at = 0; at < stream.size() && out.ok; at += piece)
    {
        buffer.append (stream, at, piece);
        const auto result = parseWebSocketFrames (buffer, reader, [&] (std::uint8_t opcode, const std::string& payload)
        {
            check (payload.size() <= kMaxClientFramePayload);
            check (opcode == 1 || opcode == 2 || opcode == 9 || opcode == 10);
            check (opcode < 8 || payload.size() <= 125);
            out.frames.emplace_back (opcode, payload);
        });
        out.ok = result.keepReading;
        out.closePayload = result.closePayload;
        check (out.ok || out.closePayload.size() == 0 || out.closePayload.size() == 2);
        // what stays behind is at most one incomplete frame, and the message so far is in bounds
        check (! out.ok || buffer.size() < 14 + kMaxClientFramePayload);
        check (reader.message.size() <= kMaxClientFramePayload);
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string stream (reinterpret_cast<const char*> (data + 1), size - 1);
    // Small pieces for small streams; a stream of a megabyte still splits into a few thousand.
    const std::size_t piece = (1 + data[0] % 7) * (1 + stream.size() / 8192);

    const Outcome whole = run (stream, stream.size() + 1);
    const Outcome split = run (stream, piece);
    check (whole.ok == split.ok);
    check (whole.closePayload == split.closePayload);
    check (whole.frames == split.frames);

    // every payload survives a round trip through a masked frame
    for (const auto& frame : whole.frames)
    {
        auto encoded = encodeWebSocketFrame (frame.second, static_cast<std::uint8_t> (frame.first));
        std::string masked (encoded.begin(), encoded.end());
        const std::size_t header = masked.size() - frame.second.size();
        masked[1] = static_cast<char> (masked[1] | 0x80);
        masked.insert (header, std::string (4, '\0'));
        std::string got;
        WebSocketReader reader;
        check (parseWebSocketFrames (masked, reader, [&] (std::uint8_t, const std::string& payload) { got = payload; }).keepReading);
        check (got == frame.second && masked.empty());
    }
    return 0;
}
