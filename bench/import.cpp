// Import throughput: a text of 10,000 otpauth links and a spreadsheet of 10,000 rows (accounts
// per second), and opening a protected Aegis vault with the usual scrypt parameters (N = 32768,
// r = 8, p = 1) next to one bare OpenSSL scrypt with the same parameters, so what the import adds
// on top of the key derivation shows.

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "importer.hpp"
#include "kdf.hpp"
#include "otp.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zentoka::importer::import;

constexpr int accounts = 10'000;
constexpr int runs = 5;
constexpr std::uint64_t scrypt_n = 32768;
constexpr std::uint32_t scrypt_r = 8;
constexpr std::uint32_t scrypt_p = 1;
constexpr std::string_view password = "bench password";

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Median wall time of a few runs, in seconds.
double median_seconds(const std::function<void()>& work) {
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

void bench_accounts(const char* name, const std::string& file) {
    std::size_t found = 0;
    const double s = median_seconds([&] {
        auto result = import(bytes(file), std::nullopt);
        require(result.has_value(), name);
        found = result->batch.payloads.size();
    });
    require(found == static_cast<std::size_t>(accounts), name);
    std::printf("%-28s %6d accounts  %8.1f ms  %10.0f accounts/s\n", name, accounts, s * 1e3, accounts / s);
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
    const std::vector<std::uint8_t> master(32, 0x11), salt(32, 0x22), slot_nonce(12, 0x33),
        db_nonce(12, 0x44);
    auto slot_key = zentoka::kdf::scrypt(bytes(password), salt, scrypt_n, scrypt_r, scrypt_p, 32);
    require(slot_key.has_value(), "scrypt");
    const auto [sealed_master, master_tag] = seal(slot_key->bytes(), slot_nonce, master);
    const auto [sealed_db, db_tag] = seal(master, db_nonce, bytes(vault));
    return R"({"version":1,"header":{"slots":[{"type":1,"key":")" + hex(sealed_master) +
           R"(","key_params":{"nonce":")" + hex(slot_nonce) + R"(","tag":")" + hex(master_tag) +
           R"("},"n":32768,"r":8,"p":1,"salt":")" + hex(salt) + R"("}],"params":{"nonce":")" + hex(db_nonce) +
           R"(","tag":")" + hex(db_tag) + R"("}},"db":")" + base64(sealed_db) + "\"}";
}

}  // namespace

int main() {
    std::string links;
    for (int i = 0; i < accounts; ++i) {
        links +=
            "otpauth://totp/Bench:user" + std::to_string(i) + "?secret=" + secret_for(i) + "&issuer=Bench\n";
    }
    bench_accounts("text of otpauth links", links);

    std::string sheet = "name,username,otp\n";
    for (int i = 0; i < accounts; ++i) sheet += "Bench,user" + std::to_string(i) + "," + secret_for(i) + "\n";
    bench_accounts("spreadsheet rows", sheet);

    const std::string vault = aegis_vault();
    const double open = median_seconds([&] {
        auto result = import(bytes(vault), password);
        require(result.has_value() && result->batch.payloads.size() == 20, "aegis open");
    });
    const std::vector<std::uint8_t> salt(32, 0x22);
    std::vector<std::uint8_t> key(32);
    const double bare = median_seconds([&] {
        require(EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), scrypt_n, scrypt_r,
                               scrypt_p, 64ull << 20, key.data(), key.size()) == 1,
                "bare scrypt");
    });
    std::printf("%-28s %8.1f ms\n", "Aegis open (N=32768,r=8,p=1)", open * 1e3);
    std::printf("%-28s %8.1f ms\n", "bare OpenSSL scrypt", bare * 1e3);
    std::printf("%-28s %8.1f ms (%.1f %%)\n", "overhead over the scrypt", (open - bare) * 1e3,
                100.0 * (open - bare) / bare);
    return 0;
}
