/*
 * Turns a snapshot of accounts and groups into a password-protected envelope and back, with the
 * base64, JSON and UTC timestamp helpers this needs. On the way out, make_key derives a BackupKey
 * from a password and a fresh salt, seal writes the snapshot as JSON and encrypts it, and
 * write_envelope renders the envelope as text. On the way back, read_envelope parses that text,
 * and unlock checks it, derives the key again from the envelope's own salt and iteration count,
 * and passes both to open, which decrypts, verifies and parses. The functions share no mutable
 * state, so the salt and iterations stored in both key and envelope are what ties the two
 * together.
 */
#include "backup/crypto.hpp"

#include <openssl/evp.h>
#include <sys/random.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "json.hpp"
#include "text.hpp"

namespace zentoka::backup {

std::string_view text(CryptoError error) {
    switch (error) {
        case CryptoError::PasswordTooShort:
            return "passwordTooShort";
        case CryptoError::WrongPassword:
            return "wrongPassword";
        case CryptoError::UnsupportedFormat:
            return "unsupportedFormat";
        case CryptoError::CryptoFailed:
            return "cryptoFailed";
    }
    // Reached only by a value outside the enumerators. Without a default label in the switch, the
    // compiler can warn when a new error has no text.
    return "cryptoFailed";
}

namespace crypto {
namespace {

using nlohmann::json;

// These three names are written by seal and compared byte for byte in check, so changing one makes
// existing envelopes unsupported.
constexpr std::string_view FORMAT = "zentoka-backup";
constexpr std::string_view KDF_NAME = "PBKDF2-HMAC-SHA256";
constexpr std::string_view CIPHER = "AES-256-GCM";
// Associated data of every seal and open: a constant of the format, never varied.
constexpr std::string_view ASSOCIATED_DATA = "zentoka-backup-v1";
// Guards the literal against an accidental edit that changes its length. Different bytes here
// would make the tag check fail for data sealed earlier.
static_assert(ASSOCIATED_DATA.size() == 17);

constexpr std::string_view B64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a base64 character to its value from 0 to 63, or to -1 for anything else. That includes
// '=', which the decoder must handle before calling this.
int b64_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The output goes through a callback so that one encoder can fill an ordinary string (b64_encode)
// or the writer's self-wiping buffer, without a secret's base64 text passing through a plain
// string.
template <class Out>
void b64_encode_into(std::span<const std::uint8_t> bytes, Out&& put) {
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        put(B64_ALPHABET[(v >> 18) & 63]);
        put(B64_ALPHABET[(v >> 12) & 63]);
        put(B64_ALPHABET[(v >> 6) & 63]);
        put(B64_ALPHABET[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left gives two characters and two pads: 0x4D becomes 19 and 16, so "TQ==". The low
    // four bits of the second character are zero, which the decoder insists on.
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        put(B64_ALPHABET[(v >> 18) & 63]);
        put(B64_ALPHABET[(v >> 12) & 63]);
        put('=');
        put('=');
    } else if (rest == 2) {
        // Two bytes left give three characters and one pad: 0x4D 0x61 becomes "TWE=", with the low
        // two bits of the third character zero.
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        put(B64_ALPHABET[(v >> 18) & 63]);
        put(B64_ALPHABET[(v >> 12) & 63]);
        put(B64_ALPHABET[(v >> 6) & 63]);
        put('=');
    }
}

// Strict decoding: length a multiple of four, padding only at the end and canonical,
// unused trailing bits zero.
template <class Out>
bool b64_decode_into(std::string_view text, Out&& put) {
    // Empty text passes this test and decodes to no bytes. On a later failure some bytes may
    // already have gone to put, so callers must discard what they collected.
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=') {
                // Padding can stand only in the last two places of the final group, so "====" and
                // "T===" are refused.
                if (!last || k < 2) return false;
                ++pad;
                v[k] = 0;
                continue;
            }
            if (pad > 0) return false;  // data after padding
            v[k] = b64_index(c);
            if (v[k] < 0) return false;
        }
        const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) |
                                (static_cast<std::uint32_t>(v[1]) << 12) |
                                (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        // Bits that no output byte uses must be zero, so a byte string has exactly one accepted
        // text. "TQ==" decodes to 0x4D, while "TR==" has a second value of 17, whose low bits are
        // 1, and is refused.
        if (pad == 2 && (v[1] & 0x0F) != 0) return false;
        if (pad == 1 && (v[2] & 0x03) != 0) return false;
        put(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) put(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        if (pad < 1) put(static_cast<std::uint8_t>(n & 0xFF));
    }
    return true;
}

// A compact JSON writer into a self-wiping buffer, for the snapshot (it holds secrets).
class Writer {
public:
    void raw(std::string_view s) {
        for (char c : s) out_.push_back(static_cast<std::uint8_t>(c));
    }
    // Leaves fresh_ set after the colon, so the value that follows gets no comma.
    void key(std::string_view k) {
        comma();
        quoted(k);
        raw(":");
        fresh_ = true;
    }
    void string(std::string_view s) {
        comma();
        quoted(s);
    }
    void quoted(std::string_view s) {
        // Bytes of 0x80 and above are copied through unescaped below, so the text must be valid
        // UTF-8 before the loop starts.
        const std::string clean = text::sanitize_utf8(s);
        raw("\"");
        // The unsigned type matters: with a signed char, bytes above 0x7F would be negative and
        // fall into the control character branch.
        for (unsigned char c : clean) {
            switch (c) {
                case '"':
                    raw("\\\"");
                    break;
                case '\\':
                    raw("\\\\");
                    break;
                case '\b':
                    raw("\\b");
                    break;
                case '\f':
                    raw("\\f");
                    break;
                case '\n':
                    raw("\\n");
                    break;
                case '\r':
                    raw("\\r");
                    break;
                case '\t':
                    raw("\\t");
                    break;
                default:
                    if (c < 0x20) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", c);
                        raw(buf);
                    } else {
                        out_.push_back(c);
                    }
            }
        }
        raw("\"");
    }
    void b64(std::span<const std::uint8_t> bytes) {
        // Needs no escaping, because the base64 alphabet has neither a quote nor a backslash.
        comma();
        raw("\"");
        b64_encode_into(bytes, [this](char c) { out_.push_back(static_cast<std::uint8_t>(c)); });
        raw("\"");
    }
    template <class N>
    void number(N n) {
        comma();
        raw(std::to_string(n));
    }
    void boolean(bool b) {
        comma();
        raw(b ? "true" : "false");
    }
    void begin(char c) {
        comma();
        out_.push_back(static_cast<std::uint8_t>(c));
        fresh_ = true;
    }
    void end(char c) {
        out_.push_back(static_cast<std::uint8_t>(c));
        // A closed object or array counts as a finished value, so its next sibling gets a comma.
        // An empty list comes out as "[]", since no comma is written before a closing bracket.
        fresh_ = false;
    }
    // Moves the buffer out, so this is the last call on a writer.
    Secret take() { return std::move(out_); }

private:
    // Values after a key or an opening bracket need no comma; every other one does.
    void comma() {
        if (!fresh_) out_.push_back(',');
        fresh_ = false;
    }
    Secret out_;
    // True when the next item must not be preceded by a comma. For {"a":1,"b":2} it is true after
    // the brace and after each colon, and false after the 1, which is why the key "b" brings its
    // own comma.
    bool fresh_ = true;
};

// The unsigned test must come first, because is_number_integer is also true for unsigned values,
// and a number above the signed maximum would then turn negative. Fractions such as 1.0 are stored
// as floating point and give nullopt.
std::optional<std::int64_t> as_i64(const json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// Accepts a signed value if it is not negative; -1 gives nullopt instead of wrapping to a huge
// count.
std::optional<std::uint64_t> as_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < 0) return std::nullopt;
        return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const json& v) {
    const auto u = as_u64(v);
    // Refuses what does not fit instead of cutting it: 4294967296 would otherwise become 0.
    if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*u);
}

