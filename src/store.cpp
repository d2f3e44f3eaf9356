/*
 * Keeps the vault's accounts, groups and settings in one SQLite database and turns its rows into
 * checked C++ values. Control starts at Store::open, which narrows the file modes and opens the
 * connection; run_schema must follow, and then migrate, before the tables are used. Queries go
 * through prepare to a Statement, which is bound, then stepped or run, and account and group rows
 * are decoded by RowReader. SQLite failures travel back as DbError inside DbResult, and after
 * close() prepare and exec report the vault as closed. The connection is opened without SQLite's
 * own mutex, so callers must keep two threads from using it at once.
 */
#include "store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <climits>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "clock.hpp"
#include "native.hpp"
#include "text.hpp"
#include "uuid.hpp"

namespace zentoka {

namespace {

constexpr std::string_view SCHEMA = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS groups (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    color TEXT NOT NULL,
    sort_order INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS accounts (
    id TEXT PRIMARY KEY,
    issuer TEXT NOT NULL,
    account_name TEXT NOT NULL,
    kind TEXT NOT NULL,
    algorithm TEXT NOT NULL,
    digits INTEGER NOT NULL,
    period INTEGER NOT NULL,
    counter INTEGER NOT NULL,
    group_id TEXT REFERENCES groups(id) ON DELETE SET NULL,
    favorite INTEGER NOT NULL DEFAULT 0,
    color TEXT NOT NULL,
    note TEXT NOT NULL DEFAULT '',
    website TEXT NOT NULL DEFAULT '',
    icon TEXT,
    sort_order INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    last_used_at INTEGER,
    updated_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS secrets_ahead (
    id TEXT PRIMARY KEY,
    misses INTEGER NOT NULL DEFAULT 0
);
)sql";

// Gives one row when the column exists and none when it does not, so the bool from step() is the
// whole answer.
constexpr std::string_view HAS_UPDATED_AT =
    "SELECT 1 FROM pragma_table_info('accounts') WHERE name = 'updated_at'";
// SQLite adds a NOT NULL column to a filled table only with a default that is not NULL; the 0 is
// overwritten at once by FILL_UPDATED_AT.
constexpr std::string_view ADD_UPDATED_AT =
    "ALTER TABLE accounts ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0";
// Has no WHERE, so it may run only right after the column is added. Later it would replace real
// edit times with creation times.
constexpr std::string_view FILL_UPDATED_AT = "UPDATE accounts SET updated_at = created_at";

struct DefaultGroup {
    std::string_view name;
    std::string_view color;
};
// Created in this order, which gives them sort orders 0, 1 and 2 in an empty table. A color
// missing from PALETTE would be stored as "blue" by add_group.
constexpr std::array<DefaultGroup, 3> DEFAULT_GROUPS = {{
    {"個人", "green"},
    {"仕事", "blue"},
    {"開発", "purple"},
}};
// Settings key that holds "1" once the default groups were made. Renaming it would make existing
// vaults receive the groups a second time.
constexpr std::string_view DEFAULT_GROUPS_CREATED = "defaultGroupsCreated";

// sqlite3_errmsg describes the latest call on the connection, so this has to run before anything
// else uses `db`. Without a connection only the general text for the code is available.
DbError error_of(sqlite3* db, int code) {
    return {code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

// Text counts as valid when sanitizing it changes nothing.
bool valid_utf8(std::string_view s) { return text::sanitize_utf8(s) == s; }

std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "integer";
        case SQLITE_FLOAT:
            return "real";
        case SQLITE_TEXT:
            return "text";
        case SQLITE_BLOB:
            return "blob";
        default:
            return "null";
    }
}

// Reads one result row by column name. The first failure is kept and later reads return
// defaults, so a whole row is decoded before its one error is looked at.
class RowReader {
public:
    // Column names are looked up once per statement, so one reader serves all its rows and does
    // not depend on the column order of SELECT *. The statement is borrowed and must outlive the
    // reader.
    explicit RowReader(sqlite3_stmt* stmt) : stmt_(stmt) {
        const int count = sqlite3_column_count(stmt);
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(stmt, i);
            if (name != nullptr) columns_.emplace(name, i);  // the first of equal names wins
        }
    }

    // Call before decoding each row.
    void clear() { error_.reset(); }
    [[nodiscard]] const std::optional<DbError>& error() const { return error_; }

    // Here NULL is a mismatch: the error is recorded and an empty string returned, so the value
    // means nothing until error() has been checked.
    std::string text(std::string_view name) { return opt_text(name, false).value_or(std::string()); }
    // An empty result means either NULL or a failed read; only error() tells them apart.
    std::optional<std::string> opt_text(std::string_view name) { return opt_text(name, true); }

    std::int64_t integer(std::string_view name) { return opt_integer(name, false).value_or(0); }
    std::optional<std::int64_t> opt_integer(std::string_view name) { return opt_integer(name, true); }

    // Rejects instead of truncating: 4294967296 would otherwise become 0 and -1 would become
    // 4294967295. After an earlier failure integer() gives 0, which passes the range check and
    // leaves the first error in place.
    std::uint32_t u32(std::string_view name) {
        const std::int64_t v = integer(name);
        if (v < 0 || v > std::int64_t{UINT32_MAX}) {
            fail(SQLITE_MISMATCH,
                 "column " + std::string(name) + ": " + std::to_string(v) + " does not fit 0..4294967295");
            return 0;
        }
        return static_cast<std::uint32_t>(v);
    }

private:
    // Every read passes through here, so returning nothing once an error is kept is what turns the
    // rest of the row into defaults.
    std::optional<int> index(std::string_view name) {
        if (error_) return std::nullopt;
        const auto it = columns_.find(name);
        if (it == columns_.end()) {
            fail(SQLITE_ERROR, "no column named " + std::string(name));
            return std::nullopt;
        }
        return it->second;
    }

    void mismatch(std::string_view name, std::string_view expected, int found) {
        fail(SQLITE_MISMATCH, "column " + std::string(name) + ": expected " + std::string(expected) +
                                  ", found " + std::string(type_name(found)));
    }

    std::optional<std::string> opt_text(std::string_view name, bool nullable) {
        const auto i = index(name);
        if (!i) return std::nullopt;
        // Asked before the value is fetched, because sqlite3_column_text may convert the value and
        // leave its reported type undefined.
        const int type = sqlite3_column_type(stmt_, *i);
        if (type == SQLITE_NULL && nullable) return std::nullopt;
        if (type != SQLITE_TEXT) {
            mismatch(name, "text", type);
            return std::nullopt;
        }
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, *i));
        // The length is taken after the text call, so it counts the UTF-8 bytes just returned.
        // Using it instead of a terminator keeps text with an embedded NUL whole.
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, *i));
        std::string value = p != nullptr ? std::string(p, n) : std::string();
        // Text that is not UTF-8 could not be handed on to the pages; it counts as not text.
        if (!valid_utf8(value)) {
            fail(SQLITE_MISMATCH, "column " + std::string(name) + ": text is not valid UTF-8");
            return std::nullopt;
        }
        return value;
    }

    std::optional<std::int64_t> opt_integer(std::string_view name, bool nullable) {
        const auto i = index(name);
        if (!i) return std::nullopt;
        const int type = sqlite3_column_type(stmt_, *i);
        if (type == SQLITE_NULL && nullable) return std::nullopt;
        // SQLite types belong to values, not columns, so an INTEGER column can still hold text.
        // sqlite3_column_int64 would quietly read 'abc' as 0; the check makes it an error.
        if (type != SQLITE_INTEGER) {
            mismatch(name, "integer", type);
            return std::nullopt;
        }
        return sqlite3_column_int64(stmt_, *i);
    }

    void fail(int code, std::string message) {
        if (!error_) error_ = DbError{code, std::move(message)};
    }

    sqlite3_stmt* stmt_;
    std::map<std::string, int, std::less<>> columns_;
    std::optional<DbError> error_;
};

