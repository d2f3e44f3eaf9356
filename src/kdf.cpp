/*
 * Derives keys with PBKDF2 or scrypt and opens AES-256-GCM data, mostly through OpenSSL. Both
 * derivations check their parameters, describe them in an OSSL_PARAM array and hand that to one
 * shared helper; scrypt turns to libsodium for sets that OpenSSL would refuse. Decryption stands
 * apart and returns plaintext only after the tag has been verified. Library failures come back as
 * an error or an empty optional.
 */
#include "kdf.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <vector>

namespace zentoka::kdf {

namespace {

// One deleter serves three OpenSSL types, since the pointer type picks the overload.
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// OpenSSL refuses an empty octet string given as a null pointer; any address will do.
unsigned char* octets(std::span<const std::uint8_t> bytes) {
    // Static, so the address stays valid after the return. It is passed with length 0, and the
    // const_cast below is there because OpenSSL's parameter constructors take non-const pointers.
    static unsigned char empty = 0;
    return bytes.empty() ? &empty : const_cast<unsigned char*>(bytes.data());
}

// The entries in params point into the caller's variables, which must therefore live until this
// returns. The parameters are applied by the derive call itself, so no separate step sets them on
// the context.
std::expected<Secret, Error> derive(const char* name, OSSL_PARAM* params, std::size_t length) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, name, nullptr));
    if (!kdf) return std::unexpected(Error::Failed);
    std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return std::unexpected(Error::Failed);
    Secret out{std::vector<std::uint8_t>(length)};
    if (EVP_KDF_derive(ctx.get(), out.mutable_bytes().data(), length, params) != 1) {
        return std::unexpected(Error::Failed);
    }
    return out;
}

// OpenSSL follows RFC 7914's bound N < 2^(128 * r / 8) and so refuses, for r up to 3, some
// parameter sets that the readers accept (N = 2^16 with r = 1, say); libsodium computes the
// same function without that bound.
bool openssl_accepts(std::uint64_t n, std::uint32_t r) {
    // For r = 1 the limit is 2^16, so N = 2^15 stays with OpenSSL and N = 2^16 does not. From r =
    // 4 the shift would be 64 or more, which is undefined, so the first test must come first.
    return 16ull * r > 63 || n < (std::uint64_t{1} << (16 * r));
}

std::expected<Secret, Error> scrypt_sodium(std::span<const std::uint8_t> password,
                                           std::span<const std::uint8_t> salt, std::uint64_t n,
                                           std::uint32_t r, std::uint32_t p, std::size_t length) {
    // A repeated call returns 1, not an error, so only a negative result counts as failure.
    if (sodium_init() < 0) return std::unexpected(Error::Failed);
    Secret out{std::vector<std::uint8_t>(length)};
    if (crypto_pwhash_scryptsalsa208sha256_ll(octets(password), password.size(), octets(salt), salt.size(), n,
                                              r, p, out.mutable_bytes().data(), length) != 0) {
        return std::unexpected(Error::Failed);
    }
    return out;
}

}  // namespace