// Field access on an object: required members must be there with the right type.
class Fields {
public:
    // Keeps a reference, so the document must outlive this object. Callers test is_object before
    // building one.
    explicit Fields(const json& object) : object_(object) {}
    const json* find(std::string_view key) const {
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }
    bool str(std::string_view key, std::string& out) const {
        const json* v = find(key);
        if (v == nullptr || !v->is_string()) return false;
        out = v->get_ref<const std::string&>();
        return true;
    }
    // Absent or null: nullopt. Another type: failure.
    bool opt_str(std::string_view key, std::optional<std::string>& out) const {
        const json* v = find(key);
        // Absence is a success that leaves `out` as it was, so the caller must pass in an empty
        // optional.
        if (v == nullptr || v->is_null()) return true;
        if (!v->is_string()) return false;
        out = v->get_ref<const std::string&>();
        return true;
    }
    bool boolean(std::string_view key, bool& out) const {
        const json* v = find(key);
        if (v == nullptr || !v->is_boolean()) return false;
        out = v->get<bool>();
        return true;
    }
    // `get` is one of the as_ functions above; it sets the accepted range, so it has to match the
    // type of `out`.
    template <class T, class Get>
    bool integer(std::string_view key, T& out, Get get) const {
        const json* v = find(key);
        if (v == nullptr) return false;
        auto n = get(*v);
        if (!n) return false;
        out = *n;
        return true;
    }
    bool bytes(std::string_view key, Bytes& out) const {
        std::string s;
        if (!str(key, s)) return false;
        // Goes through an ordinary string and buffer, neither of which is wiped here;
        // account_from_json therefore decodes its secret another way.
        auto b = b64_decode(s);
        if (!b) return false;
        out = std::move(*b);
        return true;
    }

private:
    const json& object_;
};

