#pragma once
// The vault: one SQLite database with the accounts (without secrets), groups and settings.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "otp.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zentoka {

// The error of the SQLite statement that failed.
struct DbError {
    int code = 0;
    std::string message;
};
template <class T>
using DbResult = std::expected<T, DbError>;

struct Account {
    std::string id;
    std::string issuer;
    std::string account_name;
    Params params;
    std::optional<std::string> group_id;
    bool favorite = false;
    std::string color;
    std::string note;
    std::string website;
    std::optional<std::string> icon;
    std::int64_t sort_order = 0;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> last_used_at;
    std::int64_t updated_at = 0;

    friend bool operator==(const Account&, const Account&) = default;
};

struct Group {
    std::string id;
    std::string name;
    std::string color;
    std::int64_t sort_order = 0;

    friend bool operator==(const Group&, const Group&) = default;
};
// {"id","name","color","sortOrder"}
[[nodiscard]] nlohmann::ordered_json to_json(const Group& group);

// An account edit from the page; absent members leave their column unchanged.
struct AccountPatch {
    std::optional<std::string> issuer;
    std::optional<std::string> account_name;
    // Absent: unchanged; holds nullopt: no group; holds a text: that group.
    std::optional<std::optional<std::string>> group_id;
    std::optional<bool> favorite;
    std::optional<std::string> color;
    std::optional<std::string> note;
    std::optional<std::string> website;
};
// Reads the page's patch object; the error is the reader's own message.
[[nodiscard]] std::expected<AccountPatch, std::string> patch_from_json(const nlohmann::json& value);

// What a restore brings for an account that is already here.
struct RemoteAccount {
    std::string issuer;
    std::string account_name;
    std::string color;
    std::string note;
    std::string website;
    std::optional<std::string> group_id;
    std::optional<std::string> icon;
    std::int64_t sort_order = 0;
    std::int64_t counter = 0;
    std::int64_t updated_at = 0;
    bool favorite = false;
};

inline constexpr std::array<std::string_view, 9> PALETTE = {"blue", "indigo", "teal",   "green", "orange",
                                                            "red",  "pink",   "purple", "gray"};
[[nodiscard]] bool is_palette(std::string_view color);

namespace store {
// Unix seconds on the core's clock (native::imp::clock); 0 when it stands before the epoch.
[[nodiscard]] std::int64_t now();
}  // namespace store

// A prepared statement on the store's connection, for the operations that run their own SQL.
class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Bind by 1-based index.
    Statement& bind(int index, std::string_view text);
    // Exact matches, so a std::string or a literal does not compete between the text overloads.
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    template <std::size_t N>
    Statement& bind(int index, const char (&text)[N]) {
        return bind(index, std::string_view(text, N - 1));
    }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, const std::optional<std::string>& text);  // NULL when absent
    Statement& bind_null(int index);

    // One step: true while a row is available, false when done.
    [[nodiscard]] DbResult<bool> step();
    // Runs to completion; the number of rows changed.
    [[nodiscard]] DbResult<int> run();

    [[nodiscard]] sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Store;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::optional<DbError> bind_error_;
};

class Store {
public:
    // Opens (creating if missing, readable by the user only) with a 5000 ms busy timeout.
    [[nodiscard]] static DbResult<Store> open(const std::filesystem::path& file);

    // WAL, foreign keys and the three tables, as one batch.
    [[nodiscard]] DbResult<void> run_schema();
    // Adds `updated_at` to an older vault, in one transaction.
    [[nodiscard]] DbResult<void> migrate();

    [[nodiscard]] std::optional<std::string> setting(std::string_view key);
    // As setting(), but tells "no row" (nullopt) apart from a database error; a value that is
    // not UTF-8 text reads as no row.
    [[nodiscard]] DbResult<std::optional<std::string>> setting_checked(std::string_view key);
    [[nodiscard]] bool flag(std::string_view key);
    [[nodiscard]] std::int64_t number(std::string_view key, std::int64_t fallback);
    [[nodiscard]] DbResult<void> set_setting(std::string_view key, std::string_view value);

    [[nodiscard]] DbResult<std::vector<Account>> accounts();
    [[nodiscard]] DbResult<std::optional<Account>> account(std::string_view id);
    [[nodiscard]] DbResult<std::vector<Group>> groups();
    [[nodiscard]] DbResult<Group> add_group(std::string_view name, std::string_view color);
    [[nodiscard]] DbResult<void> create_default_groups_once();
    [[nodiscard]] DbResult<void> update(std::string_view id, const AccountPatch& patch);
    [[nodiscard]] DbResult<int> remove(std::string_view id);  // DELETE of one account row
    [[nodiscard]] DbResult<int> set_icon(std::string_view id, const std::optional<std::string>& icon);
    [[nodiscard]] DbResult<int> fill_icon(std::string_view id, std::string_view icon);
    [[nodiscard]] DbResult<int> set_counter(std::string_view id, std::uint64_t counter);
    [[nodiscard]] DbResult<int> mark_used(std::string_view id);
    [[nodiscard]] DbResult<int> apply_remote(std::string_view id, const RemoteAccount& incoming);

    // For operations that run their own statements on this connection.
    [[nodiscard]] DbResult<Statement> prepare(std::string_view sql);
    // Runs a script of one or more statements.
    [[nodiscard]] DbResult<void> exec(std::string_view sql);
    // BEGIN / COMMIT / ROLLBACK.
    [[nodiscard]] DbResult<void> begin();
    [[nodiscard]] DbResult<void> commit();
    void rollback();

    // When a transaction takes the write lock: at its first write, or at BEGIN.
    enum class Lock { deferred, immediate };
    // A failed BEGIN or COMMIT as it is, for work that fails with a DbError too.
    struct SameError {
        DbError operator()(const DbError& error) const { return error; }
    };
    // Runs `work` (returning std::expected<void, E>) in one transaction: commits when it
    // succeeds, rolls back when it, BEGIN or COMMIT fails, and gives the failure back as the
    // value; `to_error` makes the E of a failed BEGIN or COMMIT.
    template <class Work, class ToError = SameError>
    [[nodiscard]] std::invoke_result_t<Work&> transaction(Work&& work, ToError to_error = {},
                                                          Lock lock = Lock::deferred) {
        if (auto begun = lock == Lock::immediate ? exec("BEGIN IMMEDIATE") : begin(); !begun) {
            return std::unexpected(to_error(begun.error()));
        }
        std::invoke_result_t<Work&> result;
        try {
            result = work();
        } catch (...) {
            // Not left open: the next statement on this connection would join it.
            rollback();
            throw;
        }
        if (result) {
            if (auto committed = commit(); !committed) result = std::unexpected(to_error(committed.error()));
        }
        if (!result) rollback();
        return result;
    }
    [[nodiscard]] sqlite3* connection() const { return db_.get(); }
    // Closes the connection (the last one checkpoints the journal into the file). Every later
    // statement fails with a "closed" error instead of reaching the database.
    void close();

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    explicit Store(sqlite3* db) : db_(db) {}
    [[nodiscard]] DbError last_error() const;
    std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace zentoka
