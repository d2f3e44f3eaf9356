// The quick window: its frame on the pointer's monitor, the toggle on each press, the delayed
// hide that a new summons cancels, and hide_quick / open_main.

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "mock/host.hpp"
#include "quick.hpp"

namespace zentoka {
namespace {

using commands::Reply;
using commands::Request;

TEST(QuickFrame, LeftEdgeOfTheWorkAreaCentredVertically) {
    struct Case {
        const char* what;
        Monitor monitor;
        Rect frame;
    };
    const std::vector<Case> cases{
        // Scale 2, a work area 1,600 high whose top is at 50: 840 x 1280 with its top at 210.
        {"tall scale 2", {{0, 50, 3000, 1600}, 2.0}, {0, 210, 840, 1280}},
        // Only 1,000 high: the whole height, top at 50.
        {"short scale 2", {{0, 50, 3000, 1000}, 2.0}, {0, 50, 840, 1000}},
        {"scale 1", {{0, 27, 1920, 1053}, 1.0}, {0, 234, 420, 640}},  // (1053-640)/2 = 206.5 -> 207
        {"second monitor", {{1920, 0, 2560, 1400}, 1.0}, {1920, 380, 420, 640}},
        // Fractional scales round to whole pixels, halves away from zero.
        {"scale 1.25", {{0, 0, 2400, 1301}, 1.25}, {0, 251, 525, 800}},  // (1301-800)/2 = 250.5
        {"scale 1.5", {{-1080, 0, 1080, 1900}, 1.5}, {-1080, 470, 630, 960}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(quick_frame(c.monitor), c.frame);
    }
}

// Delayed jobs kept for the test to run.
struct ManualLater {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> jobs;
    Later later() {
        return [this](std::chrono::milliseconds delay, std::function<void()> job) {
            jobs.emplace_back(delay, std::move(job));
        };
    }
    void run_all() {
        auto now = std::move(jobs);
        jobs.clear();
        for (auto& [delay, job] : now) job();
    }
};

class Quick : public ::testing::Test {
protected:
    void SetUp() override {
        // Two monitors side by side; the first is the primary one.
        host_.add_monitor({0, 0, 3000, 1700}, {{0, 50, 3000, 1600}, 2.0});
        host_.add_monitor({3000, 0, 1920, 1080}, {{3000, 0, 1920, 1040}, 1.0});
    }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& e : host_.events()) out.push_back(e.name + ">" + e.window + ":" + e.payload);
        return out;
    }