// Tests presence and type only. Whether the name, iteration count and salt length are acceptable
// is decided later by check.
std::optional<Kdf> kdf_from_json(const json& v) {
    if (!v.is_object()) return std::nullopt;
    Fields f(v);
    Kdf kdf;
    if (!f.str("name", kdf.name) || !f.integer("iterations", kdf.iterations, as_u32) ||
        !f.bytes("salt", kdf.salt)) {
        return std::nullopt;
    }
    return kdf;
}

// Wipes the secret text of a parsed document once the reader has copied it.
void wipe_string(json& v) {
    if (v.is_string()) {
        auto& s = v.get_ref<std::string&>();
        // Overwrites the characters in place and keeps the length, so the value stays a valid
        // string object that can be wiped again.
        cleanse(s.data(), s.size());
    }
}

// Takes the document by mutable reference because it wipes the secret's text inside it.
std::optional<AccountEntry> account_from_json(json& v) {
    if (!v.is_object()) return std::nullopt;
    Fields f(v);
    AccountEntry e;
    std::string secret_text;
    bool ok = f.str("id", e.id) && f.str("issuer", e.issuer) && f.str("accountName", e.account_name);
    if (ok) {
        const json* s = f.find("secret");
        ok = s != nullptr && s->is_string();
        if (ok) {
            // Decodes straight from the document's own string into the entry's Secret, so no
            // further plain copy of the secret is made.
            ok = b64_decode_into(s->get_ref<const std::string&>(),
                                 [&e](std::uint8_t b) { e.secret.push_back(b); });
        }
    }
    // Comes before the first failure return, so the text of a rejected account is wiped too. It
    // must follow the decoding above, which reads the same characters.
    if (auto it = v.find("secret"); it != v.end()) wipe_string(*it);
    if (!ok) return std::nullopt;
    ok = f.str("kind", e.kind) && f.str("algorithm", e.algorithm) && f.integer("digits", e.digits, as_u32) &&
         f.integer("period", e.period, as_u32) && f.integer("counter", e.counter, as_u64) &&
         f.boolean("isFavorite", e.is_favorite) && f.integer("sortOrder", e.sort_order, as_i64) &&
         f.str("note", e.note) && f.str("colorKey", e.color_key) && f.opt_str("groupID", e.group_id) &&
         f.str("iconDomain", e.icon_domain) && f.str("createdAt", e.created_at) &&
         f.opt_str("updatedAt", e.updated_at);
    if (!ok) return std::nullopt;
    // An absent or null icon leaves the field unset, but one of another type or with bad base64
    // rejects the whole account.
    if (const json* icon = f.find("icon"); icon != nullptr && !icon->is_null()) {
        if (!icon->is_string()) return std::nullopt;
        auto b = b64_decode(icon->get_ref<const std::string&>());
        if (!b) return std::nullopt;
        e.icon = std::move(*b);
    }
    return e;
}

