/*
 * Checks how loadEntries turns the JSON list in an application-group folder into AutoFillEntry
 * values, and how BundleInfo supplies the group name that leads to the folder. The fixture gives
 * each test a fresh folder and a load() with its own lookup from group to folder, so a test puts
 * something at the list's path and looks at which entries come back. Trouble with the
 * configuration, the file or its content is expected as an empty list, not as an error. Reads that
 * might block run in a child process through finishesWith.
 */
#include "ZentokaAutoFill/published_list.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

using namespace zentoka::autofill_ext;
namespace fs = std::filesystem;

namespace {

constexpr const char* kGroup = "7KQ4MV2XPD.morveltazentokamac";

// Builds the JSON by hand so that cases can go beyond what a serializer would write: id goes in
// unescaped, even as the raw byte 0xff, and extra lands before the closing brace, so it must bring
// its own leading comma.
std::string record(std::string id, bool favorite, std::string extra = "") {
    return R"({"id":")" + id +
           R"(","issuer":"I","accountName":"A","domain":"d.example","algorithm":"SHA1",)" +
           R"("digits":6,"period":30,"favorite":)" + (favorite ? "true" : "false") + extra + "}";
}

class PublishedList : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side out of each other's folder;
        // remove_all then clears whatever an earlier process with the same id left.
        dir_ = fs::temp_directory_path() / ("zentoka-ext-list-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // One test takes all permissions from the list, and others leave no file at all, which is
        // why the error goes into ec instead of being thrown.
        fs::permissions(dir_ / kListFileName, fs::perms::owner_all, ec);
        fs::remove_all(dir_);
    }
    // The temporary stream is closed at the end of the statement, so the whole content is on disk
    // before load() runs. Opening it truncates, so nothing of an earlier case remains.
    void write(std::string_view content) { std::ofstream(dir_ / kListFileName, std::ios::binary) << content; }
    std::vector<AutoFillEntry> load(const BundleInfo& info = BundleInfo(nlohmann::json{
                                        {"ZentokaAppGroup", kGroup}})) {
        // Stands in for the system's container lookup and knows kGroup alone; for another name it
        // reports no folder.
        return loadEntries(info, [this](std::string_view group) -> std::optional<fs::path> {
            if (group != kGroup) return std::nullopt;
            return dir_;
        });
    }
    static std::vector<std::string> ids(const std::vector<AutoFillEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.id);
        return out;
    }

    fs::path dir_;
};

}  // namespace

TEST_F(PublishedList, FavouritesFirstThenFileOrder) {
    // B occurs twice and is kept twice: favourites move to the front as a group, and within each
    // group the file order stays, so A B C D B becomes B C B A D.
    write("[" + record("A", false) + "," + record("B", true) + "," + record("C", true) + "," +
          record("D", false) + "," + record("B", true) + "]");
    EXPECT_EQ(ids(load()), (std::vector<std::string>{"B", "C", "B", "A", "D"}));
}

