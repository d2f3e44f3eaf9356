// The real program on the X display: it starts with a fresh HOME, creates its vault with the
// default groups, shows its main window, and ends cleanly on SIGTERM, taking its web engine's
// processes with it; a vault it cannot open ends it with the error on standard error. It keeps
// no core file and clears what a killed screen scan left.

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "keychain.hpp"
#include "mock/polkit_authority.hpp"
#include "store.hpp"

// Xlib last: its macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifndef ZENTOKA_PROGRAM
#define ZENTOKA_PROGRAM ""
#endif

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// The number of groups in the vault, or nothing while it cannot be read yet.
std::optional<int> group_count(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    sqlite3* db = nullptr;
    std::optional<int> count;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM groups", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            count = sqlite3_column_int(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

// Whether a viewable window with this title is on the display.
bool window_shown(const std::string& title) {
    // A window can go between the tree walk and the look at it (the program quitting, a
    // tooltip): such an error is no reason to end the test process, as Xlib's default would.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    bool found = false;
    std::vector<Window> pending{DefaultRootWindow(display)};
    while (!pending.empty() && !found) {
        Window window = pending.back();
        pending.pop_back();
        XTextProperty name{};
        if (XGetWMName(display, window, &name) != 0 && name.value != nullptr) {
            XWindowAttributes attributes{};
            found = title == reinterpret_cast<const char*>(name.value) &&
                    XGetWindowAttributes(display, window, &attributes) != 0 &&
                    attributes.map_state == IsViewable;
            XFree(name.value);
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
            pending.insert(pending.end(), children, children + count);
            XFree(children);
        }
    }
    XCloseDisplay(display);
    return found;
}

// The processes whose parent is `parent`, with their command names.
std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent) {
    std::vector<std::pair<pid_t, std::string>> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.emplace_back(std::stoi(name), stat.substr(open + 1, close - open - 1));
    }
    return out;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
        ASSERT_TRUE(fs::exists(ZENTOKA_PROGRAM)) << ZENTOKA_PROGRAM;
        char pattern[] = "/tmp/zentoka-run-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home_ = pattern;
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!home_.empty()) fs::remove_all(home_);
    }

    fs::path vault() const { return home_ / ".local/share/morveltazentokamac/zentoka.sqlite3"; }

    void start(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        const fs::path errors = home_ / "stderr.txt";
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setenv("HOME", home_.c_str(), 1);
            ::unsetenv("XDG_DATA_HOME");
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            // Core files as large as allowed, so that the program's own limit shows.
            rlimit core{};
            ::getrlimit(RLIMIT_CORE, &core);
            core.rlim_cur = core.rlim_max;
            ::setrlimit(RLIMIT_CORE, &core);
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, STDERR_FILENO);
            ::execl(ZENTOKA_PROGRAM, ZENTOKA_PROGRAM, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    // The exit status, or nothing when the program is still running after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string errors() const {
        std::ifstream in(home_ / "stderr.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path home_;
    pid_t pid_ = -1;
};

TEST_F(Program, StartsWithAFreshVaultAndEndsCleanlyOnSigterm) {
    start();
    EXPECT_TRUE(wait_until([&] { return group_count(vault()) == 3; }, 30s)) << errors();
    EXPECT_TRUE(wait_until([] { return window_shown("Zentoka"); }, 30s));
    EXPECT_EQ(fs::status(vault().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(wait_exit(15s), 0) << errors();
}

// The "Max core file size" soft and hard limits of a running process, as /proc shows them.
std::string core_limits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("Max core file size")) continue;
        std::istringstream fields(line.substr(std::string_view("Max core file size").size()));
        std::string soft;
        std::string hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    return {};
}

TEST_F(Program, WritesNoCoreFileUnlessADeveloperAsks) {
    rlimit own{};
    ::getrlimit(RLIMIT_CORE, &own);
    if (own.rlim_max == 0) GTEST_SKIP() << "core files are off for every process here";
    struct Case {
        std::vector<std::pair<std::string, std::string>> environment;
        bool dumps;
    };
    const Case cases[] = {{{}, false}, {{{"ZENTOKA_ALLOW_CORE_DUMPS", "1"}}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dumps ? "dumps asked for" : "default");
        fs::remove_all(vault().parent_path());
        start(c.environment);
        ASSERT_TRUE(wait_until([&] { return group_count(vault()) == 3; }, 30s)) << errors();
        const std::string limits = core_limits(pid_);
        if (c.dumps) {
            EXPECT_NE(limits, "0 0");
        } else {
            EXPECT_EQ(limits, "0 0");
        }
        // An undumpable process's /proc files belong to root; seen only from another user.
        if (::getuid() != 0) {
            struct stat info {};
            ASSERT_EQ(::stat(("/proc/" + std::to_string(pid_) + "/status").c_str(), &info), 0);
            EXPECT_EQ(info.st_uid == 0, !c.dumps);
        }
        ASSERT_EQ(::kill(pid_, SIGTERM), 0);
        EXPECT_EQ(wait_exit(15s), 0) << errors();
    }
}

TEST_F(Program, RemovesCaptureDirectoriesAKilledRunLeft) {
    const fs::path runtime = home_ / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // A process id that has certainly ended: a reaped child.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const fs::path stale = runtime / ("zentoka-scan-" + std::to_string(ended) + "-k9Xq2a");
    fs::create_directories(stale);
    std::ofstream(stale / ("zentoka-scan-" + std::to_string(ended) + "-1.png")) << "a screen with a code";
    const fs::path other = runtime / "unrelated-k9Xq2a";
    fs::create_directories(other);

    start({{"XDG_RUNTIME_DIR", runtime.string()}});
    ASSERT_TRUE(wait_until([&] { return group_count(vault()) == 3; }, 30s)) << errors();
    EXPECT_TRUE(wait_until([&] { return !fs::exists(stale); }, 10s));
    EXPECT_TRUE(fs::exists(other));
}

// Runs a command to its end; true when it exited with 0.
bool run_command(const std::vector<std::string>& args) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Quitting from the keyboard, with a window manager giving the focus as on a desktop. The
// window manager runs on a display of the test's own (ZENTOKA_OWN_DISPLAY, see
// tests/CMakeLists.txt), where it cannot change the focus other tests expect.
class ProgramUnderWindowManager : public Program {
protected:
    void SetUp() override {
        if (std::getenv("ZENTOKA_OWN_DISPLAY") == nullptr) GTEST_SKIP() << "needs a display of its own";
        Program::SetUp();
        wm_ = ::fork();
        ASSERT_GE(wm_, 0);
        if (wm_ == 0) {
            ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    void TearDown() override {
        Program::TearDown();
        if (wm_ > 0) {
            ::kill(wm_, SIGTERM);
            ::waitpid(wm_, nullptr, 0);
        }
    }
    pid_t wm_ = -1;
};

TEST_F(ProgramUnderWindowManager, CtrlQInTheMainWindowQuitsCleanly) {
    start();
    ASSERT_TRUE(wait_until([&] { return group_count(vault()) == 3; }, 30s)) << errors();
    ASSERT_TRUE(wait_until([] { return window_shown("Zentoka"); }, 30s));
    // The window manager gives the main window the focus; the key goes where the focus is.
    ASSERT_TRUE(run_command(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zentoka$", "windowactivate", "--sync"}));
    ASSERT_TRUE(run_command({"xdotool", "key", "--clearmodifiers", "ctrl+q"}));
    EXPECT_EQ(wait_exit(15s), 0) << errors();
    // The vault was closed: its journal was folded back into the file and removed.
    EXPECT_FALSE(fs::exists(vault().string() + "-wal"));
    EXPECT_EQ(group_count(vault()), 3);
}

// The text on the X clipboard, or nothing when no one holds it.
std::optional<std::string> clipboard_text() {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        ::execlp("xclip", "xclip", "-selection", "clipboard", "-o", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// A vault that has finished onboarding, without the lock, with one time-based account whose
// secret is in the session's keyring.
void seed_one_account(const fs::path& file) {
    fs::create_directories(file.parent_path());
    auto store = zentoka::Store::open(file);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store->run_schema().has_value());
    ASSERT_TRUE(store->set_setting("onboardingDone", "1").has_value());
    ASSERT_TRUE(store->set_setting("lockEnabled", "0").has_value());
    auto insert = store->prepare(
        "INSERT INTO accounts (id, issuer, account_name, kind, algorithm, digits, period, counter, group_id, "
        "favorite, color, note, website, icon, sort_order, created_at, last_used_at, updated_at) VALUES "
        "('quit-copy', 'Shop', 'bob', 'totp', 'SHA1', 6, 30, 0, NULL, 0, 'blue', '', '', NULL, 0, 100, NULL, "
        "100)");
    ASSERT_TRUE(insert.has_value());
    ASSERT_TRUE(insert->run().has_value());
    const std::string_view secret = "12345678901234567890";
    ASSERT_TRUE(zentoka::keychain::imp::save(
                    "quit-copy", {reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()})
                    .has_value());
}

// A copy answered a moment before the program is told to quit (Ctrl+Q or SIGTERM, from 0 to
// 100 ms after the code is on the clipboard) never crashes the exit, and the copy's use of the
// account is in the vault afterwards.
TEST_F(ProgramUnderWindowManager, ACopyJustBeforeQuittingEndsCleanly) {
    constexpr int ROUNDS = 50;
    seed_one_account(vault());
    if (HasFatalFailure()) return;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(vault().c_str(), &db), SQLITE_OK);
            sqlite3_exec(db, "UPDATE accounts SET last_used_at = NULL", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        start();
        ASSERT_TRUE(wait_until([] { return window_shown("Zentoka"); }, 30s)) << errors();
        ASSERT_TRUE(run_command({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zentoka$",
                                 "windowactivate", "--sync"}));
        // The search field, then Return: the first account's code is copied.
        const auto copied = [] {
            const auto text = clipboard_text();
            return text && text->size() == 6 && text->find_first_not_of("0123456789") == std::string::npos;
        };
        bool seen = false;
        for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
            ASSERT_TRUE(run_command({"xdotool", "key", "--clearmodifiers", "ctrl+f", "Return"}));
            seen = wait_until(copied, 2s);
        }
        ASSERT_TRUE(seen) << "no code was copied";
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 100 / ROUNDS));
        if (round % 2 == 0) {
            ASSERT_EQ(::kill(pid_, SIGTERM), 0);
        } else {
            ASSERT_TRUE(run_command({"xdotool", "key", "--clearmodifiers", "ctrl+q"}));
        }
        const auto status = wait_exit(15s);
        ASSERT_EQ(status, 0) << errors();
        EXPECT_EQ(errors().find("CRITICAL"), std::string::npos) << errors();
        EXPECT_FALSE(copied()) << "the copied code outlived the program on the clipboard";

        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(vault().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT last_used_at FROM accounts", -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_NE(sqlite3_column_type(stmt, 0), SQLITE_NULL) << "the copy's use was lost";
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
}

// The program with its lock on where no agent serves the session (the stand-in polkitd on a
// private system bus): the lock screen's prompt comes up in the program's own password dialog.
class ProgramPrompting : public ProgramUnderWindowManager {
protected:
    void SetUp() override {
        ProgramUnderWindowManager::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The program keeps the session's own bus; only its system bus is the stand-in's.
        polkit_.up(true);
        if (!zentoka::test::PolkitBus::available()) GTEST_SKIP() << "no private bus";
        zentoka::test::g_script = zentoka::test::Script::AgentRequired;
        zentoka::test::reset_agent_record();
    }
    void TearDown() override {
        ProgramUnderWindowManager::TearDown();
        polkit_.down();
    }

    // A vault that was onboarded with the lock on; the program starts locked and, once its window
    // has the focus, asks by itself.
    void start_locked() {
        start();
        ASSERT_TRUE(wait_until([&] { return group_count(vault()) == 3; }, 30s)) << errors();
        ASSERT_EQ(::kill(pid_, SIGTERM), 0);
        ASSERT_EQ(wait_exit(15s), 0) << errors();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(vault().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "INSERT OR REPLACE INTO settings (key, value) VALUES "
                               "('onboardingDone', '1'), ('lockEnabled', '1')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        start();
        ASSERT_TRUE(wait_until([] { return window_shown("Zentoka"); }, 30s)) << errors();
        ASSERT_TRUE(run_command({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zentoka$",
                                 "windowactivate", "--sync"}));
        ASSERT_TRUE(wait_until([] { return dialog_shown(); }, 30s)) << "no password dialog; " << errors();
    }

    // The password dialog is on screen. Its title is not Latin: xdotool matches it only in a
    // UTF-8 locale, which a fresh machine's root session may not have set.
    static bool dialog_shown() {
        return run_command(
            {"env", "LC_ALL=C.UTF-8", "xdotool", "search", "--onlyvisible", "--name", "^本人確認$"});
    }

    zentoka::test::PolkitBus polkit_;
};

// Quitting while the password dialog is up (Ctrl+Q in the dialog, or a logout's SIGTERM) ends
// the prompt as a cancel and the program at once.
TEST_F(ProgramPrompting, QuittingWhileThePasswordDialogIsUpEndsThePromptAndTheProgramAtOnce) {
    struct Case {
        const char* name;
        std::function<void(pid_t)> quit;
    };
    const Case cases[] = {
        {"Ctrl+Q in the dialog",
         [](pid_t) {
             ASSERT_TRUE(run_command({"env", "LC_ALL=C.UTF-8", "xdotool", "search", "--sync", "--onlyvisible",
                                      "--name", "^本人確認$", "windowactivate", "--sync"}));
             ASSERT_TRUE(run_command({"xdotool", "key", "--clearmodifiers", "ctrl+q"}));
         }},
        {"SIGTERM", [](pid_t pid) { ASSERT_EQ(::kill(pid, SIGTERM), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(vault().parent_path());
        zentoka::test::reset_agent_record();
        start_locked();
        if (HasFatalFailure()) return;
        c.quit(pid_);
        EXPECT_EQ(wait_exit(5s), 0) << "the program did not end while its prompt was up; " << errors();
        EXPECT_FALSE(dialog_shown());
        std::lock_guard hold(zentoka::test::g_agent.mutex);
        EXPECT_TRUE(zentoka::test::g_agent.asked);
        EXPECT_TRUE(zentoka::test::g_agent.sender.empty()) << "the program's agent was never unregistered";
    }
}

TEST_F(Program, ItsWebEngineProcessesEndWithIt) {
    // Orphans of the program come to this process, which shows any that outlive it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    start();
    const auto engine = [&] {
        int web = 0;
        int network = 0;
        for (const auto& [pid, name] : children_of(pid_)) {
            web += name.starts_with("WebKitWebProces") ? 1 : 0;
            network += name.starts_with("WebKitNetworkPr") ? 1 : 0;
        }
        return web > 0 && network > 0;
    };
    EXPECT_TRUE(wait_until([] { return window_shown("Zentoka"); }, 30s)) << errors();
    EXPECT_TRUE(wait_until(engine, 30s)) << "no web and network process under the program";

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(wait_exit(15s), 0) << errors();
    const auto left = children_of(::getpid());
    std::string names;
    for (const auto& [pid, name] : left) names += name + " ";
    EXPECT_TRUE(left.empty()) << "outlived the program: " << names;
    for (const auto& [pid, name] : left) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(Program, AVaultThatCannotBeOpenedEndsTheProgram) {
    fs::create_directories(vault());  // a directory where the database file belongs
    start();
    const auto status = wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_NE(*status, 0);
    EXPECT_NE(errors().find("zentoka.sqlite3"), std::string::npos) << errors();
}

}  // namespace
