/*
 * Parses an HTTP request head held as one string and decides whether an upgrade request may
 * proceed. checkUpgradeRequest joins the parts: it takes the key from the query, compares it with
 * the pairing key, then matches the Origin header against Host. The extracting functions return an
 * empty string for absent or malformed input, so a caller can't tell a missing value from an empty
 * one. Nothing is kept between calls.
 */
#include "shared/pairing/HttpRequestHead.h"

namespace marvane::net
{

std::string lowerCaseAscii (const std::string& text)
{
    std::string out (text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return out;
}

std::string findHeaderValue (const std::string& head, const std::string& lowerCaseName)
{
    // Lower-casing keeps the length, so an offset found in lower is also valid in head, from which
    // the value is cut with its case intact.
    const std::string lower = lowerCaseAscii (head);
    const std::string needle = lowerCaseName + ":";
    std::size_t at = 0;
    for (;;)
    {
        at = lower.find (needle, at);
        if (at == std::string::npos)
            return {};
        // A match counts only at the start of a line, so a search for "host:" passes over the one
        // inside "x-host:".
        if (at == 0 || lower[at - 1] == '\n')
            break;
        ++at;
    }
    std::size_t start = at + needle.size();
    while (start < head.size() && head[start] == ' ')
        ++start;
    if (head.size() - start < 2)
        return {};
    // The value must be closed by CRLF; an unfinished last line counts as absent.
    const std::size_t end = head.find ("\r\n", start);
    if (end == std::string::npos)
        return {};
    return head.substr (start, end - start);
}

std::string extractRequestMethod (const std::string& head)
{
    const std::size_t blank = head.find (' ');
    return blank == std::string::npos ? std::string() : head.substr (0, blank);
}

// Takes the text between the first two blanks, so "GET /a?k=1 HTTP/1.1" gives "/a?k=1". Both
// blanks must be there.
static bool requestTarget (const std::string& head, std::string& target)
{
    const std::size_t first = head.find (' ');
    if (first == std::string::npos)
        return false;
    const std::size_t second = head.find (' ', first + 1);
    if (second == std::string::npos)
        return false;
    target = head.substr (first + 1, second - first - 1);
    return true;
}

std::string extractRequestPath (const std::string& head)
{
    std::string target;
    if (! requestTarget (head, target))
        return {};
    const std::size_t cut = target.find_first_of ("?#");
    return cut == std::string::npos ? target : target.substr (0, cut);
}

std::string extractRequestQuery (const std::string& head)
{
    std::string target;
    if (! requestTarget (head, target))
        return {};
    const std::size_t question = target.find ('?');
    if (question == std::string::npos)
        return {};
    // For "/p?a=1#x" the question mark is at 2 and the hash at 6, so the three characters "a=1"
    // are taken.
    const std::size_t hash = target.find ('#', question + 1);
    return target.substr (question + 1, hash == std::string::npos ? std::string::npos : hash - question - 1);
}

std::string queryParameter (const std::string& query, const std::string& name)
{
    const std::string needle = name + "=";
    std::size_t at = 0;
    for (;;)
    {
        at = query.find (needle, at);
        if (at == std::string::npos)
            return {};
        // Accepts the name only at the start of a parameter, so "key=" isn't found inside
        // "monkey=1"; the first such parameter wins.
        if (at == 0 || query[at - 1] == '&')
            break;
        ++at;
    }
    const std::size_t start = at + needle.size();
    const std::size_t end = query.find ('&', start);
    // Decoding comes after the split, so an encoded "%26" stays part of the value instead of
    // ending it.
    return urlDecode (query.substr (start, end == std::string::npos ? std::string::npos : end - start));
}

static int hexValue (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A percent sign without two hex
// digits after it is copied as it stands.
std::string urlDecode (const std::string& text)
{
    std::string out;
    out.reserve (text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '+')
        {
            out += ' ';
        }
        else if (c == '%' && i + 2 < text.size() && hexValue (text[i + 1]) >= 0
                 && hexValue (text[i + 2]) >= 0)
        {
            // "%2F" gives 2 * 16 + 15 = 47, the slash; the loop's own increment then steps past
            // the last digit.
            out += static_cast<char> (hexValue (text[i + 1]) * 16 + hexValue (text[i + 2]));
            i += 2;
        }
        else
        {
            out += c;
        }
    }
    return out;
}

// Dropping control bytes keeps CR and LF in peer text from starting a new log line. The limit
// applies to what remains after that.
std::string sanitiseForLog (const std::string& text, std::size_t maxBytes)
{
    std::string out;
    out.reserve (text.size() < maxBytes ? text.size() : maxBytes);
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char> (c);
        if (byte < 0x20 || byte == 0x7F)
            continue;
        out += c;
    }
    if (out.size() > maxBytes)
    {
        // out[cut] is the first byte to go. If it continues a character, the cut moves back to
        // that character's lead byte, which goes as well: a three-byte "aé" limited to 2 becomes
        // "a".
        std::size_t cut = maxBytes;
        // do not leave half a UTF-8 sequence behind
        while (cut > 0 && (static_cast<unsigned char> (out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize (cut);
    }
    return out;
}

// Empty text is not a number here, which lets callers pass accepted text to std::stoi without it
// throwing for lack of digits.
static bool allDigits (const std::string& s)
{
    if (s.empty())
        return false;
    for (const char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Splits "name", "name:port", "[v6]" or "[v6]:port" into the lower-cased host and the port
// (-1 when none is given); false when the value is malformed.
static bool splitAuthority (const std::string& authority, std::string& host, int& port)
{
    if (authority.empty())
        return false;
    std::string portText;
    bool hasPort = false;
    if (authority[0] == '[')
    {
        const std::size_t close = authority.find (']');
        if (close == std::string::npos)
            return false;
        // The brackets stay in the host, because isIpv6Literal recognises an address by them.
        host = authority.substr (0, close + 1);
        const std::string rest = authority.substr (close + 1);
        if (! rest.empty())
        {
            if (rest[0] != ':')
                return false;
            hasPort = true;
            portText = rest.substr (1);
        }
    }
    else
    {
        // An IPv6 address without brackets fails below: "fe80::1" splits at its first colon and
        // leaves ":1", which isn't all digits.
        const std::size_t colon = authority.find (':');
        host = authority.substr (0, colon);
        if (colon != std::string::npos)
        {
            hasPort = true;
            portText = authority.substr (colon + 1);
        }
    }
    // Five digits at most keep std::stoi within int. A colon with nothing after it is malformed.
    if (host.empty() || (hasPort && (! allDigits (portText) || portText.size() > 5)))
        return false;
    host = lowerCaseAscii (host);
    port = hasPort ? std::stoi (portText) : -1;
    return true;
}

std::string hostNameOfAuthority (const std::string& authority)
{
    std::string host;
    int port = -1;
    return splitAuthority (authority, host, port) ? host : std::string();
}

static bool isIpv4 (const std::string& host)
{
    int parts = 0;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t dot = host.find ('.', start);
        const std::string part = host.substr (start, dot == std::string::npos ? std::string::npos : dot - start);
        // The digit and length tests must precede std::stoi, which would throw on empty or
        // oversized text.
        if (! allDigits (part) || part.size() > 3 || std::stoi (part) > 255)
            return false;
        ++parts;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts == 4;
}

// Checks the shape, not the full address grammar: brackets around hex digits, dots and at least
// two colons. The shortest accepted form is "[::]".
static bool isIpv6Literal (const std::string& host)
{
    if (host.size() < 4 || host.front() != '[' || host.back() != ']')
        return false;
    int colons = 0;
    for (std::size_t i = 1; i + 1 < host.size(); ++i)
    {
        const char c = host[i];
        if (c == ':')
            ++colons;
        else if (hexValue (c) < 0 && c != '.')
            return false;
    }
    return colons >= 2;
}

bool isLocalOrAddressHost (const std::string& hostHeader)
{
    const std::string host = hostNameOfAuthority (hostHeader);
    return host == "localhost" || isIpv4 (host) || isIpv6Literal (host);
}

bool originMatchesHost (const std::string& origin, const std::string& hostHeader)
{
    // The page is served over plain HTTP only, so its origin is "http://" and the Host it was
    // loaded from; a missing port is HTTP's 80 on both sides.
    const std::size_t scheme = origin.find ("://");
    if (scheme == std::string::npos || lowerCaseAscii (origin.substr (0, scheme)) != "http")
        return false;
    std::string authority = origin.substr (scheme + 3);
    const std::size_t slash = authority.find ('/');
    if (slash != std::string::npos)
        authority.resize (slash);
    std::string originHost, host;
    int originPort = -1, hostPort = -1;
    if (! splitAuthority (authority, originHost, originPort) || ! splitAuthority (hostHeader, host, hostPort))
        return false;
    constexpr int httpPort = 80;
    return originHost == host && (originPort < 0 ? httpPort : originPort) == (hostPort < 0 ? httpPort : hostPort);
}

bool pairingKeysEqual (const std::string& given, const std::string& expected)
{
    // Every byte of the expected key is looked at whatever the given one holds; only the given
    // length (the peer's own knowledge) shapes the loop.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const unsigned g = i < given.size() ? static_cast<unsigned char> (given[i]) : 0u;
        difference |= g ^ static_cast<unsigned char> (expected[i]);
    }
    // An empty expected key matches nothing, not even an empty given one.
    return difference == 0 && ! expected.empty();
}

UpgradeRefusal checkUpgradeRequest (const std::string& head, const std::string& pairingKey)
{
    const std::string given = queryParameter (extractRequestQuery (head), "key");
    if (given.empty())
        return UpgradeRefusal::missingKey;
    if (! pairingKeysEqual (given, pairingKey))
        return UpgradeRefusal::wrongKey;
    // Origin is compared only when the request carries one. If it does but Host is missing,
    // splitAuthority fails on the empty text and the request is refused as foreign.
    const std::string origin = findHeaderValue (head, "origin");
    if (! origin.empty() && ! originMatchesHost (origin, findHeaderValue (head, "host")))
        return UpgradeRefusal::foreignOrigin;
    return UpgradeRefusal::none;
}

} // namespace marvane::net
