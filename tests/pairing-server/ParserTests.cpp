/*
 * Checks the pairing server's parsing and encoding functions directly on strings, with no socket
 * involved: request heads, host and origin rules, the handshake values, WebSocket frames in both
 * directions and the ordering of local addresses. Most tests are tables of input and expected
 * result, with the input or a description printed on failure. Frame tests go through parse(),
 * which feeds a stream to one reader and gathers the delivered frames, the unread rest and the
 * close reply.
 */
#include "PairingTestSupport.h"

#include "shared/pairing/HttpRequestHead.h"
#include "shared/pairing/PairingServer.h"
#include "shared/pairing/Sha1.h"
#include "shared/pairing/WebSocketFrames.h"

#include <gtest/gtest.h>

using namespace marvane::net;
using marvane::test::bytes;
using marvane::test::maskedFrame;

namespace
{
// Writes each byte as two lower-case digits, high half first, to match the usual printed form of a
// digest.
std::string hex (const std::array<std::uint8_t, 20>& digest)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const auto b : digest)
    {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// What a stream led to: ok turns false once the parser asks to stop reading, closePayload is the
// body of the close frame to answer with, and peerClosed tells a close by the client from one the
// server decided on. rest holds the bytes not yet consumed.
struct Parsed
{
    bool ok;
    std::vector<std::pair<int, std::string>> frames;
    std::string rest;
    std::string closePayload;
    bool peerClosed = false;
};

// The stream whole, or in pieces of the given size through one reader.
Parsed parse (const std::string& stream, std::size_t piece = std::string::npos)
{
    Parsed p { true, {}, {}, {} };
    WebSocketReader reader;
    std::string buffer;
    // With piece at npos, adding it directly would wrap the index; the min turns it into one step
    // over the whole stream.
    for (std::size_t at = 0; at < stream.size() && p.ok; at += std::min (piece, stream.size()))
    {
        buffer.append (stream, at, piece);
        const auto r = parseWebSocketFrames (buffer, reader, [&p] (std::uint8_t op, const std::string& payload)
                                             { p.frames.emplace_back (op, payload); });
        p.ok = r.keepReading;
        p.closePayload = r.closePayload;
        p.peerClosed = r.peerClosed;
    }
    p.rest = buffer;
    return p;
}

// A close code as its two bytes, high first: 1000 is 0x03E8 and gives 03 E8.
std::string code (int value)
{
    return bytes ({ value >> 8, value & 0xFF });
}
} // namespace

TEST (RequestHead, HeaderLookup)
{
    // The prefixed header stands before the real one on purpose, so a search that finds the name
    // in the middle of another would return the wrong value. The last header has no line end.
    const std::string head = "GET / HTTP/1.1\r\nX-Sec-WebSocket-Key: prefixed\r\nSEC-WEBSOCKET-KEY:   AbC==  \r\n"
                             "Host: 127.0.0.1:47821\r\nEmpty: \r\nShort: a\r\nTail: nocrlf";
    struct Case { const char* name; const char* value; };
    const Case cases[] = {
        { "sec-websocket-key", "AbC==  " }, // the prefixed name is skipped; case kept, end not trimmed
        { "host", "127.0.0.1:47821" },
        { "empty", "" },
        { "short", "a" },
        { "tail", "" },     // no CR LF after the value
        { "missing", "" },
    };
    // The names looked up are lower case while the head mixes cases, so each hit shows that case
    // is ignored.
    for (const auto& c : cases)
        EXPECT_EQ (findHeaderValue (head, c.name), c.value) << c.name;
    EXPECT_EQ (findHeaderValue ("Key:x", "key"), "") << "value of fewer than 2 bytes at the end";
    EXPECT_EQ (findHeaderValue ("Key: ab\r\n", "key"), "ab") << "a match at offset 0";
    // Only A to Z change. Bytes above 0x7F pass through, so UTF-8 text is not damaged.
    EXPECT_EQ (lowerCaseAscii ("AbZ\xC4"), "abz\xC4");
}

