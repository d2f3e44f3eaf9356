// A vault of 2,000 accounts and an import of 400 accounts in the real WebKitGTK window, with
// the real pages and core (the keychain is the in-memory one, so 2,000 secrets load at once):
// the list draws only the rows on screen and scrolls to its last row; the add sheet draws only
// the entries on screen, shows its progress and, closed midway, says how far it got.
// Screenshots at 860x520 and 1120x720 are kept under build/artifacts.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "keychain.hpp"
#include "mock/transfer_link.hpp"
#include "platform/keychain_memory.hpp"
#include "program_support.hpp"
#include "store.hpp"

namespace zentoka::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using zentoka::shell_test::evaluate;
using zentoka::shell_test::save_snapshot;
using zentoka::shell_test::wait_until;

// The page texts the test looks for spell these counts out as "2000 件" and "400 件", so a change
// here has to be made in those strings too. Neither may go past 9999, the widest number four() can
// pad.
constexpr int ACCOUNTS = 2000;
constexpr int IMPORTED = 400;
// "12345678901234567890" in base32 and as bytes.
constexpr std::string_view SECRET = "12345678901234567890";

// Pads with zeros to four characters: 7 gives "0007" and 2000 stays as it is. The fixed width
// makes ids and titles sort as text in number order. A fifth digit would wrap the unsigned 4 -
// size to a huge count, and the string constructor would throw.
std::string four(int n) {
    std::string text = std::to_string(n);
    return std::string(4 - text.size(), '0') + text;
}

// A vault that has finished onboarding, without the lock, holding ACCOUNTS accounts.
void seed_vault(const fs::path& dir) {
    // A failed ASSERT in this function leaves only this function, so the caller has to look at
    // HasFatalFailure() before going on.
    fs::create_directories(dir);
    auto store = Store::open(dir / DATABASE_FILE);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store->run_schema().has_value());
    ASSERT_TRUE(store->set_setting("onboardingDone", "1").has_value());
    ASSERT_TRUE(store->set_setting("lockEnabled", "0").has_value());
    // One transaction spans all the inserts, so the accounts are committed together instead of one
    // by one.
    ASSERT_TRUE(store->begin().has_value());
    for (int i = 1; i <= ACCOUNTS; ++i) {
        const std::string id = "acct-" + four(i);
        auto insert = store->prepare(
            "INSERT INTO accounts (id, issuer, account_name, kind, algorithm, digits, period, counter, "
            "group_id, favorite, color, note, website, icon, sort_order, created_at, last_used_at, "
            "updated_at) "
            "VALUES (?1, ?2, ?3, 'totp', 'SHA1', 6, 30, 0, NULL, 0, 'blue', '', '', NULL, ?4, 1700000000, "
            "NULL, "
            "1700000000)");
        ASSERT_TRUE(insert.has_value());
        insert->bind(1, id)
            .bind(2, "Service " + four(i))
            .bind(3, "user" + std::to_string(i) + "@example.com")
            .bind(4, std::int64_t{i});
        ASSERT_TRUE(insert->run().has_value());
        // The secret is saved as its 20 raw bytes, not as base32, under the same id as the row;
        // that id is what ties the two together. It goes to whichever keychain backend is set, so
        // the in-memory one must be in place before this runs.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(SECRET.data());
        ASSERT_TRUE(keychain::imp::save(id, {bytes, SECRET.size()}).has_value());
    }
    ASSERT_TRUE(store->commit().has_value());
}

// A Google Authenticator transfer link of IMPORTED accounts.
std::string transfer_link() {
    using test::transfer::bytes_field;
    using test::transfer::varint_field;
    std::string payload;
    for (int i = 1; i <= IMPORTED; ++i) {
        // Each pass appends one more field 1, a nested message for one account: secret, name,
        // issuer, then the three numbers. Repeating the field is how the format holds a list.
        payload += bytes_field(1, bytes_field(1, SECRET) +
                                      bytes_field(2, "import" + std::to_string(i) + "@example.com") +
                                      bytes_field(3, "Import " + four(i)) + varint_field(4, 1) +  // SHA1
                                      varint_field(5, 1) +  // six digits
                                      varint_field(6, 2));  // TOTP
    }
    // These fields describe the whole link and come once, after the accounts: version 1, a batch
    // of one link, index 0 in it, and the batch's id.
    payload += varint_field(2, 1) + varint_field(3, 1) + varint_field(4, 0) + varint_field(5, 7);
    return test::transfer::link(payload);
}