    test::FakeHost host_;
    ManualLater later_;
};

TEST_F(Quick, ShowsOnTheMonitorUnderThePointer) {
    struct Case {
        const char* what;
        std::optional<Point> cursor;
        std::vector<std::string> placement;
    };
    const std::vector<Case> cases{
        {"pointer on the second display",
         Point{3500, 500},
         {"size:quick:420x640", "position:quick:3000,200"}},
        {"pointer on the main display", Point{10, 10}, {"size:quick:840x1280", "position:quick:0,210"}},
        {"pointer off every display: primary",
         Point{-5, -5},
         {"size:quick:840x1280", "position:quick:0,210"}},
        {"no pointer position: primary", std::nullopt, {"size:quick:840x1280", "position:quick:0,210"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeHost host;
        host.add_monitor({0, 0, 3000, 1700}, {{0, 50, 3000, 1600}, 2.0});
        host.add_monitor({3000, 0, 1920, 1080}, {{3000, 0, 1920, 1040}, 1.0});
        host.set_cursor(c.cursor);
        const auto before = QUICK_SHOWN.load();
        toggle_quick(host, later_.later());
        auto expected = c.placement;
        expected.insert(expected.end(), {"show:quick", "focus:quick"});
        EXPECT_EQ(host.window_calls(), expected);
        EXPECT_EQ(QUICK_SHOWN.load(), before + 1);
        ASSERT_EQ(host.events().size(), 1U);
        EXPECT_EQ(host.events()[0], (test::FakeHost::Event{"quick-opened", "null", "quick"}));
    }
}

TEST_F(Quick, WithoutAnyMonitorTheWindowIsCentred) {
    test::FakeHost host;
    toggle_quick(host, later_.later());
    EXPECT_EQ(host.window_calls(), (std::vector<std::string>{"center:quick", "show:quick", "focus:quick"}));
}

TEST_F(Quick, SecondPressDismissesAndHidesAfterTheDelay) {
    host_.set_cursor(Point{10, 10});
    on_hotkey(host_, {}, shell::KeyState::Pressed);
    on_hotkey(host_, {}, shell::KeyState::Released);  // releasing does nothing
    ASSERT_TRUE(host_.window_visible("quick"));
    const auto calls = host_.window_calls().size();

    toggle_quick(host_, later_.later());
    EXPECT_EQ(events(), (std::vector<std::string>{"quick-opened>quick:null", "quick-dismiss>quick:null"}));
    EXPECT_EQ(host_.window_calls().size(), calls);  // not hidden yet: the panel plays its close
    ASSERT_EQ(later_.jobs.size(), 1U);
    EXPECT_EQ(later_.jobs[0].first, std::chrono::milliseconds(900));

    later_.run_all();
    host_.run_queued();  // the hide itself is made on the main thread
    EXPECT_FALSE(host_.window_visible("quick"));
    EXPECT_EQ(host_.window_calls().back(), "hide:quick");
}

TEST_F(Quick, SummoningWithinTheDelayCancelsThePendingHide) {
    host_.set_visible("quick", true);
    dismiss_quick(host_, later_.later());
    host_.set_visible("quick", false);    // the panel hid itself with hide_quick
    toggle_quick(host_, later_.later());  // summoned again before 900 ms
    ASSERT_TRUE(host_.window_visible("quick"));

    later_.run_all();
    host_.run_queued();
    EXPECT_TRUE(host_.window_visible("quick"));
    EXPECT_NE(host_.window_calls().back(), "hide:quick");

    // A summons that lands after the delay's own look but before the main thread hides.
    dismiss_quick(host_, later_.later());
    later_.run_all();
    ++QUICK_SHOWN;
    host_.run_queued();
    EXPECT_TRUE(host_.window_visible("quick"));
}

// In the program the delay is a timer of the host's main loop: no thread of ours sleeps
// through it, and it ends with the host.
TEST_F(Quick, TheProgramsDelayIsATimerOfTheHost) {
    host_.set_visible("quick", true);
    dismiss_quick(host_);
    EXPECT_EQ(host_.delays(), std::vector<std::chrono::milliseconds>{QUICK_HIDE_DELAY});
    host_.run_queued();
    EXPECT_TRUE(host_.window_visible("quick"));  // not before the delay
    host_.pass_delays();
    EXPECT_FALSE(host_.window_visible("quick"));

    // Summoned again within the delay: the timer finds the counter moved and leaves it shown.
    host_.set_visible("quick", true);
    dismiss_quick(host_);
    host_.set_visible("quick", false);
    toggle_quick(host_);
    host_.pass_delays();
    EXPECT_TRUE(host_.window_visible("quick"));
}

TEST_F(Quick, HideQuickAndOpenMainCommands) {
    auto send = [this](std::string name) {
        std::promise<Reply> promise;
        auto answer = promise.get_future();
        // Neither needs Core: they are served before start-up hands it over.
        commands::handle(nullptr, host_, Request{"quick", std::move(name), "application/json", "", {}},
                         [&promise](Reply reply) { promise.set_value(std::move(reply)); });
        return answer.get();
    };
    host_.set_visible("quick", true);
    Reply reply = send("hide_quick");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(host_.window_calls(), std::vector<std::string>{"hide:quick"});

    host_.set_visible("quick", true);
    reply = send("open_main");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(host_.window_calls(), (std::vector<std::string>{"hide:quick", "hide:quick", "unminimize:main",
                                                              "show:main", "focus:main"}));
    EXPECT_TRUE(host_.events().empty());  // at once: no animation asked for
}

}  // namespace
}  // namespace zentoka
