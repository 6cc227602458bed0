#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace marvane::net
{

// The user's pairing key: a secret shared by every instance of the user, which a phone must name
// in its WebSocket upgrade ("/?key=..."). It lives in <local folder>/MARVANE/pairing.key, the key
// text only, readable by the user alone.

// <local folder>/MARVANE/pairing.key, or File{} when there is no local folder.
juce::File pairingKeyFile();

// 32 URL-safe characters (192 random bits from the system's random source); empty when the
// system gives no random bytes.
std::string makePairingKey();

// 22 to 128 characters of A-Z, a-z, 0-9, "-" and "_" (at least 128 bits of a random key).
bool isValidPairingKey (const std::string& key);

// The key in the file, creating the file (mode 0600) when there is none yet or it holds no valid
// key. Processes that start together agree on one key: a new key is written to a file of its own
// and linked into place, and whoever loses reads the winner's. Empty when the file can neither be
// read nor created.
std::string loadOrCreatePairingKey (const juce::File& file);

// The key of this user for this process: the key file's, or, when the file cannot be kept, one
// key for the whole process (logged once, without the key).
std::string userPairingKey();

// Text bound for a log line with every key this process has handed out replaced by "<key>", so
// that a page quoting its own address cannot put the secret into the log.
std::string withoutPairingKeys (std::string text);

} // namespace marvane::net