// Waits until the script's value is "true".
bool page_holds(WebKitWebView* view, const std::string& script, std::chrono::milliseconds limit = 30s) {
    // The script runs again at each poll, so one that acts must answer "true" as soon as it has
    // acted. Running out of time gives false and fails nothing by itself.
    return wait_until([&] { return evaluate(view, script.c_str()) == "true"; }, limit);
}

int page_number(WebKitWebView* view, const std::string& script) {
    // The leading "0" turns an empty answer into 0 where std::stoi would throw; "17" becomes
    // "017", still read as decimal 17.
    return std::stoi("0" + evaluate(view, script.c_str()));
}

void settle(std::chrono::milliseconds time) {
    // The condition turns true when the time is up. The extra second on the limit keeps
    // wait_until's own timeout from coming first.
    const auto end = std::chrono::steady_clock::now() + time;
    wait_until([&] { return std::chrono::steady_clock::now() > end; }, time + 1s);
}

// Counts elements present in the page, not accounts in the vault; the difference between the two
// is what the test measures.
constexpr const char* DRAWN_ROWS = "String(document.querySelectorAll('.rows [role=option]').length)";
constexpr const char* DRAWN_ENTRIES =
    "String(document.querySelectorAll('.select-list input[type=checkbox]').length)";
// Clicks the first button whose text holds the given text.
std::string click_button(const std::string& text) {
    // Answers "false" while no such button exists, so page_holds keeps trying until the page has
    // drawn it. The text lands inside a single-quoted script string and must hold no quote or
    // backslash.
    return "(() => { const b = [...document.querySelectorAll('button')].find((e) => "
           "e.textContent.includes('" +
           text + "')); if (b) b.click(); return String(Boolean(b)); })()";
}

