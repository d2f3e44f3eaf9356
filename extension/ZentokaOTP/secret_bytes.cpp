#include "secret_bytes.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace zentoka::otp_ext {

void cleanse(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void SecretBytes::wipe() noexcept {
    // The whole capacity: bytes beyond size() may still hold an earlier, longer secret.
    cleanse(bytes_.data(), bytes_.capacity());
    bytes_.clear();
}

bool operator==(const SecretBytes& a, const SecretBytes& b) { return std::ranges::equal(a.bytes_, b.bytes_); }

}  // namespace zentoka::otp_ext
