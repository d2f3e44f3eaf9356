// The JSON export readers: Aegis, 2FAS, Bitwarden, Ente Auth, account lists and the link
// fallback, with the lenient value readers they share.

#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base64_decode.hpp"
#include "importer.hpp"
#include "importer_detail.hpp"
#include "kdf.hpp"
#include "text.hpp"

namespace zentoka::importer {

namespace {

using Json = nlohmann::json;

// Sealed 2FAS texts are opened with exactly this PBKDF2 count. Another count derives another key,
// and every such file would then fail its tag check and be reported as WrongPassword.
constexpr std::uint32_t two_fas_iterations = 10'000;
// Shared by the scrypt and PBKDF2 derivations: 32 bytes make an AES-256 key.
constexpr std::size_t key_bytes = 32;

// Leaving out the format gives a value-initialized Format, used for errors not tied to one
// exporter, such as WrongPassword and Unrecognized.
ImportError error(ImportError::Code code, Format format = {}) { return ImportError{code, format}; }

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What a first pass over the text finds before any value is built.
enum class Shape : std::uint8_t {
    Readable,
    TooDeep,    // an array or object nests deeper than the limit
    TooCostly,  // the parsed value would take far more memory than the text itself
};

// The memory the parsed value would take, counted from the text: every container, member,
// element and long string in the sizes the JSON library gives them (with allocator overhead
// and a growing array's spare room). Real exports come to about five times their text; a text
// of empty objects to over thirty, which is what the budget refuses.
struct ValueCost {
    static constexpr std::uint64_t object = 64;
    static constexpr std::uint64_t array = 40;
    // Charged once per colon, so commas inside objects cost nothing. {"a":1} comes to 64 + 96 =
    // 160.
    static constexpr std::uint64_t member = 96;
    static constexpr std::uint64_t element = 32;
    static constexpr std::uint64_t string_overhead = 17;  // beyond the short-string buffer
    static constexpr std::size_t short_string = 15;
};

// Brackets inside strings do not count; a text that is not JSON at all is left to the parser.
Shape shape_of(std::string_view text) {
    // Remembers for each open depth whether it is an array, so that after a nested container
    // closes, a comma is again judged by its parent. Slot 0 stands for the top level and stays
    // false; slots 1 to 128 cover every depth let through.
    std::array<bool, detail::max_json_depth + 1> in_array{};
    int depth = 0;
    bool in_string = false;
    bool opened_array = false;  // the next token is the first element of a fresh array
    std::size_t string_start = 0;
    std::uint64_t cost = 0;
    // The budget grows by 8 per byte, while a run of "{}," costs 64 + 32 = 96 for 3 bytes, or 32
    // per byte. Such a text therefore passes the fixed 16 MiB allowance at about 700,000 bytes.
    const std::uint64_t budget = detail::json_budget(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
                // The length is the raw text between the quotes. Escapes are counted unexpanded,
                // so the figure is never below the decoded size. Strings of up to 15 bytes are
                // taken to fit in the string object and add nothing.
                if (const std::size_t length = i - string_start - 1; length > ValueCost::short_string) {
                    cost += length + ValueCost::string_overhead;
                }
            }
            continue;
        }
        // Whitespace must be skipped before opened_array is looked at, or "[ ]" would be charged
        // for an element it does not have.
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        // Commas count only the second and later elements, so the first is charged here. "[1,2,3]"
        // costs 40 + 32 + 2 * 32 = 136, and "[]" only 40.
        if (opened_array && c != ']') cost += ValueCost::element;
        opened_array = false;
        if (c == '"') {
            in_string = true;
            string_start = i;
        } else if (c == '[' || c == '{') {
            // The check comes before the write to in_array: the 129th open bracket returns here
            // instead of indexing past the end.
            if (++depth > detail::max_json_depth) return Shape::TooDeep;
            in_array[static_cast<std::size_t>(depth)] = c == '[';
            opened_array = c == '[';
            cost += c == '[' ? ValueCost::array : ValueCost::object;
        } else if (c == ']' || c == '}') {
            // A stray closing bracket must not drive the depth below zero, since depth is used as
            // an index. The parser will reject such a text anyway.
            depth = std::max(depth - 1, 0);
        } else if (c == ':') {
            cost += ValueCost::member;
        } else if (c == ',' && in_array[static_cast<std::size_t>(depth)]) {
            cost += ValueCost::element;
        }
        if (cost > budget) return Shape::TooCostly;
    }
    return Shape::Readable;
}

