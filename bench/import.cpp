// Import throughput: a text of 10,000 otpauth links and a spreadsheet of 10,000 rows (accounts
// per second), and opening a protected Aegis vault with the usual scrypt parameters (N = 32768,
// r = 8, p = 1) next to one bare OpenSSL scrypt with the same parameters, so what the import adds
// on top of the key derivation shows. Then hostile files: one link of 80,000 keys beside an
// honest file of the same size, and files at the size limit built to cost the most time or
// memory, each with its wall time and the peak memory it added to the process.

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "importer.hpp"
#include "kdf.hpp"
#include "otp.hpp"

// Heap use while a measurement runs: the bytes still held and their highest point. Every
// allocation of the import path goes through operator new.
namespace {
// Off except inside measure, so the timed medians pay only one relaxed load for each allocation or
// release.
std::atomic<bool> g_measuring{false};
// Signed, because a block allocated before a measurement and freed during it is subtracted without
// ever having been added.
std::atomic<std::int64_t> g_held{0};
std::atomic<std::int64_t> g_peak{0};
}  // namespace

// A request for zero bytes becomes one, since malloc(0) may return null and operator new must not.
// The count uses the block's usable size rather than the size asked for: the unsized delete can
// read the same number back from the pointer, so both sides balance. The default array forms call
// these replacements too.
void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (g_measuring.load(std::memory_order_relaxed)) {
        const auto n = static_cast<std::int64_t>(::malloc_usable_size(p));
        // fetch_add returns the total before the addition, so n is added again to get the total
        // now held: 300 held and a block of 100 give 400.
        const auto now = g_held.fetch_add(n) + n;
        // A failed exchange reloads peak with the current value, so the loop ends either when this
        // total is stored or when another thread has recorded one at least as high. With 400 held
        // and a peak of 350, 400 is stored.
        std::int64_t peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}
// The usable size has to be read before free, after which the pointer may no longer be examined.
void operator delete(void* p) noexcept {
    if (p != nullptr && g_measuring.load(std::memory_order_relaxed)) {
        g_held.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(p)));
    }
    std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept { operator delete(p); }

namespace {

using Clock = std::chrono::steady_clock;
using zentoka::importer::import;

constexpr int accounts = 10'000;
// Odd, so that the median is one of the measured runs: the third of five.
constexpr int runs = 5;
// aegis_vault writes these three numbers again as literals in the vault's header, and main prints
// them in a label. Change them together: a header that disagrees makes the importer derive another
// key, and the vault no longer opens.
constexpr std::uint64_t scrypt_n = 32768;
constexpr std::uint32_t scrypt_r = 8;
constexpr std::uint32_t scrypt_p = 1;
constexpr std::string_view password = "bench password";

// A view without a copy; the text must outlive every use of the span.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Median wall time of a few runs, in seconds.
double median_seconds(const std::function<void()>& work) {
    // Whatever work creates and destroys inside itself is timed with it, so the import figures
    // include freeing the result.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

// A distinct 10-byte secret per account, as base32.
std::string secret_for(int i) {
    // The first four bytes hold i, lowest byte first, and the other six stay 0x5A. For i = 258 the
    // bytes start 02 01 00 00. Ten bytes are 80 bits, exactly 16 base32 characters, so no padding
    // is needed.
    std::vector<std::uint8_t> raw(10, 0x5A);
    for (int b = 0; b < 4; ++b) raw[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
    return zentoka::otp::base32_encode(raw);
}

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench failed: %s\n", what);
        std::exit(1);
    }
}

// The count is checked as well as the success: an import that dropped rows would otherwise look
// faster. It must match exactly, so a spreadsheet's heading row counted as an account would also
// stop the bench.
void bench_accounts(const char* name, const char* reference, const std::string& file) {
    std::size_t found = 0;
    const double s = median_seconds([&] {
        auto result = import(bytes(file), std::nullopt);
        require(result.has_value(), name);
        found = result->batch.payloads.size();
    });
    require(found == static_cast<std::size_t>(accounts), name);
    std::printf("%-28s %6d accounts  %8.1f ms  %10.0f accounts/s  (reference %s)\n", name, accounts, s * 1e3,
                accounts / s, reference);
}

std::string hex(std::span<const std::uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// EVP_EncodeBlock ends its output with a NUL that its return value leaves out, hence the extra
// byte and the resize. Five bytes of input reserve 4 x 2 + 1 = 9 characters, and 8 are kept.
std::string base64(std::span<const std::uint8_t> data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// AES-256-GCM seal: ciphertext and tag apart.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> key,
                                                                     std::span<const std::uint8_t> nonce,
                                                                     std::span<const std::uint8_t> plain) {
    // The key must be 32 bytes and the nonce 12, the GCM default, since no other length is set.
    // The tag can be fetched only after the final step, so the order of the chain matters; its
    // first failure skips the rest, and the context is freed before require may exit.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<std::uint8_t> out(plain.size() + 16);
    std::vector<std::uint8_t> tag(16);
    int len = 0;
    int final_len = 0;
    const bool ok =
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
        EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, out.data() + len, &final_len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    require(ok, "seal");
    // GCM ciphertext is as long as its plaintext, so this cuts off the 16 spare bytes.
    out.resize(static_cast<std::size_t>(len + final_len));
    return {out, tag};
}

// A protected Aegis vault of 20 accounts sealed with the usual scrypt parameters.
std::string aegis_vault() {
    std::string entries;
    for (int i = 0; i < 20; ++i) {
        if (i > 0) entries += ",";
        entries += R"({"type":"totp","name":"user)" + std::to_string(i) +
                   R"(","issuer":"Bench","info":{"secret":")" + secret_for(i) +
                   R"(","algo":"SHA1","digits":6,"period":30}})";
    }
    const std::string vault = R"({"version":2,"entries":[)" + entries + "]}";
    // Fixed bytes make the same vault on every run. The salt is repeated in main for the bare
    // scrypt.
    const std::vector<std::uint8_t> master(32, 0x11), salt(32, 0x22), slot_nonce(12, 0x33),
        db_nonce(12, 0x44);
    // Two layers: scrypt turns the password into the slot key, the slot key seals the master key,
    // and the master key seals the entries. Opening the vault therefore costs one scrypt and two
    // small decryptions.
    auto slot_key = zentoka::kdf::scrypt(bytes(password), salt, scrypt_n, scrypt_r, scrypt_p, 32);
    require(slot_key.has_value(), "scrypt");
    const auto [sealed_master, master_tag] = seal(slot_key->bytes(), slot_nonce, master);
    const auto [sealed_db, db_tag] = seal(master, db_nonce, bytes(vault));
    // The sealed master key, nonces, tags and salt are written as hex, and only the database as
    // base64.
    return R"({"version":1,"header":{"slots":[{"type":1,"key":")" + hex(sealed_master) +
           R"(","key_params":{"nonce":")" + hex(slot_nonce) + R"(","tag":")" + hex(master_tag) +
           R"("},"n":32768,"r":8,"p":1,"salt":")" + hex(salt) + R"("}],"params":{"nonce":")" + hex(db_nonce) +
           R"(","tag":")" + hex(db_tag) + R"("}},"db":")" + base64(sealed_db) + "\"}";
}

