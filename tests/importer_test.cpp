/*
 * Feeds the importer raw bytes and checks the accounts, skipped entries or error that come out,
 * and also calls its parts directly: text decoding, CSV splitting, the collector and the JSON
 * value readers. Most tests are tables of Case rows handed to check, which imports through run and
 * compares the flat lines made by summary. For the memory bound, the global operator new and
 * delete are replaced with counting versions, which take effect only while peak_heap runs a piece
 * of work. Sealed exports are read from fixture files, and the slot and part tests alter copies of
 * their JSON.
 */
#include "importer.hpp"

#include <malloc.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// Heap use while a measurement runs: the bytes still held and their highest point.
namespace {
// Atomic because operator new and delete can be called from any thread. It is off outside
// peak_heap, so the test framework's own allocations are not counted.
std::atomic<bool> g_measuring{false};
// Signed, because a block allocated before the measurement but freed during it is subtracted
// without ever having been added.
std::atomic<std::int64_t> g_held{0};
std::atomic<std::int64_t> g_peak{0};

// Adds the block's real size as the allocator reports it, not the size asked for, because
// count_out has only the pointer and must subtract the same number. fetch_add returns the old
// total, so the size is added once more to get the new one.
void count_in(void* p) {
    if (!g_measuring.load(std::memory_order_relaxed)) return;
    const auto now = g_held.fetch_add(static_cast<std::int64_t>(::malloc_usable_size(p))) +
                     static_cast<std::int64_t>(::malloc_usable_size(p));
    std::int64_t peak = g_peak.load();
    // A failed exchange loads the current peak into `peak`. The loop therefore ends either when
    // this total is stored or when another thread has already recorded a higher one.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
// Deleting a null pointer is legal and releases nothing, so it is left out of the count.
void count_out(void* p) {
    if (p != nullptr && g_measuring.load(std::memory_order_relaxed)) {
        g_held.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(p)));
    }
}
}  // namespace

// Replaces the global operator for the whole test program. The default array forms forward to
// these functions, so arrays are counted too; direct malloc calls and over-aligned allocations are
// not. A request for zero bytes must still give a usable pointer, hence the minimum of 1.
[[gnu::noinline]] void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    count_in(p);
    return p;
}
// The count must come first: the block's size can only be asked for while it is still allocated.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    count_out(p);
    std::free(p);
}
// The size passed in is ignored, so that the subtraction matches what count_in added.
[[gnu::noinline]] void operator delete(void* p, std::size_t /*size*/) noexcept {
    count_out(p);
    std::free(p);
}