// Measures the text first and builds a value only if it is Readable. All failures return nullopt;
// a caller that must tell a costly text from one that is not JSON passes a shape pointer, which is
// filled in on every path.
std::optional<Json> parse_json(std::string_view text, Shape* shape = nullptr) {
    const Shape found = shape_of(text);
    if (shape != nullptr) *shape = found;
    if (found != Shape::Readable) return std::nullopt;
    // The last argument turns parse exceptions off; a syntax error comes back as a discarded value
    // instead.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Zeroes every string of a value that came out of decrypted (or secret-bearing) text.
void wipe(Json& value) {
    if (value.is_string()) {
        // The mutable reference matters: a copy would be zeroed while the original text stayed in
        // memory.
        auto& s = value.get_ref<std::string&>();
        cleanse(s.data(), s.size());
    } else if (value.is_structured()) {
        // Recursion is as deep as the value nests, which parse_json has already held to
        // max_json_depth.
        for (auto& element : value) wipe(element);
    }
}

// Wipes on scope exit, whether by return or by exception. It holds only a reference, so declare it
// after the value it guards; it is then destroyed first. Readers take their strings out as copies,
// so results already built are not affected.
struct WipeJson {
    Json& value;
    ~WipeJson() { wipe(value); }
};

// A missing key, a null and a nested container all come back as the empty string, while numbers
// and booleans are turned into text.
std::string string_at(const Json& object, std::string_view key) { return string(member(object, key)); }

// Makes an empty text look the same as a missing one, so the optional fields carry a value only
// when the export really gave one.
std::optional<std::string> given(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Order is preference: the first text with content wins. All candidates are evaluated before the
// call, and the result is a copy because initializer_list elements are const.
std::string first_non_empty(std::initializer_list<std::string> texts) {
    for (const auto& t : texts) {
        if (!t.empty()) return t;
    }
    return {};
}

// ---- Aegis

void read_aegis_vault(const Json& vault, Collector& collector, std::expected<void, ImportError>& status) {
    // All or nothing: entries that are missing, not an array, or hold even one element that is not
    // an object make the vault Damaged. An empty array is fine and adds nothing.
    const auto entries = objects(member(vault, "entries"));
    if (!entries) {
        status = std::unexpected(error(ImportError::Code::Damaged, Format::Aegis));
        return;
    }
    for (const Json* entry : *entries) {
        const Json* info = member(*entry, "info");
        const Json empty = Json::object();
        // An entry without a usable info object is not dropped here. It is read against an empty
        // object and reaches the collector with an empty secret.
        const Json& details = (info != nullptr && info->is_object()) ? *info : empty;
        collector.add_fields(Fields{
            .secret = string_at(details, "secret"),
            .issuer = string_at(*entry, "issuer"),
            .account = string_at(*entry, "name"),
            .kind = given(string_at(*entry, "type")),
            .algorithm = given(string_at(details, "algo")),
            .digits = int64(member(details, "digits")),
            .period = int64(member(details, "period")),
            .counter = uint64(member(details, "counter")),
        });
    }
}

// Subtracting one flips the lowest set bit and those below it, so the AND is zero only for a
// single bit: 16 & 15 is 0, but 12 & 11 is 8. The lower bound of 2 rules out 0, 1 and negative
// values, which scrypt cannot take as its cost.
bool power_of_two(std::int64_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// Whether a slot's scrypt parameters stay inside the limits (no product can overflow here:
// each factor is checked against its bound before multiplying).
bool within_limits(std::int64_t n, std::int64_t r, std::int64_t p, const Limits& limits) {
    // The sign checks come first: they make the unsigned casts exact and keep both divisors below
    // from being zero.
    if (!power_of_two(n) || r < 1 || p < 1 || static_cast<std::uint64_t>(p) > limits.max_p) return false;
    const auto un = static_cast<std::uint64_t>(n);
    const auto ur = static_cast<std::uint64_t>(r);
    const auto up = static_cast<std::uint64_t>(p);
    // Dividing the limit tests n * r without computing it. With n = 32768 and r = 8, the limit
    // divided by 32768 must be at least 8, which is the same as n * r = 262144 staying within it.
    if (ur > limits.max_n_times_r / un) return false;
    return ur <= limits.max_p_times_r / up;
}

// Opens a password-protected Aegis vault: the decrypted vault object, or the error.
std::expected<Json, ImportError> open_aegis(const Json& file, std::string_view password,
                                            const Limits& limits) {
    const auto unsupported = [] {
        return std::unexpected(error(ImportError::Code::UnsupportedEncryption, Format::Aegis));
    };
    const auto damaged = [] { return std::unexpected(error(ImportError::Code::Damaged, Format::Aegis)); };

    const Json* header_member = member(file, "header");
    const Json empty = Json::object();
    const Json& header = (header_member != nullptr && header_member->is_object()) ? *header_member : empty;

    const Json* slots = member(header, "slots");
    if (slots == nullptr || !slots->is_array()) return unsupported();
    std::vector<const Json*> password_slots;
    for (const Json& slot : *slots) {
        // Only slots of type 1 are tried with the password. A vault that has none is reported as
        // unsupported rather than as a wrong password, since no password could open it here.
        if (slot.is_object() && int64(member(slot, "type")) == 1) password_slots.push_back(&slot);
    }
    if (password_slots.empty()) return unsupported();

    const Json* params = member(header, "params");
    const auto db_nonce = params ? hex(member(*params, "nonce")) : std::nullopt;
    const auto db_tag = params ? hex(member(*params, "tag")) : std::nullopt;
    // The vault's nonce, tag and text are all checked before any slot is tried, so a broken file
    // fails without the cost of a scrypt run. member() returns null for params that are not an
    // object, so the lookups above are harmless before this test.
    if (params == nullptr || !params->is_object() || !db_nonce || !db_tag) return damaged();

    const Json* db_text = member(file, "db");
    // Relies on read_aegis calling here only when "db" is a string; otherwise db_text could be
    // null or get_ref would throw.
    const auto db = base64_lenient(db_text->get_ref<const std::string&>());
    if (!db) return damaged();

    // Counts scrypt runs, not slots: an incomplete slot is passed over without using up the
    // allowance. With a limit of 3, the fourth complete slot ends the attempt.
    std::size_t derived = 0;
    for (const Json* slot : password_slots) {
        const auto salt = hex(member(*slot, "salt"));
        const auto key = hex(member(*slot, "key"));
        const Json* key_params = member(*slot, "key_params");
        const auto nonce = key_params ? hex(member(*key_params, "nonce")) : std::nullopt;
        const auto tag = key_params ? hex(member(*key_params, "tag")) : std::nullopt;
        const auto n = int64(member(*slot, "n"));
        const auto r = int64(member(*slot, "r"));
        const auto p = int64(member(*slot, "p"));
        if (!salt || !key || !nonce || !tag || !n || !r || !p) continue;
        // Unlike an incomplete slot, one whose parameters pass the limits refuses the whole file.
        // The check must stay ahead of the derivation, whose memory and time these parameters set.
        if (!within_limits(*n, *r, *p, limits)) return unsupported();
        // Each derivation may take seconds; a vault asking for more of them than any real
        // export holds is refused rather than tried.
        if (derived == limits.max_password_slots) return unsupported();
        ++derived;

        // Two steps lead to the vault: the password and the slot's salt give a slot key, which
        // opens that slot's copy of the master key, which in turn opens the database.
        auto slot_key =
            kdf::scrypt(bytes_of(password), *salt, static_cast<std::uint64_t>(*n),
                        static_cast<std::uint32_t>(*r), static_cast<std::uint32_t>(*p), key_bytes);
        if (!slot_key) return unsupported();
        auto master = kdf::aes_gcm_open(*key, slot_key->bytes(), *nonce, *tag);
        // A failed tag means the password does not fit this slot, but it may fit the next one.
        if (!master) continue;

        auto plain = kdf::aes_gcm_open(db->bytes(), master->bytes(), *db_nonce, *db_tag);
        // The master key has just passed its own tag check, so the password was right. A failure
        // from here on is damage in the file, not a wrong password.
        if (!plain) return damaged();
        // The decrypted text goes through the same depth and cost checks as the file itself. No
        // shape is asked for, so too deep, too costly and malformed all end as Damaged.
        auto vault = parse_json(plain->view());
        if (!vault) return damaged();
        if (!vault->is_object()) {
            // The caller sets up its WipeJson only after success, so a decrypted value refused
            // here has to be wiped here.
            wipe(*vault);
            return damaged();
        }
        // The move hands over the string buffers themselves, so no second decrypted copy is left
        // behind and the caller's wipe reaches the real ones.
        return std::move(*vault);
    }
    return std::unexpected(error(ImportError::Code::WrongPassword));
}

std::expected<ImportResult, ImportError> read_aegis(const Json& file,
                                                    std::optional<std::string_view> password,
                                                    const Limits& limits) {
    // at() throws on a missing key; read_json has already found "db" before it calls.
    const Json& db = file.at("db");
    Collector collector;
    std::expected<void, ImportError> status;
    // The type of "db" tells the two kinds of export apart: a string is an encrypted vault, an
    // object a plain one. A password given for a plain vault is ignored.
    if (db.is_string()) {
        if (!password) return std::unexpected(error(ImportError::Code::PasswordRequired, Format::Aegis));
        auto vault = open_aegis(file, *password, limits);
        if (!vault) return std::unexpected(vault.error());
        // Needed only for the decrypted vault, which is a value of its own. A plain one is part of
        // the file value, which read_json_text wipes.
        const WipeJson wipe_vault{*vault};
        read_aegis_vault(*vault, collector, status);
    } else if (db.is_object()) {
        read_aegis_vault(db, collector, status);
    } else {
        return std::unexpected(error(ImportError::Code::Damaged, Format::Aegis));
    }
    if (!status) return std::unexpected(status.error());
    // There is no check for an empty collector, so a vault with no entries is a successful import
    // and not Unrecognized.
    return ImportResult{std::move(collector).take_batch(), Format::Aegis};
}

// ---- 2FAS

void read_two_fas_services(const std::vector<const Json*>& services, Collector& collector) {
    for (const Json* service : services) {
        const Json* otp_member = member(*service, "otp");
        const Json empty = Json::object();
        const Json& otp = (otp_member != nullptr && otp_member->is_object()) ? *otp_member : empty;
        std::string secret = string_at(*service, "secret");
        const Json* link = member(otp, "link");
        if (secret.empty() && link != nullptr && link->is_string() &&
            starts_with_ascii_ci(link->get_ref<const std::string&>(), "otpauth://")) {
            collector.add_link(link->get_ref<const std::string&>(), string_at(*service, "name"), "");
            continue;
        }
        collector.add_fields(Fields{
            .secret = std::move(secret),
            .issuer = first_non_empty({string_at(otp, "issuer"), string_at(*service, "name")}),
            .account = first_non_empty({string_at(otp, "account"), string_at(otp, "label")}),
            .kind = given(string_at(otp, "tokenType")),
            .algorithm = given(string_at(otp, "algorithm")),
            .digits = int64(member(otp, "digits")),
            .period = int64(member(otp, "period")),
            .counter = uint64(member(otp, "counter")),
        });
    }
}

// Decrypts the "servicesEncrypted" text: ciphertext with tag, salt and nonce, in base64, ":"-joined.
std::expected<Json, ImportError> open_two_fas(std::string_view sealed, std::string_view password) {
    const auto damaged = [] { return std::unexpected(error(ImportError::Code::Damaged, Format::TwoFas)); };
    std::vector<Secret> parts;
    // Reads up to three non-empty fields. Empty ones are skipped, so "a::b:c" yields the same
    // three parts as "a:b:c", and whatever follows the third is not looked at.
    while (parts.size() < 3) {
        const auto colon = sealed.find(':');
        // Without another colon, find returns npos and substr takes the whole remainder, which is
        // how the last field is read.
        const std::string_view part = sealed.substr(0, colon);
        if (!part.empty()) {
            auto decoded = base64_lenient(part);
            if (!decoded) return damaged();
            parts.push_back(std::move(*decoded));
        }
        if (colon == std::string_view::npos) break;
        sealed.remove_prefix(colon + 1);
    }
    // The parts are, in order, ciphertext with tag, salt and nonce. The first must be longer than
    // the 16-byte tag, or nothing would be left to decrypt; this also keeps the subtraction below
    // from wrapping.
    if (parts.size() < 3 || parts[0].size() <= 16) return damaged();

    auto key = kdf::pbkdf2_sha256(bytes_of(password), parts[1].bytes(), two_fas_iterations, key_bytes);
    if (!key) return std::unexpected(error(ImportError::Code::WrongPassword));
    const auto body = parts[0].bytes();
    auto plain =
        kdf::aes_gcm_open(body.first(body.size() - 16), key->bytes(), parts[2].bytes(), body.last(16));
    // A mismatching tag cannot tell a wrong password from altered data, so both are reported as
    // WrongPassword.
    if (!plain) return std::unexpected(error(ImportError::Code::WrongPassword));
    auto services = parse_json(plain->view());
    if (!services) return damaged();
    // read_two_fas dereferences objects() on this value without testing it, so only an array made
    // up of objects may leave here.
    if (!objects(&*services)) {
        wipe(*services);
        return damaged();
    }
    return std::move(*services);
}

std::expected<ImportResult, ImportError> read_two_fas(const Json& file,
                                                      std::optional<std::string_view> password) {
    Collector collector;
    const auto services = objects(member(file, "services"));
    const Json* sealed = member(file, "servicesEncrypted");
    // A plain list wins if it has entries. An empty or malformed one falls through to the
    // encrypted text, and if that is missing or empty as well, the result is a successful import
    // with nothing in it.
    if (services && !services->empty()) {
        read_two_fas_services(*services, collector);
    } else if (sealed != nullptr && sealed->is_string() && !sealed->get_ref<const std::string&>().empty()) {
        if (!password) return std::unexpected(error(ImportError::Code::PasswordRequired, Format::TwoFas));
        auto list = open_two_fas(sealed->get_ref<const std::string&>(), *password);
        if (!list) return std::unexpected(list.error());
        const WipeJson wipe_list{*list};
        // The pointers returned by objects() point into list, which must therefore outlive this
        // call.
        read_two_fas_services(*objects(&*list), collector);
    }
    return ImportResult{std::move(collector).take_batch(), Format::TwoFas};
}

// ---- Bitwarden, account lists, the link fallback

void read_bitwarden_items(const std::vector<const Json*>& items, Collector& collector) {
    for (const Json* item : items) {
        const Json* login = member(*item, "login");
        // member() and string() absorb a missing or non-object login, so items without one end up
        // with an empty text and are skipped.
        std::string totp = text::trim(login ? string(member(*login, "totp")) : std::string());
        if (!totp.empty()) {
            add_value(totp, string_at(*item, "name"), login ? string(member(*login, "username")) : "",
                      collector);
        }
        cleanse(totp.data(), totp.size());
    }
}

// Expects the elements to have been checked as objects by the caller. Several key names are
// accepted for the same field, with the first non-empty one taken.
void read_account_list(const Json& list, Collector& collector) {
    for (const Json& element : list) {
        std::string secret = string_at(element, "secret");
        // A list may mix accounts with other objects; those without a secret are left out without
        // an error.
        if (secret.empty()) continue;
        std::string issuer = string_at(element, "issuer");
        std::string account = first_non_empty(
            {string_at(element, "account"), string_at(element, "label"), string_at(element, "name")});
        if (issuer.empty()) {
            // Splits at the first separator only, and only if no issuer was given: "GitHub -
            // alice" has it at 6, giving "GitHub" and, from 6 + 3 = 9, "alice". "A - B - C"
            // becomes "A" and "B - C".
            if (const auto dash = account.find(" - "); dash != std::string::npos) {
                // The issuer must be taken first, because the next line overwrites the account it
                // is cut from.
                issuer = account.substr(0, dash);
                account = account.substr(dash + 3);
            }
        }
        auto period = int64(member(element, "period"));
        // "timer" also steps in when "period" is present but cannot be read as a number.
        if (!period) period = int64(member(element, "timer"));
        collector.add_fields(Fields{
            .secret = std::move(secret),
            .issuer = std::move(issuer),
            .account = std::move(account),
            .kind = given(first_non_empty(
                {string_at(element, "type"), string_at(element, "kind"), string_at(element, "tokenType")})),
            .algorithm =
                given(first_non_empty({string_at(element, "algorithm"), string_at(element, "algo")})),
            .digits = int64(member(element, "digits")),
            .period = period,
            .counter = uint64(member(element, "counter")),
        });
    }
}

// The last resort for any array or object: gathers every string that looks like a link, wherever
// it is nested, and offers each to the collector. Unrecognized is the answer when nothing came of
// them.
std::expected<ImportResult, ImportError> read_links(const Json& value) {
    std::vector<std::string> links;
    collect_links(value, links);
    Collector collector;
    bool all_transfer = true;
    for (const auto& link : links) {
        // One link of another kind is enough to turn the result into the general Links format. The
        // initial true cannot mislabel a value without links, since the empty collector returns
        // before it is used.
        all_transfer = all_transfer && starts_with_ascii_ci(link, "otpauth-migration:");
        add_token(link, "", "", collector);
    }
    // collect_links made copies of secret-bearing texts. The wipe of the JSON value does not reach
    // them, so they are cleared here, once the last add_token is done.
    for (auto& link : links) cleanse(link.data(), link.size());
    if (collector.empty()) return std::unexpected(error(ImportError::Code::Unrecognized));
    return ImportResult{std::move(collector).take_batch(),
                        all_transfer ? Format::GoogleAuthenticator : Format::Links};
}

// Strict, unlike the other value readers: the text "true" and the number 1 do not count.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

std::optional<std::int64_t> parse_signed(std::string_view digits, bool allow_minus) {
    bool negative = false;
    // from_chars accepts no plus sign, nor a minus for an unsigned type, so one sign is taken off
    // by hand. A second sign, as in "+-5", then makes the conversion fail.
    if (!digits.empty() && (digits.front() == '+' || (allow_minus && digits.front() == '-'))) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // The whole text must be used up, so "30s" and "6.0" give nothing rather than 30 and 6.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max + 1) return std::nullopt;
        // The magnitude 2^63 exists only as a negative value. It is returned directly, because it
        // does not fit in int64 and could not be negated after a cast.
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace

// Returns a pointer into the object, valid only while the object lives and is not changed. A
// member that is present but null gives a non-null pointer, so presence says nothing about type.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string string(const Json* value) {
    if (value == nullptr) return {};
    switch (value->type()) {
        case Json::value_t::string:
            return value->get<std::string>();
        case Json::value_t::boolean:
            return value->get<bool>() ? "1" : "0";
        case Json::value_t::number_integer:
            return std::to_string(value->get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value->get<std::uint64_t>());
        case Json::value_t::number_float: {
            // Shortest text that reads back to the same number, never in exponent form, so a
            // number without a fraction comes out as an integer.
            std::array<char, 400> buffer{};
            // The fixed form of a double can run to a little over 320 characters, for the tiniest
            // values, so 400 leaves room. 6.0 comes out as "6".
            const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                                 value->get<double>(), std::chars_format::fixed);
            if (ec != std::errc{}) return {};
            return std::string(buffer.data(), end);
        }
        default:
            return {};
    }
}

// Reads a number from whatever the exporter wrote: " 6 " and 6.0 both give 6, and 30.9 gives 30.
// Numbers outside the range are clamped to its ends, but a text outside it gives nothing.
std::optional<std::int64_t> int64(const Json* value) {
    if (value == nullptr) return std::nullopt;
    switch (value->type()) {
        case Json::value_t::string:
            return parse_signed(text::trim(value->get_ref<const std::string&>()), true);
        case Json::value_t::boolean:
            return value->get<bool>() ? 1 : 0;
        case Json::value_t::number_integer:
            return value->get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = value->get<std::uint64_t>();
            constexpr auto max = std::numeric_limits<std::int64_t>::max();
            return u > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: {
            const double f = std::trunc(value->get<double>());
            // Every comparison with NaN is false, so without this test it would slip past both
            // bounds to the cast.
            if (std::isnan(f)) return std::nullopt;
            // The constant is 2^63, the first double above the range; the int64 maximum itself has
            // no exact double. Casting an out-of-range double is undefined, hence the clamps
            // first.
            if (f >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
            if (f <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
            return static_cast<std::int64_t>(f);
        }
        default:
            return std::nullopt;
    }
}

// Like int64, but for counters up to the full unsigned range. Negative numbers give nothing
// instead of being clamped to zero.
std::optional<std::uint64_t> uint64(const Json* value) {
    if (value == nullptr) return std::nullopt;
    switch (value->type()) {
        case Json::value_t::string: {
            // Kept in a named variable because rest is a view into it.
            const std::string trimmed = text::trim(value->get_ref<const std::string&>());
            std::string_view rest = trimmed;
            if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
            if (rest.empty()) return std::nullopt;
            std::uint64_t out = 0;
            const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
            if (ec != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
            return out;
        }
        case Json::value_t::boolean:
            return value->get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: {
            const auto i = value->get<std::int64_t>();
            if (i < 0) return std::nullopt;
            return static_cast<std::uint64_t>(i);
        }
        case Json::value_t::number_unsigned:
            return value->get<std::uint64_t>();
        case Json::value_t::number_float: {
            const double raw = value->get<double>();
            // Tested before truncation: -0.5 would otherwise become zero and be accepted.
            if (std::isnan(raw) || raw < 0) return std::nullopt;
            const double f = std::trunc(raw);
            if (f >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
            return static_cast<std::uint64_t>(f);
        }
        default:
            return std::nullopt;
    }
}

// Gives nothing if the value is not an array or any element is not an object; an empty array gives
// an empty list, and callers rely on the difference. The pointers stay valid only as long as the
// value does.
std::optional<std::vector<const Json*>> objects(const Json* value) {
    if (value == nullptr || !value->is_array()) return std::nullopt;
    std::vector<const Json*> out;
    out.reserve(value->size());
    for (const Json& element : *value) {
        if (!element.is_object()) return std::nullopt;
        out.push_back(&element);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> hex(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    // An even length also makes text[i + 1] below a valid read.
    if (text.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "aF" gives 10 << 4 | 15 = 175. Both letter cases are
        // accepted, and an empty text gives an empty vector, not a failure.
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::optional<Secret> base64_lenient(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < size;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Moves i past one whole UTF-8 character, so wide Unicode spaces are recognised too.
        // Malformed bytes give a negative c and are kept, leaving them to the decoder instead of
        // silently dropping them.
        U8_NEXT(p, i, size, c);
        if (c >= 0 && text::is_white_space(static_cast<char32_t>(c))) continue;
        compact.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    std::size_t padding = 0;
    while (padding < compact.size() && compact[compact.size() - 1 - padding] == '=') ++padding;
    // With 6 data characters up to (4 - 2) % 4 = 2 signs may follow, with 7 only one, and with 8
    // none. "QUI", "QUI=" pass; "QUI==" does not.
    const std::size_t data = compact.size() - padding;
    // Padding is optional, but what there is may not exceed what the length calls for.
    if (padding > (4 - data % 4) % 4) {
        // The compacted copy may hold a key or secret, so it is cleared on this exit as well as
        // after decoding.
        cleanse(compact.data(), compact.size());
        return std::nullopt;
    }
    auto decoded = base64::decode_unpadded(std::string_view(compact).substr(0, data), true);
    cleanse(compact.data(), compact.size());
    return decoded;
}

void collect_links(const Json& value, std::vector<std::string>& links) {
    switch (value.type()) {
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (starts_with_ascii_ci(text, "otpauth")) links.push_back(text);
            break;
        }
        case Json::value_t::array:
            for (const Json& element : value) collect_links(element, links);
            break;
        case Json::value_t::object:
            // nlohmann::json keeps members in ascending byte order of their keys.
            for (const auto& [key, element] : value.items()) collect_links(element, links);
            break;
        default:
            break;
    }
}

// Picks the reader from the keys present, not from their contents, and the first match decides: an
// error from the chosen reader is returned, with no other format tried.
std::expected<ImportResult, ImportError> read_json(const Json& value,
                                                   std::optional<std::string_view> password,
                                                   const Limits& limits) {
    // An empty password counts as none, so an encrypted file answers PasswordRequired instead of
    // running a derivation.
    if (password && password->empty()) password.reset();
    if (value.is_object()) {
        const auto has = [&](std::string_view key) { return member(value, key) != nullptr; };
        if (has("db") && has("header")) return read_aegis(value, password, limits);
        if (has("services") || has("servicesEncrypted")) return read_two_fas(value, password);
        if (has("kdfParams") && has("encryptedData")) {
            return std::unexpected(error(ImportError::Code::UnsupportedEncryption, Format::Ente));
        }
        // An "items" member that is not an array of objects does not count as Bitwarden, and the
        // checks go on below.
        if (const auto items = objects(member(value, "items"))) {
            if (is_true(member(value, "encrypted"))) {
                return std::unexpected(error(ImportError::Code::UnsupportedEncryption, Format::Bitwarden));
            }
            Collector collector;
            read_bitwarden_items(*items, collector);
            if (collector.empty()) return std::unexpected(error(ImportError::Code::Unrecognized));
            return ImportResult{std::move(collector).take_batch(), Format::Bitwarden};
        }
        // Catches the password-protected Bitwarden export, which carries no readable item list.
        if (is_true(member(value, "encrypted")) && has("passwordProtected")) {
            return std::unexpected(error(ImportError::Code::UnsupportedEncryption, Format::Bitwarden));
        }
        return read_links(value);
    }
    if (value.is_array()) {
        const auto elements = objects(&value);
        // Every element must be an object, but a single one with a text secret is enough to treat
        // the array as an account list.
        const bool list = elements && std::ranges::any_of(*elements, [](const Json* element) {
                              const Json* secret = member(*element, "secret");
                              return secret != nullptr && secret->is_string();
                          });
        if (list) {
            Collector collector;
            read_account_list(value, collector);
            // If the list yielded no account, control drops to the link search, which looks
            // through the same elements again.
            if (!collector.empty())
                return ImportResult{std::move(collector).take_batch(), Format::AccountList};
        }
    }
    return read_links(value);
}

namespace detail {

std::optional<std::expected<ImportResult, ImportError>> read_json_text(
    std::string_view text, std::optional<std::string_view> password, const Limits& limits) {
    Shape shape = Shape::Readable;
    auto value = parse_json(text, &shape);
    // Too costly to hold as a value: refused as too large rather than read as something else.
    if (shape == Shape::TooCostly) return std::unexpected(error(ImportError::Code::TooLarge));
    // A text nested too deeply ends up here too and is answered like one that is not JSON.
    if (!value) return std::nullopt;
    // Set up before the type check, so that a lone JSON string is wiped as well.
    const WipeJson wipe_value{*value};
    if (!value->is_array() && !value->is_object()) return std::nullopt;
    try {
        return read_json(*value, password, limits);
    } catch (const Json::exception&) {
        // A reader asked the value for something it is not; the file is not one we can read.
        return std::unexpected(error(ImportError::Code::Unrecognized));
    }
}

}  // namespace detail
}  // namespace zentoka::importer
