/*
 * Wraps OpenSSL for hashing, signature checks and random bytes, and adds the text encodings built
 * on them. The hex and URL-style forms are derived from the plain encoders, and the UUID from
 * random bytes written as hex. Failures of hashing or of the random generator throw, while
 * malformed Base64 or a bad signature is reported through the return value.
 */
#include "platform/crypto.h"

#include <array>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace penwise::platform {

Sha256 sha256(std::string_view bytes) {
  Sha256 digest{};
  unsigned int length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return digest;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Read as unsigned, since a negative char would shift to a negative table index; 0xAF gives
  // "af".
  for (const unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return hex_lower({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

std::string base64_standard(std::string_view bytes) {
  // Four characters for every started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. Four bytes reserve 4 * 2 + 1 = 9, and the resize below leaves 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

namespace {

// The value of each Base64 character, 64 for every other byte.
constexpr std::array<std::uint8_t, 256> kBase64Values = [] {
  std::array<std::uint8_t, 256> values{};
  // Real values run from 0 to 63, so 64 cannot be mistaken for one.
  values.fill(64);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return values;
}();

}  // namespace

std::optional<std::string> decode_base64_standard(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The length is a multiple of four and not zero here, so the second-last character exists.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.resize(text.size() / 4 * 3);
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto c = static_cast<unsigned char>(text[at + i]);
      std::uint32_t value = kBase64Values[c];
      // Only the trailing '=' positions of the last group count as zero; an '=' anywhere else maps
      // to 64 and is refused.
      if (last && i >= 4 - padding) {
        value = 0;
      } else if (value == 64) {
        return std::nullopt;
      }
      group = group << 6 | value;
    }
    // The bits that padding discards must be zero, so each byte string has one accepted spelling.
    // "QQ==" gives 0x410000, whose low 16 bits are clear, and decodes to "A"; "QR==" gives
    // 0x411000 and is refused.
    if (last && padding > 0 && (group & (padding == 2 ? 0xFFFFu : 0xFFu)) != 0) return std::nullopt;
    out[written++] = static_cast<char>(group >> 16);
    out[written++] = static_cast<char>(group >> 8 & 0xFF);
    out[written++] = static_cast<char>(group & 0xFF);
  }
  // Every group wrote three bytes, so the one or two that stand for padding are cut off.
  out.resize(written - padding);
  return out;
}

std::string base64url_unpadded(std::string_view bytes) {
  std::string out = base64_standard(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // No digest is named because Ed25519 does its own hashing. A null context ends the chain as
  // invalid, and the free calls below accept null.
  const bool valid =
      context != nullptr && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return valid;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("random generator failed");
  }
  return out;
}

std::string uuid_v4() {
  std::string bytes = random_bytes(16);
  // The high four bits become the version, 4, and in byte 8 the top two become the variant, binary
  // 10. For example, 0xAB here turns into 0x4B, and 0xFF in byte 8 into 0xBF.
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  const std::string hex = hex_lower(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace penwise::platform
