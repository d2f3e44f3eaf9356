// The real sign-in window (WebKitGTK under the test display) driven through the command path,
// as the pages send `backup_sign_in`: completed, cancelled, closed, destroyed and offline, again
// and again, with the program's other commands still answering.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "local_https.hpp"
#include "mock/backup_env.hpp"
#include "mock/backup_service.hpp"
#include "platform/handoff.hpp"
#include "program_support.hpp"
#include "shell/web_auth.hpp"

namespace zentoka {
namespace {

using namespace std::chrono_literals;
using shell_test::closed_local_port;
using shell_test::sign_in_window;

// Spins the GTK main loop (this thread) until `done` or the time runs out.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The iteration below blocks until some source is ready. This empty 20 ms timer wakes it, so
    // `done` and the deadline are looked at again even when nothing else happens in the loop.
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    // Asked once more, so a condition met in the last iteration counts even at the deadline.
    // `done` is therefore called again after it has held, and must stand that.
    return done();
}

// The event loop of this thread is the program's main thread.
class MainLoopHost : public Host {
public:
    void emit(std::string_view, std::string, std::string_view) override {}
    void show_window(std::string_view) override {}
    void hide_window(std::string_view) override {}
    void unminimize_window(std::string_view) override {}
    void focus_window(std::string_view) override {}
    bool window_visible(std::string_view) override { return false; }
    void run_on_main(std::function<void()> fn) override { handoff::run_idle(nullptr, std::move(fn)); }
    void quit() override {}
};

// Complete, Cancel and Offline differ in the address the session is sent to. Close, Destroy and
// Stay share one page that goes nowhere and differ in what the test then does to the window.
enum class Way { Complete, Cancel, Close, Destroy, Offline, Stay };

// Where each sign-in's session is made and destroyed, and what address it is sent to.
struct Record {
    // Taken when the fixture is built, on the thread that later runs the test body and the GTK
    // loop.
    std::thread::id main = std::this_thread::get_id();
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> off_main{0};
    // Counts a wrong thread instead of failing on the spot, so the tests can check the total once
    // at their end.
    void on_thread() {
        if (std::this_thread::get_id() != main) ++off_main;
    }
};

// The real session, sent to the local stand-in for Apple's page instead of Apple's.
class Redirected : public WebAuthSession {
public:
    Redirected(std::unique_ptr<WebAuthSession> real, std::string base, Record& record)
        : real_(std::move(real)), base_(std::move(base)), record_(record) {
        record_.on_thread();
        ++record_.made;
    }
    // The real session is torn down before the count goes up, so `destroyed == made` means that
    // every real session is completely gone, not merely on its way out.
    ~Redirected() override {
        record_.on_thread();
        real_.reset();
        ++record_.destroyed;
    }
    bool available() const override { return real_->available(); }
    bool start(const std::string& address, const std::string& scheme,
               std::function<void(std::optional<std::string>, std::optional<int>)> done) override {
        record_.on_thread();
        return real_->start(base_ + address.substr(address.find('?')), scheme, std::move(done));
    }

private:
    std::unique_ptr<WebAuthSession> real_;
    std::string base_;
    Record& record_;
};

// Apple's page and the service's return page in one: it sends the browser straight on to the
// callback scheme with the request's state, signed in as "user-1" or cancelled.
class ApplePage {
public:
    [[nodiscard]] std::string at(std::string_view path) const { return server_.at(path); }
    [[nodiscard]] std::vector<shell::TrustedCertificate> trusted() const { return server_.trusted(); }

private:
    static std::string redirect(const std::string& query) {
        return "<!doctype html><script>location.href='morveltazentokamac-signin://done?" + query +
               "';</script>";
    }
    shell_test::LocalHttps server_{[](httplib::Server& server) {
        server.Get("/complete", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(redirect("state=" + req.get_param_value("state") + "&id_token=user-1&code=c1"),
                            "text/html");
        });
        server.Get("/cancel", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(
                redirect("state=" + req.get_param_value("state") + "&error=user_cancelled_authorize"),
                "text/html");
        });
        server.Get("/stay", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><p>Sign in</p>", "text/html");
        });
    }};
};

// The failure message's button, once the message is what the window shows.
GtkButton* offline_close_button(GtkWindow* window) {
    GtkWidget* stack = gtk_bin_get_child(GTK_BIN(window));
    if (stack == nullptr || !GTK_IS_STACK(stack)) return nullptr;
    const gchar* shown = gtk_stack_get_visible_child_name(GTK_STACK(stack));
    if (shown == nullptr || std::string_view(shown) != "failed") return nullptr;
    GtkButton* button = nullptr;
    GList* children =
        gtk_container_get_children(GTK_CONTAINER(gtk_stack_get_visible_child(GTK_STACK(stack))));
    for (GList* c = children; c != nullptr; c = c->next) {
        if (GTK_IS_BUTTON(c->data)) button = GTK_BUTTON(c->data);
    }
    g_list_free(children);
    return button;
}

class SignInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        gtk_init(nullptr, nullptr);
        at = std::make_unique<test::Installation>(service.base());
        dir = std::filesystem::temp_directory_path() / ("sign-in-" + std::to_string(getpid()));
        at->core->backup.wiring.lock()->web_auth = [this] {
            std::string base;
            switch (way) {
                case Way::Complete:
                    base = page.at("/complete");
                    break;
                case Way::Cancel:
                    base = page.at("/cancel");
                    break;
                case Way::Offline:
                    base = "https://127.0.0.1:" + std::to_string(closed_port) + "/";
                    break;
                default:
                    base = page.at("/stay");
                    break;
            }
            return std::make_unique<Redirected>(
                shell::make_web_auth_session(nullptr, dir.string(), page.trusted()), base, record);
        };
    }
    void TearDown() override {
        if (at) spin_until([this] { return record.destroyed == record.made; }, 10s);
        at.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    using Answer = zentoka::shell_test::Answer;

    // Sends a command as a page would.
    std::shared_ptr<Answer> send(const std::string& name) {
        at->use();
        // Shared with the callback, so a reply that comes after the test has given up still has
        // somewhere to go.
        auto answer = std::make_shared<Answer>();
        commands::handle(at->core, host, commands::Request{"main", name, "application/json", "{}", {}},
                         [answer](commands::Reply reply) {
                             std::lock_guard hold(answer->mutex);
                             answer->reply = std::move(reply);
                         });
        return answer;
    }

    // `state` is served on the main thread at once: the program still answers.
    void expect_state_answers() {
        auto reply = send("state");
        // An ASSERT leaves only this helper; the calling test carries on after a failure here.
        ASSERT_TRUE(spin_until([&] { return reply->has_value(); }, 5s));
        EXPECT_TRUE(reply->get().ok) << reply->get().body;
    }

    // Runs one sign-in to its end the given way; answers its reply.
    commands::Reply sign_in(Way how) {
        // Set before sending, because the session factory picks its page by it.
        way = how;
        auto reply = send("backup_sign_in");
        GtkWindow* window = nullptr;
        // Either is enough: a command that fails early shows no window, and waiting for one alone
        // would use up the whole limit.
        EXPECT_TRUE(spin_until([&] { return (window = sign_in_window()) != nullptr || reply->has_value(); }));
        // Asks the window to close, as its close button would, while the next line tears the
        // widget down without asking.
        if (how == Way::Close && window != nullptr) gtk_window_close(window);
        if (how == Way::Destroy && window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
        // A failed load does not end the sign-in by itself: the window shows its message, and the
        // click on the button brings the answer.
        if (how == Way::Offline && window != nullptr) {
            GtkButton* close = nullptr;
            EXPECT_TRUE(spin_until([&] { return (close = offline_close_button(window)) != nullptr; }));
            if (close != nullptr) gtk_button_clicked(close);
        }
        EXPECT_TRUE(spin_until([&] { return reply->has_value(); }));
        // The window goes with the answer.
        EXPECT_TRUE(spin_until([] { return sign_in_window() == nullptr; }, 10s));
        // If no reply came in time this is the error "no answer", so the caller's comparison fails
        // as well.
        return reply->get();
    }

    mock::BackupService service;
    ApplePage page;
    MainLoopHost host;
    Record record;
    Way way = Way::Stay;
    int closed_port = closed_local_port();
    std::filesystem::path dir;
    // Declared last, so it would go first: the core's session factory uses the members above.
    std::unique_ptr<test::Installation> at;
};

TEST_F(SignInWindow, EveryEndOfTheWindowAnswersAndTheProgramGoesOn) {
    struct Case {
        Way way;
        bool ok;
        std::string_view answer;
    };
    const Case cases[] = {
        {Way::Complete, true, R"({"phase":"needsPassword","lastBackup":null,"message":null})"},
        {Way::Cancel, false, "appleCancelled"},
        {Way::Close, false, "appleCancelled"},
        {Way::Destroy, false, "appleCancelled"},
        {Way::Offline, false, "appleCancelled"},
    };
    // All rounds share one installation, so each sign-in starts from what the earlier ones left, a
    // completed one included.
    for (int round = 0; round < 5; ++round) {
        for (const Case& c : cases) {
            // "round 2, way 4" is the Offline case of the third round.
            SCOPED_TRACE("round " + std::to_string(round) + ", way " +
                         std::to_string(static_cast<int>(c.way)));
            const commands::Reply reply = sign_in(c.way);
            EXPECT_EQ(reply.ok, c.ok);
            EXPECT_EQ(reply.body, c.answer);
            expect_state_answers();
        }
    }
    // A session may outlive its reply for a moment, so the counts are compared only once they have
    // settled.
    ASSERT_TRUE(spin_until([this] { return record.destroyed == record.made; }, 10s));
    // 5 rounds of 5 cases, one session each.
    EXPECT_EQ(record.made, 25);
    // Every session was made, started and destroyed on the main thread.
    EXPECT_EQ(record.off_main, 0);
}

TEST_F(SignInWindow, ASecondBackupCommandWaitsForTheOpenWindow) {
    way = Way::Stay;
    auto signing_in = send("backup_sign_in");
    ASSERT_TRUE(spin_until([] { return sign_in_window() != nullptr; }));
    auto signing_out = send("backup_sign_out");
    // While the window is open the second command waits for the backup, the program does not.
    expect_state_answers();
    auto unlock = send("unlock");
    ASSERT_TRUE(spin_until([&] { return unlock->has_value(); }, 10s));
    EXPECT_TRUE(unlock->get().ok);
    // Checked after two other commands were answered, so the loop has turned and the sign-out had
    // its chance to finish early.
    EXPECT_FALSE(signing_out->has_value());

    gtk_window_close(sign_in_window());
    // One close ends both: the sign-in is answered as cancelled, and the sign-out that waited
    // behind it can run.
    ASSERT_TRUE(spin_until([&] { return signing_in->has_value() && signing_out->has_value(); }));
    EXPECT_EQ(signing_in->get().body, "appleCancelled");
    EXPECT_TRUE(signing_out->get().ok) << signing_out->get().body;
    expect_state_answers();
    ASSERT_TRUE(spin_until([this] { return record.destroyed == record.made; }, 10s));
    EXPECT_EQ(record.off_main, 0);
}

}  // namespace
}  // namespace zentoka