TEST (RequestHead, TargetPathQueryAndDecoding)
{
    struct Case { const char* head; const char* method; const char* path; const char* query; };
    // The fragment after # belongs to neither path nor query. The method keeps its case, so "get"
    // is not equal to "GET". Without a second blank the method is still found but the path is
    // empty.
    const Case cases[] = {
        { "GET / HTTP/1.1\r\n\r\n", "GET", "/", "" },
        { "GET /app.js?v=3#x HTTP/1.1\r\n\r\n", "GET", "/app.js", "v=3" },
        { "GET /__marvane_log?x=1&m=hi#z HTTP/1.1\r\n\r\n", "GET", "/__marvane_log", "x=1&m=hi" },
        { "GET /\r\n\r\n", "GET", "", "" },   // no second blank
        { "GETONLY", "", "", "" },
        { "get /x HTTP/1.1\r\n\r\n", "get", "/x", "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (extractRequestMethod (c.head), c.method) << c.head;
        EXPECT_EQ (extractRequestPath (c.head), c.path) << c.head;
        EXPECT_EQ (extractRequestQuery (c.head), c.query) << c.head;
    }

    struct Param { const char* query; const char* name; const char* value; };
    // A plus sign decodes to a blank, and hex digits may be of either case. A broken escape stays
    // as written instead of failing the whole value. The name must match from the start of a
    // parameter, so "xm" does not answer for "m".
    const Param params[] = {
        { "m=a%20b+c", "m", "a b c" },
        { "m=%zz%4", "m", "%zz%4" },
        { "m=%c3%A9", "m", "\xC3\xA9" },
        { "x=1&m=hi", "m", "hi" },
        { "xm=hi", "m", "" },
        { "xm=no&m=yes", "m", "yes" },
        { "m=", "m", "" },
        { "", "m", "" },
    };
    for (const auto& p : params)
        EXPECT_EQ (queryParameter (p.query, p.name), p.value) << p.query;
}

TEST (RequestHead, LogSanitisingAndHostChecks)
{
    // Only the control bytes go: the escape byte is removed and the "[31m" behind it stays as
    // harmless plain text.
    EXPECT_EQ (sanitiseForLog ("a\r\nb\x1B[31mc\x7F", 100), "ab[31mc");
    EXPECT_EQ (sanitiseForLog (std::string (500, 'x'), 400), std::string (400, 'x'));
    // The cut at 3 bytes would fall between the two bytes of the last character, so both are
    // dropped and 2 bytes remain.
    EXPECT_EQ (sanitiseForLog ("ab\xC3\xA9", 3), "ab") << "never half a UTF-8 character";

    struct HostCase { const char* host; bool allowed; };
    // Accepted are address literals and localhost, each with an optional numeric port. A name that
    // merely begins like an address or like localhost is still a name and is refused, and so is a
    // colon with no port behind it.
    const HostCase hosts[] = {
        { "127.0.0.1", true }, { "192.168.1.5:47821", true }, { "localhost", true }, { "LOCALHOST:47822", true },
        { "[::1]:47821", true }, { "[fe80::1]", true },
        { "evil.example", false }, { "evil.example:47821", false }, { "127.0.0.1.nip.io", false },
        { "localhost.evil.example", false }, { "1.2.3", false }, { "1.2.3.256", false }, { "127.0.0.1:port", false },
        { "127.0.0.1:", false }, { "[::1]x", false },
    };
    for (const auto& h : hosts)
        EXPECT_EQ (isLocalOrAddressHost (h.host), h.allowed) << h.host;

    struct OriginCase { const char* origin; const char* host; bool same; };
    const OriginCase origins[] = {
        { "http://192.168.1.5:47821", "192.168.1.5:47821", true },
        { "http://LocalHost:47821", "localhost:47821", true },
        { "http://phone.local:47821/", "Phone.local:47821", true },
        { "http://[::1]:47821", "[::1]:47821", true },
        { "http://192.168.1.5", "192.168.1.5:80", true }, // HTTP's port when left out
        { "http://127.0.0.1:9999", "127.0.0.1:47821", false }, // another server on the same address
        { "http://192.168.1.5", "192.168.1.5:47821", false },
        { "http://192.168.1.5:47821", "192.168.1.5", false },
        { "https://192.168.1.5:47821", "192.168.1.5:47821", false },
        { "ws://192.168.1.5:47821", "192.168.1.5:47821", false },
        { "http://192.168.1.5:x", "192.168.1.5:47821", false },
        { "http://evil.example", "192.168.1.5:47821", false },
        { "http://192.168.1.6:47821", "192.168.1.5:47821", false },
        { "null", "192.168.1.5:47821", false },
        { "http://192.168.1.5:47821", "", false },
    };
    for (const auto& o : origins)
        EXPECT_EQ (originMatchesHost (o.origin, o.host), o.same) << o.origin << " / " << o.host;
}

TEST (Handshake, PairingKeyComparison)
{
    const std::string key = "Qm9vdHN0cmFwLWtleS0xMjM0NTY3ODkw";
    struct Case { std::string given; bool equal; };
    // Differences at the first and last character and in the length are each tried alone. The
    // added zero byte would go unnoticed in a comparison that treats the keys as C strings.
    const Case cases[] = {
        { key, true },
        { "Qm9vdHN0cmFwLWtleS0xMjM0NTY3ODkx", false }, // the last character differs
        { "Rm9vdHN0cmFwLWtleS0xMjM0NTY3ODkw", false }, // the first
        { key.substr (0, key.size() - 1), false },
        { key + "0", false },
        { key + std::string (1, '\0'), false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pairingKeysEqual (c.given, key), c.equal) << c.given;
    // Two empty strings are equal as text, so this needs a rule of its own in the function.
    EXPECT_FALSE (pairingKeysEqual ("", "")) << "no key set admits nobody";
}

TEST (Handshake, Sha1AndAcceptValue)
{
    EXPECT_EQ (hex (sha1 ("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ (hex (sha1 ("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes: the padding spills into a second block
    EXPECT_EQ (hex (sha1 ("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
               "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes are exactly 15625 blocks of 64, so the padding needs a block to itself, and
    // the bit count of 8000000 takes more than two bytes.
    EXPECT_EQ (hex (sha1 (std::string (1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // Key and answer are the sample pair of RFC 6455.
    EXPECT_EQ (webSocketAcceptValue ("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST (Frames, ClientFramesAccepted)
{
    // the masked "Hello" sample of RFC 6455
    const std::string hello = bytes ({ 0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58 });
    auto p = parse (hello);
    ASSERT_TRUE (p.ok);
    ASSERT_EQ (p.frames.size(), 1u);
    EXPECT_EQ (p.frames[0], std::make_pair (1, std::string ("Hello")));
    EXPECT_TRUE (p.rest.empty());

    // two frames and the start of a third in one buffer: two delivered in order, the rest waits
    const std::string third = maskedFrame ("third", 0x81);
    // Four bytes of the third frame are its two header bytes and half of the masking key, so its
    // length is known but nothing can be unmasked yet.
    p = parse (maskedFrame ("one", 0x81) + maskedFrame ("x", 0x89) + third.substr (0, 4));
    ASSERT_TRUE (p.ok);
    ASSERT_EQ (p.frames.size(), 2u);
    EXPECT_EQ (p.frames[0], std::make_pair (1, std::string ("one")));
    EXPECT_EQ (p.frames[1], std::make_pair (9, std::string ("x")));
    EXPECT_EQ (p.rest, third.substr (0, 4));

    // byte by byte, 16-bit and 64-bit lengths (exactly 1 MiB is accepted)
    for (const std::size_t size : { std::size_t { 300 }, std::size_t { 1048576 } })
    {
        const std::string payload (size, 'p');
        const std::string frame = maskedFrame (payload, 0x81);
        std::string buffer;
        std::vector<std::string> got;
        WebSocketReader reader;
        const std::size_t step = size < 65536 ? 1 : 4096;
        for (std::size_t i = 0; i < frame.size(); i += step)
        {
            buffer += frame.substr (i, step);
            ASSERT_TRUE (parseWebSocketFrames (buffer, reader, [&] (std::uint8_t, const std::string& s) { got.push_back (s); }).keepReading);
            // Before the last piece the frame is incomplete, so a delivery here would mean the
            // parser handed out a partial payload.
            if (i + step < frame.size())
                ASSERT_TRUE (got.empty());
        }
        ASSERT_EQ (got.size(), 1u);
        EXPECT_EQ (got[0], payload);
    }

    // an opcode without meaning here is skipped, not fatal
    p = parse (maskedFrame ("bin", 0x82) + maskedFrame ("after", 0x81));
    EXPECT_TRUE (p.ok);
    EXPECT_EQ (p.frames.back().second, "after");
}

TEST (Frames, FragmentedMessagesAndTextChecks)
{
    using Messages = std::vector<std::pair<int, std::string>>;
    // Leaves room for exactly 1000 more bytes, so the case using it lands on the limit and shows
    // that the limit itself is allowed.
    const std::string limitPart (kMaxClientFramePayload - 1000, 'm');
    struct Case { const char* what; std::string stream; Messages messages; };
    // A joined message is delivered once, under the opcode of its first fragment, while control
    // frames come out at the moment they are read. That is why the ping (9) and pong (10) stand
    // before the text they interrupted. A character may be split between fragments because the
    // text check carries on across them.
    const Case cases[] = {
        { "three fragments", maskedFrame ("Hel", 0x01) + maskedFrame ("l", 0x00) + maskedFrame ("o", 0x80), { { 1, "Hello" } } },
        { "pings between fragments are answered at once",
          maskedFrame ("Hel", 0x01) + maskedFrame ("x", 0x89) + maskedFrame ("", 0x00) + maskedFrame ("y", 0x8A) + maskedFrame ("lo", 0x80),
          { { 9, "x" }, { 10, "y" }, { 1, "Hello" } } },
        { "a character split between fragments", maskedFrame ("\xCE", 0x01) + maskedFrame ("\xBA!", 0x80), { { 1, "\xCE\xBA!" } } },
        { "four-byte characters and the highest one",
          maskedFrame ("\xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBF \xEF\xBF\xBF", 0x81), { { 1, "\xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBF \xEF\xBF\xBF" } } },
        { "binary is not checked as text", maskedFrame ("\xFF", 0x02) + maskedFrame ("\xC0", 0x80), { { 2, "\xFF\xC0" } } },
        { "exactly 1 MiB in fragments", maskedFrame (limitPart, 0x01) + maskedFrame (std::string (1000, 'n'), 0x80),
          { { 1, limitPart + std::string (1000, 'n') } } },
        { "a message after a fragmented one", maskedFrame ("a", 0x01) + maskedFrame ("b", 0x80) + maskedFrame ("c", 0x81),
          { { 1, "ab" }, { 1, "c" } } },
    };
    // Each stream is parsed whole and again byte by byte, and the result must not depend on how
    // the bytes were cut.
    for (const auto& c : cases)
        for (const std::size_t piece : { std::string::npos, std::size_t { 1 } })
        {
            // Leaves out the 1 MiB case for single bytes, which would take over a million parser
            // calls.
            if (piece == 1 && c.stream.size() > 4096)
                continue;
            const auto p = parse (c.stream, piece);
            EXPECT_TRUE (p.ok) << c.what << " in pieces of " << piece;
            EXPECT_EQ (p.frames, c.messages) << c.what << " in pieces of " << piece;
            EXPECT_TRUE (p.rest.empty()) << c.what;
        }
}

TEST (Frames, FramesThatEndTheSession)
{
    const std::string protocol = code (1002), invalidText = code (1007), tooBig = code (1009);
    // The 64-bit length reads 0x100001 = 1048577. There is no key and no payload behind it, so a
    // parser that waited for them would not refuse here.
    const std::string oversize = bytes ({ 0x81, 0xFF, 0, 0, 0, 0, 0, 0x10, 0x00, 0x01 }); // 1 MiB + 1, header only
    // reply is the expected body of the server's close frame, and peerClosed is true only for
    // cases where the client itself sent a close, even a malformed one.
    struct Case { const char* what; std::string stream; std::string reply; bool peerClosed; };
    // In the fragmented size case only 4 bytes of the second frame are present, enough to read its
    // length of 1001. The sum is then one byte over the limit and must be refused before any
    // payload arrives. A close without a code is answered with an empty body, while one of a
    // single byte is a protocol error, as a code needs two.
    const Case cases[] = {
        // protocol errors, each judged from the frame's first bytes
        { "unmasked Hello", bytes ({ 0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f }), protocol, false },
        { "reserved bit 1", bytes ({ 0xC1, 0x85 }), protocol, false },
        { "reserved bit 3", maskedFrame ("a", 0x91), protocol, false },
        { "reserved opcode 3", maskedFrame ("a", 0x83), protocol, false },
        { "reserved control opcode 11", maskedFrame ("", 0x8B), protocol, false },
        { "ping of 126 bytes", maskedFrame (std::string (126, 'p'), 0x89), protocol, false },
        { "fragmented ping", maskedFrame ("p", 0x09), protocol, false },
        { "continuation without a start", maskedFrame ("lo", 0x80), protocol, false },
        { "text inside a fragmented message", maskedFrame ("Hel", 0x01) + maskedFrame ("lo", 0x81), protocol, false },
        { "binary inside a fragmented message", maskedFrame ("Hel", 0x01) + maskedFrame ("lo", 0x02), protocol, false },
        // text that is no UTF-8, also across fragments and cut off at the message's end
        { "a stray continuation byte", maskedFrame ("ok\x80", 0x81), invalidText, false },
        { "an overlong slash", maskedFrame ("\xC0\xAF", 0x81), invalidText, false },
        { "an overlong three-byte form", maskedFrame ("\xE0\x9F\xBF", 0x81), invalidText, false },
        { "a surrogate", maskedFrame ("\xED\xA0\x80", 0x81), invalidText, false },
        { "above U+10FFFF", maskedFrame ("\xF4\x90\x80\x80", 0x81), invalidText, false },
        { "a bad byte in a later fragment", maskedFrame ("\xCE", 0x01) + maskedFrame ("(", 0x80), invalidText, false },
        { "a character cut off at the end", maskedFrame ("\xE2\x82", 0x01) + maskedFrame ("", 0x80), invalidText, false },
        // over the size limit, whole or summed over fragments, refused at the header
        { "above 1 MiB", oversize, tooBig, false },
        { "above 1 MiB in fragments", maskedFrame (std::string (kMaxClientFramePayload - 1000, 'm'), 0x01)
                                           + maskedFrame (std::string (1001, 'n'), 0x80).substr (0, 4), tooBig, false },
        // the client's close is answered with its own code; a close that is none is refused
        { "close with a code and a reason", maskedFrame (code (1000) + "bye", 0x88), code (1000), true },
        { "close without a code", maskedFrame ("", 0x88), "", true },
        { "close with an application code", maskedFrame (code (4000), 0x88), code (4000), true },
        { "close of one byte", maskedFrame ("\x03", 0x88), protocol, true },
        { "close code 999", maskedFrame (code (999), 0x88), protocol, true },
        { "close code 1005, never sent", maskedFrame (code (1005), 0x88), protocol, true },
        { "close code 5000", maskedFrame (code (5000), 0x88), protocol, true },
        { "close reason no UTF-8", maskedFrame (code (1000) + "\xFF", 0x88), invalidText, true },
    };
    for (const auto& c : cases)
    {
        // A good frame goes in front of each bad one to show that the refusal does not take back
        // what was complete before it.
        const auto p = parse (maskedFrame ("before", 0x81) + c.stream);
        EXPECT_FALSE (p.ok) << c.what;
        EXPECT_EQ (p.closePayload, c.reply) << c.what;
        EXPECT_EQ (p.peerClosed, c.peerClosed) << c.what;
        // Exactly one frame means that neither the refused input nor a close frame reached the
        // callback. The ASSERT also guards the index in the next check.
        ASSERT_EQ (p.frames.size(), 1u) << c.what;
        EXPECT_EQ (p.frames[0].second, "before") << c.what;
    }
}

TEST (Frames, ServerFrameEncoding)
{
    struct Case { std::size_t size; std::string head; };
    // The sizes stand on both sides of each change of length form: 125 still fits the second byte,
    // 126 moves to 16 bits and 65536 to 64 bits. 70000 is 0x011170, which shows the byte order.
    // The mask bit stays clear, as server frames are not masked.
    const Case cases[] = {
        { 0, bytes ({ 0x81, 0x00 }) },
        { 125, bytes ({ 0x81, 0x7D }) },
        { 126, bytes ({ 0x81, 0x7E, 0x00, 0x7E }) },
        { 65535, bytes ({ 0x81, 0x7E, 0xFF, 0xFF }) },
        { 65536, bytes ({ 0x81, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00 }) },
        { 70000, bytes ({ 0x81, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x11, 0x70 }) },
    };
    for (const auto& c : cases)
    {
        const auto frame = encodeWebSocketFrame (std::string (c.size, 'z'), 1);
        // Has to stop the test on failure, because the next line takes head.size() bytes from the
        // frame without checking.
        ASSERT_EQ (frame.size(), c.head.size() + c.size);
        EXPECT_EQ (std::string (frame.begin(), frame.begin() + static_cast<long> (c.head.size())), c.head) << c.size;
    }
    // Opcode 10 with the final bit gives 0x8A, so the opcode argument is used and not fixed to
    // text.
    const auto pong = encodeWebSocketFrame ("x", 10);
    EXPECT_EQ (std::string (pong.begin(), pong.end()), bytes ({ 0x8A, 0x01, 0x78 }));
}

TEST (LanAddresses, FilterAndOrder)
{
    const juce::StringArray found { "127.0.0.1", "169.254.1.2", "192.168.1.5", "10.0.0.7", "172.20.1.1",
                                    "172.32.0.1", "224.0.0.1", "0.1.2.3", "1234.1.1.1", "172.16.0.1" };
    const juce::StringArray expected { "192.168.1.5", "10.0.0.7", "172.20.1.1", "172.16.0.1", "169.254.1.2", "172.32.0.1" };
    EXPECT_EQ (orderLanAddresses (found), expected);
}