// Decodes the row the statement stands on; the caller must have had true from step(). Clearing
// first lets one reader be reused from row to row.
DbResult<Account> decode_account(RowReader& r) {
    r.clear();
    Account a;
    a.id = r.text("id");
    a.issuer = r.text("issuer");
    a.account_name = r.text("account_name");
    const std::string kind = r.text("kind");
    const std::string algorithm = r.text("algorithm");
    a.params.digits = r.u32("digits");
    a.params.period = r.u32("period");
    // The column holds the unsigned counter's bits as a signed value.
    a.params.counter = std::bit_cast<std::uint64_t>(r.integer("counter"));
    a.group_id = r.opt_text("group_id");
    a.favorite = r.integer("favorite") != 0;
    a.color = r.text("color");
    a.note = r.text("note");
    a.website = r.text("website");
    a.icon = r.opt_text("icon");
    a.sort_order = r.integer("sort_order");
    a.created_at = r.integer("created_at");
    a.last_used_at = r.opt_integer("last_used_at");
    a.updated_at = r.integer("updated_at");
    // Up to here fields may hold defaults from failed reads, so nothing is interpreted or returned
    // before this check.
    if (r.error()) return std::unexpected(*r.error());
    // Any kind other than "hotp" is read as TOTP, and an algorithm name that does not parse as
    // SHA-1; neither is reported as an error.
    a.params.kind = kind == "hotp" ? Kind::Hotp : Kind::Totp;
    a.params.algorithm = Algorithm::parse(algorithm).value_or(Algorithm::Sha1);
    return a;
}

