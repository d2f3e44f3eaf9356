/*
 * Checks the backup format from both ends: values go through the functions in crypto and come
 * back, and hand-made texts and envelopes probe what those functions refuse. The helpers feed one
 * another: test_key and sample_snapshot give fixed input to seal, snapshot_text makes plaintext
 * that the writer would not produce, and seal_text encrypts such plaintext so that open gets past
 * the tag and reaches the snapshot reader. Most refusals are set out in tables of one change per
 * row, so a failing row points at one rule. The tests share no mutable state and can run in any
 * order.
 */
#include "backup/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace zentoka::backup {
namespace {

using crypto::b64_decode;
using crypto::b64_encode;

// Binary mode keeps the bytes as stored. A file that can't be opened gives an empty string and no
// error here, so it is the caller's assertion on the parsed result that reports it.
std::string read_file(const std::string& name) {
    std::ifstream in(std::string(ZENTOKA_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Builds a key without deriving it from a password, which keeps the tests that only need some key
// quick. The bytes run 1, 8, 15 up to 31 * 7 + 1 = 218, so they all differ and none overflows. The
// default count of 100,000 is the lowest that crypto::check accepts; a smaller one would make the
// sealed envelopes unopenable.
BackupKey test_key(std::uint32_t iterations = 100'000) {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return BackupKey{Secret(std::span<const std::uint8_t>(key)), Bytes(16, 0xAB), iterations};
}

// The two accounts are opposites on purpose: the first fills the optional fields, the second
// leaves group_id and icon unset and takes the largest counter. Together they take a round trip
// through both the present and the absent form of those fields.
Snapshot sample_snapshot() {
    Snapshot s;
    s.created_at = "2024-05-01T12:00:00Z";
    AccountEntry a;
    a.id = "6f1c2b4a-3d5e-4f60-8a7b-9c0d1e2f3a4b";
    // The quotes here and the tab in the note must be escaped in JSON, so a writer that copied
    // text unchanged would not survive the round trip.
    a.issuer = "Shop \"A\"";
    a.account_name = "bob";
    a.secret = Secret(std::string_view("12345678901234567890"));
    a.kind = "totp";
    a.algorithm = "SHA256";
    a.digits = 6;
    a.period = 30;
    a.is_favorite = true;
    a.note = "tab\there";
    a.color_key = "blue";
    // Lower-case hex, and the same id as the first group below. The writer turns ids into upper
    // case, and the round-trip test relies on this to see the change.
    a.group_id = "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9";
    a.icon_domain = "shop.example";
    a.created_at = "2024-01-01T00:00:00Z";
    a.updated_at = "2024-02-01T00:00:00Z";
    a.icon = Bytes{0x89, 'P', 'N', 'G'};
    s.accounts.push_back(std::move(a));
    AccountEntry b;
    b.id = "11111111-2222-4333-8444-555555555555";
    b.secret = Secret(std::string_view("abcdefghij"));
    b.kind = "hotp";
    b.algorithm = "SHA1";
    b.digits = 8;
    b.period = 30;
    // 2^64 - 1, the largest 64-bit value. A reader that went through a signed integer or a double
    // could not give it back exactly.
    b.counter = 18446744073709551615ULL;
    b.sort_order = 1;
    b.color_key = "red";
    b.created_at = "2024-01-02T00:00:00Z";
    b.updated_at = "2024-01-02T00:00:00Z";
    s.accounts.push_back(std::move(b));
    s.groups.push_back({"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9", "", "personal", "person", "green", 0});
    s.groups.push_back(
        {"99999999-8888-4777-8666-555555555555", "Clients", std::nullopt, "folder", "orange", 1});
    return s;
}

// Decoding accepts just one spelling for each byte string. In "Zg==" the second digit is 100000:
// two bits finish the byte 'f' and the four left over are zero. "Zh==" has 100001 there, so it
// would decode to the same 'f' with a stray bit set, and is refused.
TEST(BackupBase64, StrictDecodingTable) {
    struct Case {
        std::string_view text;
        // nullopt means that the text must be refused, which is different from decoding to no
        // bytes.
        std::optional<std::string_view> bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"Zg", std::nullopt},        // padding missing
        {"Zg=", std::nullopt},       // padding short
        {"Zh==", std::nullopt},      // unused bits not zero
        {"Zm9=", std::nullopt},      // unused bits not zero
        {"Z===", std::nullopt},      // too much padding
        {"Zg==Zg==", std::nullopt},  // padding inside
        {"Zm9v\n", std::nullopt},    // white space is not base64
        {"Zm-v", std::nullopt},      // URL alphabet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto got = b64_decode(c.text);
        // Has to be an ASSERT: the branch below dereferences both optionals after testing only one
        // of them.
        ASSERT_EQ(got.has_value(), c.bytes.has_value());
        if (got) {
            EXPECT_EQ(*got, bytes_of(*c.bytes));
            // Encoding the result must give the very same text, which holds only because decoding
            // turned away the other spellings.
            EXPECT_EQ(b64_encode(*got), c.text);
        }
    }
}

// crypto::check judges the envelope's parameters alone. It gets no key, so a count of 5,000,000
// passes here although the body was sealed under a key with 100,000. Both ends of the iteration
// range are inclusive, hence the pairs 99,999 / 100,000 and 5,000,000 / 5,000,001.
TEST(BackupEnvelope, CheckLimitsTable) {
    struct Case {
        std::string name;
        // Lambdas without captures convert to this plain function pointer, so a row can carry its
        // own change.
        void (*change)(Envelope&);
        bool ok;
    };
    const Case cases[] = {
        {"as sealed", [](Envelope&) {}, true},
        {"iterations 100000", [](Envelope& e) { e.kdf.iterations = 100'000; }, true},
        {"iterations 5000000", [](Envelope& e) { e.kdf.iterations = 5'000'000; }, true},
        {"iterations 99999", [](Envelope& e) { e.kdf.iterations = 99'999; }, false},
        {"iterations 5000001", [](Envelope& e) { e.kdf.iterations = 5'000'001; }, false},
        {"salt 15 bytes", [](Envelope& e) { e.kdf.salt.resize(15); }, false},
        {"salt 16 bytes", [](Envelope& e) { e.kdf.salt.resize(16); }, true},
        {"format", [](Envelope& e) { e.format = "zentoka-backuq"; }, false},
        {"kdf name", [](Envelope& e) { e.kdf.name = "PBKDF2-HMAC-SHA257"; }, false},
        {"cipher", [](Envelope& e) { e.cipher = "AES-256-GCN"; }, false},
        {"version 2", [](Envelope& e) { e.version = 2; }, false},
        {"version 0", [](Envelope& e) { e.version = 0; }, false},
    };
    const BackupKey key = test_key();
    auto sealed = crypto::seal(sample_snapshot(), key);
    ASSERT_TRUE(sealed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row; changes made to one shared envelope would pile up and a later
        // row would fail for an earlier row's reason.
        Envelope e = *sealed;
        c.change(e);
        auto result = crypto::check(e);
        EXPECT_EQ(result.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(result.error(), CryptoError::UnsupportedFormat);
        }
    }
}

// Compares the written form of the snapshot before and after instead of going field by field, so a
// field that write_snapshot puts out is covered without being named here. Since the writer
// upper-cases ids on both sides, the lower-case ids of the sample don't upset the comparison; the
// change of case is checked separately.
TEST(BackupEnvelope, SealThenOpenRoundTripsEveryField) {
    const BackupKey key = test_key();
    auto envelope = crypto::seal(sample_snapshot(), key);
    ASSERT_TRUE(envelope);
    // The envelope survives its own text form.
    auto reread = crypto::read_envelope(crypto::write_envelope(*envelope));
    ASSERT_TRUE(reread);
    auto opened = crypto::open(*reread, key);
    ASSERT_TRUE(opened) << text(opened.error());

    auto original = crypto::write_snapshot(sample_snapshot());
    auto again = crypto::write_snapshot(*opened);
    ASSERT_TRUE(original && again);
    // Ids come back in upper case; everything else as written.
    EXPECT_EQ(opened->accounts[0].id, "6F1C2B4A-3D5E-4F60-8A7B-9C0D1E2F3A4B");
    EXPECT_EQ(opened->accounts[0].group_id, "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    EXPECT_EQ(again->view(), original->view());
    EXPECT_EQ(opened->accounts[1].counter, 18446744073709551615ULL);
    // Absent optional fields must come back absent, not as empty values.
    EXPECT_FALSE(opened->accounts[1].group_id);
    EXPECT_FALSE(opened->accounts[1].icon);
}

// The first 12 bytes of the sealed body are the AES-GCM nonce. Using one nonce twice under the
// same key breaks both the secrecy and the authentication of GCM, so two seals of identical input
// still have to differ here.
TEST(BackupEnvelope, NoncesDifferBetweenSeals) {
    const BackupKey key = test_key();
    auto a = crypto::seal(sample_snapshot(), key);
    auto b = crypto::seal(sample_snapshot(), key);
    ASSERT_TRUE(a && b);
    EXPECT_NE(Bytes(a->sealed.begin(), a->sealed.begin() + 12),
              Bytes(b->sealed.begin(), b->sealed.begin() + 12));
}

TEST(BackupSnapshot, WritesTheFixedLayout) {
    Snapshot s;
    s.created_at = "2024-05-01T12:00:00Z";
    AccountEntry a;
    a.id = "ab-cd";
    a.issuer = "Café\x01";
    a.secret = Secret(std::string_view("f"));
    a.kind = "totp";
    a.algorithm = "SHA1";
    a.digits = 6;
    a.period = 30;
    a.color_key = "blue";
    a.created_at = "2024-01-01T00:00:00Z";
    a.updated_at = "2024-01-01T00:00:00Z";
    s.accounts.push_back(std::move(a));
    s.groups.push_back({"g1", "Work \\ Home", std::nullopt, "folder", "blue", 3});
    auto text = crypto::write_snapshot(s);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->view(),
              "{\"version\":1,\"createdAt\":\"2024-05-01T12:00:00Z\",\"accounts\":[{\"id\":\"AB-CD\","
              "\"issuer\":\"Café\\u0001\",\"accountName\":\"\",\"secret\":\"Zg==\",\"kind\":\"totp\","
              "\"algorithm\":\"SHA1\",\"digits\":6,\"period\":30,\"counter\":0,\"isFavorite\":false,"
              "\"sortOrder\":0,\"note\":\"\",\"colorKey\":\"blue\",\"iconDomain\":\"\","
              "\"createdAt\":\"2024-01-01T00:00:00Z\",\"updatedAt\":\"2024-01-01T00:00:00Z\"}],"
              "\"groups\":[{\"id\":\"G1\",\"name\":\"Work \\\\ Home\",\"symbol\":\"folder\","
              "\"colorKey\":\"blue\",\"sortOrder\":3}]}");
}

// A snapshot text with one account; `account_extra` is spliced into the account object.
std::string snapshot_text(std::string_view account_extra, std::string_view version = "1") {
    // The version goes in without quotes, so "0" and "2" become JSON numbers. The extra text lands
    // right after the last member and must therefore bring its own leading comma.
    return std::string("{\"version\":") + std::string(version) +
           ",\"createdAt\":\"x\",\"accounts\":[{\"id\":\"A\",\"issuer\":\"\",\"accountName\":\"\","
           "\"secret\":\"Zm9v\",\"kind\":\"totp\",\"algorithm\":\"SHA1\",\"digits\":6,\"period\":30,"
           "\"counter\":0,\"isFavorite\":false,\"sortOrder\":0,\"note\":\"\",\"colorKey\":\"blue\","
           "\"iconDomain\":\"\",\"createdAt\":\"x\"" +
           std::string(account_extra) + "}],\"groups\":[]}";
}

// The reader is lenient about what it does not know and strict about what it does: unknown keys
// are skipped whatever they hold, and null counts as absent for optional keys, but a repeated key,
// a wrong type or bad base64 makes the whole text unreadable. The base text has no updatedAt, so
// that key may be missing too.
TEST(BackupSnapshot, ReaderRulesTable) {
    struct Case {
        std::string name;
        std::string text;
        bool readable;
    };
    // The replace calls edit the base text in place, and each length is that of the text it
    // removes: 10 for "digits":6, 11 for "counter":0, 16 for the secret with its comma. 4294967296
    // is 2^32, one more than 32 bits can hold. A change to snapshot_text must keep these pieces
    // findable, or replace throws.
    const Case cases[] = {
        {"minimal", snapshot_text(""), true},
        {"nulls for optional keys", snapshot_text(",\"groupID\":null,\"updatedAt\":null,\"icon\":null"),
         true},
        {"unknown keys ignored", snapshot_text(",\"later\":[1,{\"a\":2}]"), true},
        {"version 0", snapshot_text("", "0"), true},
        {"repeated key", snapshot_text(",\"note\":\"again\""), false},
        {"icon padding missing", snapshot_text(",\"icon\":\"Zg\""), false},
        {"icon unused bits", snapshot_text(",\"icon\":\"Zh==\""), false},
        {"wrong type", snapshot_text(",\"groupID\":5"), false},
        {"digits out of range",
         snapshot_text("").replace(snapshot_text("").find("\"digits\":6"), 10, "\"digits\":4294967296"),
         false},
        {"float counter",
         snapshot_text("").replace(snapshot_text("").find("\"counter\":0"), 11, "\"counter\":1.0"), false},
        {"missing secret", snapshot_text("").replace(snapshot_text("").find("\"secret\":\"Zm9v\","), 16, ""),
         false},
        {"not json", "{\"version\":1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crypto::read_snapshot(c.text).has_value(), c.readable);
    }
}

// Seals arbitrary plaintext the way the format does, for the opening rules.
Envelope seal_text(std::string_view plain, const BackupKey& key) {
    // Sealing an empty snapshot is the short way to an envelope whose parameters match the key;
    // its body is thrown away below.
    Snapshot empty;
    auto envelope = crypto::seal(empty, key);
    // Re-seal with the chosen text: reuse the envelope's parameters, replace the body.
    Bytes nonce(envelope->sealed.begin(), envelope->sealed.begin() + 12);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // No call sets the nonce length, because 12 bytes is OpenSSL's default for GCM.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.key.data(), nonce.data());
    int len = 0;
    // A null output buffer makes this additional authenticated data: covered by the tag, not
    // encrypted. It must come before the plaintext and be the same 17 bytes that open uses, or the
    // tag would not match and open would report WrongPassword for every text sealed here.
    EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>("zentoka-backup-v1"), 17);
    Bytes out(nonce);
    // Nonce, ciphertext, tag. GCM adds no padding, so the ciphertext is as long as the plaintext
    // and the offsets below can be worked out without reading len.
    out.resize(12 + plain.size() + 16);
    if (!plain.empty()) {
        EVP_EncryptUpdate(ctx, out.data() + 12, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size()));
    }
    // Writes no bytes in GCM but completes the tag, so it has to run before the tag is fetched.
    EVP_EncryptFinal_ex(ctx, out.data() + 12 + plain.size(), &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    envelope->sealed = out;
    return *envelope;
}

// The two errors divide the failures. WrongPassword covers whatever keeps this key from decrypting
// this body, damage included; UnsupportedFormat covers parameters out of range and text that
// decrypts correctly but is not a snapshot this reader takes.
TEST(BackupEnvelope, OpeningFailuresTable) {
    const BackupKey key = test_key();
    auto good = crypto::seal(sample_snapshot(), key);
    ASSERT_TRUE(good);
    struct Case {
        std::string name;
        Envelope envelope;
        BackupKey key;
        CryptoError error;
    };
    std::vector<Case> cases;
    {
        BackupKey other = key.clone();
        // The key bytes are still the right ones and would decrypt the body, so the refusal has to
        // come from comparing the key's salt with the envelope's. The next case does the same for
        // the iteration count.
        other.salt[0] ^= 1;
        cases.push_back({"other salt", *good, std::move(other), CryptoError::WrongPassword});
    }
    {
        BackupKey other = key.clone();
        other.iterations = 100'001;
        cases.push_back({"other iteration count", *good, std::move(other), CryptoError::WrongPassword});
    }
    {
        Envelope e = *good;
        // One byte short of the smallest possible body, 12 for the nonce plus 16 for the tag.
        // There is nothing to decrypt, and the length must be tested before the parts are cut out.
        e.sealed.resize(27);
        cases.push_back({"sealed of 27 bytes", e, key.clone(), CryptoError::WrongPassword});
    }
    {
        Envelope e = *good;
        // Index 20 lies past the 12-byte nonce, in the ciphertext, so it is the tag that catches
        // the flipped bit.
        e.sealed[20] ^= 0x40;
        cases.push_back({"damaged ciphertext", e, key.clone(), CryptoError::WrongPassword});
    }
    {
        BackupKey other = key.clone();
        other.key.mutable_bytes()[0] ^= 1;
        cases.push_back({"other key bytes", *good, std::move(other), CryptoError::WrongPassword});
    }
    // The tag is valid here, so decryption succeeds and the error comes from reading the text. The
    // next case is the same with a well-formed snapshot of version 2.
    cases.push_back({"sealed empty text", seal_text("", key), key.clone(), CryptoError::UnsupportedFormat});
    cases.push_back({"newer snapshot", seal_text(snapshot_text("", "2"), key), key.clone(),
                     CryptoError::UnsupportedFormat});
    {
        Envelope e = *good;
        // This count is out of range and also differs from the key's 100,000. UnsupportedFormat
        // shows that the limits are checked before the key is compared.
        e.kdf.iterations = 99'999;
        cases.push_back({"check first", e, key.clone(), CryptoError::UnsupportedFormat});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = crypto::open(c.envelope, c.key);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
    }
    // 12 + 0 + 16: an empty text gives the shortest body that is still complete, the counterpart
    // of the 27-byte case.
    EXPECT_EQ(seal_text("", key).sealed.size(), 28U);
}

// Sealing and opening with the same code would hide a mistake made on both sides; a stored
// envelope does not move along with the code. It also takes the whole path from the password,
// where the other opening tests start from a finished key.
TEST(BackupEnvelope, OpensABackupSealedByAnIndependentImplementation) {
    auto envelope = crypto::read_envelope(read_file("backup_envelope.json"));
    ASSERT_TRUE(envelope);
    // As long as the right password and different only in its last letter, so it passes the length
    // rule and fails on the key itself.
    auto wrong = crypto::unlock(*envelope, "correct horse batterx");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), CryptoError::WrongPassword);

    auto result = crypto::unlock(*envelope, "correct horse battery");
    ASSERT_TRUE(result) << text(result.error());
    const auto& [snapshot, key] = *result;
    EXPECT_EQ(key.iterations, 100'000U);
    // unlock hands back the key with the salt and count of the envelope, the values that open
    // compares.
    EXPECT_EQ(key.salt, envelope->kdf.salt);
    ASSERT_EQ(snapshot.accounts.size(), 2U);
    EXPECT_EQ(snapshot.accounts[0].issuer, "Café");
    EXPECT_EQ(snapshot.accounts[0].secret.view(), "12345678901234567890");
    EXPECT_EQ(snapshot.accounts[0].note, "line\nbreak");
    // The text keeps its +09:00 offset; reading a snapshot does not convert times to UTC.
    EXPECT_EQ(snapshot.accounts[0].updated_at, "2024-04-01T09:00:00+09:00");
    EXPECT_EQ(snapshot.accounts[1].counter, 18446744073709551615ULL);
    EXPECT_FALSE(snapshot.accounts[1].group_id);
    EXPECT_FALSE(snapshot.accounts[1].updated_at);
    ASSERT_EQ(snapshot.groups.size(), 2U);
    EXPECT_EQ(snapshot.groups[0].built_in_key, "personal");
    EXPECT_FALSE(snapshot.groups[1].built_in_key);
}

TEST(BackupEnvelope, ReaderRefusesRepeatedKeysAndWrongTypes) {
    const std::string good = crypto::write_envelope(*crypto::seal(sample_snapshot(), test_key()));
    EXPECT_TRUE(crypto::read_envelope(good));
    std::string repeated = good;
    // Position 1 is just behind the opening brace, so the text stays valid JSON and now names
    // cipher twice. Many JSON parsers silently keep one of the two; this reader must refuse.
    repeated.insert(1, "\"cipher\":\"AES-256-GCM\",");
    EXPECT_FALSE(crypto::read_envelope(repeated));
    std::string wrong_type = good;
    // 11 is the length of "version":1. If that text were not found, replace would throw, so the
    // test can't pass on an unchanged envelope.
    wrong_type.replace(wrong_type.find("\"version\":1"), 11, "\"version\":\"1\"");
    EXPECT_FALSE(crypto::read_envelope(wrong_type));
    std::string unknown = good;
    unknown.insert(1, "\"comment\":\"hi\",");
    EXPECT_TRUE(crypto::read_envelope(unknown));
}

// Each row is checked in both directions. -1 needs division that rounds down, to the last second
// of the day before the epoch, and 951782400 is the leap day of 2000, a century year that has one
// because 400 divides it. The last row is the final second that fits a four-digit year.
TEST(BackupTime, WritingTable) {
    struct Case {
        std::int64_t seconds;
        std::string_view text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1700000000, "2023-11-14T22:13:20Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(crypto::iso8601(c.seconds), c.text);
        EXPECT_EQ(crypto::parse_iso8601(c.text), c.seconds);
    }
}

// The fields have fixed widths and ranges, but the day is not checked against its month: 30
// February 2024 runs on to 1 March. Second 60 is accepted and rolls over, so 23:59:60 is the next
// midnight, while hour 24 is refused. Fractions are dropped, even an empty one after the dot. An
// offset is subtracted: 09:00 at +09:00 is 00:00 UTC. A text without a zone has no defined instant
// and is refused.
TEST(BackupTime, ReadingTable) {
    const std::int64_t jan1 = crypto::days_from_civil(2024, 1, 1) * 86400;
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"2024-01-01T00:00:00Z", jan1},
        {"2024-02-30T00:00:00Z", crypto::days_from_civil(2024, 3, 1) * 86400},
        {"2024-01-01T00:00:00.Z", jan1},
        {"2024-01-01T00:00:00.123456Z", jan1},
        {"2024-01-01T09:00:00+09:00", jan1},
        {"2023-12-31T15:00:00-09:00", jan1},
        {"2024-01-01T23:59:60Z", jan1 + 86400},
        {"2024-01-01T00:00:00", std::nullopt},
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-00-01T00:00:00Z", std::nullopt},
        {"2024-01-32T00:00:00Z", std::nullopt},
        {"2024-01-01t00:00:00Z", std::nullopt},
        {"2024-01-01T00:00:00z", std::nullopt},
        {"2024-01-01T00:00:00Z ", std::nullopt},
        {"2024-01-01T00:00:00+0900", std::nullopt},
        {"2024-01-01T00:00:00+09:00x", std::nullopt},
        {"2024-1-01T00:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(crypto::parse_iso8601(c.text), c.seconds);
    }
    EXPECT_EQ(crypto::days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(crypto::days_from_civil(1969, 12, 31), -1);
}

TEST(BackupKeyDerivation, Pbkdf2Sha256Vector) {
    // RFC 7914, section 11: PBKDF2-HMAC-SHA256, P="passwd", S="salt", c=1 (first 32 bytes).
    const Bytes salt = bytes_of("salt");
    // A count of 1 works here, so the lower limit of 100,000 belongs to crypto::check and not to
    // derive. Zero rounds is no valid PBKDF2 count and comes back as an error below.
    auto key = crypto::derive("passwd", salt, 1);
    ASSERT_TRUE(key);
    const std::uint8_t expected[] = {0x55, 0xac, 0x04, 0x6e, 0x56, 0xe3, 0x08, 0x9f, 0xec, 0x16, 0x91,
                                     0xc2, 0x25, 0x44, 0xb6, 0x05, 0xf9, 0x41, 0x85, 0x21, 0x6d, 0xde,
                                     0x04, 0x65, 0xe6, 0x8b, 0x9d, 0x57, 0xc2, 0x0d, 0xac, 0xbc};
    EXPECT_EQ(*key, Secret(std::span<const std::uint8_t>(expected)));
    auto zero = crypto::derive("passwd", salt, 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), CryptoError::CryptoFailed);
}

// Passwords are composed before they are hashed or measured, so the same word typed on systems
// that encode accents differently gives one key. The minimum is ten code points after composing:
// nine kana are 27 bytes and still too short, and spaces at the ends count.
TEST(BackupKeyDerivation, CanonicalFormDecidesKeyAndLength) {
    const Bytes salt(16, 1);
    // "é" precomposed (U+00E9) and decomposed (e + U+0301).
    auto composed = crypto::derive("caf\xC3\xA9", salt, 1000);
    auto decomposed = crypto::derive("cafe\xCC\x81", salt, 1000);
    ASSERT_TRUE(composed && decomposed);
    EXPECT_EQ(*composed, *decomposed);

    struct Case {
        std::string name;
        std::string password;
        bool accepted;
    };
    const Case cases[] = {
        {"ten ASCII", "abcdefghij", true},
        {"nine ASCII", "abcdefghi", false},
        {"nine multi-byte", "あいうえおかきくけ", false},
        {"ten with spaces at the ends", " abcdefgh ", true},
        // Ten code points typed, nine once composed (e + combining acute).
        {"decomposed nine", "abcdefghe\xCC\x81", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = crypto::make_key(c.password);
        EXPECT_EQ(key.has_value(), c.accepted);
        if (!key) {
            EXPECT_EQ(key.error(), CryptoError::PasswordTooShort);
        }
    }
}

// The same password must give unrelated keys, which rests on the random salt alone. New keys take
// 600,000 rounds, well inside the range that check accepts.
TEST(BackupKeyDerivation, NewKeysGetFreshSalts) {
    auto a = crypto::make_key("the same password");
    auto b = crypto::make_key("the same password");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->iterations, 600'000U);
    EXPECT_EQ(a->salt.size(), 16U);
    EXPECT_NE(a->salt, b->salt);
    EXPECT_NE(a->key, b->key);
    EXPECT_EQ(a->key.size(), 32U);
    // Asking for no bytes is a success with an empty result, not a failure.
    EXPECT_TRUE(crypto::random_bytes(0)->empty());
}

}  // namespace
}  // namespace zentoka::backup
