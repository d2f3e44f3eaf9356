#include "importer.hpp"

#include <unicode/utf8.h>

#include <array>
#include <functional>

#include "importer_detail.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace zentoka {

std::string_view Format::as_str() const {
    // Indexed by Format::Value, so the codes must stay in the order of the enumeration; at()
    // throws for a value past the end.
    static constexpr std::array<std::string_view, 8> codes = {
        "aegis", "twoFAS", "bitwarden", "ente", "googleAuthenticator", "spreadsheet", "accountList", "links"};
    return codes.at(value);
}

bool ImportError::carries_format() const {
    return code == Code::PasswordRequired || code == Code::UnsupportedEncryption || code == Code::Damaged ||
           code == Code::NoAccounts;
}

std::string ImportError::text() const {
    // Indexed by Code, in its order. The texts that end in a colon must be exactly the codes
    // carries_format accepts: Damaged with Aegis gives "importDamaged:aegis", while WrongPassword
    // stands alone.
    static constexpr std::array<std::string_view, 7> texts = {
        "importTooLarge",      "importUnrecognized",           "importPasswordRequired:",
        "importWrongPassword", "importUnsupportedEncryption:", "importDamaged:",
        "importNoAccounts:"};
    std::string out(texts.at(static_cast<std::size_t>(code)));
    if (carries_format()) out += format.as_str();
    return out;
}

namespace importer {

namespace {

// The twelve header names that mark the one-time-password column of a spreadsheet.
constexpr std::array<std::string_view, 12> otp_columns = {
    "otpauth",    "otp auth",          "otp", "otp url",    "otpauth url",       "totp",
    "login_totp", "one-time password", "2fa", "two-factor", "authenticator key", "otp secret"};
// Order is priority here and in account_columns: an earlier name beats a later one wherever the
// columns stand. Entries must be lower case and trimmed, because header_name brings the cells to
// that form before comparing.
constexpr std::array<std::string_view, 6> issuer_columns = {"title",   "name",    "issuer",
                                                            "service", "website", "url"};
constexpr std::array<std::string_view, 6> account_columns = {"username", "login_username", "user name",
                                                             "account",  "email",          "login"};

SkipReason reason_for(otp::LinkError error) {
    switch (error) {
        case otp::LinkError::UnsupportedType:
            return SkipReason::UnsupportedType;
        case otp::LinkError::UnsupportedAlgorithm:
            return SkipReason::UnsupportedAlgorithm;
        case otp::LinkError::UnsupportedDigits:
            return SkipReason::UnsupportedDigits;
        case otp::LinkError::UnsupportedPeriod:
            return SkipReason::UnsupportedPeriod;
        // Every other parse error lands here, so InvalidSecret is also the reason for links that
        // are broken in some other way.
        default:
            return SkipReason::InvalidSecret;
    }
}

// Every value mixed in must also count in Payload's equality, or equal payloads could hash apart
// and Collector::append would miss the duplicate. Collisions are harmless, since append compares
// the payloads themselves.
std::size_t hash_of(const Payload& p) {
    std::size_t h = std::hash<std::string_view>{}(p.issuer);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>{}(p.account));
    mix(std::hash<std::string_view>{}(p.secret.view()));
    mix(p.params.kind.value);
    mix(p.params.algorithm.value);
    mix(p.params.digits);
    mix(p.params.period);
    mix(std::hash<std::uint64_t>{}(p.params.counter));
    return h;
}

// The names a failed link still tells: its label and "issuer" parameter, as far as readable.
std::pair<std::string, std::string> names_of_link(std::string_view link) {
    const std::string trimmed = text::trim(link);
    std::string_view rest = trimmed;
    if (!starts_with_ascii_ci(rest, "otpauth://")) return {};
    rest.remove_prefix(10);
    const auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    const auto question = rest.find('?');
    // Decoded before the colon is looked for, so a label written with %3A splits like one with a
    // plain colon.
    const std::string label = otp::percent_decode(rest.substr(0, question));
    std::string_view query =
        question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);