std::optional<GroupEntry> group_from_json(const json& v) {
    if (!v.is_object()) return std::nullopt;
    Fields f(v);
    GroupEntry g;
    if (!f.str("id", g.id) || !f.str("name", g.name)) return std::nullopt;
    // Unlike an account's groupID or icon, a null here is refused; the key must be absent or hold
    // a string.
    if (const json* k = f.find("builtInKey"); k != nullptr) {
        if (!k->is_string()) return std::nullopt;
        g.built_in_key = k->get_ref<const std::string&>();
    }
    if (!f.str("symbol", g.symbol) || !f.str("colorKey", g.color_key) ||
        !f.integer("sortOrder", g.sort_order, as_i64)) {
        return std::nullopt;
    }
    return g;
}

// Wipes every "secret" text left in a parsed snapshot document.
void wipe_secrets(json& doc) {
    // Covers accounts that account_from_json never reached, for example those after the first bad
    // entry. Any shape may arrive here, so each level is tested before it is entered.
    if (!doc.is_object()) return;
    auto it = doc.find("accounts");
    if (it == doc.end() || !it->is_array()) return;
    for (auto& account : *it) {
        if (!account.is_object()) continue;
        if (auto s = account.find("secret"); s != account.end()) wipe_string(*s);
    }
}

// Deleter that frees the context, and the key schedule in it, on every return path of the
// functions that hold a CipherPtr.
struct CipherCtx {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtx>;

// Sets up AES-256-GCM with a 12-byte nonce and feeds the associated data.
CipherPtr gcm_context(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
    // Returns a context ready for the message body, or null on any failure. OpenSSL reads the key
    // through a bare pointer with no length, so callers must check the key size first.
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The order is fixed: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded, because the length has to be known when the nonce is read.
    if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
            1 ||
        init(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        return nullptr;
    }
    int len = 0;
    auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    // A null output pointer marks the input as associated data: authenticated but not encrypted.
    // It must be fed before any of the body.
    if (update(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(ASSOCIATED_DATA.data()),
               static_cast<int>(ASSOCIATED_DATA.size())) != 1) {
        return nullptr;
    }
    return ctx;
}

}  // namespace

std::string b64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    b64_encode_into(bytes, [&out](char c) { out.push_back(c); });
    return out;
}

std::optional<Bytes> b64_decode(std::string_view text) {
    Bytes out;
    // An upper limit, since padding yields fewer bytes: "TQ==" reserves 3 and produces 1.
    out.reserve(text.size() / 4 * 3);
    if (!b64_decode_into(text, [&out](std::uint8_t b) { out.push_back(b); })) return std::nullopt;
    return out;
}

// The ordered type keeps the members in the order they are added here; the plain json type would
// sort them by name.
nlohmann::ordered_json envelope_json(const Envelope& envelope) {
    nlohmann::ordered_json kdf;
    kdf["name"] = envelope.kdf.name;
    kdf["iterations"] = envelope.kdf.iterations;
    kdf["salt"] = b64_encode(envelope.kdf.salt);
    nlohmann::ordered_json out;
    out["format"] = envelope.format;
    out["version"] = envelope.version;
    out["kdf"] = std::move(kdf);
    out["cipher"] = envelope.cipher;
    out["sealed"] = b64_encode(envelope.sealed);
    return out;
}

std::string write_envelope(const Envelope& envelope) { return envelope_json(envelope).dump(); }

