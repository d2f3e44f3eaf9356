/*
 * Plays the window system and the event loop, so that core code can run without a screen. A test
 * first sets up monitors, cursor, visibility and refused hot keys; the core then calls the
 * overridden methods, which answer from that state and log what was asked. Work posted for the
 * main thread is only stored, and runs on the test's thread when run_queued or pass_delays is
 * called. One mutex guards these lists and maps, and stored jobs run after it is released, so a
 * job may call back into the host.
 */
#pragma once
// A Host double: records events and window operations instead of showing anything.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The core's header by its full path: "host.hpp" would find this file itself.
#include "src/host.hpp"

namespace zentoka::test {

class FakeHost : public Host {
public:
    // Equality covers all three fields, so events() can be compared with a whole expected list.
    // `window` is empty when emit was given no window.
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
    // Passing nullopt keeps the recorded visibility: a hidden window that is unminimized or
    // focused still counts as hidden.
    void unminimize_window(std::string_view label) override { record("unminimize", label, std::nullopt); }
    void focus_window(std::string_view label) override { record("focus", label, std::nullopt); }
    // A window that was never shown, hidden or given to set_visible counts as hidden.
    bool window_visible(std::string_view label) override {
        std::lock_guard hold(mutex_);
        auto found = visible_.find(std::string(label));
        return found != visible_.end() && found->second;
    }
    // The size becomes the detail of the log entry: "main" at 800 by 600 is logged as
    // "size:main:800x600".
    void set_window_size(std::string_view label, int width, int height) override {
        record("size", label, std::nullopt, std::to_string(width) + "x" + std::to_string(height));
    }
    void set_window_position(std::string_view label, int x, int y) override {
        record("position", label, std::nullopt, std::to_string(x) + "," + std::to_string(y));
    }
    void center_window(std::string_view label) override { record("center", label, std::nullopt); }

    std::optional<Point> cursor_position() override {
        std::lock_guard hold(mutex_);
        return cursor_;
    }
    // The right and bottom edges are exclusive: with x = 0 and width = 1920, the point 1919 is
    // inside and 1920 belongs to a neighbour starting there. Where monitors overlap, the one added
    // first wins; a point in no monitor gives nullopt.
    std::optional<Monitor> monitor_at(Point point) override {
        std::lock_guard hold(mutex_);
        for (const auto& [bounds, monitor] : monitors_) {
            if (point.x >= bounds.x && point.x < bounds.x + bounds.width && point.y >= bounds.y &&
                point.y < bounds.y + bounds.height) {
                return monitor;
            }
        }
        return std::nullopt;
    }
    std::optional<Monitor> primary_monitor() override {
        std::lock_guard hold(mutex_);
        if (monitors_.empty()) return std::nullopt;
        return monitors_.front().second;
    }

    // The registrar double: keys in `refused` are held by "another application".
    std::expected<void, shell::HotKeyError> register_hotkey(const shell::HotKey& key) override {
        std::lock_guard hold(mutex_);
        const std::string text = shell::print_hotkey(key);
        // A refused key returns before it is recorded, so hotkeys() lists successful registrations
        // only.
        if (refused_.contains(text)) return std::unexpected(shell::HotKeyError::Taken);
        registered_.push_back(text);
        return {};
    }
    // Refused keys stay refused; only the registrations are dropped.
    void unregister_hotkeys() override {
        std::lock_guard hold(mutex_);
        registered_.clear();
    }

    void run_on_main(std::function<void()> fn) override {
        std::lock_guard hold(mutex_);
        queued_.push_back(std::move(fn));
    }
    // Held until the test lets the time pass (pass_delays).
    void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        std::lock_guard hold(mutex_);
        delayed_.emplace_back(delay, std::move(fn));
    }
    void quit() override { quit_ = true; }

    // Screens: the first monitor added is the primary one. `bounds` is the whole monitor.
    void add_monitor(Rect bounds, Monitor monitor) {
        std::lock_guard hold(mutex_);
        monitors_.emplace_back(bounds, monitor);
    }
    void set_cursor(std::optional<Point> cursor) {
        std::lock_guard hold(mutex_);
        cursor_ = cursor;
    }
    // Matched against the output of print_hotkey, so `text` must be spelled exactly in that form.
    void refuse_hotkey(std::string text) {
        std::lock_guard hold(mutex_);
        refused_.insert(std::move(text));
    }
    // The hot keys registered now, in their printed form.
    [[nodiscard]] std::vector<std::string> hotkeys() {
        std::lock_guard hold(mutex_);
        return registered_;
    }
    // Runs what was queued for the main thread, as the event loop would.
    // The delays asked for since the last pass, in order.
    std::vector<std::chrono::milliseconds> delays() {
        std::lock_guard hold(mutex_);
        std::vector<std::chrono::milliseconds> out;
        for (const auto& [delay, fn] : delayed_) out.push_back(delay);
        return out;
    }
    // Every delay has passed: its job runs, on the main thread (the test's).
    void pass_delays() {
        std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> jobs;
        {
            std::lock_guard hold(mutex_);
            // Taking the whole list first means that a job asking for a new delay adds it to the
            // emptied list, where it waits for the next pass.
            jobs.swap(delayed_);
        }
        // Jobs run in the order they were asked for, not by length: 500 ms asked before 100 ms
        // runs first.
        for (auto& [delay, job] : jobs) job();
    }
    void run_queued() {
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard hold(mutex_);
            // As in pass_delays, work queued by a running job waits for the next call, so a job
            // that requeues itself cannot loop here forever.
            jobs.swap(queued_);
        }
        for (auto& job : jobs) job();
    }

    // Changes the state without a log entry, so window_calls() shows only what the code under test
    // did.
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
    // The visibility changes under the same lock as the log entry, so another thread never sees
    // one without the other.
    void record(std::string_view op, std::string_view label, std::optional<bool> visible,
                const std::string& detail = {}) {
        std::lock_guard hold(mutex_);
        calls_.push_back(std::string(op) + ":" + std::string(label) + (detail.empty() ? "" : ":" + detail));
        if (visible) visible_[std::string(label)] = *visible;
    }

    std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> calls_;
    std::map<std::string, bool> visible_;
    std::vector<std::function<void()>> queued_;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed_;
    std::optional<Point> cursor_;
    std::vector<std::pair<Rect, Monitor>> monitors_;
    std::set<std::string> refused_;
    std::vector<std::string> registered_;
    bool quit_ = false;
};

}  // namespace zentoka::test