TEST_F(PublishedList, StrictDecodingRefusesTheWholeFile) {
    struct Case {
        const char* name;
        std::string content;
        // Zero stands for a refused file, though the empty array gives zero as well.
        std::size_t count;
    };
    const std::string good = record("A", false);
    // Many cases put a good record before the bad one, so that 0 instead of 1 shows the whole file
    // is dropped and not just the element. Only shape and type are checked: algorithm MD5 and
    // period -1 still load. The period 18446744073709551615 is 2^64-1, which fits an unsigned but
    // not a signed 64-bit integer. Of a repeated member the last value is judged, so the text "6"
    // followed by the number 6 loads, and 6 followed by [6] does not.
    const Case cases[] = {
        {"empty array", "[]", 0},
        {"sound file", "[" + good + "," + record("B", false) + "]", 2},
        {"extra member", "[" + record("A", false, R"(,"note":"x")") + "]", 1},
        {"values not validated",
         R"([{"id":"","issuer":"","accountName":"","domain":"","algorithm":"MD5","digits":0,"period":-1,"favorite":false}])",
         1},
        {"missing favorite",
         "[" + good +
             R"(,{"id":"B","issuer":"I","accountName":"A","domain":"d","algorithm":"SHA1","digits":6,"period":30}])",
         0},
        {"digits as text",
         "[" + good +
             R"(,{"id":"B","issuer":"I","accountName":"A","domain":"d","algorithm":"SHA1","digits":"6","period":30,"favorite":true}])",
         0},
        {"domain null",
         "[" + good +
             R"(,{"id":"B","issuer":"I","accountName":"A","domain":null,"algorithm":"SHA1","digits":6,"period":30,"favorite":true}])",
         0},
        {"digits not an integer",
         R"([{"id":"B","issuer":"I","accountName":"A","domain":"d","algorithm":"SHA1","digits":6.5,"period":30,"favorite":true}])",
         0},
        {"period beyond 64 bits",
         R"([{"id":"B","issuer":"I","accountName":"A","domain":"d","algorithm":"SHA1","digits":6,"period":18446744073709551615,"favorite":true}])",
         0},
        {"favorite as number",
         R"([{"id":"B","issuer":"I","accountName":"A","domain":"d","algorithm":"SHA1","digits":6,"period":30,"favorite":1}])",
         0},
        {"element not an object", "[" + good + ",1]", 0},
        {"element an array", "[" + good + ",[" + good + "]]", 0},
        {"nested extra member", "[" + record("A", false, R"(,"note":{"a":[1,{"id":2}],"b":null})") + "]", 1},
        {"object where a text belongs",
         R"([{"id":{"x":"y"},"issuer":"I","accountName":"A","domain":"d","algorithm":"SHA1","digits":6,"period":30,"favorite":true}])",
         0},
        {"repeated member, last value counts",
         R"([{"id":"B","digits":"6","issuer":"I","accountName":"A","domain":"d","algorithm":"SHA1","digits":6,"period":30,"favorite":true}])",
         1},
        {"repeated member, last value wrong",
         R"([{"id":"B","digits":6,"issuer":"I","accountName":"A","domain":"d","algorithm":"SHA1","digits":[6],"period":30,"favorite":true}])",
         0},
        {"trailing text", "[" + good + "] x", 0},
        {"bare text", R"("[]")", 0},
        {"object, not array", good, 0},
        {"malformed", "[" + good, 0},
        {"invalid UTF-8", "[" + record("\xff", false) + "]", 0},
        {"empty file", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.content);
        EXPECT_EQ(load().size(), c.count);
    }
}

TEST_F(PublishedList, ReadsTheFileAsTheMainProgramWritesIt) {
    // Written compactly with the main program's escaping: UTF-8 as is, \" and \u0001.
    fs::copy_file(fs::path(ZENTOKA_EXT_TEST_DATA) / "autofill-accounts.json", dir_ / kListFileName);
    const auto entries = load();
    // Stops the test here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (AutoFillEntry{"5f0e8a7c-1b2d-4e3f-8a9b-0c1d2e3f4a5b", "Bank", "me@example.org",
                                         "bank.example", "SHA256", 8, 60, true}));
    EXPECT_EQ(entries[1], (AutoFillEntry{"0b6c2f7e-4d0e-4a51-9c3f-2d7a1e5b8c90", "Café", "say \"hi\"\x01",
                                         "https://example.com/login", "SHA1", 6, 30, false}));
    // The members are not in alphabetical order, which is how a plain nlohmann::json object would
    // dump them, so toJSON has to keep the order of insertion.
    EXPECT_EQ(
        toJSON(entries[0]).dump(),
        R"({"id":"5f0e8a7c-1b2d-4e3f-8a9b-0c1d2e3f4a5b","issuer":"Bank","accountName":"me@example.org",)"
        R"("domain":"bank.example","algorithm":"SHA256","digits":8,"period":60,"favorite":true})");
    EXPECT_NE(std::hash<AutoFillEntry>{}(entries[0]), std::hash<AutoFillEntry>{}(entries[1]));
}