// A whole-text signed 64-bit decimal: optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_i64(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Checking the part after the sign rejects "", "-" and "+-5". The last would otherwise pass,
    // since dropping its "+" leaves "-5", which from_chars accepts. It also ensures that s.front()
    // below has a character to read.
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes a "-" but not a "+".
    if (s.front() == '+') s.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Out-of-range input ends here: 9223372036854775808 is one above the largest value and gives
    // nothing, not a clamped number.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// A new vault file and its journal files are for this user only. SQLite gives the -wal and
// -shm files the mode of the database file, so creating that one 0600 covers all three;
// files left with wider modes by an earlier version are narrowed.
void restrict_files(const std::string& name) {
    // These names are not plain paths: an empty name is a temporary database, ":memory:" has no
    // file, and "file:" is a URI because Store::open passes SQLITE_OPEN_URI. Opening them here
    // would create stray files.
    if (name.empty() || name == ":memory:" || name.starts_with("file:")) return;
    // There is no O_TRUNC, so an existing vault keeps its contents. A new file is left empty,
    // which SQLite accepts as a new database.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
        struct stat st {};
        // The mask 077 finds any group or other permission, and & 0700 then keeps just the owner's
        // bits: 0644 becomes 0600. Working on the descriptor ensures that the file checked is the
        // file changed.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
            (void)::fchmod(fd, st.st_mode & 0700);
        }
        ::close(fd);
    }
    // When the open failed (a directory of that name, no permission), SQLite reports it.
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string extra = name + suffix;
        struct stat st {};
        // lstat does not follow links, so a symbolic link of that name is not a regular file and
        // is left alone. A missing file, usual after a clean close, is passed over too.
        if (::lstat(extra.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
            (void)::chmod(extra.c_str(), st.st_mode & 0700);
        }
    }
}

}  // namespace

nlohmann::ordered_json to_json(const Group& group) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = group.id;
    out["name"] = group.name;
    out["color"] = group.color;
    out["sortOrder"] = group.sort_order;
    return out;
}

