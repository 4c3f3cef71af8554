/*
 * Tests INEActiveObjectEngine's queue and run loop using commands that log their label into a list
 * shared with the fixture. It also tests INEObservable's delivery to QObject observers. A command
 * can be gated so that it blocks inside execute until the test releases it. That lets a test hold
 * the engine mid-command while it calls stop or addCommand from another thread. All log access and
 * the entered flag go through the fixture's mutex, while the gate has its own mutex and condition
 * variable.
 */
#include "VIZAZA/INEActiveObjectEngine.h"
#include "VIZAZA/INEObservable.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using testsupport::waitUntil;

namespace {

// Records its label when executed; a gated command waits until the test opens the gate.
class RecordingCommand : public INECommand {
public:
    RecordingCommand(std::vector<int>& log, std::mutex& mutex, int label) : m_log(log), m_mutex(mutex), m_label(label) {}
    // entered is set under the shared mutex before blocking, so tests polling it under the same
    // lock see it once the command is running; the label is logged only after the gate opens.
    void execute() override
    {
        if (gated) {
            {
                std::lock_guard lock(m_mutex);
                entered = true;
            }
            std::unique_lock lock(gateMutex);
            // The predicate wait also covers a release that happens before the wait begins.
            gate.wait(lock, [this] { return open; });
        }
        std::lock_guard lock(m_mutex);
        m_log.push_back(m_label);
    }

    // Must be set before the command is handed to the engine, because the engine's thread reads it
    // without a lock.
    bool gated = false;
    bool entered = false;
    std::mutex gateMutex;
    std::condition_variable gate;
    // Guarded by gateMutex and set only by release.
    bool open = false;

    void release()
    {
        {
            // open is set under gateMutex before notifying, so the waiting thread cannot miss the
            // change.
            std::lock_guard lock(gateMutex);
            open = true;
        }
        gate.notify_all();
    }

private:
    std::vector<int>& m_log;
    std::mutex& m_mutex;
    int m_label;
};

class CommandEngineTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingCommand> command(int label)
    {
        return std::make_shared<RecordingCommand>(log, mutex, label);
    }
    // Returns a copy taken under the lock, so callers can compare it while the engine is still
    // appending.
    std::vector<int> executed()
    {
        std::lock_guard lock(mutex);
        return log;
    }

    std::vector<int> log;
    std::mutex mutex;
};

}  // namespace

TEST_F(CommandEngineTest, CommandsAddedBeforeRunRunInOrderAndRunTwiceStartsOneLoop)
{
    INEActiveObjectEngine engine;
    for (int i = 1; i <= 3; ++i) {
        engine.addCommand(command(i));
        // Each hand-off goes through the background: let it land before the next one.
        ASSERT_TRUE(waitUntil([&] { return engine.pendingCount() == std::size_t(i); }));
    }
    engine.run();
    // The second run must not start another loop, or commands could run twice.
    engine.run();
    ASSERT_TRUE(waitUntil([&] { return executed().size() == 3; }));
    engine.addCommand(command(4));
    ASSERT_TRUE(waitUntil([&] { return executed().size() == 4; }));
    EXPECT_EQ(executed(), (std::vector<int>{1, 2, 3, 4})) << "one loop: nothing ran twice";
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
}

TEST_F(CommandEngineTest, ManyAddsInARowRunInTheOrderAdded)
{
    INEActiveObjectEngine engine;
    engine.run();
    std::vector<int> expected;
    // 500 adds in a row, with no waiting between them, must keep their order.
    for (int i = 1; i <= 500; ++i) {
        engine.addCommand(command(i));
        expected.push_back(i);
    }
    ASSERT_TRUE(waitUntil([&] { return executed().size() == expected.size(); }));
    EXPECT_EQ(executed(), expected);
}

