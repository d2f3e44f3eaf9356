#pragma once
// The async runtime: a pool for task commands and a separate pool for blocking work
// (prompts, captures, parsing, network, key derivation), so a slow wait never holds up a task.

#include <chrono>
#include <functional>

namespace zentoka::runtime {

// Runs `task` on the task pool; returns at once.
void spawn(std::function<void()> task);
// Runs `work` on the blocking pool; returns at once.
void spawn_blocking(std::function<void()> work);
// Runs `task` on the task pool once `delay` has passed, on a timer: no thread waits meanwhile.
void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

}  // namespace zentoka::runtime
