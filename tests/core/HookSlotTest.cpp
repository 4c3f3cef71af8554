// The hook slots through which core calls the layers above it: an empty slot answers the
// default of its type, a filled one passes its arguments and answer through, and a debug build
// stops, naming the slot, when one is called from a worker thread.
#include "core/CoreHooks.h"
#include "core/model/OrderInfo.h"
#include "core/model/WISDLineGroup.h"
#include "core/model/WISDServerLineInfo.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(HookSlotTest, AnEmptySlotDoesNothingAndAnswersItsTypesDefault)
{
    const CoreHooks hooks;
    EXPECT_FALSE(hooks.currentLine);
    EXPECT_EQ(hooks.currentLine(), nullptr);
    EXPECT_EQ(hooks.currentGameLine(), nullptr);
    EXPECT_EQ(hooks.currentGroup(), nullptr);
    EXPECT_TRUE(hooks.allFreeLineList().isEmpty());
    EXPECT_TRUE(hooks.allVipLineList().isEmpty());
    EXPECT_TRUE(hooks.orderArray().isEmpty());
    hooks.getServerLine(true);
    hooks.showEvaluationGuide({}, {}, {});
    hooks.recordAlertPopView(QStringLiteral("t"), std::nullopt);
}

TEST(HookSlotTest, AFilledSlotPassesArgumentsAndAnswerThroughUntilEmptied)
{
    CoreHooks hooks;
    auto line = std::make_shared<WISDServerLineInfo>();
    hooks.allVipLineList = [line] { return CoreHooks::LineList{line}; };
    EXPECT_TRUE(hooks.allVipLineList);
    EXPECT_EQ(hooks.allVipLineList(), CoreHooks::LineList{line});

    QString seenId;
    QVariantMap seenDesc;
    hooks.recordEventWithEventId = [&](const QString& id, const QVariantMap& desc) {
        seenId = id;
        seenDesc = desc;
    };
    hooks.recordEventWithEventId(QStringLiteral("LineNoAuth"), QVariantMap{{QStringLiteral("ip"), 1}});
    EXPECT_EQ(seenId, QStringLiteral("LineNoAuth"));
    EXPECT_EQ(seenDesc, (QVariantMap{{QStringLiteral("ip"), 1}}));

    // A completion handed to the slot comes back to the caller.
    int completions = 0;
    hooks.getAuthorityInfo = [](CoreHooks::StatusCompletion done) { done(true, 1, QString()); };
    hooks.getAuthorityInfo([&](bool, int status, const QString&) { completions += status; });
    EXPECT_EQ(completions, 1);

    hooks.allVipLineList = nullptr;
    EXPECT_FALSE(hooks.allVipLineList);
    EXPECT_TRUE(hooks.allVipLineList().isEmpty());
    // Resetting the whole object keeps each slot's name.
    hooks = CoreHooks();
    EXPECT_STREQ(hooks.allVipLineList.name(), "allVipLineList");
}

TEST(HookSlotDeathTest, ASlotCalledFromAWorkerThreadStopsNamingTheSlot)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the thread check is a debug-build check";
#else
    // The sanitizers' threads and Qt's keep running: a fresh process is the safe child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
    struct Case {
        const char* name;
        bool filled;  // filled or not, the call is the caller's mistake
        std::function<void(const CoreHooks&)> call;
    };
    const Case cases[] = {
        {"currentLine", false, [](const CoreHooks& h) { h.currentLine(); }},
        {"recordEventWithEventId", true, [](const CoreHooks& h) { h.recordEventWithEventId(QStringLiteral("x"), {}); }},
    };
    for (const Case& c : cases) {
        CoreHooks hooks;
        if (c.filled)
            hooks.recordEventWithEventId = [](const QString&, const QVariantMap&) {};
        EXPECT_DEATH(
            {
                std::thread worker([&] { c.call(hooks); });
                worker.join();
            },
            std::string("hook slot ") + c.name + " called off the main thread")
            << c.name;
    }
    // On the main thread the same calls run.
    CoreHooks hooks;
    for (const Case& c : cases)
        c.call(hooks);
    qunsetenv("QT_FORCE_STDERR_LOGGING");
#endif
}

}  // namespace
