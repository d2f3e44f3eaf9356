#pragma once
// Key derivation and authenticated decryption for password-protected import files.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "secret.hpp"

namespace zentoka::kdf {

enum class Error : std::uint8_t {
    InvalidParameters,  // outside what the algorithm defines (N not a power of two, zero counts)
    Failed,             // the crypto library refused or ran out of memory
};
[[nodiscard]] std::string_view text(Error error);

// PBKDF2 with HMAC-SHA-256 (RFC 8018).
[[nodiscard]] std::expected<Secret, Error> pbkdf2_sha256(std::span<const std::uint8_t> password,
                                                         std::span<const std::uint8_t> salt,
                                                         std::uint32_t iterations, std::size_t length);

// scrypt (RFC 7914). The caller bounds N, r and p: the working memory is 128 * r * (N + p) bytes.
[[nodiscard]] std::expected<Secret, Error> scrypt(std::span<const std::uint8_t> password,
                                                  std::span<const std::uint8_t> salt, std::uint64_t n,
                                                  std::uint32_t r, std::uint32_t p, std::size_t length);

// AES-256-GCM without associated data. Ciphertext and tag are joined and the last 16 bytes of
// the join are taken as the tag. The key must be 32 bytes and the nonce 12. Nothing when the
// input is malformed or does not authenticate.
[[nodiscard]] std::optional<Secret> aes_gcm_open(std::span<const std::uint8_t> ciphertext,
                                                 std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> nonce,
                                                 std::span<const std::uint8_t> tag);

}  // namespace zentoka::kdf
