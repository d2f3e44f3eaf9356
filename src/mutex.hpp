#pragma once
// A value that can only be reached while its own mutex is held.

#include <mutex>
#include <utility>

namespace zentoka {

template <class T>
class Mutex {
public:
    template <class... Args>
    explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Access to the value for as long as the guard lives.
    class Guard {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        friend class Mutex;
        Guard(std::mutex& mutex, T& value) : hold_(mutex), value_(&value) {}
        std::unique_lock<std::mutex> hold_;
        T* value_;
    };

    [[nodiscard]] Guard lock() { return Guard(mutex_, value_); }

private:
    std::mutex mutex_;
    T value_;
};

}  // namespace zentoka
