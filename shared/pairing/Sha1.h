#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace marvane::net
{

// The 20-byte SHA-1 digest of the bytes (used only for the WebSocket accept value).
std::array<std::uint8_t, 20> sha1 (const std::string& bytes);

// The Sec-WebSocket-Accept value for a client key: Base64 of SHA-1 of key + the fixed GUID.
std::string webSocketAcceptValue (const std::string& key);

} // namespace marvane::net
