// The real panel on a display: the host program, asked for a site that matches a stored
// account, shows its window and, after the scripted device-owner check, answers the current
// code. Runs inside scripts/session (a display, a session bus and an unlocked keyring) and skips
// without a display.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "ZentokaAutoFill/secret_reader.hpp"
#include "ZentokaOTP/otp_generator.hpp"
#include "ZentokaSecurity/uuid.hpp"
#include "doubles/locked_keyring.hpp"
#include "doubles/secret_service_ready.hpp"
#include "doubles/x11_driver.hpp"
#include "platform/keychain.hpp"
#include "platform/paths.hpp"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the host the
// test's environment, including the XDG_DATA_HOME that SetUp sets.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kGroup = "7KQ4MV2XPD.morveltazentokamac";
// Stored in the keyring by the fixture and used by codeAt, so the host and the test compute from
// the same bytes.
const std::string kSecret = "12345678901234567890";

struct HostRun {
    pid_t pid = 0;
    bool panelShown = false;
    std::string line;
    int status = -1;
};

// Starts the scripted host, waits for its window, presses `key` on it every half second (when
// given) and collects its one answer line. `environment` replaces the test's own when given.
// `xdotool`, when given, is run instead of the key every half second: arguments of one xdotool
// command that acts on the panel's window (%1).
HostRun runHost(const std::vector<std::string>& args, std::optional<zentoka::test::X11Driver::Key> key,
                const std::vector<std::string>* environment = nullptr, const std::string& xdotool = {}) {
    HostRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all{ZENTOKA_SCRIPTED_HOST};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = environment != nullptr ? *environment : std::vector<std::string>{};
    std::vector<char*> envp;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ZENTOKA_SCRIPTED_HOST, &actions, nullptr, argv.data(),
                                    environment != nullptr ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    run.pid = pid;

    zentoka::test::X11Driver x11;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool found = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!found && x11.findWindow("Zentoka")) {
            found = true;
            run.panelShown = run.line.empty();
        }
        if (found && key) x11.press(*key);
        if (found && !xdotool.empty()) {
            const std::string command =
                "xdotool search --onlyvisible --name '^Zentoka$' windowfocus --sync " + xdotool +
                " >/dev/null 2>&1";
            [[maybe_unused]] const int rc = std::system(command.c_str());
        }
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 500) > 0) {
            char buffer[512];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            run.line.append(buffer, static_cast<std::size_t>(n));
            if (run.line.find('\n') != std::string::npos) break;
        }
    }
    close(out[0]);
    if (run.line.empty()) kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string codeAt(std::chrono::system_clock::time_point t) {
    const auto date = std::chrono::time_point_cast<zentoka::otp_ext::Date::duration>(t);
    const std::vector<std::uint8_t> secret(kSecret.begin(), kSecret.end());
    // Period, algorithm and digits must match the record that SetUp writes for id_, or the codes
    // would differ for the same secret.
    return *zentoka::otp_ext::OTPGenerator::totp(secret, date, 30, zentoka::otp_ext::OTPAlgorithm::sha1, 6);
}

class AutoFillWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run under scripts/session";
        // Never the user's own keyring: only the private session's.
        if (std::getenv("ZENTOKA_IN_SESSION") == nullptr || !zentoka::test::secretServiceReady()) {
            GTEST_SKIP() << "no Secret Service of a private session: run under scripts/session";
        }
        home_ = fs::temp_directory_path() / ("zentoka-ext-window-" + std::to_string(getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        setenv("XDG_DATA_HOME", home_.c_str(), 1);

        id_ = zentoka::security_ext::UUID::random().uuidString();
        for (char& c : id_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        keychain_ = zentoka::platform::keychain::secret_service();
        const std::vector<std::uint8_t> secret(kSecret.begin(), kSecret.end());
        const auto status = keychain_->add(query(), secret);
        if (status != zentoka::platform::keychain::Status::Success) {
            GTEST_SKIP() << "no Secret Service to hold the account secret (status "
                         << static_cast<int>(status) << ")";
        }
        stored_ = true;

        const auto container = zentoka::platform::paths::group_container(kGroup);
        ASSERT_TRUE(container.has_value());
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        list.push_back({{"id", "other"},
                        {"issuer", "Other"},
                        {"accountName", "x"},
                        {"domain", "other.test"},
                        {"algorithm", "SHA1"},
                        {"digits", 6},
                        {"period", 30},
                        {"favorite", true}});
        list.push_back({{"id", id_},
                        {"issuer", "Example"},
                        {"accountName", "alice"},
                        {"domain", "example.com"},
                        {"algorithm", "SHA1"},
                        {"digits", 6},
                        {"period", 30},
                        {"favorite", false}});
        // A second "Example" whose key was never stored: a search for "exam" leaves two rows.
        list.push_back({{"id", "second"},
                        {"issuer", "Example"},
                        {"accountName", "bob"},
                        {"domain", "bob.test"},
                        {"algorithm", "SHA1"},
                        {"digits", 6},
                        {"period", 30},
                        {"favorite", false}});
        std::ofstream(*container / "autofill-accounts.json") << list.dump();
    }

    void TearDown() override {
        if (stored_) (void)keychain_->remove(query());
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // Add and remove share this query, and the locked-keyring test repeats its values as
    // attributes. They have to match what the host looks up, or the secret will not be found.
    zentoka::platform::keychain::Query query() const {
        zentoka::platform::keychain::Query q;
        q.service = std::string(zentoka::autofill_ext::kSecretService);
        q.account = id_;
        q.keychain = zentoka::platform::keychain::Keychain::Shared;
        q.access_group = kGroup;
        return q;
    }

    void expectCurrentCode(const HostRun& run, std::chrono::system_clock::time_point before) {
        const auto after = std::chrono::system_clock::now();
        ASSERT_FALSE(run.line.empty());
        const auto answer = nlohmann::json::parse(run.line);
        EXPECT_EQ(answer.at("result"), "oneTimeCode");
        const std::string code = answer.at("code");
        // The step may change while the host runs. If it starts at second 25 and answers at 32,
        // the code belongs to step 0 or step 1, and both are accepted. This is enough because the
        // wait for an answer is capped at 20 seconds, less than one period.
        EXPECT_TRUE(code == codeAt(before) || code == codeAt(after)) << code;
        EXPECT_EQ(run.status, 0);
    }

    fs::path home_;
    std::string id_;
    std::shared_ptr<zentoka::platform::keychain::Backend> keychain_;
    bool stored_ = false;
};

}  // namespace

TEST_F(AutoFillWindow, SuggestedAccountIsFilledWithReturnAfterTheCheck) {
    const auto before = std::chrono::system_clock::now();
    const HostRun run = runHost({"--auth-delay-ms=700", "https://login.example.com/signin"},
                                zentoka::test::X11Driver::Key::returnKey);
    EXPECT_TRUE(run.panelShown);
    expectCurrentCode(run, before);
}

// The keyboard alone, as a user without a mouse: a search that leaves two accounts (so Return in
// the field fills nothing), then arrows onto a row and a key that activates it. The first Down
// passes over the section's header; Up from a row goes back a row. A double click fills too.
// Each round clicks into the search field first, so a round that began on the locked face is
// simply done again.
TEST_F(AutoFillWindow, RowsFillFromTheKeyboardAndADoubleClick) {
    struct Case {
        const char* name;
        std::string keys;
    };
    const std::string search = "mousemove --window %1 200 87 click 1 key ctrl+a type --args 1 exam ";
    const Case cases[] = {
        {"Down, Return", search + "key Down Return"},
        {"Down, Down, Up, Space", search + "key Down Down Up space"},
        {"Down, keypad Enter", search + "key Down KP_Enter"},
        // The row under the header "Choose an Account": the second item of 46 pixels.
        {"a double click", search + "mousemove --window %1 200 186 click --repeat 2 --delay 80 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = std::chrono::system_clock::now();
        const HostRun run =
            runHost({"--auth-delay-ms=0", "https://elsewhere.test/"}, std::nullopt, nullptr, c.keys);
        EXPECT_TRUE(run.panelShown);
        expectCurrentCode(run, before);
    }
}

TEST_F(AutoFillWindow, ChosenAccountIsFilledWithoutAClick) {
    const auto before = std::chrono::system_clock::now();
    // No key is pressed, so the fill can only come from the record named in the request. The
    // longer delay keeps the panel open over several 500 ms turns of the loop, giving it time to
    // be found.
    const HostRun run =
        runHost({"--auth-delay-ms=1500", "--record", id_, "https://login.example.com/"}, std::nullopt);
    EXPECT_TRUE(run.panelShown);
    expectCurrentCode(run, before);
}

TEST_F(AutoFillWindow, EscapeCancelsTheRequest) {
    // The check itself is cancelled too, which leaves the panel open on its locked face; the
    // answer comes from Escape.
    const HostRun run = runHost({"--auth=cancel", "--auth-delay-ms=300", "https://login.example.com/"},
                                zentoka::test::X11Driver::Key::escape);
    EXPECT_TRUE(run.panelShown);
    ASSERT_FALSE(run.line.empty());
    const auto answer = nlohmann::json::parse(run.line);
    EXPECT_EQ(answer.at("result"), "cancelled");
    EXPECT_EQ(answer.at("errorCode"), 1);
    EXPECT_EQ(run.status, 1);
}

TEST_F(AutoFillWindow, RequestWithoutUserInteractionIsDeclinedWithoutAWindow) {
    const HostRun run =
        runHost({"--without-ui", "--record", id_, "https://login.example.com/"}, std::nullopt);
    EXPECT_FALSE(run.panelShown);
    const auto answer = nlohmann::json::parse(run.line);
    // Told apart from a user's cancel by the error code, 100 instead of 1; the exit status is 1
    // for both.
    EXPECT_EQ(answer.at("errorCode"), 100);
    EXPECT_EQ(run.status, 1);
}

TEST_F(AutoFillWindow, LockedKeyringNeverPromptsAndEscapeStillCancels) {
    zentoka::test::LockedKeyring keyring;
    if (!keyring.ready()) GTEST_SKIP() << "the Secret Service makes no collection without a prompt";
    // The account's secret lives only in a collection of the test's own, which is then locked.
    (void)keychain_->remove(query());
    const std::vector<std::uint8_t> secret(kSecret.begin(), kSecret.end());
    ASSERT_TRUE(keyring.store(
        {{"service", query().service}, {"account", id_}, {"access-group", kGroup}, {"keychain", "shared"}},
        secret));
    ASSERT_TRUE(keyring.lock());
    zentoka::test::PromptWatch watch;
    ASSERT_TRUE(watch.watching());

    // The chosen account is filled right after the check: its secret cannot be read, so the
    // panel stays with the key message, drawing and taking keys, until Escape cancels.
    const HostRun run = runHost({"--auth-delay-ms=0", "--record", id_, "https://login.example.com/"},
                                zentoka::test::X11Driver::Key::escape);
    const int unlocks = watch.unlockRequests({run.pid});
    const int prompts = watch.promptsShown({run.pid});
    watch.dismissAll({run.pid});  // a prompt left by a failing run goes away with it
    EXPECT_EQ(unlocks, 0);
    EXPECT_EQ(prompts, 0);
    EXPECT_TRUE(keyring.isLocked());
    ASSERT_FALSE(run.line.empty()) << "the panel never answered";
    const auto answer = nlohmann::json::parse(run.line);
    EXPECT_EQ(answer.at("result"), "cancelled");
    EXPECT_EQ(answer.at("errorCode"), 1);
    EXPECT_EQ(run.status, 1);
}

// Requests that are declined without a panel are answered with no display at all.
TEST(HostProgram, DeclinedRequestsNeedNoDisplay) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // The prefixes include the equals sign, so variables whose names merely begin with these
        // words are kept.
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=")) continue;
        environment.push_back(entry);
    }
    struct Case {
        std::vector<std::string> args;
        int errorCode;
    };
    // The "any" record was never stored: a request without user interaction gets 100 here just as
    // it does with a stored account.
    const Case cases[] = {
        {{"--type", "password", "https://login.example.com/"}, 0},
        {{"--type", "passkey-assertion", "example.com"}, 0},
        {{"--type", "passkey-registration", "example.com"}, 0},
        {{"--without-ui", "--record", "any", "https://login.example.com/"}, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const HostRun run = runHost(c.args, std::nullopt, &environment);
        EXPECT_FALSE(run.panelShown);
        ASSERT_FALSE(run.line.empty());
        const auto answer = nlohmann::json::parse(run.line);
        EXPECT_EQ(answer.at("result"), "cancelled");
        EXPECT_EQ(answer.at("errorCode"), c.errorCode);
        EXPECT_EQ(run.status, 1);
    }
}
