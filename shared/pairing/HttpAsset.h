#pragma once

#include <string>

namespace marvane::net
{

// A body the pairing server sends, with the value of its Content-Type header.
struct HttpAsset
{
    std::string body;
    std::string contentType;
};

} // namespace marvane::net