std::string_view text(Error error) {
    switch (error) {
        case Error::InvalidParameters:
            return "invalidParameters";
        case Error::Failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators.
    return "failed";
}

std::expected<Secret, Error> pbkdf2_sha256(std::span<const std::uint8_t> password,
                                           std::span<const std::uint8_t> salt, std::uint32_t iterations,
                                           std::size_t length) {
    if (iterations == 0 || length == 0) return std::unexpected(Error::InvalidParameters);
    // Widened because the parameter below is declared as 64-bit and keeps a pointer to this
    // variable.
    std::uint64_t iter = iterations;
    char digest[] = "SHA256";
    // The length 0 given for the digest makes OpenSSL measure the string itself. The end entry
    // terminates the list and has to stay last.
    std::array<OSSL_PARAM, 5> params = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, octets(password), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    return derive("PBKDF2", params.data(), length);
}

std::expected<Secret, Error> scrypt(std::span<const std::uint8_t> password,
                                    std::span<const std::uint8_t> salt, std::uint64_t n, std::uint32_t r,
                                    std::uint32_t p, std::size_t length) {
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 12 & 11 is 8. Zero and
    // one would pass that test too, hence the separate n < 2.
    if (n < 2 || (n & (n - 1)) != 0 || r == 0 || p == 0 || length == 0) {
        return std::unexpected(Error::InvalidParameters);
    }
    // Refuse what cannot be sized in 64 bits; real bounds are the caller's.
    if (n > (std::uint64_t{1} << 40) || std::uint64_t{r} * p >= (std::uint64_t{1} << 30)) {
        return std::unexpected(Error::InvalidParameters);
    }
    if (!openssl_accepts(n, r)) return scrypt_sodium(password, salt, n, r, p, length);

    std::uint32_t r_value = r;
    std::uint32_t p_value = p;
    std::uint64_t n_value = n;
    // OpenSSL's default ceiling (32 MiB) is below what common vaults use: allow exactly the
    // table V, the block B and some slack.
    std::uint64_t maxmem = 128ull * r * (n + 2) + 128ull * r * p + (1u << 20);
    // With N = 16384, r = 8 and p = 1, maxmem is 16779264 + 1024 + 1048576 = 17828864 bytes.
    std::array<OSSL_PARAM, 7> params = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, octets(password), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n_value),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r_value),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p_value),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
        OSSL_PARAM_construct_end(),
    };
    return derive("SCRYPT", params.data(), length);
}

std::optional<Secret> aes_gcm_open(std::span<const std::uint8_t> ciphertext,
                                   std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                   std::span<const std::uint8_t> tag) {
    constexpr std::size_t tag_size = 16;
    // OpenSSL gets the key and nonce as bare pointers and reads as many bytes as the cipher needs,
    // so a shorter buffer would be read past its end.
    if (key.size() != 32 || nonce.size() != 12) return std::nullopt;
    // The tag is the last 16 bytes of ciphertext and tag joined, however they were split.
    Secret joined{std::vector<std::uint8_t>(ciphertext.size() + tag.size())};
    std::ranges::copy(ciphertext, joined.mutable_bytes().begin());
    std::ranges::copy(tag, joined.mutable_bytes().begin() + static_cast<std::ptrdiff_t>(ciphertext.size()));
    // A 20-byte ciphertext with a 12-byte tag joins to 32 bytes: 16 of body and 16 of tag. Without
    // this check a shorter join would wrap the subtraction below.
    if (joined.size() < tag_size) return std::nullopt;
    const std::size_t body = joined.size() - tag_size;
    // The update call takes its length as an int.
    if (body > static_cast<std::size_t>(INT_MAX)) return std::nullopt;

    std::unique_ptr<EVP_CIPHER_CTX, KdfFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    // The order matters: the cipher is chosen first, then the nonce length is set, and only then
    // are key and nonce loaded.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
            1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        return std::nullopt;
    }
    // The 16 spare bytes keep the buffer non-empty when the body is empty; they are cut off at the
    // end.
    Secret plain{std::vector<std::uint8_t>(body + tag_size)};
    int written = 0;
    // An empty body skips the update, yet its tag is still checked by the final call.
    if (body > 0 && EVP_DecryptUpdate(ctx.get(), plain.mutable_bytes().data(), &written, joined.data(),
                                      static_cast<int>(body)) != 1) {
        return std::nullopt;
    }
    std::array<std::uint8_t, tag_size> tag_bytes{};
    std::ranges::copy(joined.bytes().subspan(body), tag_bytes.begin());
    int final_len = 0;
    // The expected tag must be set before the final call, which compares it. Until that succeeds
    // the bytes in plain are unauthenticated, so a mismatch returns nothing.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag_bytes.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.mutable_bytes().data() + written, &final_len) != 1) {
        return std::nullopt;
    }
    // GCM adds no padding and its final call writes nothing, so total equals body.
    const auto total = static_cast<std::size_t>(written + final_len);
    return Secret(plain.bytes().first(total));
}

}  // namespace zentoka::kdf