TEST_F(PublishedList, MissingConfigurationOrFileGivesNoAccounts) {
    write("[" + record("A", false) + "]");
    EXPECT_TRUE(load(BundleInfo()).empty());
    EXPECT_TRUE(load(BundleInfo(nlohmann::json{{"ZentokaAppGroup", 7}})).empty());
    EXPECT_TRUE(load(BundleInfo(nlohmann::json{{"ZentokaAppGroup", "other.group"}})).empty());
    // The control: the same file loads with the right group, so the empty results above come from
    // the configuration.
    EXPECT_EQ(load().size(), 1u);

    fs::remove(dir_ / kListFileName);
    EXPECT_TRUE(load().empty());
    // A directory has the right name but is no regular file.
    fs::create_directory(dir_ / kListFileName);
    EXPECT_TRUE(load().empty());
    fs::remove(dir_ / kListFileName);

    if (::geteuid() != 0) {  // root reads the file whatever its mode
        write("[" + record("A", false) + "]");
        fs::permissions(dir_ / kListFileName, fs::perms::none);
        EXPECT_TRUE(load().empty());
    }
}

namespace {

// Runs `read` in a child that the alarm ends: a read that blocks fails the test instead of
// hanging it. True when the child finished and `read` answered true.
bool finishesWith(const std::function<bool()>& read) {
    // The child works on a copy of this process, so only its exit status comes back, and _exit
    // keeps it from running the test program's own exit handlers.
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(5);
        ::_exit(read() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by the alarm did not exit by itself, so WIFEXITED is false and the answer
    // too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST_F(PublishedList, SpecialFilesAtThePathAreNoList) {
    // A FIFO without a writer: opening it for reading would wait for ever.
    ASSERT_EQ(::mkfifo((dir_ / kListFileName).c_str(), 0600), 0);
    EXPECT_TRUE(finishesWith([this] { return load().empty(); }));
    // The path must be free again, as neither mkfifo nor create_symlink replaces what is there.
    fs::remove(dir_ / kListFileName);

    // A link to a sound list: the main program never writes one.
    std::ofstream(dir_ / "elsewhere.json") << "[" + record("A", false) + "]";
    fs::create_symlink(dir_ / "elsewhere.json", dir_ / kListFileName);
    // The target would load as one entry, so an empty list shows that the link itself is refused.
    EXPECT_TRUE(load().empty());
    fs::remove(dir_ / kListFileName);

    // This device yields zeros without end, so a read up to the end of the file would never
    // return.
    fs::create_symlink("/dev/zero", dir_ / kListFileName);
    EXPECT_TRUE(finishesWith([this] { return load().empty(); }));
}

TEST_F(PublishedList, ListOverTheSizeLimitIsNoList) {
    // A sound list padded with white space to exactly the limit still loads; one byte more and
    // it is not read at all.
    std::string content = "[" + record("A", false) + "]";
    // White space after the array is valid JSON, so padding changes the size and nothing else. The
    // limit must be larger than the record, or resize would cut it.
    content.resize(kMaximumListBytes, ' ');
    write(content);
    EXPECT_EQ(load().size(), 1u);
    content.push_back(' ');
    write(content);
    EXPECT_TRUE(load().empty());
}

TEST(BundleInfo, SpecialFileIsNoInformation) {
    const auto fifo =
        fs::temp_directory_path() / ("zentoka-ext-info-fifo-" + std::to_string(::getpid()) + ".json");
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(
        finishesWith([&fifo] { return !BundleInfo::read(fifo).text("ZentokaAppGroup").has_value(); }));
    fs::remove(fifo);
}

TEST(BundleInfo, ReadsKeysAndTypes) {
    const auto file =
        fs::temp_directory_path() / ("zentoka-ext-info-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file) << R"({"ZentokaAppGroup":"g","ZentokaKeychainGroup":["not","text"]})";
    const auto info = BundleInfo::read(file);
    EXPECT_EQ(info.text("ZentokaAppGroup"), "g");
    EXPECT_EQ(info.text("ZentokaKeychainGroup"), std::nullopt);
    // The key is present but holds an array: object() hands out a value of another type, where
    // text() gives nothing.
    EXPECT_TRUE(info.object("ZentokaKeychainGroup").has_value());
    EXPECT_EQ(info.text("Missing"), std::nullopt);
    fs::remove(file);
    // Reading a file that is gone gives information without the key instead of throwing.
    EXPECT_EQ(BundleInfo::read(file).text("ZentokaAppGroup"), std::nullopt);
}
