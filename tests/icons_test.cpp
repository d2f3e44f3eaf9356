// The icon commands driven through the dispatcher: set_icon, clear_icon, symbol_icons and
// set_symbol_icon, with their checks, the centred crop and the stored data URLs.

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "commands/common.hpp"
#include "commands/dispatch.hpp"
#include "core.hpp"
#include "mock/host.hpp"
#include "mock/vault.hpp"
#include "picture.hpp"
#include "symbol_icon.hpp"

namespace zentoka {
namespace {

using commands::Reply;
using commands::Request;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Default body type of send. Picture uploads go as RAW_TYPE instead, and set_icon answers
// "badRequest" to a JSON body even when the account header is good.
constexpr std::string_view JSON_TYPE = "application/json";
constexpr std::string_view RAW_TYPE = "application/octet-stream";

// Turns a stored data URL back into pixels by cutting the prefix and decoding the base64 rest. The
// checks are EXPECT and not ASSERT because ASSERT only compiles in functions returning void.
vips::VImage decode_url(const std::string& url) {
    EXPECT_TRUE(url.starts_with(picture::DATA_URL_PREFIX)) << url.substr(0, 40);
    const std::string b64 = url.substr(picture::DATA_URL_PREFIX.size());
    gsize size = 0;
    guchar* png = g_base64_decode(b64.c_str(), &size);
    EXPECT_GT(size, 8U);
    // The eight signature bytes contain no zero, so comparing with a plain string literal covers
    // them all.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png), 8), "\x89PNG\r\n\x1a\n");
    picture::init();
    // libvips reads lazily from the caller's buffer. copy_memory decodes everything now, so the
    // image no longer needs png once it is freed on the next line.
    vips::VImage image = vips::VImage::new_from_buffer(png, size, "").copy_memory();
    g_free(png);
    return image;
}

// Saves the image in the format named by the suffix, which may carry saver options in brackets, as
// ".webp[lossless]" does. libvips hands over a GLib allocation, so it is copied and then released
// with g_free.
std::string encode(const vips::VImage& image, const char* suffix) {
    void* buffer = nullptr;
    size_t size = 0;
    image.write_to_buffer(suffix, &buffer, &size);
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

// Six bands of 50 pixels across the longer side, each its own colour, so the crop shows which
// bands it kept.
const std::vector<std::vector<double>> BANDS = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                                {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};

// Builds a test picture with the bands laid along its longer side; a square counts as wide. Six
// bands of 50 fill 300 pixels, so a 301-pixel side keeps one black line at the end, which the
// centred crop cuts off.
vips::VImage banded(int width, int height) {
    picture::init();
    const bool across = width >= height;
    vips::VImage out = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3));
    for (std::size_t i = 0; i < BANDS.size(); ++i) {
        const int start = static_cast<int>(i) * 50;
        // Adding a vector to an image yields floating-point pixels, hence the cast back to 8 bits
        // before the strip is pasted.
        vips::VImage strip = (vips::VImage::black(across ? 50 : width, across ? height : 50,
                                                  vips::VImage::option()->set("bands", 3)) +
                              BANDS[i])
                                 .cast(VIPS_FORMAT_UCHAR);
        // insert keeps the size of the target image. Band 4, for example, starts at 200 and covers
        // pixels 200 to 249.
        out = out.cast(VIPS_FORMAT_UCHAR).insert(strip, across ? start : 0, across ? 0 : start);
    }
    // Changes only the tag and no pixel: the three bands are to be read as red, green and blue.
    return out.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Each test starts with one account "a" that has no icon and an updated_at of 100, so any later
// value shows that a command touched the row. core_ and host_ come from the base fixture.
class Icons : public test::VaultTest {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp only leaves that function. The wrapper stops here
        // too, before add_account uses a store that may not be there.
        ASSERT_NO_FATAL_FAILURE(VaultTest::SetUp());
        add_account("a");
    }

