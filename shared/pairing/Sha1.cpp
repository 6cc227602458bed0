/*
 * Hashes a string with SHA-1 and encodes the digest as Base64 to answer a WebSocket handshake.
 * webSocketAcceptValue chains the two: sha1 pads a copy of its input to whole 64-byte blocks and
 * feeds them in order to processBlock, which folds each into the five running words h.
 */
#include "shared/pairing/Sha1.h"

namespace marvane::net
{

namespace
{
// n must stay within 1..31, since a shift by 32 is undefined; the calls here use 1, 5 and 30.
std::uint32_t rotl (std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Needs 64 readable bytes at block and updates h in place, so blocks must come in message order.
void processBlock (std::uint32_t h[5], const std::uint8_t* block)
{
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t { block[i * 4] } << 24) | (std::uint32_t { block[i * 4 + 1] } << 16)
             | (std::uint32_t { block[i * 4 + 2] } << 8) | std::uint32_t { block[i * 4 + 3] };
    for (int i = 16; i < 80; ++i)
        w[i] = rotl (w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i)
    {
        std::uint32_t f, k;
        if (i < 20)      { f = (b & c) | (~b & d);           k = 0x5A827999; }
        else if (i < 40) { f = b ^ c ^ d;                    k = 0x6ED9EBA1; }
        else if (i < 60) { f = (b & c) | (b & d) | (c & d);  k = 0x8F1BBCDC; }
        else             { f = b ^ c ^ d;                    k = 0xCA62C1D6; }
        const std::uint32_t t = rotl (a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl (b, 30);
        b = a;
        a = t;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
}

std::string base64 (const std::uint8_t* data, std::size_t size)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3)
    {
        // Three bytes make one 24-bit group; missing ones count as zero and their characters
        // become '='. The 20-byte digest ends with two bytes left over, giving 28 characters with
        // a single '='.
        const std::uint32_t n = (std::uint32_t { data[i] } << 16)
                              | (i + 1 < size ? std::uint32_t { data[i + 1] } << 8 : 0)
                              | (i + 2 < size ? std::uint32_t { data[i + 2] } : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < size ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[n & 63] : '=';
    }
    return out;
}
} // namespace

std::array<std::uint8_t, 20> sha1 (const std::string& bytes)
{
    std::uint32_t h[5] = { 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0 };

    std::string padded (bytes);
    const std::uint64_t bitLength = static_cast<std::uint64_t> (bytes.size()) * 8;
    padded += static_cast<char> (0x80);
    // Leaves 8 bytes of the last block for the bit length: a 60-byte input grows to 61 with the
    // 0x80, passes 64 and stops at 120, so it takes two blocks.
    while (padded.size() % 64 != 56)
        padded += '\0';
    for (int shift = 56; shift >= 0; shift -= 8)
        padded += static_cast<char> ((bitLength >> shift) & 0xFF);

    for (std::size_t i = 0; i < padded.size(); i += 64)
        processBlock (h, reinterpret_cast<const std::uint8_t*> (padded.data() + i));

    std::array<std::uint8_t, 20> digest {};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[static_cast<std::size_t> (i * 4 + j)] = static_cast<std::uint8_t> (h[i] >> (24 - j * 8));
    return digest;
}

std::string webSocketAcceptValue (const std::string& key)
{
    const auto digest = sha1 (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return base64 (digest.data(), digest.size());
}

} // namespace marvane::net
