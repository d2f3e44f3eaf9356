#include "secret.hpp"

#include <openssl/crypto.h>

namespace zentoka {

void cleanse(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

Secret::Secret(std::vector<std::uint8_t>&& bytes) : bytes_(bytes.begin(), bytes.end()) {
    cleanse(bytes.data(), bytes.capacity());
    bytes.clear();
}

void Secret::wipe() noexcept {
    derived_.reset();
    // Zero the whole allocation, not only the used part: growth may have left copies.
    cleanse(bytes_.data(), bytes_.capacity());
    bytes_.clear();
}

void Secret::push_back(std::uint8_t b) {
    derived_.reset();
    if (bytes_.size() == bytes_.capacity()) {
        // Grow by hand so the old allocation is zeroed before it is freed.
        Bytes grown;
        grown.reserve(bytes_.capacity() < 16 ? 32 : bytes_.capacity() * 2);
        grown.assign(bytes_.begin(), bytes_.end());
        wipe();
        bytes_ = std::move(grown);
    }
    bytes_.push_back(b);
}

bool operator==(const Secret& a, const Secret& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zentoka