    // Sends one command as the page "main" and waits for its reply, so tests read as plain
    // sequential steps even if the answer comes from another thread.
    Reply send(std::string command, std::string body = "", std::string_view type = JSON_TYPE,
               std::map<std::string, std::string> headers = {}) {
        // The callback shares ownership of the promise, so a reply that arrives after the wait
        // below has given up still finds a live object.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto answer = promise->get_future();
        Request request{"main", std::move(command), std::string(type), std::move(body), std::move(headers)};
        const bool handled = commands::dispatch(core_, host_, std::move(request), [promise](Reply reply) {
            promise->set_value(std::move(reply));
        });
        EXPECT_TRUE(handled);
        // An unhandled command returns at once without waiting, and a silent one after ten
        // seconds. Both give a body that no test expects, so the caller fails instead of hanging.
        if (!handled || answer.wait_for(10s) != std::future_status::ready) return Reply::error("<no answer>");
        // What the command owes the pages is sent before the next step, so each change is
        // counted on its own (a burst of changes shares its events).
        commands::settle_changes(*core_);
        return answer.get();
    }
    // Uploads raw picture bytes. The body is the picture itself, so the account id travels in the
    // x-account-id header.
    Reply send_picture(const std::string& bytes, std::string id = "a") {
        return send("set_icon", bytes, RAW_TYPE, {{"x-account-id", std::move(id)}});
    }

