#pragma once
// A Host double: records events and window operations instead of showing anything.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"

namespace zentoka::test {

class FakeHost : public Host {
public:
    struct Event {
        std::string name;
        std::string payload;
        std::string window;
        friend bool operator==(const Event&, const Event&) = default;
    };

    void emit(std::string_view event, std::string payload_json, std::string_view window = {}) override {
        std::lock_guard hold(mutex_);
        events_.push_back({std::string(event), std::move(payload_json), std::string(window)});
    }
    void show_window(std::string_view label) override { record("show", label, true); }
    void hide_window(std::string_view label) override { record("hide", label, false); }
    void unminimize_window(std::string_view label) override { record("unminimize", label, std::nullopt); }
    void focus_window(std::string_view label) override { record("focus", label, std::nullopt); }
    bool window_visible(std::string_view label) override {
        std::lock_guard hold(mutex_);
        auto found = visible_.find(std::string(label));
        return found != visible_.end() && found->second;
    }
    void run_on_main(std::function<void()> fn) override {
        std::lock_guard hold(mutex_);
        queued_.push_back(std::move(fn));
    }
    void quit() override { quit_ = true; }

    void set_visible(std::string_view label, bool visible) {
        std::lock_guard hold(mutex_);
        visible_[std::string(label)] = visible;
    }
    [[nodiscard]] std::vector<Event> events() {
        std::lock_guard hold(mutex_);
        return events_;
    }
    // Window operations in order, as "show:main".
    [[nodiscard]] std::vector<std::string> window_calls() {
        std::lock_guard hold(mutex_);
        return calls_;
    }

private:
    void record(std::string_view op, std::string_view label, std::optional<bool> visible) {
        std::lock_guard hold(mutex_);
        calls_.push_back(std::string(op) + ":" + std::string(label));
        if (visible) visible_[std::string(label)] = *visible;
    }

    std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> calls_;
    std::map<std::string, bool> visible_;
    std::vector<std::function<void()>> queued_;
    bool quit_ = false;
};

}  // namespace zentoka::test
