#pragma once
// For death tests of what must outlive the exit handlers: step(i) runs over and over on a thread of
// its own, and once it has run the process exits (exit(0)) while that thread is still at it.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace testsupport {

[[noreturn]] inline void exitWhileRepeating(std::function<void(int)> step)
{
    std::atomic<bool> started = false;
    std::thread([&started, step = std::move(step)] {
        for (int i = 0;; ++i) {
            step(i);
            started = true;
        }
    }).detach();
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::exit(0);
}

}  // namespace testsupport
