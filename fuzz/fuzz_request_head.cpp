// Random request heads through every head-parsing helper, checking what the server relies on.
#include "shared/pairing/HttpRequestHead.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace marvane::net;

// Aborts instead of using assert, which a build with NDEBUG would drop; the fuzzer reports the
// abort as a crash.
static void check (bool condition)
{
    if (! condition)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The size is passed because the input has no terminator and may hold zero bytes.
    const std::string head (reinterpret_cast<const char*> (data), size);

    check (lowerCaseAscii (head).size() == head.size());

    for (const char* name : { "sec-websocket-key", "host", "origin" })
    {
        const std::string value = findHeaderValue (head, name);
        // A value must be a literal piece of the head, not a rewritten one.
        check (value.empty() || head.find (value) != std::string::npos);
        check (value.find ("\r\n") == std::string::npos);
    }

    const std::string method = extractRequestMethod (head);
    check (method.find (' ') == std::string::npos);
    const std::string path = extractRequestPath (head);
    check (path.find_first_of ("?# ") == std::string::npos);
    const std::string query = extractRequestQuery (head);
    check (query.find_first_of ("# ") == std::string::npos);

    const std::string message = queryParameter (query, "m");
    check (message.size() <= query.size());
    // Decoding can only shrink: "%41" is three characters and becomes one.
    check (urlDecode (head).size() <= head.size());

    const std::string logged = sanitiseForLog (message + head, 400);
    check (logged.size() <= 400);
    // Without the cast, bytes from 0x80 up are negative where char is signed and would fail the
    // range test.
    for (const char c : logged)
        check (static_cast<unsigned char> (c) >= 0x20 && c != 0x7F);

    const std::string host = findHeaderValue (head, "host");
    if (isLocalOrAddressHost (host))
        check (! hostNameOfAuthority (host).empty());
    // An empty origin and an empty host must not pass as a match.
    if (originMatchesHost (findHeaderValue (head, "origin"), host))
        check (! hostNameOfAuthority (host).empty());
    return 0;
}