    std::optional<std::string> issuer;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (equals_ascii_ci(otp::percent_decode(pair.substr(0, eq)), "issuer")) {
            issuer =
                otp::percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
            // The first issuer parameter wins, even when its value is empty; later ones are not
            // read.
            break;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    const auto colon = label.find(':');
    if (colon == std::string::npos) return {issuer.value_or(""), label};
    if (issuer) return {*issuer, label.substr(colon + 1)};
    return {label.substr(0, colon), label.substr(colon + 1)};
}

// Zeroes a text's whole buffer, then empties it.
void wipe(std::string& text) {
    cleanse(text.data(), text.capacity());
    text.clear();
}

// Appends without leaving a shorter copy behind in a freed buffer when the text has to grow.
void append_wiped(std::string& to, std::string_view more) {
    if (to.size() + more.size() > to.capacity()) {
        std::string bigger;
        bigger.reserve(std::max(to.capacity() * 2, to.size() + more.size()));
        bigger.append(to);
        wipe(to);
        to.swap(bigger);
    }
    to.append(more);
}

// Reads rows of cells one at a time, so a wide or long file never sits in memory as cells.
class CsvReader {
public:
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;
    // Cells of a file may hold secrets; nothing of them stays in the freed buffer.
    ~CsvReader() { wipe(field_); }

    explicit CsvReader(std::string_view text) : text_(text) {
        // Only the first line decides: "name;otp" selects the semicolon, while a line holding both
        // characters, or neither, keeps the comma.
        const auto line_end = text.find_first_of("\r\n");
        const std::string_view first = text.substr(0, line_end);
        delimiter_ = (first.find(';') != std::string_view::npos && first.find(',') == std::string_view::npos)
                         ? ';'
                         : ',';
    }

    // Calls on_cell(index, cell) for each cell of the next non-blank row; false at the end.
    bool next_row(const std::function<void(std::size_t, std::string&&)>& on_cell) {
        // Blank lines make read_row return false without ending the text, so the loop goes on
        // until a row is delivered or the text is used up.
        while (position_ < text_.size() || !field_.empty()) {
            if (read_row(on_cell)) return true;
        }
        return false;
    }

private:
    // One row (or a dropped blank line): true when the row was delivered.
    bool read_row(const std::function<void(std::size_t, std::string&&)>& on_cell) {
        std::size_t cells = 0;
        std::string first;  // held back until the row proves not to be one empty cell
        bool quoted = false;
        // What a handler left in a cell it did not take is wiped after it.
        const struct WipeFirst {
            std::string& text;
            ~WipeFirst() { wipe(text); }
        } wipe_first{first};
        auto end_field = [&] {
            if (cells == 0) {
                first = std::move(field_);
            } else {
                if (cells == 1) on_cell(0, std::move(first));
                on_cell(cells, std::move(field_));
            }
            wipe(field_);
            ++cells;
        };
        auto end_row = [&] {
            end_field();
            if (cells > 1) return true;
            if (first.empty()) return false;  // a blank line
            on_cell(0, std::move(first));
            return true;
        };
        const std::array<char, 4> specials = {delimiter_, '\n', '\r', '"'};
        while (position_ < text_.size()) {
            // Ordinary characters are taken in runs; only these four can change the state.
            const std::size_t run_end =
                quoted ? text_.find('"', position_)
                       : text_.find_first_of(std::string_view(specials.data(), specials.size()), position_);
            const std::size_t stop = run_end == std::string_view::npos ? text_.size() : run_end;
            append_wiped(field_, text_.substr(position_, stop - position_));
            position_ = stop;
            if (position_ >= text_.size()) break;
            const char c = text_[position_++];
            if (quoted) {
                if (c == '"') {
                    if (position_ < text_.size() && text_[position_] == '"') {
                        append_wiped(field_, "\"");
                        ++position_;
                    } else {
                        quoted = false;
                    }
                } else {
                    append_wiped(field_, std::string_view(&c, 1));
                }
            } else if (c == '"' && field_.empty()) {
                quoted = true;
            } else if (c == delimiter_) {
                end_field();
            } else if (c == '\n') {
                return end_row();
            } else if (c == '\r') {
                if (position_ < text_.size() && text_[position_] == '\n') ++position_;
                return end_row();
            } else {
                append_wiped(field_, std::string_view(&c, 1));
            }
        }
        // End of text: a non-empty field or a row that already has cells is a row.
        if (!field_.empty() || cells > 0) return end_row();
        return false;
    }

