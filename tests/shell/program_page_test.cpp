// The real pages in the real shell with the real core: the page asks for `state` through the
// ipc bridge, the core answers, and the page shows what the answer says (onboarding on a
// fresh vault). A screenshot of the window is kept as a test artifact.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "program_support.hpp"

namespace zentoka::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using zentoka::shell_test::save_snapshot;
using zentoka::shell_test::wait_until;

// The page's visible text, read through the web view.
std::string page_text(WebKitWebView* view) {
    return zentoka::shell_test::evaluate(view, "document.body ? document.body.innerText : ''");
}

TEST(ProgramPage, TheStateAnswerReachesTheRealPage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    const fs::path home = zentoka::shell_test::private_home("zentoka-program-page");
    std::shared_ptr<Core> core;
    auto built = zentoka::shell_test::build_program(core, "zentokaprogrampage");
    ASSERT_TRUE(built.has_value()) << built.error();
    auto* shell = dynamic_cast<GtkShell*>(built->get());
    ASSERT_NE(shell, nullptr);

    std::string text;
    const int status = (*built)->run([&](App&, RunEvent event) {
        if (event != RunEvent::Ready) return;
        shell->run_on_main([&] {
            WebKitWebView* main = shell->web_view("main");
            wait_until([&] {
                text = page_text(main);
                return text.find("Zentoka へようこそ") != std::string::npos;
            });
            // Let the entrance animation finish before the picture.
            const auto settle = std::chrono::steady_clock::now() + 2s;
            wait_until([&] { return std::chrono::steady_clock::now() > settle; }, 3s);
            const fs::path shots = fs::path(ZENTOKA_ARTIFACTS);
            fs::create_directories(shots);
            save_snapshot(main, shots / "main-onboarding.png");
            shell->quit();
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("Zentoka へようこそ"), std::string::npos) << "page text: " << text;
    EXPECT_TRUE(fs::exists(home / "data" / "morveltazentokamac" / "zentoka.sqlite3"));
    fs::remove_all(home);
}

}  // namespace
}  // namespace zentoka::shell
