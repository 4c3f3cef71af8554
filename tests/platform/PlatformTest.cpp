#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/TextValues.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

using namespace platform;
using testsupport::waitUntil;

TEST(Dispatch, MainIsLaterAndOnTheMainThreadFromAnyThread)
{
    std::atomic<int> ran{0};
    std::atomic<bool> onMain{true};
    dispatchMain([&] { ran++; onMain = onMain && isMainThread(); });
    EXPECT_EQ(ran, 0) << "dispatchMain must never run inline";
    dispatchBackground([&] { dispatchMain([&] { ran++; onMain = onMain && isMainThread(); }); });
    ASSERT_TRUE(waitUntil([&] { return ran == 2; }));
    EXPECT_TRUE(onMain);
}

TEST(Dispatch, SerialQueueKeepsOrderAndSyncWaits)
{
    SerialQueue q("test.serial");
    std::vector<int> order;
    for (int i = 0; i < 50; ++i)
        q.async([&order, i] { order.push_back(i); });
    int seen = -1;
    q.sync([&] { seen = int(order.size()); });
    EXPECT_EQ(seen, 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    bool inner = false;
    q.sync([&] { q.sync([&] { inner = q.isCurrent(); }); });
    EXPECT_TRUE(inner) << "sync from the queue itself must run inline, not deadlock";
}

TEST(NotificationCenterTest, DeliversOnMainThreadAndForgetsDeadContexts)
{
    auto& nc = NotificationCenter::defaultCenter();
    int count = 0;
    QVariantMap info;
    auto* ctx = new QObject;
    nc.addObserver("TestNote", ctx, [&](const Notification& n) {
        EXPECT_TRUE(isMainThread());
        count++;
        info = n.userInfo;
    });
    nc.postNotification("TestNote", {}, {{"status", 1}});
    EXPECT_EQ(count, 1);
    EXPECT_EQ(info.value("status").toInt(), 1);
    nc.postNotification("OtherNote");
    EXPECT_EQ(count, 1);
    dispatchBackground([&] { nc.postNotification("TestNote"); });
    ASSERT_TRUE(waitUntil([&] { return count == 2; }));
    delete ctx;
    nc.postNotification("TestNote");
    EXPECT_EQ(count, 2);
}

TEST(NotificationCenterTest, ObserverMayRemoveItselfWhileHandling)
{
    auto& nc = NotificationCenter::defaultCenter();
    int count = 0;
    NotificationCenter::Token token = 0;
    token = nc.addObserver("SelfRemove", nullptr, [&](const Notification&) {
        count++;
        nc.removeObserver(token);
    });
    nc.postNotification("SelfRemove");
    nc.postNotification("SelfRemove");
    EXPECT_EQ(count, 1);
}

TEST(Paths, FollowVelmoHomeAndAreOwnerOnly)
{
    testsupport::ScopedHome home;
    const QString dir = paths::applicationSupport();
    EXPECT_TRUE(dir.startsWith(home.path()));
    QFileInfo info(dir);
    EXPECT_TRUE(info.isDir());
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
    EXPECT_TRUE(paths::appGroup("group.test").startsWith(home.path()));
}

TEST(UserDefaultsTest, SurvivesReloadUnderTheSameRoot)
{
    testsupport::ScopedHome home;
    auto& d = UserDefaults::standard();
    d.setObject("userLanguage", "zh-Hans-CN");
    EXPECT_TRUE(d.synchronize());
    d.reload();
    EXPECT_EQ(d.stringForKey("userLanguage"), "zh-Hans-CN");
    EXPECT_TRUE(d.stringForKey("absent").isNull());
}

TEST(TextValues, BoolValueReadsTheFirstSignificantCharacter)
{
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"1", true},    {"  +007", true}, {"-9x", true},  {"YES", true},  {"y", true},  {"true", true},
        {"\tT", true},  {"", false},      {"   ", false}, {"0", false},   {"-000", false}, {"NO", false},
        {"false", false}, {"+-1", false}, {"x1", false},  {"0.5", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textvalues::boolValue(QString::fromUtf8(c.text)), c.expected) << c.text;
    EXPECT_FALSE(textvalues::boolValue(QString()));
}
