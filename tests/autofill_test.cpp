// The published AutoFill list: byte-exact rendering against committed golden files, where
// and when it is written, and publications racing each other.

#include "autofill.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "keychain.hpp"
#include "mock/vault.hpp"
#include "platform/keychain_memory.hpp"

namespace zentoka {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened gives the same empty string as
// an empty one, so callers have to handle "" themselves: the golden test asserts against it and
// the racing reader skips it.
std::string slurp(const fs::path& file) {
    std::string out;
    if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

// Every account gets the same colour and a note, although neither is among the eight members a
// rendered element may have, so a renderer that let one through would show up as an extra key.
Account account(std::string id, std::string issuer, std::string name, std::string website, Kind kind,
                Algorithm algorithm, std::uint32_t digits, std::uint32_t period, bool favorite) {
    Account a;
    a.id = std::move(id);
    a.issuer = std::move(issuer);
    a.account_name = std::move(name);
    a.website = std::move(website);
    a.params.kind = kind;
    a.params.algorithm = algorithm;
    a.params.digits = digits;
    a.params.period = period;
    a.favorite = favorite;
    a.color = "blue";
    a.note = "notes are never published";
    return a;
}

// The vault behind tests/data/autofill/accounts.json (expected bytes written by hand).
std::vector<Account> golden_accounts() {
    using namespace std::string_literals;
    // Four accounts go in and three should come out, because the Hotp one is dropped. It sits
    // second on purpose for index checks: the "back\slash" account is third here but lands at
    // index 1 of the rendered list. The s suffix on the "ctl" name keeps its embedded NUL; as a
    // plain literal the string would end right after \x1f.
    return {
        account("3b0e8c1a-5d2f-4e6a-9b7c-1d2e3f405162", "Caf\u00e9", "say \"hi\"", "example.com/login",
                Kind::Totp, Algorithm::Sha1, 6, 30, false),
        account("5a5a5a5a-0000-4000-8000-000000000000", "Counter", "left out", "", Kind::Hotp,
                Algorithm::Sha1, 6, 30, true),
        account("7c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f", "back\\slash", "tab\there\nline\r\f\b", "",
                Kind::Totp, Algorithm::Sha256, 8, 60, true),
        account("9e8d7c6b-5a49-4382-a716-151413121110", "ctl\x01\x1f\0\x7f"s, "", "https://\u4f8b\u3048.jp/",
                Kind::Totp, Algorithm::Sha512, 7, 1, false),
    };
}

TEST(AutofillRender, MatchesTheGoldenFilesByteForByte) {
    struct Case {
        const char* file;
        std::vector<Account> accounts;
    };
    // Two different inputs share empty.json: no accounts at all, and a vault holding nothing but a
    // counter account, must render to the same bytes.
    const Case cases[] = {
        {"empty.json", {}},
        {"empty.json",
         {account("1", "Only", "counter", "", Kind::Hotp, Algorithm::Sha1, 6, 30, false)}},  // counters only
        {"accounts.json", golden_accounts()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string expected = slurp(fs::path(ZENTOKA_TEST_DATA) / "autofill" / c.file);
        // A wrong data path would make slurp return "", so this stops the test before a comparison
        // against nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(autofill::render(autofill::entries(c.accounts)), expected);
    }
}

TEST(AutofillRender, EveryElementHasTheEightMembersInOrderWithTheirTypes) {
    // The ordered_json type keeps members as they stand in the text. Plain nlohmann::json sorts
    // its keys, which would make the order check below meaningless.
    const auto parsed = nlohmann::ordered_json::parse(autofill::render(autofill::entries(golden_accounts())));
    ASSERT_EQ(parsed.size(), 3u);
    for (const auto& element : parsed) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : element.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "issuer", "accountName", "domain", "algorithm",
                                                  "digits", "period", "favorite"}));
        // The parser reports unsigned only for a bare non-negative integer, so a quoted "6" or a
        // 6.0 would fail here.
        EXPECT_TRUE(element["digits"].is_number_unsigned());
        EXPECT_TRUE(element["period"].is_number_unsigned());
        EXPECT_TRUE(element["favorite"].is_boolean());
    }
    // Index 1 is the third golden account, since the counter before it is left out. Its control
    // characters must survive being escaped and parsed again.
    EXPECT_EQ(parsed[1]["accountName"], "tab\there\nline\r\f\b");
}

// The bytes 0xFF and 0xFE can occur nowhere in valid UTF-8. The output must parse, and "bad" must
// be followed by EF BF BD, the encoding of U+FFFD; how many replacement characters follow is not
// fixed by this test.
TEST(AutofillRender, InvalidUtf8NeverReachesTheFile) {
    const auto list = autofill::entries(
        std::vector{account("1", "bad\xff\xfe", "x", "", Kind::Totp, Algorithm::Sha1, 6, 30, false)});
    const std::string bytes = autofill::render(list);
    EXPECT_TRUE(nlohmann::json::accept(bytes));
    EXPECT_NE(bytes.find("bad\xef\xbf\xbd"), std::string::npos);
}

class AutofillPublish : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::make_temp_dir("autofill", home));
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        kc = std::make_shared<platform::keychain::MemoryKeychain>();
        keychain::use_backend(kc);
        container = home / "group-containers" / std::string(autofill::APP_GROUP);
        file = container / autofill::FILE_NAME;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    static autofill::ReadAccounts reading(std::vector<Account> accounts) {
        return [accounts]() -> DbResult<std::vector<Account>> { return accounts; };
    }

    fs::path home, container, file;
    std::shared_ptr<platform::keychain::MemoryKeychain> kc;
};

