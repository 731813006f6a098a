#pragma once

// SHA-256, Ed25519 signature checks, random bytes and identifiers, and the Base64 forms the
// program speaks.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace penwise::platform {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

std::string hex_lower(std::string_view bytes);
std::string base64_standard(std::string_view bytes);   // with padding
std::string base64url_unpadded(std::string_view bytes);
// Strict standard Base64 with padding: no white space, no other character, unused bits zero.
std::optional<std::string> decode_base64_standard(std::string_view text);

// Whether `signature` (64 bytes) is an Ed25519 signature of `message` by `public_key` (32 raw bytes).
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

// Bytes from the operating system's generator; throws std::runtime_error when it fails.
std::string random_bytes(std::size_t count);

// A random version-4 UUID in lowercase, e.g. "3f0c…-4…-8…".
std::string uuid_v4();

}  // namespace penwise::platform
