// Digests of outside bytes, written as published digests are: SHA-256 in
// lower-case hex.
#pragma once
#include <cstddef>
#include <string>

namespace platform::base {

// 64 lower-case hex digits; "" when the digest could not be made.
std::string Sha256Hex(const void* data, size_t size);

}  // namespace platform::base