struct Measured {
    double seconds = 0;
    double peak_mib = 0;  // heap peak above the heap in use at the start
    std::string answer;
};

// Runs the import once, without a median. The file's own text was allocated by the caller
// beforehand and is not part of the peak. The time includes the cost of counting each allocation.
Measured measure(const std::string& file) {
    // Both counters are cleared while counting is still off, so nothing is added between the
    // resets.
    g_held = 0;
    g_peak = 0;
    g_measuring = true;
    const auto start = Clock::now();
    auto result = import(bytes(file), std::nullopt);
    Measured m;
    // Read while result is still alive, so unlike the medians this time leaves out freeing it.
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Counting stops before the answer's strings are built, which keeps them out of the peak.
    g_measuring = false;
    m.peak_mib = static_cast<double>(g_peak.load()) / (1024.0 * 1024.0);
    // A refused file is a valid outcome here, so its error text is printed instead of ending the
    // bench.
    m.answer = result ? std::to_string(result->batch.payloads.size()) + " accounts, " +
                            std::to_string(result->batch.skipped.size() + result->batch.skipped_unlisted) +
                            " skipped"
                      : result.error().text();
    return m;
}

// The factor in brackets is the added peak divided by the file's size: 30 MiB for a 10 MiB file
// prints 3.0x. The file must not be empty.
void print_hostile(const char* name, const std::string& file, const Measured& m) {
    std::printf("%-34s %6.1f MiB  %8.1f ms  peak +%7.1f MiB (%4.1fx)  %s\n", name,
                static_cast<double>(file.size()) / (1024.0 * 1024.0), m.seconds * 1e3, m.peak_mib,
                m.peak_mib * 1024.0 * 1024.0 / static_cast<double>(file.size()), m.answer.c_str());
}

// A transfer link whose message holds `entries` empty accounts: each one a skipped entry.
std::string empty_transfer_link(int entries) {
    // Two bytes for each entry: 32,768 entries make 65,536 bytes, or 87,384 base64 characters.
    std::vector<std::uint8_t> message;
    for (int i = 0; i < entries; ++i) {
        message.push_back(0x0A);
        message.push_back(0x00);
    }
    return "otpauth-migration://offline?data=" + base64(message);
}

