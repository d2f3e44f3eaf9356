#pragma once
// Ends a test's Core as the program ends its own: stopped first (no task of ours runs against
// it or the host any more), then let go here, once the commands that were refused have let go
// of it too, so it never goes on another thread after the test's doubles.

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core.hpp"

namespace zentoka::test {

inline void release(std::shared_ptr<Core>& core, const std::function<void()>& pump = {}) {
    if (!core) return;
    core->stop(pump);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (core.use_count() > 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    EXPECT_EQ(core.use_count(), 1) << "something of ours still holds Core after it stopped";
    core.reset();
}

}  // namespace zentoka::test