    // Writes the row with SQL and not through a command, so no "vault-changed" event is counted
    // and updated_at is exactly 100.
    void add_account(std::string_view id) {
        auto statement = core_->store.lock()->prepare(
            "INSERT INTO accounts (id, issuer, account_name, kind, algorithm, digits, period, counter, "
            "group_id, favorite, color, note, website, icon, sort_order, created_at, last_used_at, "
            "updated_at) "
            "VALUES (?, 'Shop', 'bob', 'totp', 'SHA1', 6, 30, 0, NULL, 0, 'blue', '', '', NULL, 0, 100, "
            "NULL, "
            "100)");
        ASSERT_TRUE(statement);
        statement->bind(1, id);
        ASSERT_TRUE(statement->run());
    }
    // Reads the row back from the store. The result has two layers, and both must hold before the
    // account is taken out; otherwise the test is marked failed and goes on with an empty Account.
    Account account(std::string_view id) {
        auto found = core_->store.lock()->account(id);
        EXPECT_TRUE(found && *found);
        return found && *found ? **found : Account{};
    }
    // Counts over all events the host has recorded and never resets, so tests compare running
    // totals or take a baseline first.
    std::size_t vault_events() {
        std::size_t n = 0;
        for (const auto& event : host_.events()) n += event.name == "vault-changed";
        return n;
    }
    // Sets both flags directly in the lock state. Nothing here unlocks again, so tests call it
    // after the steps that need an open vault.
    void set_locked() {
        auto state = core_->lock.lock();
        state->lock_enabled = true;
        state->locked = true;
    }
};

TEST_F(Icons, SymbolIconsAnswersTheFortyTilesInTableOrder) {
    Reply reply = send("symbol_icons", R"({"color":"#2b6bd9"})");
    ASSERT_TRUE(reply.ok) << reply.body;
    const Json previews = Json::parse(reply.body);
    // Fatal on purpose: the loop uses the same index for both lists, so they must be equally long.
    ASSERT_EQ(previews.size(), symbol_icon::SYMBOLS.size());
    for (std::size_t i = 0; i < previews.size(); ++i) {
        SCOPED_TRACE(symbol_icon::SYMBOLS[i]);
        const Json& p = previews[i];
        ASSERT_EQ(p.size(), 2U);
        EXPECT_EQ(p.begin().key(), "symbol");  // member order: symbol, then url
        EXPECT_EQ(p["symbol"], symbol_icon::SYMBOLS[i]);
        vips::VImage image = decode_url(p["url"].get<std::string>());
        EXPECT_EQ(image.width(), 128);
        EXPECT_EQ(image.height(), 128);
        // The corners show a shading. The bottom right is the requested colour itself (2b, 6b, d9
        // is 43, 107, 217), while the top left lies about 16% of the way to white: 43 + 0.16 × 212
        // is about 77. Alpha 255 means the corners are not cut away.
        EXPECT_EQ(image.getpoint(0, 0), (std::vector<double>{77, 131, 223, 255}));
        EXPECT_EQ(image.getpoint(127, 127), (std::vector<double>{43, 107, 217, 255}));
    }
    // The case of the hex digits must not matter: the whole reply is equal, byte for byte.
    EXPECT_EQ(send("symbol_icons", R"({"color":"#2B6BD9"})").body, reply.body);
    // It works while locked and sends nothing.
    set_locked();
    EXPECT_TRUE(send("symbol_icons", R"({"color":"#2b6bd9"})").ok);
    EXPECT_EQ(vault_events(), 0U);
}

TEST_F(Icons, MalformedColoursAreRefused) {
    // Each value breaks one rule: no "#", five digits, a trailing space, letters that are not hex
    // digits.
    for (const std::string color : {"2b6bd9", "#2b6bd", "#2b6bd9 ", "#GGGGGG"}) {
        SCOPED_TRACE(color);
        const std::string args = Json{{"color", color}}.dump();
        EXPECT_EQ(send("symbol_icons", args).body, "badRequest");
        // Account and symbol are valid here, so only the colour can cause the refusal.
        const std::string set = Json{{"id", "a"}, {"symbol", "globe"}, {"color", color}}.dump();
        EXPECT_EQ(send("set_symbol_icon", set).body, "badRequest");
    }
    EXPECT_FALSE(account("a").icon.has_value());
    EXPECT_EQ(vault_events(), 0U);
}

TEST_F(Icons, SetSymbolIconStoresTheTile) {
    // Symbol names are matched exactly: another case, an unknown name and a trailing space are all
    // refused.
    for (const std::string symbol : {"Globe", "applelogo", "globe "}) {
        SCOPED_TRACE(symbol);
        const std::string args = Json{{"id", "a"}, {"symbol", symbol}, {"color", "#2b6bd9"}}.dump();
        EXPECT_EQ(send("set_symbol_icon", args).body, "badRequest");
    }
    EXPECT_FALSE(account("a").icon.has_value());
    EXPECT_EQ(vault_events(), 0U);

    Reply reply = send("set_symbol_icon", R"({"id":"a","symbol":"star.fill","color":"#d9432b"})");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "null");
    const Account stored = account("a");
    // Compared as whole strings, so drawing the same symbol and colour twice must give identical
    // PNG bytes.
    EXPECT_EQ(stored.icon, symbol_icon::data_url("star.fill", "#d9432b").value());
    EXPECT_GT(stored.updated_at, 100);
    // One event in total: the three refusals above sent none and the success sent one.
    EXPECT_EQ(vault_events(), 1U);

    // The guard comes first, even before the colour check.
    set_locked();
    EXPECT_EQ(send("set_symbol_icon", R"({"id":"a","symbol":"star.fill","color":"bad"})").body, "locked");
}

TEST_F(Icons, SetIconKeepsTheCentredSquare) {
    struct Case {
        int width, height;
        const char* format;
        // Which of the six bands the 128-pixel icon shows, as (icon position, band) along the
        // banded axis.
        std::vector<std::pair<int, int>> expect;
    };
    // 300 x 200 keeps columns 50 to 249: bands 1 to 4 (of 0 to 5), 32 icon pixels each.
    const Case cases[] = {
        {300, 200, ".png", {{0, 1}, {16, 1}, {48, 2}, {80, 3}, {112, 4}, {127, 4}}},
        {200, 300, ".png", {{0, 1}, {16, 1}, {48, 2}, {80, 3}, {112, 4}, {127, 4}}},
        // Odd excess: left = (301 - 200) / 2 = 50, rounded down.
        {301, 200, ".png", {{0, 1}, {112, 4}, {127, 4}}},
        {300, 200, ".webp[lossless]", {{0, 1}, {48, 2}, {127, 4}}},
        {300, 200, ".tif", {{0, 1}, {48, 2}, {127, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << c.format);
        Reply reply = send_picture(encode(banded(c.width, c.height), c.format));
        ASSERT_TRUE(reply.ok) << reply.body;
        vips::VImage icon = decode_url(*account("a").icon);
        ASSERT_EQ(icon.width(), 128);
        ASSERT_EQ(icon.height(), 128);
        EXPECT_EQ(icon.bands(), 3);  // the picture's own channels
        // Must choose the axis by the same test as banded, or the samples would run along a single
        // band.
        const bool across = c.width >= c.height;
        for (auto [at, band] : c.expect) {
            SCOPED_TRACE(testing::Message() << "at " << at);
            // Samples along the middle line. Icon pixel 48 maps to source column 50 + 48 × 200 /
            // 128 = 125, inside band 2 (100 to 149).
            const auto px = across ? icon.getpoint(at, 64) : icon.getpoint(64, at);
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(px[ch], BANDS[band][ch], 8);
        }
    }
}

TEST_F(Icons, SmallPicturesAreScaledUpAndChannelsKept) {
    picture::init();
    // 100 x 100 grey with alpha: scaled up to 128 x 128, still grey with alpha.
    vips::VImage grey = (vips::VImage::black(100, 100, vips::VImage::option()->set("bands", 2)) +
                         std::vector<double>{90, 255})
                            .cast(VIPS_FORMAT_UCHAR)
                            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    Reply reply = send_picture(encode(grey, ".png"));
    ASSERT_TRUE(reply.ok) << reply.body;
    vips::VImage icon = decode_url(*account("a").icon);
    EXPECT_EQ(icon.width(), 128);
    EXPECT_EQ(icon.height(), 128);
    EXPECT_EQ(icon.bands(), 2);
    // Channel 0 is the grey value; a flat picture may shift by rounding only, hence the tolerance
    // of 1.
    EXPECT_NEAR(icon.getpoint(64, 64)[0], 90, 1);
    EXPECT_EQ(vault_events(), 1U);
}

TEST_F(Icons, SetIconChecksInOrderAndWritesNothingOnFailure) {
    const std::string png = encode(banded(300, 200), ".png");
    struct Case {
        std::string name;
        std::map<std::string, std::string> headers;
        std::string body;
        std::string_view type;
        std::string want;
    };
    // Each row has one fault. The first 40 bytes of the PNG still hold its signature and header,
    // so a recognised start is not enough. SVG is refused although it is a picture.
    const std::vector<Case> cases = {
        {"no header", {}, png, RAW_TYPE, "badRequest"},
        {"non-ASCII id", {{"x-account-id", "caf\xC3\xA9"}}, png, RAW_TYPE, "badRequest"},
        {"control character", {{"x-account-id", "a\r"}}, png, RAW_TYPE, "badRequest"},
        {"JSON body", {{"x-account-id", "a"}}, R"({"bytes":[1,2,3]})", JSON_TYPE, "badRequest"},
        {"no picture",
         {{"x-account-id", "a"}},
         "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV",
         RAW_TYPE,
         "unreadableImage"},
        {"empty", {{"x-account-id", "a"}}, "", RAW_TYPE, "unreadableImage"},
        {"truncated PNG", {{"x-account-id", "a"}}, png.substr(0, 40), RAW_TYPE, "unreadableImage"},
        {"SVG",
         {{"x-account-id", "a"}},
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>",
         RAW_TYPE,
         "unreadableImage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Uses send and not send_picture, because rows need their own headers and content type.
        Reply reply = send("set_icon", c.body, c.type, c.headers);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, c.want);
    }
    // Checked once after the loop: none of the rows may have stored an icon, moved updated_at or
    // sent an event.
    const Account after = account("a");
    EXPECT_FALSE(after.icon.has_value());
    EXPECT_EQ(after.updated_at, 100);
    EXPECT_EQ(vault_events(), 0U);

    set_locked();
    // This request has the wrong type and no account header, each of which gives "badRequest"
    // above. The answer "locked" shows that the guard runs before both checks.
    EXPECT_EQ(send("set_icon", "{}", JSON_TYPE, {}).body, "locked");
}

TEST_F(Icons, ClearIconAndUnknownIds) {
    // Clearing an account without icon still succeeds, touches it and tells the pages.
    Reply reply = send("clear_icon", R"({"id":"a"})");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "null");
    EXPECT_GT(account("a").updated_at, 100);
    EXPECT_EQ(vault_events(), 1U);

    // Stores an icon first, so that the clearing below has something to remove.
    ASSERT_TRUE(send("set_symbol_icon", R"({"id":"a","symbol":"globe","color":"#2b6bd9"})").ok);
    ASSERT_TRUE(account("a").icon.has_value());
    ASSERT_TRUE(send("clear_icon", R"({"id":"a"})").ok);
    EXPECT_FALSE(account("a").icon.has_value());

    // An id naming no account is no error: nothing stored, the change still announced.
    const std::size_t before = vault_events();
    EXPECT_EQ(send_picture(encode(banded(300, 200), ".png"), "nobody").body, "null");
    EXPECT_EQ(send("set_symbol_icon", R"({"id":"nobody","symbol":"globe","color":"#2b6bd9"})").body, "null");
    EXPECT_EQ(send("clear_icon", R"({"id":"nobody"})").body, "null");
    // Three commands, three events; the baseline leaves out those sent earlier in this test.
    EXPECT_EQ(vault_events(), before + 3);
    EXPECT_FALSE(account("a").icon.has_value());

    set_locked();
    EXPECT_EQ(send("clear_icon", R"({"id":"a"})").body, "locked");
}

}  // namespace
}  // namespace zentoka