TEST_F(CommandEngineTest, StopDuringABatchLetsTheCurrentCommandFinishAndDropsTheRest)
{
    INEActiveObjectEngine engine;
    auto first = command(1);
    first->gated = true;
    engine.addCommand(first);
    ASSERT_TRUE(waitUntil([&] { return engine.pendingCount() == 1; }));
    // Both commands are queued before run, so command 2 waits behind the gated one.
    engine.addCommand(command(2));
    ASSERT_TRUE(waitUntil([&] { return engine.pendingCount() == 2; }));
    engine.run();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return first->entered;
    }));
    // stop runs on another thread because it blocks until the gated command returns.
    auto stopped = std::async(std::launch::async, [&] { engine.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "stop waits for the running command";
    // Opening the gate before the stop has begun would let command 2 run.
    EXPECT_TRUE(waitUntil([&] { return !engine.isRunning(); }));
    first->release();
    stopped.get();
    // Command 2 was queued but dropped by the stop.
    EXPECT_EQ(executed(), std::vector<int>{1});
    EXPECT_EQ(engine.pendingCount(), 0u);
}

TEST_F(CommandEngineTest, AddingNeitherWaitsForTheRunningCommandNorOvertakesIt)
{
    INEActiveObjectEngine engine;
    auto first = command(1);
    first->gated = true;
    engine.addCommand(first);
    EXPECT_EQ(engine.pendingCount(), 1u) << "queued by the time addCommand returns";
    engine.run();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return first->entered;
    }));
    // On another thread, so that a queue locked by the running command fails the test instead of hanging it.
    auto added = std::async(std::launch::async, [&] {
        engine.addCommand(command(2));
        engine.addCommand(command(3));
        return engine.pendingCount();
    });
    // The gate is opened before the result is checked, so a failed wait still lets the engine
    // finish.
    const bool returned = added.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    first->release();
    EXPECT_TRUE(returned) << "adding waited for the running command";
    // Commands 2 and 3 sit in the queue while command 1 is still running.
    EXPECT_EQ(added.get(), 2u);
    ASSERT_TRUE(waitUntil([&] { return executed().size() == 3; }));
    EXPECT_EQ(executed(), (std::vector<int>{1, 2, 3}));
}

TEST_F(CommandEngineTest, StopWithoutRunReturnsAndDropsTheQueue)
{
    INEActiveObjectEngine engine;
    engine.addCommand(command(1));
    ASSERT_TRUE(waitUntil([&] { return engine.pendingCount() == 1; }));
    // stop with no loop running must not wait for one.
    auto stopped = std::async(std::launch::async, [&] { engine.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "stop must return";
    EXPECT_EQ(engine.pendingCount(), 0u);
    // run after the stop starts a fresh loop that executes newly added commands.
    engine.run();
    engine.addCommand(command(2));
    ASSERT_TRUE(waitUntil([&] { return executed().size() == 1; }));
    EXPECT_EQ(executed(), std::vector<int>{2}) << "the engine still works after the stop";
}

namespace {

// update is Q_INVOKABLE, so Qt's meta-object system can find it; SilentObserver has no such method
// and must be skipped.
class UpdatingObserver : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void update(INEObservable* observable, const QVariant& data)
    {
        from = observable;
        received.append(data);
    }
    INEObservable* from = nullptr;
    QVariantList received;
};

class SilentObserver : public QObject {
    Q_OBJECT
};

}  // namespace

TEST(INEObservable, NotifiesEachObserverOnceAndSkipsThoseWithoutUpdate)
{
    INEObservable observable;
    auto first = std::make_shared<UpdatingObserver>();
    auto second = std::make_shared<UpdatingObserver>();
    auto silent = std::make_shared<SilentObserver>();
    observable.addObserver(first);
    observable.addObserver(first);
    observable.addObserver(silent);
    observable.addObserver(second);
    observable.addObserver(nullptr);
    // The duplicate add of first and the null add are ignored, leaving 3 observers.
    EXPECT_EQ(observable.observerCount(), 3u);

    observable.notify(42);
    EXPECT_EQ(first->received, QVariantList{42}) << "held at most once";
    // update receives the observable itself as its first argument.
    EXPECT_EQ(first->from, &observable);
    EXPECT_EQ(second->received, QVariantList{42});

    // After removal, first gets no further notifications.
    observable.removeObserver(first);
    observable.notify(QStringLiteral("next"));
    EXPECT_EQ(first->received, QVariantList{42});
    EXPECT_EQ(second->received, (QVariantList{42, QStringLiteral("next")}));
}

#include "CommandEngineTest.moc"
