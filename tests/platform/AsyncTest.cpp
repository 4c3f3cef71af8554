#include "platform/Async.h"
#include "platform/Dispatch.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A latch the test opens when it wants a piece of work to end.
struct Gate {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    void open() { promise.set_value(); }
};

TEST(Async, WorkRunsOnTheQueueAndTheResultComesBackOnTheContextsThreadLater)
{
    platform::SerialQueue queue(QStringLiteral("async-test"));
    QObject context;
    bool workOnQueue = false;
    bool doneOnMain = false;
    int result = 0;
    platform::async(queue, [&] {
        workOnQueue = queue.isCurrent();
        return 42;
    }, &context, [&](int value) {
        doneOnMain = platform::isMainThread();
        result = value;
    });
    queue.drain();
    EXPECT_EQ(result, 0) << "done ran inline, before the event loop";
    ASSERT_TRUE(testsupport::waitUntil([&] { return result != 0; }));
    EXPECT_TRUE(workOnQueue);
    EXPECT_TRUE(doneOnMain);
    EXPECT_EQ(result, 42);
}

TEST(Async, ThePoolRunsWorkOffTheMainThreadAndAResultNeedNotBeCopyable)
{
    QObject context;
    std::atomic<bool> workOnMain{true};
    std::unique_ptr<int> result;
    platform::async([&] {
        workOnMain = platform::isMainThread();
        return std::make_unique<int>(7);
    }, &context, [&](std::unique_ptr<int> value) { result = std::move(value); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return result != nullptr; }));
    EXPECT_FALSE(workOnMain);
    EXPECT_EQ(*result, 7);
}

TEST(Async, AContextGoneBeforeTheResultArrivesGetsNothing)
{
    // Gone while the work runs, and gone while its result already waits in the event queue.
    for (const bool whileWorking : {true, false}) {
        platform::SerialQueue queue(QStringLiteral("async-test"));
        auto context = std::make_unique<QObject>();
        auto gate = std::make_shared<Gate>();
        auto dropped = std::make_shared<int>(0);  // outlives the result only if the result is freed
        int calls = 0;
        std::weak_ptr<int> watch = dropped;
        platform::async(queue, [gate, dropped = std::move(dropped)] {
            gate->future.wait();
            return dropped;
        }, context.get(), [&](std::shared_ptr<int>) { ++calls; });
        if (whileWorking) {
            context.reset();
            gate->open();
            queue.drain();
        } else {
            gate->open();
            queue.drain();  // the result is posted
            context.reset();
        }
        testsupport::spin(std::chrono::milliseconds(50));
        EXPECT_EQ(calls, 0) << whileWorking;
        EXPECT_TRUE(watch.expired()) << "the dropped result is freed; " << whileWorking;
    }
}

TEST(Async, ResultsOfOneQueueArriveInOrderAndVoidWorkIsReportedToo)
{
    platform::SerialQueue queue(QStringLiteral("async-test"));
    QObject context;
    std::vector<int> seen;
    for (int i = 0; i < 20; ++i)
        platform::async(queue, [i] { return i; }, &context, [&](int v) { seen.push_back(v); });
    bool voidDone = false;
    platform::async(queue, [] {}, &context, [&] { voidDone = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return voidDone; }));
    ASSERT_EQ(seen.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
}

TEST(Async, AContextOnAnotherThreadGetsItsResultThere)
{
    QThread thread;
    thread.start();
    auto* context = new QObject;
    context->moveToThread(&thread);
    std::atomic<QThread*> ranOn{nullptr};
    platform::async([] { return 1; }, context, [&](int) { ranOn = QThread::currentThread(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return ranOn.load() != nullptr; }));
    EXPECT_EQ(ranOn.load(), &thread);
    std::atomic<bool> gone{false};
    platform::postTo(context, [context, &gone] {
        delete context;
        gone = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return gone.load(); }));
    thread.quit();
    thread.wait();
}

