#pragma once
// Memory for secret bytes: pages of their own, left out of core dumps (MADV_DONTDUMP), so a
// dump that is written anyway (a developer's, or a kernel that ignores the process's wish)
// holds no account secret or key. Blocks are handed out from such pages by size class; the
// owner zeroes a block before giving it back (Secret does).

#include <cstddef>
#include <new>

namespace zentoka::secure_memory {

// A block of at least `size` bytes in dump-excluded pages; throws std::bad_alloc.
[[nodiscard]] void* allocate(std::size_t size);
// Gives a block back; `size` is the size it was asked with.
void release(void* block, std::size_t size) noexcept;

// Called with every block as it is given back, before it can be handed out again: tests check
// with it that a secret was zeroed first. None by default.
using ReleaseWatch = void (*)(const void* block, std::size_t size) noexcept;
void watch_releases(ReleaseWatch watch) noexcept;

// Zeroes the stack below the caller's frame (as far as the deepest work usually reaches), where
// the frames of a finished parse may have left copies of what it read.
void scrub_stack() noexcept;

// While one is alive on a thread, every block that thread gives back through delete is zeroed
// before it goes: for readers of outside text (the JSON parser) whose own working buffers we
// cannot wipe, but which may hold a secret they read. Nests.
class WipeFreed {
public:
    WipeFreed() noexcept;
    ~WipeFreed();
    WipeFreed(const WipeFreed&) = delete;
    WipeFreed& operator=(const WipeFreed&) = delete;
};
// Whether blocks freed on this thread are zeroed now.
[[nodiscard]] bool wiping_freed() noexcept;

template <class T>
struct Allocator {
    using value_type = T;
    Allocator() noexcept = default;
    template <class U>
    explicit Allocator(const Allocator<U>& /*other*/) noexcept {}
    [[nodiscard]] T* allocate(std::size_t n) {
        return static_cast<T*>(secure_memory::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { secure_memory::release(p, n * sizeof(T)); }
    template <class U>
    friend bool operator==(const Allocator& /*a*/, const Allocator<U>& /*b*/) noexcept {
        return true;
    }
};

}  // namespace zentoka::secure_memory
