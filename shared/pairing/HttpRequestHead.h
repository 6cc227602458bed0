#pragma once

// Request-head parsing for the pairing server. Plain std code (no JUCE) so that it can be
// fuzzed on its own. Every function works on the raw head text as received.

#include <cstddef>
#include <string>

namespace marvane::net
{

std::string lowerCaseAscii (const std::string& text);

// The value of the header whose name (given in lower case) starts a line of the head; empty
// when absent. The value keeps its case and is not trimmed at its end.
std::string findHeaderValue (const std::string& head, const std::string& lowerCaseName);

// The text before the first blank (empty when there is none).
std::string extractRequestMethod (const std::string& head);
// The request target cut at its first "?" or "#"; empty when the head has no second blank.
std::string extractRequestPath (const std::string& head);
// The part of the request target after its first "?" up to the next "#".
std::string extractRequestQuery (const std::string& head);

// The url-decoded value of name=value at the start of the query or right after a "&".
std::string queryParameter (const std::string& query, const std::string& name);
std::string urlDecode (const std::string& text);

// Network text made safe for a log line: control bytes (below 0x20 and 0x7F) are dropped and
// the result is at most maxBytes long, cut on a UTF-8 character boundary.
std::string sanitiseForLog (const std::string& text, std::size_t maxBytes);

// Host header checks against DNS rebinding: the host part of a Host value ("name" or
// "name:port", "[v6]" or "[v6]:port"), lower-cased; empty when the value is malformed.
std::string hostNameOfAuthority (const std::string& authority);
// True when the Host value names "localhost" or a literal IPv4 / IPv6 address.
bool isLocalOrAddressHost (const std::string& hostHeader);
// True when the Origin ("scheme://host[:port]") is this server as the Host value names it: scheme
// "http", the same host and the same port (80 when either leaves it out).
bool originMatchesHost (const std::string& origin, const std::string& hostHeader);

// True when both are the same non-empty key, in a time that does not depend on where they differ.
bool pairingKeysEqual (const std::string& given, const std::string& expected);

// Why a WebSocket upgrade request is refused: it names no pairing key ("key" in the query of its
// target), names a wrong one, or carries an Origin that is not this server. No Origin at all (a
// client that is no browser) passes; so does any host name once the key is right.
enum class UpgradeRefusal
{
    none,
    missingKey,
    wrongKey,
    foreignOrigin
};
UpgradeRefusal checkUpgradeRequest (const std::string& head, const std::string& pairingKey);

} // namespace marvane::net