TEST(LargeVaultPage, TheRealWindowDrawsOnlyTheRowsOnScreen) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    const fs::path home = zentoka::shell_test::private_home("zentoka-large-vault");
    keychain::use_backend(std::make_shared<platform::keychain::MemoryKeychain>());
    auto dir = data_dir();
    ASSERT_TRUE(dir.has_value());
    seed_vault(*dir);
    if (HasFatalFailure()) return;

    std::shared_ptr<Core> core;
    auto built = zentoka::shell_test::build_program(core, "zentokalargevault");
    ASSERT_TRUE(built.has_value()) << built.error();

    const fs::path shots = fs::path(ZENTOKA_ARTIFACTS);
    fs::create_directories(shots);
    const std::string last_title = "Service " + four(ACCOUNTS);
    // Filled in while the program runs and checked after it has quit. A step that fails does not
    // stop the later ones, and the false and 0 defaults make a step that never succeeded fail its
    // check.
    struct Seen {
        bool vault = false, codes = false, last_row = false, wide = false, select = false, progress = false,
             stopped = false;
        int drawn_small = 0, drawn_wide = 0, entries = 0;
        std::string toast;
    } seen;

    const int status = zentoka::shell_test::run_when_ready(*built, [&](GtkShell& shell, App&) {
        WebKitWebView* main = shell.web_view("main");
        GtkWindow* window = shell.gtk_window("main");
        gtk_window_resize(window, 860, 520);
        seen.vault = page_holds(main, "String(document.body.innerText.includes('この Mac・2000 件'))", 60s);
        seen.codes = page_holds(main, "String(document.querySelectorAll('.rows .row-digits').length > 3)");
        // The resize is only a request, so the count waits until the list is really short.
        page_holds(main, "String(document.querySelector('.rows').clientHeight < 500)", 10s);
        settle(1s);
        seen.drawn_small = page_number(main, DRAWN_ROWS);
        save_snapshot(main, shots / "large-vault-860x520.png");

        // The browser clamps the offset to the largest possible one, so any huge number means the
        // end.
        evaluate(main, "document.querySelector('.rows').scrollTop = 1e9; 'ok'");
        seen.last_row = page_holds(main,
                                   "String([...document.querySelectorAll('.rows "
                                   ".row-title-text')].some((e) => e.textContent === '" +
                                       last_title + "'))");
        settle(500ms);
        save_snapshot(main, shots / "large-vault-end-860x520.png");

        gtk_window_resize(window, 1120, 720);
        // 550 lies above the earlier limit of 500, so the small window's height cannot pass for
        // the new one.
        seen.wide = page_holds(main, "String(document.querySelector('.rows').clientHeight > 550)", 10s);
        // Back to the top, so both row counts are taken at the same scroll position.
        evaluate(main, "document.querySelector('.rows').scrollTop = 0; 'ok'");
        settle(1s);
        seen.drawn_wide = page_number(main, DRAWN_ROWS);
        save_snapshot(main, shots / "large-vault-1120x720.png");

        // The add sheet with a transfer link of IMPORTED accounts.
        evaluate(main, "document.querySelector('.add-button').click(); 'ok'");
        page_holds(main, click_button("otpauth:// を貼り付け"), 10s);
        // The value goes in through the prototype's own setter, past any value property a page
        // framework has put on the element, so that the input event is seen as a real change.
        const std::string fill =
            "(() => { const area = document.querySelector('.add-paste textarea');"
            " const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;"
            " set.call(area, '" +
            transfer_link() +
            "');"
            " area.dispatchEvent(new Event('input', { bubbles: true })); return 'ok'; })()";
        evaluate(main, fill.c_str());
        page_holds(main, click_button("読み取る"), 10s);
        seen.select = page_holds(
            main, "String(document.body.innerText.includes('400 件のアカウントが見つかりました'))");
        settle(500ms);
        seen.entries = page_number(main, DRAWN_ENTRIES);
        save_snapshot(main, shots / "large-vault-add-select.png");

        page_holds(main, click_button("400 件を追加"), 10s);
        // With no progress bar yet, the value is undefined, Number gives NaN, and NaN >= 20 is
        // false, so the wait goes on.
        seen.progress = page_holds(main,
                                   "String(Number(document.querySelector('[role=progressbar]')?."
                                   "getAttribute('aria-valuenow')) >= 20)");
        save_snapshot(main, shots / "large-vault-add-progress.png");
        // This has to arrive while accounts are still being added, since the next wait is for the
        // message of a stopped import.
        evaluate(main, "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); 'ok'");
        seen.stopped = page_holds(main, "String(document.body.innerText.includes('件を追加して止めました'))");
        seen.toast = evaluate(main, "document.querySelector('.toast')?.textContent ?? ''");
        settle(300ms);
        save_snapshot(main, shots / "large-vault-add-stopped.png");
        shell.quit();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(seen.vault);
    EXPECT_TRUE(seen.codes);
    EXPECT_GT(seen.drawn_small, 4);
    EXPECT_LT(seen.drawn_small, 40) << "only the rows on screen are drawn";
    EXPECT_TRUE(seen.last_row) << "scrolling to the end draws the last row";
    EXPECT_TRUE(seen.wide);
    EXPECT_GT(seen.drawn_wide, seen.drawn_small) << "a taller window draws more rows";
    EXPECT_LT(seen.drawn_wide, 40);
    EXPECT_TRUE(seen.select);
    EXPECT_GT(seen.entries, 4);
    EXPECT_LT(seen.entries, 100) << "only the entries on screen are drawn";
    EXPECT_TRUE(seen.progress);
    EXPECT_TRUE(seen.stopped) << seen.toast;
    // How many were added before the stop depends on timing, so only the fixed total is checked.
    EXPECT_NE(seen.toast.find("400 件のうち "), std::string::npos) << seen.toast;
    fs::remove_all(home);
}

}  // namespace
}  // namespace zentoka::shell