// Absent members leave their fields unset, which Store::update reads as "do not change"; unknown
// members are ignored. The first member of a wrong type rejects the whole patch. Only types are
// checked here: trimming and the palette test happen in update().
std::expected<AccountPatch, std::string> patch_from_json(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::unexpected(std::string("invalid type: ") + value.type_name() + ", expected an object");
    }
    AccountPatch patch;
    std::optional<std::string> error;
    const auto text_member = [&](const char* key, std::optional<std::string>& out) {
        const auto it = value.find(key);
        // Once an error is set, later members are skipped, so the message names the first bad one
        // in the order of the calls below.
        if (it == value.end() || error) return;
        if (!it->is_string()) {
            error =
                std::string("invalid type for \"") + key + "\": " + it->type_name() + ", expected a string";
            return;
        }
        out = it->get<std::string>();
    };
    text_member("issuer", patch.issuer);
    text_member("accountName", patch.account_name);
    if (const auto it = value.find("groupId"); it != value.end() && !error) {
        if (it->is_null()) {
            // The outer optional says the member was present, the inner one that it names no
            // group. Assigning std::nullopt to group_id would empty the outer one instead, and
            // "remove from its group" would turn into "leave unchanged".
            patch.group_id.emplace(std::nullopt);
        } else if (it->is_string()) {
            patch.group_id.emplace(it->get<std::string>());
        } else {
            error = std::string("invalid type for \"groupId\": ") + it->type_name() +
                    ", expected a string or null";
        }
    }
    if (const auto it = value.find("favorite"); it != value.end() && !error) {
        if (it->is_boolean()) {
            patch.favorite = it->get<bool>();
        } else {
            error = std::string("invalid type for \"favorite\": ") + it->type_name() + ", expected a boolean";
        }
    }
    text_member("color", patch.color);
    text_member("note", patch.note);
    text_member("website", patch.website);
    if (error) return std::unexpected(std::move(*error));
    return patch;
}

bool is_palette(std::string_view color) { return std::ranges::find(PALETTE, color) != PALETTE.end(); }

namespace store {
// Whole seconds, the remainder dropped, so two changes within the same second can carry the same
// time.
std::int64_t now() { return unix_ms(native::imp::clock()->wall_now()) / 1000; }
}  // namespace store

// ---- Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::exchange(other.bind_error_, std::nullopt)) {}

// The old statement is finalized before the new one is taken over, otherwise it would leak. The
// source is left with null pointers, so its destructor has nothing to release.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        bind_error_ = std::exchange(other.bind_error_, std::nullopt);
    }
    return *this;
}

// sqlite3_finalize does nothing for a null pointer, which covers moved-from statements.
Statement::~Statement() { sqlite3_finalize(stmt_); }

namespace {
// Keeps the first bind failure; step() reports it instead of running a half-bound statement.
void note_bind(std::optional<DbError>& slot, sqlite3* db, int rc) {
    if (rc != SQLITE_OK && !slot) slot = error_of(db, rc);
}
}  // namespace