// Builds the text with Writer instead of a json document, so that the secrets are written directly
// into a self-wiping buffer.
std::expected<Secret, CryptoError> write_snapshot(const Snapshot& snapshot) {
    Writer w;
    w.begin('{');
    w.key("version");
    w.number(snapshot.version);
    w.key("createdAt");
    w.string(snapshot.created_at);
    w.key("accounts");
    w.begin('[');
    for (const AccountEntry& a : snapshot.accounts) {
        w.begin('{');
        w.key("id");
        // Account ids, group ids and the groupID references are all upper-cased, so a reference
        // still equals its group's id after writing. Reading leaves the case as it finds it.
        w.string(text::ascii_upper(a.id));
        w.key("issuer");
        w.string(a.issuer);
        w.key("accountName");
        w.string(a.account_name);
        w.key("secret");
        w.b64(a.secret.bytes());
        w.key("kind");
        w.string(a.kind);
        w.key("algorithm");
        w.string(a.algorithm);
        w.key("digits");
        w.number(a.digits);
        w.key("period");
        w.number(a.period);
        w.key("counter");
        w.number(a.counter);
        w.key("isFavorite");
        w.boolean(a.is_favorite);
        w.key("sortOrder");
        w.number(a.sort_order);
        w.key("note");
        w.string(a.note);
        w.key("colorKey");
        w.string(a.color_key);
        // Unset optional fields are left out, not written as null, which the reading side takes as
        // unset.
        if (a.group_id) {
            w.key("groupID");
            w.string(text::ascii_upper(*a.group_id));
        }
        w.key("iconDomain");
        w.string(a.icon_domain);
        w.key("createdAt");
        w.string(a.created_at);
        if (a.updated_at) {
            w.key("updatedAt");
            w.string(*a.updated_at);
        }
        if (a.icon) {
            w.key("icon");
            w.b64(*a.icon);
        }
        w.end('}');
    }
    w.end(']');
    w.key("groups");
    w.begin('[');
    for (const GroupEntry& g : snapshot.groups) {
        w.begin('{');
        w.key("id");
        w.string(text::ascii_upper(g.id));
        w.key("name");
        w.string(g.name);
        if (g.built_in_key) {
            w.key("builtInKey");
            w.string(*g.built_in_key);
        }
        w.key("symbol");
        w.string(g.symbol);
        w.key("colorKey");
        w.string(g.color_key);
        w.key("sortOrder");
        w.number(g.sort_order);
        w.end('}');
    }
    w.end(']');
    w.end('}');
    return w.take();
}

// Checks the shape alone: members, types and base64. An envelope returned from here may still be
// refused by check.
std::optional<Envelope> envelope_from_json(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    Fields f(v);
    Envelope e;
    if (!f.str("format", e.format) || !f.integer("version", e.version, as_i64) ||
        !f.str("cipher", e.cipher) || !f.bytes("sealed", e.sealed)) {
        return std::nullopt;
    }
    const json* kdf = f.find("kdf");
    if (kdf == nullptr) return std::nullopt;
    auto k = kdf_from_json(*kdf);
    if (!k) return std::nullopt;
    e.kdf = std::move(*k);
    return e;
}

std::optional<Envelope> read_envelope(std::string_view text) {
    // The full name is needed because plain `json` in this namespace is nlohmann's type.
    auto doc = zentoka::json::parse(text);
    if (!doc) return std::nullopt;
    return envelope_from_json(*doc);
}

std::optional<Snapshot> read_snapshot(std::string_view text) {
    auto parsed = zentoka::json::parse(text);
    if (!parsed) return std::nullopt;
    nlohmann::json& doc = *parsed;
    std::optional<Snapshot> result;
    // The lambda gives the many early returns a single exit, so wipe_secrets below runs whether or
    // not reading succeeded.
    [&] {
        if (!doc.is_object()) return;
        Fields f(doc);
        Snapshot s;
        if (!f.integer("version", s.version, as_i64) || !f.str("createdAt", s.created_at)) return;
        auto accounts = doc.find("accounts");
        auto groups = doc.find("groups");
        if (accounts == doc.end() || !accounts->is_array() || groups == doc.end() || !groups->is_array())
            return;
        for (auto& a : *accounts) {
            auto entry = account_from_json(a);
            // One bad entry rejects the whole snapshot. `result` is set only at the very end, so a
            // partly read list is never returned.
            if (!entry) return;
            s.accounts.push_back(std::move(*entry));
        }
        for (const auto& g : *groups) {
            auto entry = group_from_json(g);
            if (!entry) return;
            s.groups.push_back(std::move(*entry));
        }
        result = std::move(s);
    }();
    wipe_secrets(doc);
    return result;
}

