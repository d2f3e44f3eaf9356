#pragma once
// Secret bytes that zero themselves: the one owner of key material in the program.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "secure_memory.hpp"

namespace zentoka {

// Move-only byte buffer whose contents are overwritten with zeros whenever they are
// released (destruction, assignment, clear). Copies are explicit through clone(). The bytes
// live in pages that core dumps leave out (secure_memory.hpp).
class Secret {
public:
    using Bytes = std::vector<std::uint8_t, secure_memory::Allocator<std::uint8_t>>;

    Secret() = default;
    explicit Secret(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    explicit Secret(std::string_view text) : bytes_(text.begin(), text.end()) {}
    // Takes the bytes over from an ordinary buffer, which is zeroed.
    explicit Secret(std::vector<std::uint8_t>&& bytes);
    ~Secret() { wipe(); }

    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)), derived_(std::move(other.derived_)) {
        other.bytes_.clear();
    }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            derived_ = std::move(other.derived_);
            other.bytes_.clear();
        }
        return *this;
    }

    // State worked out from the bytes and kept beside them (a digest key taken in once), gone
    // whenever the bytes are released or handed out for change; a clone starts without it.
    // Guarded by whatever guards the secret: the cache's mutex for a cached one.
    class Derived {
    public:
        virtual ~Derived() = default;
    };
    [[nodiscard]] Derived* derived() const { return derived_.get(); }
    void keep_derived(std::unique_ptr<Derived> state) const { derived_ = std::move(state); }

    [[nodiscard]] Secret clone() const { return Secret(std::span<const std::uint8_t>(bytes_)); }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
    [[nodiscard]] std::span<std::uint8_t> mutable_bytes() {
        derived_.reset();
        return bytes_;
    }
    [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] bool empty() const { return bytes_.empty(); }
    // The bytes as text, for secrets that are text (tokens, passwords); the view dies with this.
    [[nodiscard]] std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }

    void push_back(std::uint8_t b);
    // Overwrites the bytes with zeros and empties the buffer.
    void clear() { wipe(); }

    friend bool operator==(const Secret& a, const Secret& b);

private:
    void wipe() noexcept;
    Bytes bytes_;
    mutable std::unique_ptr<Derived> derived_;
};

// Zeroes a buffer that held secret material (a std::string of a password, say).
void cleanse(void* data, std::size_t size) noexcept;

}  // namespace zentoka