    std::string_view text_;
    std::size_t position_ = 0;
    char delimiter_ = ',';
    std::string field_;
};

// A header cell in lower case. A cell longer than any column name cannot be one (and may be a
// first row of secrets): it is not copied at all.
std::string header_name(std::string_view cell) {
    constexpr std::size_t longest_name = 64;
    std::string trimmed = text::trim(cell);
    std::string name = trimmed.size() <= longest_name ? unicode::lower(trimmed) : std::string();
    wipe(trimmed);
    return name;
}

// The position of the name in the list, or N when it is absent. Callers start their best rank at
// N, so an unknown name can never be less than it and never claims a column.
template <std::size_t N>
std::size_t rank_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return i;
    }
    return N;
}

// The spreadsheet reader, or nothing when the first row has no one-time-password column.
std::optional<Collector> read_spreadsheet(std::string_view text) {
    CsvReader reader(text);
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t otp_col = none;
    std::size_t issuer_col = none;
    std::size_t issuer_rank = issuer_columns.size();
    std::size_t account_col = none;
    std::size_t account_rank = account_columns.size();
    const bool has_header = reader.next_row([&](std::size_t index, std::string&& cell) {
        std::string name = header_name(cell);
        const struct WipeName {
            std::string& text;
            ~WipeName() { wipe(text); }
        } wipe_name{name};
        if (otp_col == none && rank_of(otp_columns, name) < otp_columns.size()) otp_col = index;
        if (const auto rank = rank_of(issuer_columns, name); rank < issuer_rank) {
            issuer_rank = rank;
            issuer_col = index;
        }
        if (const auto rank = rank_of(account_columns, name); rank < account_rank) {
            account_rank = rank;
            account_col = index;
        }
    });
    if (!has_header || otp_col == none) return std::nullopt;

    Collector collector;
    std::optional<std::string> value;
    std::string issuer;
    std::string account;
    auto on_cell = [&](std::size_t index, std::string&& cell) {
        if (index == otp_col) value = std::move(cell);
        if (index == issuer_col) issuer = std::move(cell);
        if (index == account_col) account = std::move(cell);
    };
    while (reader.next_row(on_cell)) {
        if (value) {
            std::string trimmed = text::trim(*value);
            if (!trimmed.empty()) add_value(trimmed, issuer, account, collector);
            cleanse(trimmed.data(), trimmed.size());
            cleanse(value->data(), value->size());
        }
        value.reset();
        issuer.clear();
        account.clear();
    }
    return collector;
}

// Quotes and angle brackets end a link as white space does, so one inside an HTML attribute or a
// quoted string is cut at its closing mark.
bool ends_link(char32_t c) {
    return c == '"' || c == '\'' || c == '<' || c == '>' || text::is_white_space(c);
}

std::size_t find_otpauth(std::string_view text, std::size_t from) {
    constexpr std::string_view needle = "otpauth";
    // Adding to i, rather than subtracting from the size, keeps the unsigned comparison right for
    // texts shorter than the needle.
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if ((text[i] == 'o' || text[i] == 'O') && equals_ascii_ci(text.substr(i, needle.size()), needle))
            return i;
    }
    return std::string_view::npos;
}