std::expected<void, CryptoError> check(const Envelope& envelope) {
    // Both iteration limits matter: the count comes from the envelope and sets how much work
    // derive does. A salt may be longer than the size used for new keys, but not shorter.
    if (envelope.format != FORMAT || envelope.version != 1 || envelope.kdf.name != KDF_NAME ||
        envelope.cipher != CIPHER || envelope.kdf.iterations < MIN_ITERATIONS ||
        envelope.kdf.iterations > MAX_ITERATIONS || envelope.kdf.salt.size() < NEW_SALT_BYTES) {
        return std::unexpected(CryptoError::UnsupportedFormat);
    }
    return {};
}

std::expected<Snapshot, CryptoError> open(const Envelope& envelope, const BackupKey& key) {
    if (auto ok = check(envelope); !ok) return std::unexpected(ok.error());
    // A key derived with another salt or count cannot fit this envelope, so it is refused without
    // decrypting. Keys built by unlock pass this test by construction.
    if (key.salt != envelope.kdf.salt || key.iterations != envelope.kdf.iterations) {
        return std::unexpected(CryptoError::WrongPassword);
    }
    // Also protects the subtraction below, which would wrap around to a huge length for a shorter
    // input.
    if (envelope.sealed.size() < NONCE_BYTES + TAG_BYTES) return std::unexpected(CryptoError::WrongPassword);
    if (key.key.size() != KEY_BYTES) return std::unexpected(CryptoError::CryptoFailed);

    std::span<const std::uint8_t> sealed(envelope.sealed);
    // The sealed bytes are laid out as nonce, ciphertext, tag, exactly as seal writes them.
    const auto nonce = sealed.first(NONCE_BYTES);
    const auto body = sealed.subspan(NONCE_BYTES, sealed.size() - NONCE_BYTES - TAG_BYTES);
    const auto tag = sealed.last(TAG_BYTES);

    auto ctx = gcm_context(false, key.key.bytes(), nonce);
    if (!ctx) return std::unexpected(CryptoError::CryptoFailed);
    // GCM output is as long as its input; the extra 16 bytes are one cipher block of slack for the
    // OpenSSL calls.
    Secret plain(std::vector<std::uint8_t>(body.size() + 16));
    int len = 0;
    int total = 0;
    if (!body.empty()) {
        if (EVP_DecryptUpdate(ctx.get(), plain.mutable_bytes().data(), &len, body.data(),
                              static_cast<int>(body.size())) != 1) {
            return std::unexpected(CryptoError::WrongPassword);
        }
        total = len;
    }
    // The control call takes a non-const pointer, so the tag is copied out of the const envelope.
    std::array<std::uint8_t, TAG_BYTES> tag_copy{};
    std::memcpy(tag_copy.data(), tag.data(), TAG_BYTES);
    // The final call is what compares the tags. Until it succeeds the decrypted bytes are
    // unverified, so parsing must stay below it. A wrong key and altered data fail in the same way
    // and are both reported as WrongPassword.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_BYTES), tag_copy.data()) !=
            1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.mutable_bytes().data() + total, &len) != 1) {
        return std::unexpected(CryptoError::WrongPassword);
    }
    total += len;

    auto snapshot = read_snapshot(plain.view().substr(0, static_cast<std::size_t>(total)));
    plain.clear();
    // The data is authentic at this point, so unreadable JSON or a newer version is a format
    // problem, not a password one.
    if (!snapshot || snapshot->version > 1) return std::unexpected(CryptoError::UnsupportedFormat);
    return std::move(*snapshot);
}