namespace zentoka::importer {
namespace {

using nlohmann::json;
using Code = ImportError::Code;

// Passwords of the fixtures written by tests/data/make_import_fixtures.py.
constexpr std::string_view aegis_password = "correct horse";
constexpr std::string_view two_fas_password = "battery staple";
// "JBFHX9CSUMMI2IFV" is base32 of these ten bytes.
constexpr std::string_view hello_secret = "Hello!\xDE\xAD\xBE\xEF";

// Reads a file from the test data directory, in binary mode so that its bytes arrive unchanged. A
// missing file gives an empty string and no failure, so a test that needs the file should assert
// that the text is not empty.
std::string fixture(std::string_view name) {
    std::ifstream in(std::string(ZENTOKA_TEST_DATA) + "/" + std::string(name), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A view without a copy: the text must outlive every use of the span.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<ImportResult, ImportError> run(std::string_view text,
                                             std::optional<std::string_view> password = std::nullopt,
                                             const Limits& limits = {}) {
    return import(bytes(text), password, limits);
}

// One line per account, "issuer|account|kind|algorithm|digits|period|counter", and one per
// skipped entry, "skip:issuer|account|reason", so whole results compare in one assertion.
std::vector<std::string> summary(const ImportResult& result) {
    std::vector<std::string> out;
    // Secrets are not part of a line, so a table row does not prove which secret was read.
    // CollectorDropsOnlyExactDuplicates checks one directly.
    for (const auto& p : result.batch.payloads) {
        out.push_back(p.issuer + "|" + p.account + "|" + std::string(p.params.kind.text()) + "|" +
                      std::string(p.params.algorithm.text()) + "|" + std::to_string(p.params.digits) + "|" +
                      std::to_string(p.params.period) + "|" + std::to_string(p.params.counter));
    }
    // Skipped entries come after all accounts, wherever they stood in the input, so expected lists
    // must end with their "skip:" lines.
    for (const auto& s : result.batch.skipped) {
        out.push_back("skip:" + s.issuer + "|" + s.account + "|" + std::string(s.reason.text()));
    }
    return out;
}

// One import and what must come of it. When error is set, accounts and format are not looked at;
// when format is empty, it is not compared. A bare Code converts to an ImportError without a
// format.
struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> password;
    std::vector<std::string> accounts;  // summary() of the result, when it succeeds
    std::optional<Format> format;
    std::optional<ImportError> error;
};

// Runs one row and compares the outcome. A fatal assertion only leaves this function, so the loop
// in the calling test still goes on to its next row.
void check(const Case& c, const Limits& limits = {}) {
    SCOPED_TRACE(c.name);
    auto result = run(c.input, c.password, limits);
    if (c.error) {
        ASSERT_FALSE(result.has_value()) << testing::PrintToString(summary(*result));
        // Comparing the texts covers both the code and the format, since the format is part of the
        // text where the error carries one.
        EXPECT_EQ(result.error().text(), c.error->text());
        return;
    }
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(summary(*result), c.accounts);
    if (c.format) {
        EXPECT_EQ(result->format.as_str(), c.format->as_str());
    }
    // A file is reported as a complete batch, number 0 of 1, even when its accounts came from
    // transfer links.
    EXPECT_EQ(result->batch.batch_size, 1u);
    EXPECT_EQ(result->batch.batch_index, 0u);
}

// The shared pair of most rows: this link must read as the line in `bob`, where algorithm, digits,
// period and counter are defaults, since the link names none of them.
const std::string link = "otpauth://totp/Shop:bob?secret=JBFHX9CSUMMI2IFV";
const std::string bob = "Shop|bob|totp|SHA1|6|30|0";

// Writes the little-endian marker and then each character followed by a zero high byte: "A"
// becomes 41 00. That is right for ASCII only.
std::string utf16le(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The highest heap use above the start while `work` runs, in bytes.
std::int64_t peak_heap(const std::function<void()>& work) {
    // The counters are reset before counting is switched on, and it is switched off before the
    // peak is read, so nothing outside `work` counts.
    g_held = 0;
    g_peak = 0;
    g_measuring = true;
    work();
    g_measuring = false;
    return g_peak.load();
}

// A transfer link whose message holds `entries` empty accounts: each one a skipped entry.
std::string empty_transfer_link(std::size_t entries) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data;
    std::vector<std::uint8_t> message;
    for (std::size_t i = 0; i < entries; ++i) {
        // Each entry is two bytes, a tag and a length of zero: an account with no fields at all,
        // and about the cheapest way to make the reader produce an entry.
        message.push_back(0x0A);
        message.push_back(0x00);
    }
    for (std::size_t i = 0; i < message.size(); i += 3) {
        // Base64 by hand: three bytes form 24 bits, with missing bytes taken as zero. A single
        // entry, 0A 00, gives 0x0A0000 and the indices 2, 32 and 0, which is "CgA". No padding is
        // written. These messages never produce "+" or "/", so the data needs no escaping in the
        // link.
        const std::uint32_t n = (std::uint32_t{message[i]} << 16) |
                                (i + 1 < message.size() ? std::uint32_t{message[i + 1]} << 8 : 0) |
                                (i + 2 < message.size() ? std::uint32_t{message[i + 2]} : 0);
        data += alphabet[(n >> 18) & 63];
        data += alphabet[(n >> 12) & 63];
        if (i + 1 < message.size()) data += alphabet[(n >> 6) & 63];
        if (i + 2 < message.size()) data += alphabet[n & 63];
    }
    return "otpauth-migration://offline?data=" + data;
}

// A distinct valid link per number.
std::string numbered_link(std::size_t i) {
    // The number makes each account different, so none is dropped as a duplicate while a test
    // counts up to the cap.
    return "otpauth://totp/Bench:user" + std::to_string(i) + "?secret=JBFHX9CSUMMI2IFV";
}

// ---- Bounds: what one import may hold, whatever the file

// Inputs built to cost the most memory per byte stay within a small multiple of their size:
// a JSON array of empty objects is refused before it is built, and a text of transfer links
// full of empty entries lists only so many skipped entries and counts the rest.
TEST(ImporterBounds, MemoryStaysASmallMultipleOfTheInput) {
    // About a million objects at three bytes each. As parsed JSON values they would take many
    // times the size of their text.
    std::string empty_objects = "[";
    while (empty_objects.size() < 3 * 1024 * 1024) empty_objects += "{},";
    // A last element without a comma keeps the array valid JSON, so it is not refused merely for
    // its syntax.
    empty_objects += "{}]";
    std::string transfers;
    // One message of 65,536 bytes, or 87,382 base64 characters. Forty copies make a text of about
    // 3.5 MB that holds 1,310,720 entries.
    const std::string transfer = empty_transfer_link(32'768) + "\n";
    for (int i = 0; i < 40; ++i) transfers += transfer;

    // The input is held by reference so that the table does not copy megabytes; both strings
    // outlive it.
    struct Bounded {
        const char* name;
        const std::string& input;
        std::optional<Code> error;
    };
    const Bounded cases[] = {
        {"JSON array of empty objects", empty_objects, Code::TooLarge},
        {"transfer links of empty entries", transfers, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned inside the measured work, so the memory of the returned result counts as well,
        // while the assertions run after the measurement.
        std::optional<std::expected<ImportResult, ImportError>> result;
        const std::int64_t peak = peak_heap([&] { result = run(c.input); });
        // The input was allocated before counting began, so this bounds only what the import adds:
        // under 12 MiB for a 3 MiB file.
        EXPECT_LT(peak, static_cast<std::int64_t>(4 * c.input.size())) << "peak " << peak;
        ASSERT_TRUE(result.has_value());
        if (c.error) {
            ASSERT_FALSE(result->has_value());
            EXPECT_EQ(result->error().code, *c.error);
        } else {
            ASSERT_TRUE(result->has_value()) << result->error().text();
            const Batch& batch = (*result)->batch;
            EXPECT_TRUE(batch.payloads.empty());
            EXPECT_EQ(batch.skipped.size(), max_listed_skipped);
            // Nothing is lost from the total: entries past the listing limit are still counted.
            // The forty identical links are each read, not folded into one.
            EXPECT_EQ(batch.skipped.size() + batch.skipped_unlisted, 40U * 32'768U);
        }
    }
}

// An import offers up to the cap of accounts; one more refuses the file as too large, whatever
// reader found them.
TEST(ImporterBounds, AccountsPastTheCapAreRefused) {
    auto links = [](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += numbered_link(i) + "\n";
        return text;
    };
    // The same accounts as a JSON list, again with distinct names, so the cap is tested through a
    // second reader.
    auto account_list = [](std::size_t n) {
        json list = json::array();
        for (std::size_t i = 0; i < n; ++i) {
            list.push_back({{"issuer", "Bench"},
                            {"account", "user" + std::to_string(i)},
                            {"secret", "JBFHX9CSUMMI2IFV"}});
        }
        return list.dump();
    };
    struct Capped {
        const char* name;
        std::string input;
        std::optional<std::size_t> accounts;  // none: refused as too large
    };
    // Each reader is run at the cap and one above it, which pins the limit as inclusive.
    const Capped cases[] = {
        {"links at the cap", links(max_accounts), max_accounts},
        {"links past the cap", links(max_accounts + 1), std::nullopt},
        {"account list at the cap", account_list(max_accounts), max_accounts},
        {"account list past the cap", account_list(max_accounts + 1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run(c.input);
        if (c.accounts) {
            ASSERT_TRUE(result.has_value()) << result.error().text();
            EXPECT_EQ(result->batch.payloads.size(), *c.accounts);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().text(), "importTooLarge");
        }
    }
}

// ---- Pipeline and text decoding

TEST(Importer, SizeLimitIsInclusive) {
    std::string at_limit = link;
    // Padding with spaces reaches the limit without changing the result: the first space ends the
    // link, and the rest holds nothing to find.
    at_limit.resize(max_file_bytes, ' ');
    check({"exactly the limit", at_limit, {}, {bob}, Format::Links, {}});
    check({"one byte more", at_limit + " ", {}, {}, {}, Code::TooLarge});
}

TEST(Importer, DecodesText) {
    // Encodes text as UTF-16 in either byte order, with the matching marker in front. U+1F600
    // arrives here as two units, so its row covers surrogate pairs.
    auto utf16 = [](std::u16string_view text, bool little) {
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char16_t u : text) {
            const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
            out += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        return out;
    };
    struct TextCase {
        const char* name;
        std::string bytes;
        std::optional<std::string> text;
    };
    // All U+FEFF at the start are dropped, but one after other text stays. An odd last byte of
    // UTF-16 is ignored, while a lone surrogate makes the whole text fail, as do cut-off, overlong
    // and surrogate sequences in UTF-8. Strings with a zero byte are built with an explicit
    // length, since a literal alone would end there.
    const TextCase cases[] = {
        {"plain UTF-8", "a\xC3\xA9", "a\xC3\xA9"},
        {"UTF-8 marker and more U+FEFF", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBFx\xEF\xBB\xBF",
         "x\xEF\xBB\xBF"},
        {"UTF-16 LE, odd trailing byte ignored", utf16(u"h\u00e9\U0001F600", true) + "\x41",
         "h\xC3\xA9\xF0\x9F\x98\x80"},
        {"UTF-16 BE", utf16(u"\ufeffok", false), "ok"},
        {"UTF-16 unpaired high surrogate", utf16(u"a", true) + std::string("\x00\xD8", 2), std::nullopt},
        {"UTF-16 lone low surrogate", utf16(u"a", false) + std::string("\xDC\x00", 2), std::nullopt},
        {"invalid UTF-8", "a\xC3", std::nullopt},
        {"overlong UTF-8", "\xC0\xAF", std::nullopt},
        {"encoded surrogate", "\xED\xA0\x80", std::nullopt},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed decode is an empty optional, distinct from the empty string that an empty file
        // gives.
        EXPECT_EQ(decode_text(bytes(c.bytes)), c.text);
    }
}

TEST(Importer, ChoosesTheReader) {
    // Only a JSON object or array goes to the JSON readers; a lone number or string is scanned as
    // plain text. In the undecodable row, FF FF is no UTF-16 marker and not valid UTF-8 either.
    const Case cases[] = {
        {"UTF-16 file of links", utf16le(link), {}, {bob}, Format::Links, {}},
        {"JSON number is not JSON input", "5", {}, {}, {}, Code::Unrecognized},
        {"JSON string holding a link is plain text", "\"" + link + "\"", {}, {bob}, Format::Links, {}},
        {"no link at all", "hello world", {}, {}, {}, Code::Unrecognized},
        {"undecodable bytes", "\xFF\xFF\xFF", {}, {}, {}, Code::Unrecognized},
        {"marker and U+FEFF before a link", "\xEF\xBB\xBF\xEF\xBB\xBF" + link, {}, {bob}, Format::Links, {}},
    };
    for (const auto& c : cases) check(c);
}

TEST(Importer, NestingTooDeepForJsonIsReadAsText) {
    // Two hundred levels are too many for the JSON route, so the file is scanned as text, where
    // the quotes end the link. The 100-level file must give the same account and format, so the
    // limit does not show in the result.
    const std::string deep = std::string(200, '[') + "\"" + link + "\"" + std::string(200, ']');
    check({"deep array", deep, {}, {bob}, Format::Links, {}});
    const std::string shallow = std::string(100, '[') + "\"" + link + "\"" + std::string(100, ']');
    check({"shallow array", shallow, {}, {bob}, Format::Links, {}});
}

// ---- Spreadsheets

TEST(Importer, SplitsCsvRows) {
    using Rows = std::vector<std::vector<std::string>>;
    struct RowCase {
        const char* name;
        std::string text;
        Rows rows;
    };
    // The first line decides the separator for the whole text: with "a;b" first, "c,d;e" splits
    // into "c,d" and "e". A quote opens a quoted field only at its start. A row whose single field
    // is empty is dropped, even when written as two quotes, but "," is two empty fields and stays.
    const RowCase cases[] = {
        {"commas and line ends", "a,b\nc,d\r\ne\rf", {{"a", "b"}, {"c", "d"}, {"e"}, {"f"}}},
        {"semicolons when the first line has no comma", "a;b\nc,d;e", {{"a", "b"}, {"c,d", "e"}}},
        {"comma wins when the first line has both", "a;b,c\nd;e", {{"a;b", "c"}, {"d;e"}}},
        {"quoted line break and doubled quote", "\"x\ny\"\"z\",2", {{"x\ny\"z", "2"}}},
        {"quote inside a field is ordinary", "a\"b,c", {{"a\"b", "c"}}},
        {"text after a closing quote", "\"ab\"cd,e", {{"abcd", "e"}}},
        {"blank lines dropped", "a\n\n\r\n\"\"\nb\n", {{"a"}, {"b"}}},
        {"empty fields kept", ",\na,", {{"", ""}, {"a", ""}}},
        {"unterminated quote keeps its text", "a\n\"b,c\nd", {{"a"}, {"b,c\nd"}}},
        {"only a line break", "\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(csv_rows(c.text), c.rows);
    }
}

TEST(Importer, ReadsSpreadsheets) {
    // The header is matched trimmed and in lower case. Among several one-time password columns the
    // leftmost is used, so the "garbage" cell is never read; the issuer goes by column priority,
    // so "title" beats "url". Rows with an empty or missing password cell pass without a skip
    // entry. Once such a column exists, a file with no accounts is an error of the spreadsheet
    // reader; without one the text is scanned for links.
    const Case cases[] = {
        {"semicolon header",
         "name;otp;username\nShop;JBFHX9CSUMMI2IFV;bob\n",
         {},
         {bob},
         Format::Spreadsheet,
         {}},
        {"header trimmed and lower-cased",
         " Title , OTP Secret ,EMAIL\nShop, JBFHX9CSUMMI2IFV ,bob",
         {},
         {bob},
         Format::Spreadsheet,
         {}},
        {"issuer by priority, not position",
         "url,title,totp\nhttps://x,Shop,JBFHX9CSUMMI2IFV",
         {},
         {"Shop||totp|SHA1|6|30|0"},
         Format::Spreadsheet,
         {}},
        {"leftmost otp column",
         "otp,2fa,name\nJBFHX9CSUMMI2IFV,garbage,Shop",
         {},
         {"Shop||totp|SHA1|6|30|0"},
         Format::Spreadsheet,
         {}},
        {"link cell with names from the row",
         "title,login_totp,login_username\nShop,otpauth://totp/?secret=JBFHX9CSUMMI2IFV,bob",
         {},
         {bob},
         Format::Spreadsheet,
         {}},
        {"link names win over the row", "title,otpauth\nOther," + link, {}, {bob}, Format::Spreadsheet, {}},
        {"account prefixed with the issuer",
         "name,otp,account\nShop,JBFHX9CSUMMI2IFV, SHOP : bob ",
         {},
         {bob},
         Format::Spreadsheet,
         {}},
        {"account prefixed with another service",
         "name,otp,account\nShop,JBFHX9CSUMMI2IFV,Other:bob",
         {},
         {"Shop|Other:bob|totp|SHA1|6|30|0"},
         Format::Spreadsheet,
         {}},
        {"steam link",
         "name,otp\nGame,steam://ABCDEF",
         {},
         {"skip:Game||unsupportedType"},
         Format::Spreadsheet,
         {}},
        {"bad secret",
         "name,otp\nShop,not base32!",
         {},
         {"skip:Shop||invalidSecret"},
         Format::Spreadsheet,
         {}},
        {"short rows and empty cells pass silently",
         "name,user,otp\nShop\nShop,bob,\nShop,bob,   ",
         {},
         {},
         {},
         ImportError(Code::NoAccounts, Format::Spreadsheet)},
        {"header only", "otp\n", {}, {}, {}, ImportError(Code::NoAccounts, Format::Spreadsheet)},
        {"no otp column: link scan", "name,secret\nShop," + link, {}, {bob}, Format::Links, {}},
    };
    for (const auto& c : cases) check(c);
}

// ---- Link scan

TEST(Importer, ScansTextForLinks) {
    // These differ only in the counter, so they show that the counter counts when duplicates are
    // dropped.
    const std::string hotp5 = "otpauth://hotp/C:d?secret=JBFHX9CSUMMI2IFV&counter=5";
    const std::string hotp6 = "otpauth://hotp/C:d?secret=JBFHX9CSUMMI2IFV&counter=6";
    // White space, quotes and angle brackets end a link, but a comma does not: in the comma row
    // the second link becomes part of the first one's secret, which leaves a single skipped entry.
    // A failed link takes its issuer from the parameter before the label. The format is
    // GoogleAuthenticator only when all links found are transfer links; one plain link makes it
    // Links.
    const Case cases[] = {
        {"same link twice", link + "\n" + link, {}, {bob}, Format::Links, {}},
        {"links differing in the counter",
         hotp5 + " " + hotp6,
         {},
         {"C|d|hotp|SHA1|6|30|5", "C|d|hotp|SHA1|6|30|6"},
         Format::Links,
         {}},
        {"separated only by a comma",
         link + "," + hotp5,
         {},
         {"skip:Shop|bob|invalidSecret"},
         Format::Links,
         {}},
        {"quotes and angle brackets end links",
         "<" + link + ">'" + hotp5 + "'\"" + hotp6 + "\"",
         {},
         {bob, "C|d|hotp|SHA1|6|30|5", "C|d|hotp|SHA1|6|30|6"},
         Format::Links,
         {}},
        {"Unicode white space ends a link",
         link + "\u3000" + hotp5,
         {},
         {bob, "C|d|hotp|SHA1|6|30|5"},
         Format::Links,
         {}},
        {"upper-case scheme",
         "see OTPAUTH://TOTP/Shop:bob?SECRET=JBFHX9CSUMMI2IFV",
         {},
         {bob},
         Format::Links,
         {}},
        {"otpauth without ://", "otpauth is a scheme", {}, {}, {}, Code::Unrecognized},
        {"names of a failed link, issuer parameter first",
         "otpauth://totp/Shop:bob?issuer=Real%20Co&secret=0",
         {},
         {"skip:Real Co|bob|invalidSecret"},
         Format::Links,
         {}},
        {"names of a failed link from the label",
         "otpauth://totp/Shop:%20bob?algorithm=MD5&secret=JBFHX9CSUMMI2IFV",
         {},
         {"skip:Shop|bob|unsupportedAlgorithm"},
         Format::Links,
         {}},
        {"failure reasons",
         "otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&digits=9 "
         "otpauth://totp/b?secret=JBFHX9CSUMMI2IFV&period=0 otpauth://steam/c?secret=JBFHX9CSUMMI2IFV "
         "otpauth://hotp/d?secret=JBFHX9CSUMMI2IFV",
         {},
         {"skip:|a|unsupportedDigits", "skip:|b|unsupportedPeriod", "skip:|c|unsupportedType",
          "skip:|d|invalidSecret"},
         Format::Links,
         {}},
        {"unreadable transfer link",
         "otpauth-migration://offline?data=%%%",
         {},
         {"skip:||invalidSecret"},
         Format::GoogleAuthenticator,
         {}},
        {"transfer link and plain link",
         "otpauth-migration://offline?data=%%% " + link,
         {},
         {bob, "skip:||invalidSecret"},
         Format::Links,
         {}},
    };
    for (const auto& c : cases) check(c);
}

TEST(Importer, ReadsTransferLinksInsideFiles) {
    // A message with one account: secret "0123456789", name "Mail:ann", issuer "Mail".
    const std::string data = "CiIKCjAxMjM0NTY3ODkSCE1haWw6YW5uGgRNYWlsIAEoATACGAEgAA%3D%3D";
    // The base64 padding is percent-encoded ("%3D" for "="), so the reader must undo the escaping
    // before it decodes the message.
    const std::string transfer = "otpauth-migration://offline?data=" + data;
    check({"plain text",
           "  " + transfer + "\n",
           {},
           {"Mail|ann|totp|SHA1|6|30|0"},
           Format::GoogleAuthenticator,
           {}});
    // The names come from the message, not from the row's "X" and "y". The format names the file
    // that was read, so here it is Spreadsheet, although the account came from a transfer link.
    check({"spreadsheet cell ignores the row's names",
           "name,otp,user\nX," + transfer + ",y",
           {},
           {"Mail|ann|totp|SHA1|6|30|0"},
           Format::Spreadsheet,
           {}});
}

// ---- Collector

TEST(Importer, ValidatesFields) {
    struct FieldsCase {
        const char* name;
        Fields fields;
        std::string expected;
    };
    // Gives every row the same untidy names, " Shop " and "shop: bob", so each one also passes
    // through the name cleaning and must come out as "Shop" and "bob".
    auto f = [](std::optional<std::string> kind, std::optional<std::string> algorithm,
                std::optional<std::int64_t> digits, std::optional<std::int64_t> period,
                std::optional<std::uint64_t> counter, std::string secret = "JBFHX9CSUMMI2IFV") {
        Fields fields;
        fields.secret = std::move(secret);
        fields.issuer = " Shop ";
        fields.account = "shop: bob";
        fields.kind = std::move(kind);
        fields.algorithm = std::move(algorithm);
        fields.digits = digits;
        fields.period = period;
        fields.counter = counter;
        return fields;
    };
    // Zero or missing digits and periods mean the defaults, but other values outside 6 to 8 digits
    // or above 86,400 seconds are refused. HOTP ignores the period, even -5, and reports 30; TOTP
    // ignores the counter and reports 0. The type is checked before the algorithm. Eight base32
    // characters are only 5 bytes and too short, while sixteen (10 bytes) pass; case, spaces,
    // dashes and padding do not matter.
    const FieldsCase cases[] = {
        {"defaults", f({}, {}, {}, {}, {}), bob},
        {"zero digits and period mean defaults", f("", "", 0, 0, 4), bob},
        {"HOTP, hmac-sha-256, 8 digits, period 60", f("HOTP", "hmac-sha-256", 8, 60, {}),
         "Shop|bob|hotp|SHA256|8|30|0"},
        {"HOTP with counter and bad period", f("hotp", "SHA512", 7, -5, 9), "Shop|bob|hotp|SHA512|7|30|9"},
        {"TOTP drops the counter", f("totp", "sha1", 6, 86'400, 9), "Shop|bob|totp|SHA1|6|86400|0"},
        {"steam", f("steam", {}, {}, {}, {}), "skip:Shop|bob|unsupportedType"},
        {"MD5", f({}, "MD5", {}, {}, {}), "skip:Shop|bob|unsupportedAlgorithm"},
        {"type checked before algorithm", f("motp", "MD5", {}, {}, {}), "skip:Shop|bob|unsupportedType"},
        {"five digits", f({}, {}, 5, {}, {}), "skip:Shop|bob|unsupportedDigits"},
        {"negative digits", f({}, {}, -6, {}, {}), "skip:Shop|bob|unsupportedDigits"},
        {"period too long", f({}, {}, {}, 86'401, {}), "skip:Shop|bob|unsupportedPeriod"},
        {"negative period", f({}, {}, {}, -30, {}), "skip:Shop|bob|unsupportedPeriod"},
        {"secret of eight characters", f({}, {}, {}, {}, {}, "JBSWY3DP"), "skip:Shop|bob|invalidSecret"},
        {"secret with 0 and 1", f({}, {}, {}, {}, {}, "JBUTY8KNMOIW9B23"), "skip:Shop|bob|invalidSecret"},
        {"missing secret", f({}, {}, {}, {}, {}, ""), "skip:Shop|bob|invalidSecret"},
        {"grouped lower-case secret", f({}, {}, {}, {}, {}, "jbsw y3dp-ehpk 3pxp=="), bob},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Collector collector;
        collector.add_fields(c.fields);
        // take_batch consumes the collector, hence the move. The format is only there to build an
        // ImportResult, as summary does not print it.
        EXPECT_EQ(summary(ImportResult{std::move(collector).take_batch(), Format::Links}),
                  std::vector<std::string>{c.expected});
    }
}

TEST(Importer, CollectorDropsOnlyExactDuplicates) {
    Collector collector;
    Fields a;
    a.secret = "JBFHX9CSUMMI2IFV";
    a.issuer = "Shop";
    a.account = "bob";
    collector.add_fields(a);
    collector.add_fields(a);
    Fields b = a;
    // The last character differs, so the decoded bytes differ although both names are the same:
    // this must stay a separate account.
    b.secret = "JBJSF1KNJFDB6CCI";  // another secret
    collector.add_fields(b);
    Fields c = a;
    c.digits = 8;
    collector.add_fields(c);
    // Skipped entries are not compared with each other, so two equal ones both remain.
    collector.skip("x", "y", SkipReason::InvalidSecret);
    collector.skip("x", "y", SkipReason::InvalidSecret);
    EXPECT_EQ(collector.payloads().size(), 3u);
    // Accounts keep the order in which they were added, and the secret is held as decoded bytes,
    // not as base32 text.
    EXPECT_EQ(collector.payloads()[0].secret.view(), hello_secret);
    EXPECT_EQ(collector.skipped().size(), 2u);
}

TEST(Importer, CleansNames) {
    struct NameCase {
        std::string issuer, account, want_issuer, want_account;
    };
    // The part before the first colon is removed only if it equals the issuer, ignoring case and
    // outer spaces, so "shop:a:b" keeps "a:b" and an empty issuer removes nothing. The last row
    // needs case folding beyond ASCII.
    const NameCase cases[] = {
        {" Shop ", " shop : bob ", "Shop", "bob"}, {"Shop", "Other:bob", "Shop", "Other:bob"},
        {"", "Shop:bob", "", "Shop:bob"},          {"Shop", "shop:a:b", "Shop", "a:b"},
        {"ÉCOLE", "école: ann", "ÉCOLE", "ann"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        EXPECT_EQ(clean(c.issuer, c.account), std::make_pair(c.want_issuer, c.want_account));
    }
}

// ---- Value readers

TEST(Importer, ValueReaders) {
    struct IntCase {
        const char* value;
        std::optional<std::int64_t> as_int;
        std::optional<std::uint64_t> as_uint;
        std::string as_string;
    };
    // Fractions are cut towards zero, so -6.9 gives -6, and a negative value has no unsigned
    // reading. Too large a JSON number is clamped to the type's maximum, but too large a number in
    // text gives nothing. Spaces around digits in text are ignored for integers and kept for the
    // string. 1e30 prints the exact value of the nearest double.
    const IntCase cases[] = {
        {R"(" 42 ")", 42, 42, " 42 "},
        {"6.9", 6, 6, "6.9"},
        {"-6.9", -6, std::nullopt, "-6.9"},
        {"6.0", 6, 6, "6"},
        {"true", 1, 1, "1"},
        {"false", 0, 0, "0"},
        {R"("+5")", 5, 5, "+5"},
        {R"("-5")", -5, std::nullopt, "-5"},
        {"-5", -5, std::nullopt, "-5"},
        {R"("")", std::nullopt, std::nullopt, ""},
        {R"("+")", std::nullopt, std::nullopt, "+"},
        {R"("4x")", std::nullopt, std::nullopt, "4x"},
        {R"("99999999999999999999")", std::nullopt, std::nullopt, "99999999999999999999"},
        {"18446744073709551615", INT64_MAX, UINT64_MAX, "18446744073709551615"},
        {"1e30", INT64_MAX, UINT64_MAX, "1000000000000000019884624838656"},
        {"0.000001", 0, 0, "0.000001"},
        {"null", std::nullopt, std::nullopt, ""},
        {"[1]", std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const json value = json::parse(c.value);
        EXPECT_EQ(int64(&value), c.as_int);
        EXPECT_EQ(uint64(&value), c.as_uint);
        EXPECT_EQ(string(&value), c.as_string);
    }
    // A null pointer stands for a missing member, so callers can pass the result of a lookup
    // without checking it first.
    EXPECT_EQ(int64(nullptr), std::nullopt);
    EXPECT_EQ(string(nullptr), "");
}

TEST(Importer, HexAndObjectsReaders) {
    // Text needs an even count of hex digits in either case. The number 10 is refused although its
    // digits would pass as text.
    const json even = "0aFF", odd = "abc", bad = "zz", number = 10;
    EXPECT_EQ(hex(&even), (std::vector<std::uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(hex(&odd), std::nullopt);
    EXPECT_EQ(hex(&bad), std::nullopt);
    EXPECT_EQ(hex(&number), std::nullopt);
    // An empty array gives an empty list, not a failure. A single element that is not an object
    // makes the whole array fail, so "{}" in the mixed one is not returned.
    const json empty = json::array(), mixed = json::parse("[{}, 1]"), object = json::object();
    EXPECT_EQ(objects(&empty)->size(), 0u);
    EXPECT_FALSE(objects(&mixed).has_value());
    EXPECT_FALSE(objects(&object).has_value());
}

TEST(Importer, Base64Lenient) {
    struct B64Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    // White space is skipped and padding may be missing or incomplete, but not longer than needed
    // or in the middle. Unused bits must be zero: "QR" is 010000 010001, whose last four bits are
    // 0001, so it is refused, while "QQ" ends in 0000 and gives "A". The URL alphabet with "-" and
    // "_" is not accepted.
    const B64Case cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QUI", "AB"},
        {" Q U\nI=\u3000", "AB"},
        {"QQ==", "A"},
        {"QQ=", "A"},
        {"QQ", "A"},
        {"QR", std::nullopt},  // bits beyond the byte are not zero
        {"QUJ", std::nullopt},
        {"QUI==", std::nullopt},
        {"QUJD=", std::nullopt},
        {"Q", std::nullopt},
        {"QU=I", std::nullopt},
        {"QU-_", std::nullopt},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = base64_lenient(c.text);
        if (c.decoded) {
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(decoded->view(), *c.decoded);
        } else {
            EXPECT_FALSE(decoded.has_value());
        }
    }
}

TEST(Importer, CollectsLinksInKeyOrder) {
    // Object members are visited sorted by key, not in the order written, so "a" comes before "b";
    // arrays keep their order. A string counts if it starts with "otpauth" in any case, even
    // without "://". It is not trimmed, so the leading space rules out "c".
    const json value = json::parse(R"({"b": "otpauth://2", "a": ["OTPAUTH-migration:1", {"z": "otpauthx"}],
                                       "c": " otpauth://not-trimmed", "d": 5})");
    std::vector<std::string> links;
    collect_links(value, links);
    EXPECT_EQ(links, (std::vector<std::string>{"OTPAUTH-migration:1", "otpauthx", "otpauth://2"}));
}

// ---- JSON exports

const std::vector<std::string> aegis_accounts = {
    "Example|alice@example.com|totp|SHA1|6|30|0",
    "Counter Co|bob|hotp|SHA256|8|30|7",
    "skip:Steam|gamer|unsupportedType",
};

TEST(Importer, ReadsAegisExports) {
    const std::string plain = fixture("aegis_plain.json");
    const std::string sealed = fixture("aegis_encrypted.json");
    // Stops here when a fixture is missing, since fixture would only return an empty string and
    // the rows below would fail with misleading errors.
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(sealed.empty());
    // An empty password counts as none, so it asks for one and does not report a wrong one. A
    // wrong password gives an error without a format, unlike a missing one.
    const Case cases[] = {
        {"plain", plain, {}, aegis_accounts, Format::Aegis, {}},
        {"plain ignores a password", plain, "whatever", aegis_accounts, Format::Aegis, {}},
        {"protected, right password", sealed, std::string(aegis_password), aegis_accounts, Format::Aegis, {}},
        {"protected, wrong password", sealed, "wrong", {}, {}, Code::WrongPassword},
        {"protected, no password", sealed, {}, {}, {}, ImportError(Code::PasswordRequired, Format::Aegis)},
        {"protected, empty password counts as none",
         sealed,
         "",
         {},
         {},
         ImportError(Code::PasswordRequired, Format::Aegis)},
    };
    for (const auto& c : cases) check(c);
}

TEST(Importer, AegisSlotRules) {
    const json sealed = json::parse(fixture("aegis_encrypted.json"));
    // Slot 1 is the password slot of the fixture; slot 0 is the biometric one used alone further
    // down.
    const json good_slot = sealed["header"]["slots"][1];
    // Works on a fresh copy for each row, so no change leaks into the next.
    auto with = [&](const std::function<void(json&)>& change) {
        json copy = sealed;
        change(copy);
        return copy.dump();
    };
    const std::optional<std::string> pw = std::string(aegis_password);
    const ImportError unsupported(Code::UnsupportedEncryption, Format::Aegis);
    const ImportError damaged(Code::Damaged, Format::Aegis);
    auto slot_with = [&](const char* key, json v) {
        json slot = good_slot;
        slot[key] = std::move(v);
        return slot;
    };
    json no_n = good_slot;
    no_n.erase("n");
    // Some faults in a slot end the import and others only pass it over. Scrypt needs N to be a
    // power of two, so N = 3 is refused outright, even with a good slot behind it; a slot without
    // n or one that the derived key does not open just leads to the next. Once a slot has opened,
    // trouble in params or db is reported as damaged, not as a wrong password.
    const Case cases[] = {
        {"first slot with N = 3 stops even before a valid slot",
         with([&](json& v) {
             v["header"]["slots"] = {slot_with("n", 3), good_slot};
         }),
         pw,
         {},
         {},
         unsupported},
        {"slot without n is passed over",
         with([&](json& v) {
             v["header"]["slots"] = {no_n, good_slot};
         }),
         pw,
         aegis_accounts,
         Format::Aegis,
         {}},
        {"slot with a wrong salt is passed over",
         with([&](json& v) {
             v["header"]["slots"] = {slot_with("salt", "00"), good_slot};
         }),
         pw,
         aegis_accounts,
         Format::Aegis,
         {}},
        {"only biometric slots",
         with([&](json& v) { v["header"]["slots"] = {sealed["header"]["slots"][0]}; }),
         pw,
         {},
         {},
         unsupported},
        {"slots not an array",
         with([&](json& v) { v["header"]["slots"] = json::object(); }),
         pw,
         {},
         {},
         unsupported},
        {"header not an object", with([&](json& v) { v["header"] = 1; }), pw, {}, {}, unsupported},
        {"p above 16",
         with([&](json& v) { v["header"]["slots"] = {slot_with("p", 17)}; }),
         pw,
         {},
         {},
         unsupported},
        {"N times r above 2^21",
         with([&](json& v) {
             // With r = 5 this gives N × r = 524,288 × 5 = 2,621,440, above the bound of
             // 2,097,152.
             v["header"]["slots"] = {
                 slot_with("n", 1 << 19),
             };
             v["header"]["slots"][0]["r"] = 5;
         }),
         pw,
         {},
         {},
         unsupported},
        {"p times r above 2^16 (first block over 8 MiB)",
         with([&](json& v) {
             // The smallest N keeps N × r at 65,536, well within its own bound, so only p × r = 3
             // × 32,768 = 98,304 can be what is refused.
             v["header"]["slots"] = {slot_with("n", 2)};
             v["header"]["slots"][0]["r"] = 32'768;
             v["header"]["slots"][0]["p"] = 3;
         }),
         pw,
         {},
         {},
         unsupported},
        {"r of 0",
         with([&](json& v) { v["header"]["slots"] = {slot_with("r", 0)}; }),
         pw,
         {},
         {},
         unsupported},
        {"params without tag",
         with([&](json& v) { v["header"]["params"].erase("tag"); }),
         pw,
         {},
         {},
         damaged},
        {"db not base64", with([&](json& v) { v["db"] = "@@@"; }), pw, {}, {}, damaged},
        {"db changed",
         with([&](json& v) { v["db"] = "AAAA" + v["db"].get<std::string>().substr(4); }),
         pw,
         {},
         {},
         damaged},
        {"db of another type", with([&](json& v) { v["db"] = 5; }), {}, {}, {}, damaged},
        {"plain db without entries",
         with([&](json& v) {
             // A db that is an object makes the export a plain one: no password is asked for,
             // although the header still has its slots.
             v["db"] = {{"entries", 5}};
         }),
         {},
         {},
         {},
         damaged},
        {"plain db without accounts",
         with([&](json& v) {
             // An empty list is well formed, so the answer is that there are no accounts, not that
             // the file is damaged.
             v["db"] = {{"entries", json::array()}};
         }),
         {},
         {},
         {},
         ImportError(Code::NoAccounts, Format::Aegis)},
    };
    for (const auto& c : cases) check(c);
}

TEST(Importer, AegisTriesOnlySoManySlots) {
    const json sealed = json::parse(fixture("aegis_encrypted.json"));
    json wrong = sealed["header"]["slots"][1];
    // The changed salt leaves the slot valid in form, so it costs a full key derivation and then
    // does not open.
    wrong["salt"] = "00";
    json two = sealed;
    two["header"]["slots"] = {wrong, sealed["header"]["slots"][1]};
    Limits one_slot;
    // With one derivation allowed, the wrong slot uses it up. The good slot is never tried, and
    // the answer is unsupported encryption, not a wrong password.
    one_slot.max_password_slots = 1;
    check({"second derivation refused",
           two.dump(),
           std::string(aegis_password),
           {},
           {},
           ImportError(Code::UnsupportedEncryption, Format::Aegis)},
          one_slot);
    check({"two allowed", two.dump(), std::string(aegis_password), aegis_accounts, Format::Aegis, {}});

    // By default four derivations are made: the right slot fifth is not reached.
    json four_wrong = sealed;
    four_wrong["header"]["slots"] = {wrong, wrong, wrong, wrong, sealed["header"]["slots"][1]};
    check({"fifth password slot",
           four_wrong.dump(),
           std::string(aegis_password),
           {},
           {},
           ImportError(Code::UnsupportedEncryption, Format::Aegis)});
    json three_wrong = sealed;
    // The right slot is the fourth one here, so it is still within the default number of
    // derivations.
    three_wrong["header"]["slots"] = {wrong, wrong, wrong, sealed["header"]["slots"][1]};
    check({"fourth password slot",
           three_wrong.dump(),
           std::string(aegis_password),
           aegis_accounts,
           Format::Aegis,
           {}});
}

TEST(Importer, ReadsAegisEntriesLeniently) {
    // Fields go through the lenient value readers: the issuer 7 becomes "7", an empty type means
    // TOTP, the text "8" gives 8 digits and the period 60.5 becomes 60. An info that is not an
    // object leaves the entry without a secret, so it is skipped as invalidSecret and does not
    // spoil the rest.
    const std::string text = R"({"db": {"entries": [
        {"issuer": 7, "name": "n", "type": "", "info": {"secret": "JBFHX9CSUMMI2IFV", "digits": "8", "period": 60.5}},
        {"issuer": "i", "name": "n", "info": {"secret": "JBFHX9CSUMMI2IFV", "algo": "MD5"}},
        {"issuer": "i", "name": "m", "info": 5}]}, "header": {}})";
    check({"entries",
           text,
           {},
           {"7|n|totp|SHA1|8|60|0", "skip:i|n|unsupportedAlgorithm", "skip:i|m|invalidSecret"},
           Format::Aegis,
           {}});
}

const std::vector<std::string> two_fas_accounts = {
    "Example|alice@example.com|totp|SHA1|6|30|0",
    "Linked|carol|totp|SHA1|7|30|0",
};

TEST(Importer, ReadsTwoFasExports) {
    const std::string plain = fixture("twofas_plain.2fas");
    const std::string sealed = fixture("twofas_encrypted.2fas");
    // Parsing throws if the fixture is missing, so the test fails here at once.
    const json sealed_json = json::parse(sealed);
    const std::string encrypted = sealed_json["servicesEncrypted"];
    // Rebuilds the export with another servicesEncrypted text and leaves everything else as it
    // was.
    const auto parts_of = [&](std::string_view changed) {
        json copy = sealed_json;
        copy["servicesEncrypted"] = changed;
        return copy.dump();
    };
    const std::string first = encrypted.substr(0, encrypted.find(':'));
    // Starts with the colon itself, so a replaced first part can simply be put in front of it.
    const std::string rest = encrypted.substr(encrypted.find(':'));
    const std::optional<std::string> pw = std::string(two_fas_password);
    const ImportError damaged(Code::Damaged, Format::TwoFas);
    // The encrypted text is split at colons. Empty parts are dropped and only the first three
    // count, so "@@@" in fourth place does no harm, while fewer than three, an undecodable one or
    // a first part of just 16 bytes is damage. A services list with entries is read without a
    // password, whatever servicesEncrypted holds.
    const Case cases[] = {
        {"plain", plain, {}, two_fas_accounts, Format::TwoFas, {}},
        {"protected, right password", sealed, pw, two_fas_accounts, Format::TwoFas, {}},
        {"protected, wrong password", sealed, "wrong", {}, {}, Code::WrongPassword},
        {"protected, no password", sealed, {}, {}, {}, ImportError(Code::PasswordRequired, Format::TwoFas)},
        {"empty parts dropped",
         parts_of("::" + first + ":" + rest + ":"),
         pw,
         two_fas_accounts,
         Format::TwoFas,
         {}},
        {"further parts ignored", parts_of(encrypted + ":@@@"), pw, two_fas_accounts, Format::TwoFas, {}},
        {"two parts", parts_of(encrypted.substr(0, encrypted.rfind(':'))), pw, {}, {}, damaged},
        {"undecodable part", parts_of("@@" + rest), pw, {}, {}, damaged},
        {"first part of exactly 16 bytes", parts_of("AAAAAAAAAAAAAAAAAAAAAA==" + rest), pw, {}, {}, damaged},
        {"plain services win over the encrypted ones",
         R"({"services": [{"name": "P", "secret": "JBSWY3DPEHPK3PXP"}], "servicesEncrypted": "garbage"})",
         {},
         {"P||totp|SHA1|6|30|0"},
         Format::TwoFas,
         {}},
        {"empty list",
         R"({"services": [], "servicesEncrypted": ""})",
         {},
         {},
         {},
         ImportError(Code::NoAccounts, Format::TwoFas)},
        {"service fields",
         R"({"services": [{"name": "N", "secret": "JBSWY3DPEHPK3PXP", "otp": {"label": "L",
            "tokenType": "HOTP", "algorithm": "SHA512", "digits": 8, "counter": "3"}}]})",
         {},
         {"N|L|hotp|SHA512|8|30|3"},
         Format::TwoFas,
         {}},
    };
    for (const auto& c : cases) check(c);
}

TEST(Importer, RefusesEncryptedBitwardenAndEnte) {
    // None of the rows gives a password, and the answer is still unsupported encryption, not a
    // request for one. The flag must be a JSON true: as the text "true" it does not mark the file
    // as a Bitwarden export, and nothing else recognises it.
    const Case cases[] = {
        {"Ente",
         R"({"kdfParams": {}, "encryptedData": "x", "version": 1})",
         {},
         {},
         {},
         ImportError(Code::UnsupportedEncryption, Format::Ente)},
        {"Bitwarden encrypted",
         R"({"encrypted": true, "items": []})",
         {},
         {},
         {},
         ImportError(Code::UnsupportedEncryption, Format::Bitwarden)},
        {"Bitwarden password-protected",
         R"({"encrypted": true, "passwordProtected": true, "data": "x"})",
         {},
         {},
         {},
         ImportError(Code::UnsupportedEncryption, Format::Bitwarden)},
        {"encrypted as text is not a refusal",
         R"({"encrypted": "true", "passwordProtected": true})",
         {},
         {},
         {},
         Code::Unrecognized},
    };
    for (const auto& c : cases) check(c);
}

// A JSON reader that finds no accounts or skipped entries does not end the import: the strings of
// the document are then searched for links, and only if that fails too is the file unrecognized.
TEST(Importer, ReadsBitwardenAndAccountLists) {
    // A name like "Shop - bob" is split into issuer and account, but only when no issuer is given:
    // "L - x" beside the issuer "I" stays whole. An empty field falls through to the next one, so
    // an empty type gives way to tokenType, and an unreadable period to timer. Entries with an
    // empty or null secret pass silently, while "bad!" is listed as skipped. Names inside a link
    // win over the item's name.
    const Case cases[] = {
        {"Bitwarden items",
         R"({"encrypted": false, "items": [
            {"name": "Shop", "login": {"username": "bob", "totp": " JBFHX9CSUMMI2IFV "}},
            {"name": "Linked", "login": {"totp": "otpauth://totp/x:y?secret=JBFHX9CSUMMI2IFV"}},
            {"name": "Game", "login": {"totp": "steam://ABC"}},
            {"name": "None", "login": {"totp": null}}, {"name": "No login"}]})",
         {},
         {bob, "x|y|totp|SHA1|6|30|0", "skip:Game||unsupportedType"},
         Format::Bitwarden,
         {}},
        {"Bitwarden items without one-time passwords",
         R"({"items": [{"name": "a"}, {"name": "b"}]})",
         {},
         {},
         {},
         Code::Unrecognized},
        {"the same entries as an account list",
         R"([{"name": "a"}, {"name": "b", "secret": "JBSWY3DPEHPK3PXP"}])",
         {},
         {"|b|totp|SHA1|6|30|0"},
         Format::AccountList,
         {}},
        {"account list naming",
         R"([{"secret": "JBSWY3DPEHPK3PXP", "name": "Shop - bob"},
            {"secret": "JBFHX9CSUMMI2IFV", "issuer": "I", "label": "L - x", "account": ""},
            {"secret": "JBFHX9CSUMMI2IFV", "account": "A", "tokenType": "hotp", "counter": 2, "algo": "sha256",
             "timer": 60, "type": ""},
            {"secret": "JBFHX9CSUMMI2IFV", "issuer": "T", "period": "x", "timer": 60},
            {"secret": ""}, {"secret": "bad!"}])",
         {},
         {bob, "I|L - x|totp|SHA1|6|30|0", "|A|hotp|SHA256|6|30|2", "T||totp|SHA1|6|60|0",
          "skip:||invalidSecret"},
         Format::AccountList,
         {}},
        {"account list that yields nothing falls back to links",
         R"([{"secret": "", "note": "otpauth://totp/Shop:bob?secret=JBSWY3DPEHPK3PXP"}])",
         {},
         {bob},
         Format::Links,
         {}},
        {"array of links",
         "[\"" + link + "\", \"otpauth-migration://offline?data=%%%\"]",
         {},
         {bob, "skip:||invalidSecret"},
         Format::Links,
         {}},
        {"nested link",
         R"({"a": {"b": [1, {"c": "otpauth://totp/Shop:bob?secret=JBSWY3DPEHPK3PXP"}]}})",
         {},
         {bob},
         Format::Links,
         {}},
        {"only transfer links",
         R"({"x": ["otpauth-migration://offline?data=%%%"]})",
         {},
         {"skip:||invalidSecret"},
         Format::GoogleAuthenticator,
         {}},
        {"object without links", R"({"a": 1})", {}, {}, {}, Code::Unrecognized},
        {"empty array", "[]", {}, {}, {}, Code::Unrecognized},
    };
    for (const auto& c : cases) check(c);
}