// The link scan of plain text.
std::expected<ImportResult, ImportError> scan_links(std::string_view text) {
    Collector collector;
    bool all_transfer = true;
    bool any = false;
    std::size_t from = 0;
    while (true) {
        const std::size_t start = find_otpauth(text, from);
        if (start == std::string_view::npos) break;
        auto end = static_cast<int32_t>(start);
        // Fits the 32-bit offsets that the ICU macros are used with here: import caps the file at
        // 32 MiB, and decoding UTF-16 grows it by half at most.
        const auto size = static_cast<int32_t>(text.size());
        while (end < size) {
            int32_t next = end;
            UChar32 c = 0;
            U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), next, size, c);
            if (c >= 0 && ends_link(static_cast<char32_t>(c))) break;
            end = next;
        }
        const std::string_view candidate = text.substr(start, static_cast<std::size_t>(end) - start);
        // The bare word "otpauth" in prose is passed over and does not influence the format.
        if (candidate.find("://") != std::string_view::npos) {
            any = true;
            // One link of another kind is enough to make the whole text count as Links.
            all_transfer = all_transfer && starts_with_ascii_ci(candidate, "otpauth-migration:");
            add_token(candidate, "", "", collector);
        }
        from = std::max(static_cast<std::size_t>(end), start + 1);
    }
    // Skipped entries count as recognition: a text whose links all fail still returns a result
    // that lists them.
    if (collector.empty()) return std::unexpected(ImportError(ImportError::Code::Unrecognized));
    const Format format = any && all_transfer ? Format::GoogleAuthenticator : Format::Links;
    return ImportResult{std::move(collector).take_batch(), format};
}

// The macro checks nothing, so the caller must pass a valid code point that is no surrogate. At
// most four bytes are needed, as the highest value decode_utf16 can form is 0x10FFFF.
void append_utf8(std::string& out, char32_t c) {
    std::array<std::uint8_t, 4> buf{};
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf.data(), n, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
}

std::optional<std::string> decode_utf16(std::span<const std::uint8_t> bytes, bool little_endian) {
    std::string out;
    // Three output bytes for each two-byte unit is the worst case, and a surrogate pair turns four
    // bytes into four, so the string does not have to grow while it is filled.
    out.reserve(bytes.size() + bytes.size() / 2);
    const std::size_t units = bytes.size() / 2;  // a final odd byte is ignored
    // The unit is assembled by shifts, which gives the same value whatever the byte order of the
    // machine.
    auto unit = [&](std::size_t i) -> char32_t {
        const std::uint8_t a = bytes[2 * i];
        const std::uint8_t b = bytes[2 * i + 1];
        return little_endian ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // An unpaired surrogate rejects the whole text; nothing is replaced or left out.
            if (i + 1 >= units) return std::nullopt;
            const char32_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
            // increment below steps over the low half, which would otherwise be refused as
            // unpaired.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < size) {
        // A shortcut for ASCII bytes, which are complete characters by themselves.
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(p, i, size, c);
        // U8_NEXT gives a negative value for ill-formed sequences, such as truncated or overlong
        // ones.
        if (c < 0) return false;
    }
    return true;
}

// Wipes a text that held file content (secrets included) when it goes out of scope.
struct WipeOnExit {
    // Only a reference, so the guard must be declared after the string it wipes: destruction runs
    // in reverse order, and the string must still exist then.
    std::string& text;
    ~WipeOnExit() { cleanse(text.data(), text.size()); }
};

}  // namespace

// Folds only A to Z, independent of the locale; bytes outside ASCII must match exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

void Collector::add_link(std::string_view link, std::string_view issuer, std::string_view account) {
    auto parsed = otp::parse_uri(link);
    if (parsed) {
        Payload payload = std::move(*parsed);
        // Issuer and account fall back separately: a link that names only its account still gets
        // the caller's issuer. clean returns new strings, so the payload fields these views point
        // into can be replaced afterwards.
        auto [i, a] = clean(payload.issuer.empty() ? issuer : std::string_view(payload.issuer),
                            payload.account.empty() ? account : std::string_view(payload.account));
        payload.issuer = std::move(i);
        payload.account = std::move(a);
        append(std::move(payload));
        return;
    }
    // A link that fails to parse is still listed under whatever names can be read from it, so the
    // skipped entry can be recognised.
    auto [link_issuer, link_account] = names_of_link(link);
    auto [i, a] = clean(link_issuer.empty() ? issuer : std::string_view(link_issuer),
                        link_account.empty() ? account : std::string_view(link_account));
    skip(std::move(i), std::move(a), reason_for(parsed.error()));
}