std::expected<Envelope, CryptoError> seal(const Snapshot& snapshot, const BackupKey& key) {
    auto text = write_snapshot(snapshot);
    if (!text) return std::unexpected(CryptoError::CryptoFailed);
    Secret plain = std::move(*text);  // wiped on every return path
    // A fresh nonce for each call is essential: one key may seal many snapshots, and repeating a
    // nonce under the same key breaks GCM's secrecy and authentication.
    auto nonce = random_bytes(NONCE_BYTES);
    if (!nonce) return std::unexpected(CryptoError::CryptoFailed);
    if (key.key.size() != KEY_BYTES) return std::unexpected(CryptoError::CryptoFailed);
    auto ctx = gcm_context(true, key.key.bytes(), *nonce);
    if (!ctx) return std::unexpected(CryptoError::CryptoFailed);

    // The exact final size, since GCM ciphertext is as long as the plaintext.
    Bytes sealed(NONCE_BYTES + plain.size() + TAG_BYTES);
    std::memcpy(sealed.data(), nonce->data(), NONCE_BYTES);
    int len = 0;
    int total = 0;
    if (!plain.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), sealed.data() + NONCE_BYTES, &len, plain.data(),
                              static_cast<int>(plain.size())) != 1) {
            cleanse(sealed.data(), sealed.size());
            return std::unexpected(CryptoError::CryptoFailed);
        }
        total = len;
    }
    // The final step adds no bytes in GCM, so the tag goes directly after the ciphertext, where
    // open expects it.
    if (EVP_EncryptFinal_ex(ctx.get(), sealed.data() + NONCE_BYTES + total, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_BYTES),
                            sealed.data() + NONCE_BYTES + plain.size()) != 1) {
        cleanse(sealed.data(), sealed.size());
        return std::unexpected(CryptoError::CryptoFailed);
    }

    Envelope envelope;
    envelope.format = FORMAT;
    envelope.version = 1;
    // Stores the key's salt and iteration count in the clear, because unlock needs them to derive
    // the same key from the password.
    envelope.kdf = {std::string(KDF_NAME), key.iterations, key.salt};
    envelope.cipher = CIPHER;
    envelope.sealed = std::move(sealed);
    return envelope;
}

std::expected<std::pair<Snapshot, BackupKey>, CryptoError> unlock(const Envelope& envelope,
                                                                  std::string_view password) {
    // Runs before the derivation, so an out-of-range iteration count is refused before any work is
    // spent on it.
    if (auto ok = check(envelope); !ok) return std::unexpected(ok.error());
    auto derived = derive(password, envelope.kdf.salt, envelope.kdf.iterations);
    if (!derived) return std::unexpected(derived.error());
    BackupKey key{std::move(*derived), envelope.kdf.salt, envelope.kdf.iterations};
    auto snapshot = open(envelope, key);
    if (!snapshot) return std::unexpected(snapshot.error());
    // Returns the key with the snapshot so the caller can open or seal again without the password
    // and a second derivation.
    return std::pair<Snapshot, BackupKey>{std::move(*snapshot), std::move(key)};
}

// Gives the same bytes for passwords that look alike but are typed differently: "é" as one code
// point and as "e" plus a combining accent both become C3 A9. If ICU fails, the password is
// returned unchanged.
std::string normalize(std::string_view password) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return std::string(password);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(password.data(), static_cast<int32_t>(password.size())));
    icu::UnicodeString composed = nfc->normalize(source, status);
    std::string out;
    if (U_SUCCESS(status)) composed.toUTF8String(out);
    // Neither UTF-16 copy of the password outlives this call.
    for (icu::UnicodeString* s : {&source, &composed}) {
        // The length must be read first, because a UnicodeString reports zero while its buffer is
        // open for writing.
        const int32_t n = s->length();
        char16_t* buffer = s->getBuffer(-1);
        if (buffer != nullptr) {
            cleanse(buffer, static_cast<std::size_t>(n) * sizeof(char16_t));
            s->releaseBuffer(0);
        }
    }
    // Tested after the wipe, so the copies are also cleared when normalising failed.
    if (U_FAILURE(status)) return std::string(password);
    return out;
}

std::expected<Secret, CryptoError> derive(std::string_view password, std::span<const std::uint8_t> salt,
                                          std::uint32_t iterations) {
    // OpenSSL takes the count as an int, so zero and anything that would turn negative are
    // refused.
    if (iterations == 0 || iterations > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
        return std::unexpected(CryptoError::CryptoFailed);
    }
    // Normalises here, so callers pass the password as typed. No minimum length is applied: in
    // unlock a short password simply fails as a wrong one.
    std::string canonical = normalize(password);
    Secret key{std::vector<std::uint8_t>(KEY_BYTES)};
    const int ok = PKCS5_PBKDF2_HMAC(canonical.data(), static_cast<int>(canonical.size()), salt.data(),
                                     static_cast<int>(salt.size()), static_cast<int>(iterations),
                                     EVP_sha256(), static_cast<int>(KEY_BYTES), key.mutable_bytes().data());
    // Done before the result is tested, so the copy is wiped on failure as well.
    cleanse(canonical.data(), canonical.size());
    if (ok != 1) return std::unexpected(CryptoError::CryptoFailed);
    return key;
}