void bench_hostile() {
    constexpr std::size_t limit = zentoka::importer::max_file_bytes;
    std::printf("\nhostile files (reference: linear time; peak a small multiple of the file)\n");

    // One link of 80,000 keys next to an honest file of links of the same size.
    std::string keys = "otpauth://totp/Bench:user?";
    // Every key has a different name, so a parser that compares each one with all those before it
    // would show quadratic time. The finished link is 708,939 bytes, about 692 KiB.
    for (int i = 0; i < 80'000; ++i) keys += "k" + std::to_string(i) + "=v&";
    keys += "secret=" + secret_for(1);
    std::string honest;
    // Stops at the first line that reaches the other text's size, so it is longer by less than one
    // line.
    for (int i = 0; honest.size() < keys.size(); ++i) {
        honest +=
            "otpauth://totp/Bench:user" + std::to_string(i) + "?secret=" + secret_for(i) + "&issuer=Bench\n";
    }
    const double many_keys = median_seconds([&] { (void)import(bytes(keys), std::nullopt); });
    const double same_size = median_seconds([&] { (void)import(bytes(honest), std::nullopt); });
    std::printf("%-34s %6.1f KiB  %8.1f ms\n", "one link of 80,000 keys", keys.size() / 1024.0,
                many_keys * 1e3);
    std::printf("%-34s %6.1f KiB  %8.1f ms\n", "honest links, same size", honest.size() / 1024.0,
                same_size * 1e3);
    // Time that depends only on the number of bytes would give a ratio near 1.
    std::printf("%-34s %8.2fx (reference: at most 5x)\n", "ratio", many_keys / same_size);

    std::string list = "[";
    for (int i = 0; i < 20'000; ++i) {
        if (i > 0) list += ",";
        list += R"({"issuer":"Bench","account":"user)" + std::to_string(i) + R"(","secret":")" +
                secret_for(i) + R"(","digits":6,"period":30})";
    }
    list += "]";
    print_hostile("honest JSON list, 20,000 accounts", list, measure(list));
    print_hostile("honest links of that size", honest, measure(honest));

    // Each pass adds 3 bytes and the ending takes 3 more, so the 6 in the condition keeps the
    // finished text within the limit.
    std::string empty_objects = "[";
    while (empty_objects.size() + 6 <= limit) empty_objects += "{},";
    empty_objects += "{}]";
    print_hostile("JSON array of {} at the limit", empty_objects, measure(empty_objects));
    empty_objects = {};

    // The newline puts each link on a line of its own; only whole links are added, so the text may
    // end up to one link short of the limit.
    const std::string link = empty_transfer_link(32'768) + "\n";
    std::string transfers;
    while (transfers.size() + link.size() <= limit) transfers += link;
    print_hostile("transfer links of 32,768 empties", transfers, measure(transfers));
    transfers = {};

    // Each key is named after the text's length at that moment, which keeps growing, so no name
    // repeats: the first is k40, the next k46. The 16 bytes of room cover the four fixed
    // characters and a length of up to 12 digits.
    std::string one_link = "otpauth://totp/x?secret=" + secret_for(2);
    while (one_link.size() + 16 <= limit) one_link += "&k" + std::to_string(one_link.size()) + "=v";
    print_hostile("one link of keys at the limit", one_link, measure(one_link));
}

}  // namespace

int main() {
    std::string links;
    for (int i = 0; i < accounts; ++i) {
        links +=
            "otpauth://totp/Bench:user" + std::to_string(i) + "?secret=" + secret_for(i) + "&issuer=Bench\n";
    }
    bench_accounts("text of otpauth links", "430,000/s before", links);

    // The heading row names the columns. No field below holds a comma or a quote, so none needs
    // quoting.
    std::string sheet = "name,username,otp\n";
    for (int i = 0; i < accounts; ++i) sheet += "Bench,user" + std::to_string(i) + "," + secret_for(i) + "\n";
    bench_accounts("spreadsheet rows", "1,100,000/s before", sheet);

    // Built outside the timer, because sealing it runs a scrypt of its own.
    const std::string vault = aegis_vault();
    const double open = median_seconds([&] {
        auto result = import(bytes(vault), password);
        require(result.has_value() && result->batch.payloads.size() == 20, "aegis open");
    });
    const std::vector<std::uint8_t> salt(32, 0x22);
    std::vector<std::uint8_t> key(32);
    const double bare = median_seconds([&] {
        // The cost parameters need 128 x 32,768 x 8 bytes, which is 32 MiB, and a little more for
        // working blocks. A limit of exactly 32 MiB would be refused, so 64 MiB is allowed.
        require(EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), scrypt_n, scrypt_r,
                               scrypt_p, 64ull << 20, key.data(), key.size()) == 1,
                "bare scrypt");
    });
    std::printf("%-28s %8.1f ms\n", "Aegis open (N=32768,r=8,p=1)", open * 1e3);
    std::printf("%-28s %8.1f ms\n", "bare OpenSSL scrypt", bare * 1e3);
    // Both figures are medians of separate runs, so noise can make a small difference negative. An
    // open of 105 ms beside a bare 100 ms prints 5.0 %.
    std::printf("%-28s %8.1f ms (%.1f %%)\n", "overhead over the scrypt", (open - bare) * 1e3,
                100.0 * (open - bare) / bare);

    bench_hostile();
    return 0;
}