TEST_F(AutofillPublish, WritesTheListIntoAPrivateContainerByRename) {
    autofill::publish_with(reading(golden_accounts()));
    EXPECT_EQ(slurp(file), slurp(fs::path(ZENTOKA_TEST_DATA) / "autofill" / "accounts.json"));
    EXPECT_FALSE(fs::exists(container / "autofill-accounts.json.tmp"));
    struct stat info {};
    ASSERT_EQ(::stat(container.c_str(), &info), 0);
    // The mask strips the file type bits from st_mode, leaving the permissions: full access for
    // the owner and none for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // An empty vault still counts as something to publish: "[]" replaces the earlier list, so
    // removed accounts do not linger in the file.
    autofill::publish_with(reading({}));
    EXPECT_EQ(slurp(file), "[]");
}

TEST_F(AutofillPublish, WithoutTheSharedKeychainNothingIsWrittenAndOldFilesStay) {
    kc->set_shared_usable(false);
    autofill::publish_with(reading(golden_accounts()));
    EXPECT_FALSE(fs::exists(file));

    // The publication above wrote nothing, so the container has to be made by hand. The temporary
    // ofstream closes at the end of its statement, which puts "old" on disk before the next
    // publication.
    fs::create_directories(container);
    std::ofstream(file) << "old";
    autofill::publish_with(reading({}));
    EXPECT_EQ(slurp(file), "old");
}

TEST_F(AutofillPublish, DatabaseErrorKeepsThePreviousFileSilently) {
    autofill::publish_with(reading(golden_accounts()));
    const std::string before = slurp(file);
    testing::internal::CaptureStderr();
    // The reader itself fails here, so there is no list to render. Unlike a failed write, this
    // must leave stderr empty.
    autofill::publish_with([]() -> DbResult<std::vector<Account>> {
        return std::unexpected(DbError{1, "boom"});
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(slurp(file), before);
}

TEST_F(AutofillPublish, FailedWriteReportsOneLineAndKeepsTheOldFile) {
    // This first publication creates the container that create_directory needs, as that call makes
    // only the last level, and leaves "[]" as the old content to be kept.
    autofill::publish_with(reading({}));
    // A directory in the temporary file's place makes the write fail, even for root.
    fs::create_directory(container / "autofill-accounts.json.tmp");
    testing::internal::CaptureStderr();
    autofill::publish_with(reading(golden_accounts()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "autofill: Is a directory\n");
    EXPECT_EQ(slurp(file), "[]");
}

// A full disk: the container on a tiny file system of its own (in a mount namespace of a
// child, so nothing outside the test sees it), filled up before the publication.
TEST_F(AutofillPublish, AFullDiskLeavesNoTemporaryFileBehind) {
    fs::create_directories(container);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool own_namespace = ::unshare(CLONE_NEWNS) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
        if (!own_namespace || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", container.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0) {
            ::_exit(2);
        }
        {
            std::ofstream filler(container / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
        }
        testing::internal::CaptureStderr();
        autofill::publish_with(reading(golden_accounts()));
        const std::string reported = testing::internal::GetCapturedStderr();
        if (reported != "autofill: No space left on device\n") ::_exit(3);
        ::_exit(fs::exists(container / "autofill-accounts.json.tmp") || fs::exists(file) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace to make a full disk in";
    EXPECT_NE(WEXITSTATUS(status), 3) << "the failed write was not reported as a full disk";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a file was left on the full disk";
}

TEST_F(AutofillPublish, RacingPublicationsLeaveACompleteFileOfTheNewestVault) {
    std::mutex vault_mutex;
    std::vector<Account> vault;
    // The copy for the return value is made before the lock guard is destroyed, so a publication
    // works on a consistent snapshot while other writers go on adding.
    const autofill::ReadAccounts read = [&]() -> DbResult<std::vector<Account>> {
        std::lock_guard hold(vault_mutex);
        return vault;
    };

    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    // A reader, as the extension would be, never sees a partial list.
    std::thread reader([&] {
        while (!done.load()) {
            const std::string bytes = slurp(file);
            // Until the first publication lands there is no file and slurp gives "", which is not
            // a list to judge.
            if (bytes.empty()) continue;
            EXPECT_TRUE(nlohmann::json::accept(bytes)) << bytes;
            ++seen;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        // The rest can be references, since all writers are joined before those locals go away.
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                {
                    // The inner block releases the mutex before publishing. The publication calls
                    // read, which locks the same non-recursive mutex, so holding it any longer
                    // would deadlock.
                    std::lock_guard hold(vault_mutex);
                    vault.push_back(account(std::to_string(t) + "-" + std::to_string(i),
                                            std::string(200, 'x'), "n", "", Kind::Totp, Algorithm::Sha1, 6,
                                            30, false));
                }
                autofill::publish_with(read);
            }
        });
    }
    // Writers are joined before done is set, so the reader keeps checking for as long as
    // publications are running.
    for (auto& w : writers) w.join();
    done = true;
    reader.join();

    const auto final_list = nlohmann::json::parse(slurp(file));
    // Four threads adding 50 accounts each make 200. If a publication holding an older snapshot,
    // say 199 accounts, could replace the file last, the count would fall short.
    EXPECT_EQ(final_list.size(), 200u);  // every change was followed by a publication
    // Guards against a reader that never got to check a list, which would make its expectations
    // pass without testing anything.
    EXPECT_GT(seen.load(), 0);
}

}  // namespace
}  // namespace zentoka
