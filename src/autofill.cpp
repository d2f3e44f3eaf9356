#include "autofill.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core.hpp"
#include "keychain.hpp"
#include "platform/paths.hpp"
#include "text.hpp"

namespace zentoka::autofill {
namespace {

std::atomic<std::uint64_t> published{0};

void append_string(std::string& out, std::string_view raw) {
    // A stray invalid byte must not make the whole file unreadable to the extension.
    const std::string text = text::sanitize_utf8(raw);
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case 0x08:
                out += "\\b";
                break;
            case 0x09:
                out += "\\t";
                break;
            case 0x0A:
                out += "\\n";
                break;
            case 0x0C:
                out += "\\f";
                break;
            case 0x0D:
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(HEX[c >> 4]);
                    out.push_back(HEX[c & 0x0F]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// Writes the whole buffer to a fresh or truncated file and flushes it to disk, so the
// rename that follows never puts a short file in place.
std::error_code write_file(const std::filesystem::path& file, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return {errno, std::system_category()};
    std::error_code error;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = {errno, std::system_category()};
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!error && ::fsync(fd) != 0) error = {errno, std::system_category()};
    if (::close(fd) != 0 && !error) error = {errno, std::system_category()};
    return error;
}

std::error_code replace(const std::filesystem::path& dir, std::string_view bytes) {
    const auto target = dir / FILE_NAME;
    auto temporary = target;
    temporary += ".tmp";
    std::error_code error = write_file(temporary, bytes);
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = {errno, std::system_category()};
    // A write cut short (a full disk) leaves nothing behind, not even an empty file.
    if (error) (void)::unlink(temporary.c_str());
    return error;
}

}  // namespace

std::vector<Entry> entries(std::span<const Account> accounts) {
    std::vector<Entry> out;
    for (const Account& a : accounts) {
        if (a.params.kind != Kind::Totp) continue;
        out.push_back(Entry{a.id, a.issuer, a.account_name, a.website, a.params.algorithm, a.params.digits,
                            a.params.period, a.favorite});
    }
    return out;
}

std::string render(std::span<const Entry> list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Entry& e = list[i];
        if (i > 0) out.push_back(',');
        out += "{\"id\":";
        append_string(out, e.id);
        out += ",\"issuer\":";
        append_string(out, e.issuer);
        out += ",\"accountName\":";
        append_string(out, e.account_name);
        out += ",\"domain\":";
        append_string(out, e.domain);
        out += ",\"algorithm\":";
        append_string(out, e.algorithm.text());
        out += ",\"digits\":" + std::to_string(e.digits);
        out += ",\"period\":" + std::to_string(e.period);
        out += e.favorite ? ",\"favorite\":true}" : ",\"favorite\":false}";
    }
    out.push_back(']');
    return out;
}

void publish_with(const ReadAccounts& read) {
    // Without the shared keychain the extension could not read a secret: publish nothing and
    // leave an older file as it is.
    if (!keychain::imp::shared_available()) return;
    const auto container = platform::paths::group_container(APP_GROUP);
    if (!container) return;

    // Serialised from the read to the rename: two publications sharing the temporary name
    // must not interleave, and a publication that read older accounts must not rename over a
    // newer one.
    static std::mutex publishing;
    std::lock_guard hold(publishing);
    auto accounts = read();
    if (!accounts) return;
    const std::string bytes = render(entries(*accounts));
    if (auto error = replace(*container, bytes)) {
        std::fprintf(stderr, "autofill: %s\n", error.message().c_str());
        return;
    }
    published.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t publications() { return published.load(std::memory_order_relaxed); }

}  // namespace zentoka::autofill

namespace zentoka::autofill {

void publish(Core& core) {
    // The store mutex is held only while reading the accounts.
    publish_with([&core] { return core.store.lock()->accounts(); });
}

}  // namespace zentoka::autofill