TEST(Importer, ErrorTexts) {
    struct TextCase {
        ImportError error;
        std::string_view text;
    };
    // The format follows after a colon when the error carries one; too large, unrecognized and
    // wrong password stand alone. check compares these same texts, so a change here affects every
    // table with an error column.
    const TextCase cases[] = {
        {Code::TooLarge, "importTooLarge"},
        {Code::Unrecognized, "importUnrecognized"},
        {{Code::PasswordRequired, Format::Aegis}, "importPasswordRequired:aegis"},
        {Code::WrongPassword, "importWrongPassword"},
        {{Code::UnsupportedEncryption, Format::Ente}, "importUnsupportedEncryption:ente"},
        {{Code::Damaged, Format::TwoFas}, "importDamaged:twoFAS"},
        {{Code::NoAccounts, Format::GoogleAuthenticator}, "importNoAccounts:googleAuthenticator"},
        {{Code::NoAccounts, Format::AccountList}, "importNoAccounts:accountList"},
        {{Code::NoAccounts, Format::Spreadsheet}, "importNoAccounts:spreadsheet"},
        {{Code::NoAccounts, Format::Bitwarden}, "importNoAccounts:bitwarden"},
        {{Code::NoAccounts, Format::Links}, "importNoAccounts:links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.text(), c.text);
    }
}

}  // namespace
}  // namespace zentoka::importer
