// After the app locks, no secret that a command read or wrote is left in the process's memory:
// not the imported file's text, not a pasted link, not the parsed base32 secret, not the
// setup key that reveal_secret answered. The commands run through the dispatcher as a page
// sends them, in a child process of their own; the child then reads its own memory
// (/proc/self/mem, every writable mapping) for the texts, skipping the one copy the check
// keeps of them, and tells the test what it found.

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "mock/backup_env.hpp"
#include "mock/self_child.hpp"
#include "native.hpp"
#include "platform/auth.hpp"

namespace zentoka {
namespace {

constexpr std::size_t SECRET_CHARS = 32;
constexpr const char* BASE32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The texts looked for, kept in a mapping of their own that the scan passes over.
struct Needles {
    char* base = nullptr;
    std::size_t size = 0;
    std::vector<std::pair<std::string_view, std::string_view>> named;
};

void wipe(std::string& text) {
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.capacity(); ++i) p[i] = 0;
    text.clear();
}

// Counts every place in the writable memory of this process that holds `needle`, outside
// [skip, skip + skip_size).
std::size_t copies_in_memory(std::string_view needle, const char* skip, std::size_t skip_size) {
    // The mappings are listed first; the buffer each one is read into is a mapping of its own,
    // made after the list, so the scan never finds its own copies.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> writable;
    {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) {
            std::istringstream fields(line);
            std::string range, perms;
            fields >> range >> perms;
            if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
            const auto dash = range.find('-');
            writable.emplace_back(std::stoull(range.substr(0, dash), nullptr, 16),
                                  std::stoull(range.substr(dash + 1), nullptr, 16));
        }
    }
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    std::size_t found = 0;
    for (const auto& [start, end] : writable) {
        const std::size_t length = end - start;
        void* buffer = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (buffer == MAP_FAILED) continue;
        const ssize_t got = ::pread(mem, buffer, length, static_cast<off_t>(start));
        const std::string_view region(static_cast<const char*>(buffer),
                                      got > 0 ? static_cast<std::size_t>(got) : 0);
        for (auto at = region.find(needle); at != std::string_view::npos; at = region.find(needle, at + 1)) {
            const auto address = reinterpret_cast<const char*>(start + at);
            if (address >= skip && address < skip + skip_size) continue;
            ++found;
        }
        ::munmap(buffer, length);
    }
    ::close(mem);
    return found;
}

commands::Reply send(test::Installation& at, std::string name, std::string type, std::string body) {
    at.use();
    std::promise<commands::Reply> answer;
    auto future = answer.get_future();
    commands::handle(at.core, at.host,
                     commands::Request{"main", std::move(name), std::move(type), std::move(body), {}},
                     [&answer](commands::Reply reply) { answer.set_value(std::move(reply)); });
    auto reply = future.get();
    at.host.join();
    return reply;
}

int run_child() {
    native::install({nullptr, std::make_shared<platform::auth::ScriptedAuthenticator>(), nullptr, nullptr});
    test::Installation at("http://127.0.0.1:9");

    // Two random secrets and the setup key of the first, written straight into the needles'
    // own mapping.
    const std::size_t size = 4096;
    auto* base =
        static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::random_device random;
    for (std::size_t i = 0; i < 2 * SECRET_CHARS; ++i) base[i] = BASE32[random() % 32];
    const std::string_view imported(base, SECRET_CHARS);
    const std::string_view pasted(base + SECRET_CHARS, SECRET_CHARS);
    char* key = base + 2 * SECRET_CHARS;
    std::size_t k = 0;
    for (std::size_t i = 0; i < SECRET_CHARS; ++i) {
        if (i > 0 && i % 4 == 0) key[k++] = ' ';
        key[k++] = imported[i];
    }
    const std::string_view setup_key(key, k);

    // Reserved, so that no shorter copy of the text is left behind by the test itself.
    std::string file;
    file.reserve(256);
    file.append("otpauth://totp/Shop:me?secret=").append(imported).append("&issuer=Shop\n");
    auto view = send(at, "import_file", "application/octet-stream", std::move(file));
    if (!view.ok) return 100;
    const std::string draft = nlohmann::json::parse(view.body)["items"][0]["draftId"];
    auto added = send(at, "add_from_draft", "application/json",
                      R"({"choice":{"draftId":")" + draft + R"(","issuer":"Shop","accountName":"me"}})");
    if (!added.ok) return 101;
    std::string link;
    link.reserve(256);
    link.append(R"({"text":"otpauth://totp/Mail:me?secret=)").append(pasted).append(R"("})");
    auto parsed = send(at, "parse_text", "application/json", std::move(link));
    if (!parsed.ok) return 102;
    auto revealed = send(at, "reveal_secret", "application/json", R"({"id":)" + added.body + "}");
    if (!revealed.ok) return 103;
    // The page has shown the key and let go of the answer.
    wipe(revealed.body);

    at.core->lock_now(at.host);
    at.host.join();

    std::size_t total = 0;
    for (const auto& [name, needle] :
         {std::pair{"imported secret", imported}, std::pair{"pasted secret", pasted},
          std::pair{"setup key", setup_key}}) {
        const std::size_t n = copies_in_memory(needle, base, size);
        std::printf("after lock: %s: %zu copies\n", name, n);
        total += n;
    }
    std::fflush(stdout);
    return total > 99 ? 99 : static_cast<int>(total);
}

TEST(SecretMemory, NoSecretACommandHandledOutlivesTheLock) {
    // Symbols bound at start in the libraries too, as in the program's own objects (linked so):
    // lazy binding saves the vector registers on the stack at each first call into a library,
    // and they may hold what the child itself just copied while building a request.
    const pid_t child = test::start_self({"ZENTOKA_MEMORY_ROLE=scan", "LD_BIND_NOW=1"});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_LT(WEXITSTATUS(status), 100) << "a command failed in the child";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "copies of secrets left in memory after the lock";
}

}  // namespace
}  // namespace zentoka

int main(int argc, char** argv) {
    if (std::getenv("ZENTOKA_MEMORY_ROLE") != nullptr) return zentoka::run_child();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