void Collector::add_fields(Fields fields) {
    struct Wipe {
        std::string& s;
        ~Wipe() { cleanse(s.data(), s.size()); }
    } wipe{fields.secret};
    auto cleaned = clean(fields.issuer, fields.account);
    std::string issuer = std::move(cleaned.first);
    std::string account = std::move(cleaned.second);
    auto skip_for = [&](SkipReason reason) { skip(std::move(issuer), std::move(account), reason); };

    Params params;
    const std::string kind = unicode::lower(fields.kind.value_or(""));
    if (kind.empty() || kind == "totp") {
        params.kind = Kind::Totp;
    } else if (kind == "hotp") {
        params.kind = Kind::Hotp;
    } else {
        return skip_for(SkipReason::UnsupportedType);
    }

    std::string algorithm = unicode::upper(fields.algorithm.value_or(""));
    std::erase(algorithm, '-');
    for (auto at = algorithm.find("HMAC"); at != std::string::npos; at = algorithm.find("HMAC", at)) {
        algorithm.erase(at, 4);
    }
    if (algorithm.empty()) {
        params.algorithm = Algorithm::Sha1;
    } else if (const auto parsed = Algorithm::parse(algorithm)) {
        params.algorithm = *parsed;
    } else {
        return skip_for(SkipReason::UnsupportedAlgorithm);
    }

    const std::int64_t digits = fields.digits.value_or(0) == 0 ? 6 : *fields.digits;
    if (digits < 6 || digits > 8) return skip_for(SkipReason::UnsupportedDigits);
    params.digits = static_cast<std::uint32_t>(digits);

    const std::int64_t period = fields.period.value_or(0) == 0 ? 30 : *fields.period;
    if (params.kind == Kind::Hotp) {
        params.period = 30;
    } else if (period < 1 || period > 86'400) {
        return skip_for(SkipReason::UnsupportedPeriod);
    } else {
        params.period = static_cast<std::uint32_t>(period);
    }

    auto secret = otp::base32_decode(fields.secret);
    if (!secret || secret->size() < 10) return skip_for(SkipReason::InvalidSecret);

    params.counter = params.kind == Kind::Hotp ? fields.counter.value_or(0) : 0;
    append(Payload{std::move(issuer), std::move(account), std::move(*secret), params});
}

void Collector::append(Payload payload) {
    const std::size_t h = hash_of(payload);
    // Only payloads with the same hash are compared in full. A duplicate is dropped silently,
    // without a skipped entry, and the one found first keeps its place.
    const auto [first, last] = index_.equal_range(h);
    for (auto it = first; it != last; ++it) {
        if (payloads_[it->second] == payload) return;
    }
    // One past the cap is enough to refuse the file; nothing more is kept.
    if (payloads_.size() > max_accounts) return;
    // The index holds positions, not pointers, so it stays valid when the vector reallocates. The
    // size is taken before push_back and is therefore the position of the new payload.
    index_.emplace(h, payloads_.size());
    payloads_.push_back(std::move(payload));
}

void Collector::skip(std::string issuer, std::string account, SkipReason reason) {
    // With 1,002 skipped entries, 1,000 are listed and the counter ends at 2.
    if (skipped_.size() >= max_listed_skipped) {
        ++skipped_unlisted_;
        return;
    }
    skipped_.push_back({std::move(issuer), std::move(account), reason});
}

Batch Collector::take_batch() && {
    Batch batch;
    batch.payloads = std::move(payloads_);
    batch.skipped = std::move(skipped_);
    batch.skipped_unlisted = skipped_unlisted_;
    // The stored positions refer to the vector that was just moved out.
    index_.clear();
    return batch;
}

std::optional<std::string> decode_text(std::span<const std::uint8_t> bytes) {
    std::optional<std::string> text;
    // The mark alone selects UTF-16. Without one the bytes must be valid UTF-8, and the text is
    // refused otherwise.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        text = decode_utf16(bytes.subspan(2), true);
    } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        text = decode_utf16(bytes.subspan(2), false);
    } else {
        if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
            bytes = bytes.subspan(3);
        const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!valid_utf8(view)) return std::nullopt;
        text = std::string(view);
    }
    if (!text) return std::nullopt;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // Applies to decoded UTF-16 as well, and removes repeated marks. One left in place would
    // become part of the first header cell or hide the start of a JSON text.
    std::size_t skip = 0;
    while (std::string_view(*text).substr(skip, bom.size()) == bom) skip += bom.size();
    text->erase(0, skip);
    return text;
}

