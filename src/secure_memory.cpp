#include "secure_memory.hpp"

#include <malloc.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include <array>
#include <atomic>
#include <bit>
#include <mutex>

namespace zentoka::secure_memory {

namespace {

// Size classes 16 .. 2048 bytes come from shared 64 KiB areas; larger blocks get pages of
// their own, returned to the system when released.
constexpr std::size_t SMALLEST = 16;
constexpr std::size_t LARGEST = 2048;
constexpr std::size_t CLASSES = 8;  // 16, 32, 64, 128, 256, 512, 1024, 2048
constexpr std::size_t AREA = 64 * 1024;

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t round_to_pages(std::size_t size) {
    const std::size_t page = page_size();
    return (size + page - 1) / page * page;
}

void* map_excluded(std::size_t bytes) {
    void* area = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    // A kernel without MADV_DONTDUMP still gives working memory; the process-wide setting
    // (hardening::protect_process) is the first line anyway.
    (void)::madvise(area, bytes, MADV_DONTDUMP);
    return area;
}

std::size_t class_of(std::size_t size) {
    const std::size_t rounded = std::bit_ceil(size < SMALLEST ? SMALLEST : size);
    return static_cast<std::size_t>(std::countr_zero(rounded) - std::countr_zero(SMALLEST));
}

struct FreeBlock {
    FreeBlock* next;
};

struct Pool {
    std::mutex mutex;
    std::array<FreeBlock*, CLASSES> free{};
    // The unused tail of the current area.
    char* next = nullptr;
    std::size_t left = 0;
};

std::atomic<ReleaseWatch> release_watch{nullptr};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: secrets may be released during exit
    return *p;
}

}  // namespace

void* allocate(std::size_t size) {
    if (size > LARGEST) return map_excluded(round_to_pages(size));
    const std::size_t index = class_of(size);
    const std::size_t block = SMALLEST << index;
    Pool& p = pool();
    std::lock_guard hold(p.mutex);
    if (FreeBlock* reused = p.free[index]; reused != nullptr) {
        p.free[index] = reused->next;
        reused->next = nullptr;
        return reused;
    }
    if (p.left < block) {
        // What is left of the old area is too small for this class; it stays unused.
        p.next = static_cast<char*>(map_excluded(AREA));
        p.left = AREA;
    }
    void* out = p.next;
    p.next += block;
    p.left -= block;
    return out;
}

void watch_releases(ReleaseWatch watch) noexcept { release_watch.store(watch); }

void release(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    if (const ReleaseWatch watch = release_watch.load(); watch != nullptr) watch(block, size);
    if (size > LARGEST) {
        ::munmap(block, round_to_pages(size));
        return;
    }
    const std::size_t index = class_of(size);
    Pool& p = pool();
    std::lock_guard hold(p.mutex);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = p.free[index];
    p.free[index] = freed;
}

// Not inlined, so its frame lies below the caller's, where the finished work's frames were.
[[gnu::noinline]] void scrub_stack() noexcept {
    constexpr std::size_t depth = 64 * 1024;
    unsigned char below[depth];
    OPENSSL_cleanse(below, sizeof below);
}

namespace {
thread_local int g_wipe_freed = 0;
}  // namespace

WipeFreed::WipeFreed() noexcept { ++g_wipe_freed; }
WipeFreed::~WipeFreed() { --g_wipe_freed; }
bool wiping_freed() noexcept { return g_wipe_freed > 0; }

}  // namespace zentoka::secure_memory

// The program's new and delete, so that a WipeFreed scope can zero what is freed inside it.
// They come as a pair, blocks from malloc and back with free, so that no allocator (the
// sanitizers' included) sees a block of its own new freed by another's delete. Weak: a benchmark
// or test that counts allocations puts its own in place.
__attribute__((weak)) void* operator new(std::size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* block = std::malloc(size)) return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

// The library asks for its temporary buffers with this form; it must take from the same place.
__attribute__((weak)) void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

__attribute__((weak)) void operator delete(void* block) noexcept {
    if (block != nullptr && zentoka::secure_memory::wiping_freed()) {
        OPENSSL_cleanse(block, ::malloc_usable_size(block));
    }
    std::free(block);
}

__attribute__((weak)) void operator delete(void* block, std::size_t /*size*/) noexcept {
    operator delete(block);
}
