#pragma once
// The extension's own owner of key material: a move-only byte buffer that zeroes itself.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zentoka::otp_ext {

// Bytes of a secret (an HMAC key). Overwritten with zeros whenever released: destruction,
// assignment, clear(). Copies are explicit through clone() so none is made by accident.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    explicit SecretBytes(std::vector<std::uint8_t>&& bytes) noexcept : bytes_(std::move(bytes)) {}
    ~SecretBytes() { wipe(); }

    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }

    [[nodiscard]] SecretBytes clone() const { return SecretBytes(std::span<const std::uint8_t>(bytes_)); }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] bool empty() const { return bytes_.empty(); }
    void clear() { wipe(); }

    friend bool operator==(const SecretBytes& a, const SecretBytes& b);

private:
    void wipe() noexcept;
    std::vector<std::uint8_t> bytes_;
};

// Overwrites a buffer that held secret material with zeros.
void cleanse(void* data, std::size_t size) noexcept;

}  // namespace zentoka::otp_ext