std::expected<BackupKey, CryptoError> make_key(std::string_view password) {
    std::string canonical = normalize(password);
    std::size_t code_points = 0;
    for (unsigned char c : canonical) {
        // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). For C3 A9 only C3
        // counts, so "é" is one. Counting after normalising makes the result independent of how
        // the accent was typed.
        if ((c & 0xC0) != 0x80) ++code_points;
    }
    cleanse(canonical.data(), canonical.size());
    if (code_points < MIN_PASSWORD_CODE_POINTS) return std::unexpected(CryptoError::PasswordTooShort);
    auto salt = random_bytes(NEW_SALT_BYTES);
    if (!salt) return std::unexpected(salt.error());
    // Passing the raw password is fine, because derive normalises it in the same way as above.
    auto key = derive(password, *salt, NEW_ITERATIONS);
    if (!key) return std::unexpected(key.error());
    return BackupKey{std::move(*key), std::move(*salt), NEW_ITERATIONS};
}

std::expected<Bytes, CryptoError> random_bytes(std::size_t count) {
    Bytes out(count);
    std::size_t filled = 0;
    while (filled < count) {
        // The kernel may return fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from what is already filled. A count of zero skips it and succeeds with an
        // empty buffer.
        const ssize_t n = getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(CryptoError::CryptoFailed);
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, so the leap day
// falls at the end. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and
// 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    const std::int64_t y = month <= 2 ? year - 1 : year;
    // Rounds down for negative years, which plain division would not: y = -1 gives era -1 and yoe
    // 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = month <= 2 ? month + 9 : month - 3;
    // Days before the month, counted from March: mp of 0, 1 and 2 give 0, 31 and 61.
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string iso8601(std::int64_t unix_seconds) {
    std::int64_t days = unix_seconds / 86400;
    std::int64_t secs = unix_seconds % 86400;
    // Division rounds toward zero, so times before 1970 are moved to the previous day: -1 becomes
    // day -1 at second 86399, or 1969-12-31T23:59:59Z.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    // Civil date from a day count (the inverse of days_from_civil).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The last term matters on the final day of a
    // 400-year era: doe = 146096 gives 145999 / 365 = 399, where without it the result would be
    // 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula: doy 306 gives 1532 / 153 = 10, which is January, and then day 306
    // - 306 + 1 = 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    // Room for six 64-bit numbers of up to 20 characters each, plus separators and terminator.
    char buf[160];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
                  static_cast<long long>((secs / 60) % 60), static_cast<long long>(secs % 60));
    return buf;
}

std::optional<std::int64_t> parse_iso8601(std::string_view t) {
    // 20 is the length of the shortest accepted form, such as 2024-01-02T03:04:05Z. This test also
    // keeps the fixed positions read below, up to index 19, inside the text.
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') {
        return std::nullopt;
    }
    auto digits = [&t](std::size_t from, std::size_t count) -> std::optional<std::int64_t> {
        std::int64_t v = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // A second of 60 is let through for leap seconds and counts as the first second of the next
    // minute.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::size_t i = 19;
    // Fractions of a second are skipped, not rounded. If nothing follows them, the zone is empty
    // and the text is refused.
    if (t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    }
    const std::string_view zone = t.substr(i);
    std::int64_t offset = 0;
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const auto oh = digits(i + 1, 2), om = digits(i + 4, 2);
        if (!oh || !om) return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted below:
        // 12:00:00+02:00 gives 7200 and becomes 10:00:00 UTC.
        offset = (*oh * 3600 + *om * 60) * (zone[0] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }
    return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

}  // namespace crypto
}  // namespace zentoka::backup
