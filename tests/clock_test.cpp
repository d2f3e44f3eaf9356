// The core's one clock: the codes and the times kept in the vault both read its wall time, so
// with the date set the codes are that date's and the rows record it, and moving the clock on
// moves both together. The system's clock behind it is the system's date.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clock.hpp"
#include "mock/vault.hpp"

namespace zentoka::test {
namespace {

using Json = nlohmann::json;

// RFC 6238 Appendix B's seeds, one per digest, in base32.
constexpr std::string_view SEED_SHA1 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
constexpr std::string_view SEED_SHA256 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA";
constexpr std::string_view SEED_SHA512 =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA";

Clock::WallTime at_ms(std::int64_t unix_ms) { return Clock::WallTime(std::chrono::milliseconds(unix_ms)); }

class CoreClock : public VaultTest {
protected:
    // An eight-digit, 30-second account added by hand, as the add sheet adds one; its id.
    std::string add(std::string_view algorithm, std::string_view secret) {
        const Json input{
            {"issuer", "Example"},
            {"accountName", std::string(algorithm)},
            {"secret", secret},
            {"params",
             {{"kind", "totp"}, {"algorithm", algorithm}, {"digits", 8}, {"period", 30}, {"counter", 0}}}};
        const commands::Reply reply = send("add_manual", Json{{"input", input}}.dump());
        EXPECT_TRUE(reply.ok) << reply.body;
        return reply.ok ? Json::parse(reply.body).get<std::string>() : "";
    }

    // The `codes` answer, by account id.
    std::map<std::string, Json> codes() {
        const commands::Reply reply = send("codes");
        EXPECT_TRUE(reply.ok) << reply.body;
        std::map<std::string, Json> by_id;
        for (const Json& view : Json::parse(reply.body)) by_id[view["id"].get<std::string>()] = view;
        return by_id;
    }

    // The account's row as the `vault` answer shows it.
    Json row(const std::string& id) {
        const Json vault = Json::parse(send("vault").body);
        for (const Json& account : vault["accounts"]) {
            if (account["id"] == id) return account;
        }
        ADD_FAILURE() << "no account " << id;
        return Json::object();
    }
};

TEST_F(CoreClock, CodesAreTheRfc6238VectorsOfTheSetDate) {
    const std::string sha1 = add("SHA1", SEED_SHA1);
    const std::string sha256 = add("SHA256", SEED_SHA256);
    const std::string sha512 = add("SHA512", SEED_SHA512);
    struct Case {
        std::int64_t seconds;
        std::string_view sha1, sha256, sha512;
        std::int64_t remaining_ms;
    };
    // RFC 6238 Appendix B.
    const Case cases[] = {
        {59, "94287082", "46119246", "90693936", 1'000},
        {1111111109, "07081804", "68084774", "25091201", 1'000},
        {1111111111, "14050471", "67062674", "99943326", 29'000},
        {1234567890, "89005924", "91819424", "93441116", 30'000},
        {2000000000, "69279037", "90698825", "38618901", 10'000},
        {20000000000, "65353130", "77737706", "47863826", 10'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        clock_->set_wall(at_ms(c.seconds * 1000));
        auto views = codes();
        ASSERT_EQ(views.size(), 3U);
        EXPECT_EQ(views[sha1]["code"], c.sha1);
        EXPECT_EQ(views[sha256]["code"], c.sha256);
        EXPECT_EQ(views[sha512]["code"], c.sha512);
        EXPECT_EQ(views[sha1]["remainingMs"], c.remaining_ms);
    }
}

// Moving the clock on moves the codes and the times the rows record alike: what was "next"
// becomes the code once the step has passed, and an edit and a copy record the new date.
TEST_F(CoreClock, MovingTheClockOnMovesCodesAndStoredTimesTogether) {
    // Half a second into second 59: the rows keep whole seconds, the codes count milliseconds.
    clock_->set_wall(at_ms(59'500));
    const std::string id = add("SHA1", SEED_SHA1);
    Json added = row(id);
    EXPECT_EQ(added["createdAt"], 59);
    EXPECT_EQ(added["updatedAt"], 59);
    EXPECT_TRUE(added["lastUsedAt"].is_null());
    Json before = codes()[id];
    EXPECT_EQ(before["code"], "94287082");
    EXPECT_EQ(before["remainingMs"], 500);

    clock_->advance(std::chrono::seconds(30));
    Json after = codes()[id];
    EXPECT_EQ(after["code"], before["next"]);
    EXPECT_NE(after["code"], before["code"]);
    EXPECT_EQ(after["remainingMs"], 500);
    ASSERT_TRUE(send("update_account", Json{{"id", id}, {"patch", {{"note", "moved on"}}}}.dump()).ok);
    ASSERT_TRUE(send("copy_code", Json{{"id", id}}.dump()).ok);
    EXPECT_EQ(pasteboard_->text(), after["code"]);
    const Json edited = row(id);
    EXPECT_EQ(edited["createdAt"], 59);
    EXPECT_EQ(edited["updatedAt"], 89);
    EXPECT_EQ(edited["lastUsedAt"], 89);

    // A date set back (the user corrects the system's) is followed too: the clock is the date.
    clock_->set_wall(at_ms(59'000));
    EXPECT_EQ(codes()[id]["code"], "94287082");
    ASSERT_TRUE(send("update_account", Json{{"id", id}, {"patch", {{"note", "set back"}}}}.dump()).ok);
    EXPECT_EQ(row(id)["updatedAt"], 59);
}

TEST(SystemClock, WallTimeIsTheSystemDate) {
    const auto before = std::chrono::system_clock::now();
    const auto wall = system_clock()->wall_now();
    const auto after = std::chrono::system_clock::now();
    EXPECT_LE(std::chrono::floor<std::chrono::milliseconds>(before), wall);
    EXPECT_LE(wall, after);
}

TEST(UnixMs, MillisecondsAndNothingBeforeTheEpoch) {
    struct Case {
        Clock::WallTime time;
        std::int64_t ms;
    };
    const Case cases[] = {
        {Clock::WallTime{}, 0},
        {at_ms(1), 1},
        {at_ms(1'234'567'890'123), 1'234'567'890'123},
        {at_ms(20'000'000'000'000), 20'000'000'000'000},  // past what a nanosecond count holds
        {at_ms(-1), 0},
        {at_ms(-86'400'000), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(unix_ms(c.time), c.ms);
}

}  // namespace
}  // namespace zentoka::test
