#pragma once
// Runs queued commands one at a time on its own background thread, in the order they were added.
// The queue's lock is never held while a command runs.
#include "VIZAZA/INECommand.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class INEActiveObjectEngine {
public:
    INEActiveObjectEngine();
    // Stops the loop and waits for it.
    ~INEActiveObjectEngine();
    INEActiveObjectEngine(const INEActiveObjectEngine&) = delete;
    INEActiveObjectEngine& operator=(const INEActiveObjectEngine&) = delete;

    // Any thread, a running command included. The command is queued when the call returns.
    void addCommand(std::shared_ptr<INECommand> command);
    // Starts the loop; a second call while it runs does nothing.
    void run();
    // Lets the running command finish, drops the rest and returns once nothing is queued. Without
    // a running loop the queued commands are dropped at once. Not from inside a command.
    void stop();

    bool isRunning() const { return m_bRun.load(); }
    std::size_t pendingCount() const;

private:
    void loop();

    std::vector<std::shared_ptr<INECommand>> m_commandArray;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::atomic<bool> m_bRun{false};
    bool m_loopActive = false;  // under m_mutex
    std::thread m_thread;
};