Statement& Statement::bind(int index, std::string_view text) {
    // An empty view may carry a null pointer, which SQLite would bind as NULL.
    const char* data = text.data() != nullptr ? text.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary may be bound.
    // The length is passed along, so the view needs no terminator.
    note_bind(bind_error_, db_,
              sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    note_bind(bind_error_, db_, sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

// No value becomes NULL, while an empty string stays an empty string. The queries rely on the
// difference: fill_icon, for instance, looks for icon IS NULL.
Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
    note_bind(bind_error_, db_, sqlite3_bind_null(stmt_, index));
    return *this;
}

// True means a row is ready to read, false that the statement has finished. Column pointers from
// SQLite last only until the next step, so readers copy what they need first.
DbResult<bool> Statement::step() {
    if (bind_error_) return std::unexpected(*bind_error_);
    if (stmt_ == nullptr) return std::unexpected(DbError{SQLITE_MISUSE, "no statement"});
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_of(db_, rc));
}

// Steps to the end, discarding any rows, then gives the number of rows changed. An UPDATE or
// DELETE whose id matches nothing succeeds with 0. The count belongs to the connection's latest
// INSERT, UPDATE or DELETE, so after a SELECT it says nothing about that SELECT.
DbResult<int> Statement::run() {
    for (;;) {
        const auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
    }
    return sqlite3_changes(db_);
}

// ---- Store

namespace {
DbError closed_error() { return {SQLITE_MISUSE, "the vault is closed"}; }
}  // namespace

// Unlike sqlite3_close, which refuses while statements are open, the v2 form accepts the call and
// frees the connection once the last statement is finalized. A Statement may therefore outlive the
// Store's handle.
void Store::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

// Reads the state of the latest call, so ask before using the connection again.
DbError Store::last_error() const {
    if (!db_) return closed_error();
    return {sqlite3_extended_errcode(db_.get()), sqlite3_errmsg(db_.get())};
}

// May be called twice. Afterwards prepare, exec and last_error give the closed error, and rollback
// does nothing.
void Store::close() { db_.reset(); }

DbResult<Store> Store::open(const std::filesystem::path& file) {
    const std::string name = file.string();
    // c_str() would end at the NUL, and SQLite would open a file with a shorter name than the one
    // asked for.
    if (name.find('\0') != std::string::npos) {
        return std::unexpected(DbError{SQLITE_CANTOPEN, "the database path contains a NUL character"});
    }
    // Comes before SQLite opens the file, so that SQLite finds it already narrowed. The order
    // matters for locking too: closing any descriptor of a file drops the process's POSIX locks on
    // it, including those SQLite would hold.
    restrict_files(name);
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                      SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed. The error is built first because closing may free that message.
        DbError error = error_of(db, db != nullptr ? sqlite3_extended_errcode(db) : rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    sqlite3_extended_result_codes(db, 1);
    // A statement that meets another connection's lock is retried for up to 5000 ms before it
    // fails with SQLITE_BUSY.
    rc = sqlite3_busy_timeout(db, 5000);
    if (rc != SQLITE_OK) {
        DbError error = error_of(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    return Store(db);
}

DbResult<void> Store::run_schema() { return exec(SCHEMA); }

// Needs the accounts table, so run_schema goes first. A new vault already has the column from
// SCHEMA and leaves at the first check; just a vault with the older table goes on to the
// transaction.
DbResult<void> Store::migrate() {
    const auto has_updated_at = [&]() -> DbResult<bool> {
        auto check = prepare(HAS_UPDATED_AT);
        if (!check) return std::unexpected(check.error());
        // The statement is finalized when the lambda returns, so this read holds no lock by the
        // time the write lock is requested.
        return check->step();
    };
    // A plain read first: a vault that needs nothing must start even while another connection
    // holds the write lock.
    auto already = has_updated_at();
    if (!already) return std::unexpected(already.error());
    if (*already) return {};
    // Both steps in one transaction: a start cut short between them must not leave every
    // updated_at at 0 with the column present, which the next start would take as done.
    return transaction(
        [&]() -> DbResult<void> {
            // Asked again under the write lock: another start may have migrated in between.
            auto present = has_updated_at();
            if (!present) return std::unexpected(present.error());
            if (*present) return {};
            if (auto added = exec(ADD_UPDATED_AT); !added) return added;
            return exec(FILL_UPDATED_AT);
        },
        SameError{}, Lock::immediate);
}

// Keeps a failed read apart from a missing setting. A value that is not text or not valid UTF-8
// counts as missing, not as an error.
DbResult<std::optional<std::string>> Store::setting_checked(std::string_view key) {
    auto stmt = prepare("SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, key);
    const auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || sqlite3_column_type(stmt->handle(), 0) != SQLITE_TEXT) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt->handle(), 0));
    std::string value = p != nullptr ? std::string(p, n) : std::string();
    if (!valid_utf8(value)) return std::nullopt;
    return value;
}

// Treats a failed read as a missing setting. Use setting_checked where acting on a false "missing"
// would write something.
std::optional<std::string> Store::setting(std::string_view key) {
    auto value = setting_checked(key);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// Only the exact text "1" is true; a missing or unreadable setting is false, as is "true".
bool Store::flag(std::string_view key) { return setting(key) == "1"; }

// The fallback covers a missing setting, a failed read, text that is not a whole decimal number,
// and a number beyond 64 bits.
std::int64_t Store::number(std::string_view key, std::int64_t fallback) {
    const auto value = setting(key);
    if (!value) return fallback;
    return parse_i64(*value).value_or(fallback);
}

DbResult<void> Store::set_setting(std::string_view key, std::string_view value) {
    auto stmt = prepare(
        "INSERT INTO settings(key, value) VALUES (?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, key).bind(2, value);
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
    return {};
}

// Accounts with equal sort orders are listed by creation time. A single row that cannot be decoded
// fails the whole list, so the caller never gets a partial one.
DbResult<std::vector<Account>> Store::accounts() {
    auto stmt = prepare("SELECT * FROM accounts ORDER BY sort_order, created_at");
    if (!stmt) return std::unexpected(stmt.error());
    RowReader reader(stmt->handle());
    std::vector<Account> out;
    for (;;) {
        const auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto account = decode_account(reader);
        if (!account) return std::unexpected(account.error());
        out.push_back(std::move(*account));
    }
    return out;
}

DbResult<std::optional<Account>> Store::account(std::string_view id) {
    auto stmt = prepare("SELECT * FROM accounts WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    const auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    RowReader reader(stmt->handle());
    auto account = decode_account(reader);
    if (!account) return std::unexpected(account.error());
    return std::move(*account);
}

DbResult<std::vector<Group>> Store::groups() {
    auto stmt = prepare("SELECT id, name, color, sort_order FROM groups ORDER BY sort_order");
    if (!stmt) return std::unexpected(stmt.error());
    RowReader reader(stmt->handle());
    std::vector<Group> out;
    for (;;) {
        const auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        reader.clear();
        Group group;
        group.id = reader.text("id");
        group.name = reader.text("name");
        group.color = reader.text("color");
        group.sort_order = reader.integer("sort_order");
        if (reader.error()) return std::unexpected(*reader.error());
        out.push_back(std::move(group));
    }
    return out;
}

DbResult<Group> Store::add_group(std::string_view name, std::string_view color) {
    Group group;
    group.id = uuid::new_v4();
    {
        // For an empty table MAX is NULL, so COALESCE gives -1 and the first group gets 0; with 0,
        // 1 and 2 present the next is 3. The enclosing block finalizes this read before the
        // insert.
        auto next = prepare("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM groups");
        if (!next) return std::unexpected(next.error());
        const auto row = next->step();
        if (!row) return std::unexpected(row.error());
        // A sort order at the top of the range overflows into a real number: an error.
        const int type = sqlite3_column_type(next->handle(), 0);
        if (!*row || type != SQLITE_INTEGER) {
            return std::unexpected(
                DbError{SQLITE_MISMATCH,
                        "next group sort order: expected integer, found " + std::string(type_name(type))});
        }
        group.sort_order = sqlite3_column_int64(next->handle(), 0);
    }
    // The returned group carries the values as stored, with the replaced color and trimmed name,
    // not the arguments as given.
    group.color = is_palette(color) ? std::string(color) : std::string("blue");
    group.name = text::trim(name);

    auto insert = prepare("INSERT INTO groups(id, name, color, sort_order) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return std::unexpected(insert.error());
    insert->bind(1, group.id).bind(2, group.name).bind(3, group.color).bind(4, group.sort_order);
    if (auto done = insert->run(); !done) return std::unexpected(done.error());
    return group;
}

// The flag decides, not the groups present, so a user who deletes the default groups does not get
// them back. It is written after the last group was added.
DbResult<void> Store::create_default_groups_once() {
    // A failed read must not pass for "not yet": that would add the three groups again.
    auto created = setting_checked(DEFAULT_GROUPS_CREATED);
    if (!created) return std::unexpected(created.error());
    if (*created == "1") return {};
    for (const auto& g : DEFAULT_GROUPS) {
        if (auto added = add_group(g.name, g.color); !added) return std::unexpected(added.error());
    }
    return set_setting(DEFAULT_GROUPS_CREATED, "1");
}

// An id that matches no account is not an error: the statements change no rows and the call
// succeeds.
DbResult<void> Store::update(std::string_view id, const AccountPatch& patch) {
    // One statement per member present; a text change binds `text` (NULL when it holds
    // none), a number change binds `number`.
    struct Change {
        std::string_view sql;
        std::optional<std::string> text;
        std::optional<std::int64_t> number;
    };
    std::vector<Change> changes;
    const auto text_change = [&](std::string_view sql, std::optional<std::string> value) {
        changes.push_back({sql, std::move(value), std::nullopt});
    };
    if (patch.issuer) text_change("UPDATE accounts SET issuer = ?2 WHERE id = ?1", text::trim(*patch.issuer));
    if (patch.account_name) {
        text_change("UPDATE accounts SET account_name = ?2 WHERE id = ?1", text::trim(*patch.account_name));
    }
    // A present member holding no group binds NULL and takes the account out of its group. With
    // foreign_keys on, an id that names no existing group makes the statement fail.
    if (patch.group_id) text_change("UPDATE accounts SET group_id = ?2 WHERE id = ?1", *patch.group_id);
    if (patch.favorite) {
        changes.push_back(
            {"UPDATE accounts SET favorite = ?2 WHERE id = ?1", std::nullopt, std::int64_t{*patch.favorite}});
    }
    // A color outside the palette is skipped without an error and the other changes still apply.
    if (patch.color && is_palette(*patch.color)) {
        text_change("UPDATE accounts SET color = ?2 WHERE id = ?1", *patch.color);
    }
    if (patch.note) text_change("UPDATE accounts SET note = ?2 WHERE id = ?1", *patch.note);
    if (patch.website)
        text_change("UPDATE accounts SET website = ?2 WHERE id = ?1", text::trim(*patch.website));
    // Added for every patch, even an empty one. A patch with a favorite and an unknown color thus
    // runs two statements: favorite and updated_at.
    changes.push_back({"UPDATE accounts SET updated_at = ?2 WHERE id = ?1", std::nullopt, store::now()});

    // One transaction for the lot, so that a failure partway does not leave some members changed
    // without the new updated_at.
    return transaction([&]() -> DbResult<void> {
        for (const auto& change : changes) {
            auto stmt = prepare(change.sql);
            if (!stmt) return std::unexpected(stmt.error());
            stmt->bind(1, id);
            if (change.number) {
                stmt->bind(2, *change.number);
            } else {
                stmt->bind(2, change.text);
            }
            if (auto done = stmt->run(); !done) return std::unexpected(done.error());
        }
        return {};
    });
}

DbResult<int> Store::remove(std::string_view id) {
    auto stmt = prepare("DELETE FROM accounts WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    return stmt->run();
}

// No icon clears the column. This counts as an edit and moves updated_at, unlike fill_icon.
DbResult<int> Store::set_icon(std::string_view id, const std::optional<std::string>& icon) {
    auto stmt = prepare("UPDATE accounts SET icon = ?2, updated_at = ?3 WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id).bind(2, icon).bind(3, store::now());
    return stmt->run();
}

// The icon IS NULL test is part of the UPDATE, so an icon set in the meantime is not overwritten.
// A result of 0 means the account has an icon already or does not exist.
DbResult<int> Store::fill_icon(std::string_view id, std::string_view icon) {
    auto stmt = prepare("UPDATE accounts SET icon = ?2 WHERE id = ?1 AND icon IS NULL");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id).bind(2, icon);
    return stmt->run();
}

// Counters from 2^63 up are stored as negative numbers, the largest one as -1; decode_account
// turns the bits back. Any value is accepted, even a lower one: the forward-only rule is in
// apply_remote.
DbResult<int> Store::set_counter(std::string_view id, std::uint64_t counter) {
    auto stmt = prepare("UPDATE accounts SET counter = ?2, updated_at = ?3 WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id).bind(2, std::bit_cast<std::int64_t>(counter)).bind(3, store::now());
    return stmt->run();
}

// Leaves updated_at alone, so using an account does not count as editing it.
DbResult<int> Store::mark_used(std::string_view id) {
    auto stmt = prepare("UPDATE accounts SET last_used_at = ?2 WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id).bind(2, store::now());
    return stmt->run();
}

// Updates an existing account only; an unknown id gives 0. The incoming updated_at is stored as it
// is, not the local time, and is not compared here, so the caller decides whether the incoming
// record should win. A missing icon keeps the local one. For a HOTP account at counter 5, an
// incoming 3 is ignored, 8 is taken, and -1 is taken too, since its bits are the largest unsigned
// value.
DbResult<int> Store::apply_remote(std::string_view id, const RemoteAccount& incoming) {
    // The counter column holds unsigned counters as signed values with the same bits, so
    // "moves forward" is an unsigned comparison: with equal signs the signed order is the
    // unsigned one; with different signs the negative value is the larger counter.
    auto stmt = prepare(
        "UPDATE accounts SET issuer = ?2, account_name = ?3, group_id = ?4, favorite = ?5, "
        "color = ?6, note = ?7, website = ?8, icon = COALESCE(?9, icon), sort_order = ?10, "
        "counter = CASE WHEN kind = 'hotp' AND "
        "(CASE WHEN (?11 < 0) = (counter < 0) THEN ?11 > counter ELSE ?11 < 0 END) "
        "THEN ?11 ELSE counter END, "
        "updated_at = ?12 WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    // An unknown color becomes blue here, whereas update() keeps the account's existing color.
    const std::string color = is_palette(incoming.color) ? incoming.color : std::string("blue");
    stmt->bind(1, id)
        .bind(2, incoming.issuer)
        .bind(3, incoming.account_name)
        .bind(4, incoming.group_id)
        .bind(5, std::int64_t{incoming.favorite ? 1 : 0})
        .bind(6, color)
        .bind(7, incoming.note)
        .bind(8, incoming.website)
        .bind(9, incoming.icon)
        .bind(10, incoming.sort_order)
        .bind(11, incoming.counter)
        .bind(12, incoming.updated_at);
    return stmt->run();
}

// Compiles just the first statement of the text; scripts of several go through exec(). The
// statement refers to this connection.
DbResult<Statement> Store::prepare(std::string_view sql) {
    if (!db_) return std::unexpected(closed_error());
    // SQLite takes the length as an int, and a larger size would not survive the cast below.
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(DbError{SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)});
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error_of(db_.get(), rc));
    }
    // Empty text or a lone comment compiles without an error but yields no statement.
    if (stmt == nullptr) return std::unexpected(DbError{SQLITE_MISUSE, "no statement in the SQL text"});
    return Statement(db_.get(), stmt);
}

// Runs the statements in order and stops at the first failure. Those before it stay in effect
// unless the caller has a transaction open.
DbResult<void> Store::exec(std::string_view sql) {
    if (!db_) return std::unexpected(closed_error());
    if (sql.find('\0') != std::string_view::npos) {
        return std::unexpected(DbError{SQLITE_MISUSE, "the SQL text contains a NUL character"});
    }
    // sqlite3_exec needs terminated text, which a view does not promise. The NUL check above keeps
    // the script from being cut short unnoticed.
    const std::string script(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_.get(), script.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // SQLite allocates the message, so it is copied into the error before being freed.
        DbError error{rc, message != nullptr ? message : sqlite3_errstr(rc)};
        sqlite3_free(message);
        return std::unexpected(std::move(error));
    }
    return {};
}

// A plain BEGIN is deferred: no lock is taken until the first statement that reads or writes.
DbResult<void> Store::begin() { return exec("BEGIN"); }

DbResult<void> Store::commit() { return exec("COMMIT"); }

void Store::rollback() {
    // Some failures end the transaction themselves; then there is nothing left to undo.
    if (db_ && sqlite3_get_autocommit(db_.get()) == 0) (void)exec("ROLLBACK");
}

}  // namespace zentoka