// A thread whose loop has ended never runs a call posted to one of its objects; once that object
// is destroyed, as owners do after the thread ends, the call is freed with it.
TEST(Async, ACallThatAStoppedThreadNeverRunsGoesWithItsObject)
{
    QThread thread;
    thread.start();
    auto* target = new QObject;
    target->moveToThread(&thread);
    thread.quit();
    thread.wait();

    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = captured;
    std::atomic<bool> ran{false};
    platform::postTo(target, [captured = std::move(captured), &ran] { ran = true; });
    EXPECT_FALSE(watch.expired());
    delete target;
    EXPECT_TRUE(watch.expired()) << "the call outlives its object";
    EXPECT_FALSE(ran.load());
}

// Objects made on a pool thread, whose thread runs no events, destroyed on the main thread with a
// call in flight from a third thread, as at exit. The only order between the post and the
// destruction is Qt's (a semaphore of Qt's here, its own locks at exit), which the thread sanitizer
// does not see: the call's hand-off must be announced to it, or it reports a race.
TEST(Async, ACallForAnObjectOfAPoolThreadGoesWithItWhenAnotherThreadDestroysIt)
{
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        std::promise<QObject*> made;
        platform::dispatchBackground([&made] { made.set_value(new QObject); });
        QObject* target = made.get_future().get();
        ASSERT_NE(target->thread(), QThread::currentThread());

        auto captured = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = captured;
        std::atomic<bool> ran{false};
        QSemaphore posted;
        std::thread poster([target, captured = std::move(captured), &ran, &posted]() mutable {
            platform::postTo(target, [captured = std::move(captured), &ran] { ran = true; });
            posted.release();
        });
        posted.acquire();
        delete target;
        EXPECT_TRUE(watch.expired()) << "the call outlives its object";
        poster.join();
        EXPECT_FALSE(ran.load());
    }
}

// A late result for a main-thread object, posted while the application object is being destroyed
// (no instance any more), whose captures hand an object back to the loop as they go. Qt frees the
// main thread's pending events at that point under its own lock: were the call among them, that
// hand-back would wait on the lock forever.
TEST(AsyncDeathTest, ACallPostedAsTheApplicationGoesIsNeverFreedUnderQtsLock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct HandsBack {
        QObject* object;
        ~HandsBack() { object->deleteLater(); }
    };
    EXPECT_EXIT(
        {
            alarm(10);  // a hang ends the child by its signal
            auto* survivor = new QObject;
            auto* app = QCoreApplication::instance();
            QObject::connect(app, &QObject::destroyed, [survivor] {
                platform::postTo(survivor, [last = HandsBack{new QObject}] {});
            });
            // Main's application object is destroyed here and only here: the child never returns.
            app->~QCoreApplication();
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Workers post while the main thread destroys the contexts: no call may reach a destroyed one
// (AddressSanitizer reports it if one does).
TEST(Async, GuardsPostingRacingTheContextsEndNeverReachADestroyedObject)
{
    constexpr int kRounds = 100;
    std::vector<std::thread> posters;
    for (int round = 0; round < kRounds; ++round) {
        auto* context = new QObject;
        const platform::ContextGuard guard(context);
        auto gate = std::make_shared<Gate>();
        posters.emplace_back([guard, gate, context] {
            gate->future.wait();
            for (int i = 0; i < 5; ++i)
                // Touches the object: only valid while it lives.
                guard.post([context] { context->setObjectName(QStringLiteral("reached")); });
        });
        gate->open();
        if (round % 2)
            QCoreApplication::processEvents();
        delete context;
        EXPECT_FALSE(guard.alive());
        EXPECT_FALSE(guard.post([] { ADD_FAILURE() << "posted to a destroyed context"; }));
    }
    for (std::thread& t : posters)
        t.join();
    testsupport::spin(std::chrono::milliseconds(50));
}

}  // namespace