std::vector<std::vector<std::string>> csv_rows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    CsvReader reader(text);
    std::vector<std::string> row;
    while (reader.next_row([&row](std::size_t, std::string&& cell) { row.push_back(std::move(cell)); })) {
        rows.push_back(std::move(row));
        // Brings the moved-from row back to a known empty state before the next cells are
        // appended.
        row.clear();
    }
    return rows;
}

void add_value(std::string_view value, std::string_view issuer, std::string_view account,
               Collector& collector) {
    if (starts_with_ascii_ci(value, "otpauth-migration:") || starts_with_ascii_ci(value, "otpauth://")) {
        add_token(value, issuer, account, collector);
    } else {
        Fields fields;
        fields.issuer = issuer;
        fields.account = account;
        if (starts_with_ascii_ci(value, "steam://")) {
            // Steam codes are not standard TOTP: recorded as unsupported, never as a secret.
            fields.kind = "steam";
        } else {
            // Whatever is no link is tried as a secret, so a cell such as "n/a" ends up listed as
            // InvalidSecret and is not ignored.
            fields.secret = value;
        }
        collector.add_fields(std::move(fields));
    }
}

void add_token(std::string_view token, std::string_view issuer, std::string_view account,
               Collector& collector) {
    if (migration::is_migration(token)) {
        // The fallback names are not used for a transfer link that parses. One that does not parse
        // goes on to add_link, where names_of_link finds no names under its scheme and the
        // fallbacks apply.
        if (auto batch = migration::parse(token)) {
            for (auto& payload : batch->payloads) collector.append(std::move(payload));
            for (auto& skipped : batch->skipped) {
                collector.skip(std::move(skipped.issuer), std::move(skipped.account), skipped.reason);
            }
            return;
        }
    }
    collector.add_link(token, issuer, account);
}

std::pair<std::string, std::string> clean(std::string_view issuer_text, std::string_view account_text) {
    std::string issuer = text::trim(issuer_text);
    std::string account = text::trim(account_text);
    if (!issuer.empty()) {
        // Issuer "Acme" with account "acme: bob" gives "bob". With "Other:bob" the account stays
        // whole, because the prefix is no repetition of the issuer.
        const auto colon = account.find(':');
        if (colon != std::string::npos && unicode::lower(text::trim(std::string_view(account).substr(
                                              0, colon))) == unicode::lower(issuer)) {
            account = text::trim(std::string_view(account).substr(colon + 1));
        }
    }
    return {std::move(issuer), std::move(account)};
}

std::expected<ImportResult, ImportError> import(std::span<const std::uint8_t> bytes,
                                                std::optional<std::string_view> password,
                                                const Limits& limits) {
    if (bytes.size() > max_file_bytes) return std::unexpected(ImportError(ImportError::Code::TooLarge));
    auto text = decode_text(bytes);
    if (!text) return std::unexpected(ImportError(ImportError::Code::Unrecognized));
    const WipeOnExit wipe{*text};
    if (password && password->empty()) password.reset();

    // A reader that returns a value ends the search, even if that value holds no accounts; only an
    // empty answer passes the text on.
    auto result = [&]() -> std::expected<ImportResult, ImportError> {
        if (auto json = detail::read_json_text(*text, password, limits)) return std::move(*json);
        if (auto sheet = read_spreadsheet(*text)) {
            return ImportResult{std::move(*sheet).take_batch(), Format::Spreadsheet};
        }
        return scan_links(*text);
    }();
    // Reached, for example, by a spreadsheet with a header and no filled rows. A result with
    // skipped entries alone is still a success.
    if (result && result->batch.payloads.empty() && result->batch.skipped.empty()) {
        return std::unexpected(ImportError(ImportError::Code::NoAccounts, result->format));
    }
    // The collector stops at 20,001 payloads, so that count means too many, while exactly 20,000
    // are accepted.
    if (result && result->batch.payloads.size() > max_accounts) {
        return std::unexpected(ImportError(ImportError::Code::TooLarge));
    }
    return result;
}

}  // namespace importer
}  // namespace zentoka
