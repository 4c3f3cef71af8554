// The app's event catalogue over a library object of the test's own (kept offline, so records
// stay in its queue): common property codes over the line list's state, the derived properties
// of the line, price-test and line-choice records, the prompt and request events, the core hook
// slots and the launch set-up.
#include "analytics/AnalyticsViewModel.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAReachability.h"
#include "VIZAZA/VIZAZA.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/WISDLineGroup.h"
#include "core/model/WISDServerLineInfo.h"
#include "core/store/CacheManager.h"
#include "platform/AppInfo.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "platform/netext/AppGroupDefaults.h"
#include "support/QueuedEvents.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <mutex>

namespace {

// App-group identifier passed to setVPNName and to the AppGroupDefaults in the runtime-log test,
// so the catalogue reads the same group store the test fills.
const QString kGroup = QStringLiteral("group.cc.holvane.major.targetvpn");

// Fills only the fields the catalogue reads here. The case table below expects autoSelect 1 to
// mean an automatic pick, with mode 0 choosing from the free list and mode 2 from the member list.
std::shared_ptr<WISDServerLineInfo> makeLine(const QString& host, qint32 port, const QString& name = {},
                                             qint8 autoSelect = 0, qint32 mode = 0)
{
    auto line = std::make_shared<WISDServerLineInfo>();
    line->host = host;
    line->port = port;
    line->cnName = name;
    line->autoSelect = autoSelect;
    line->mode = mode;
    return line;
}

// The record methods take a QVariantList of ModelPtr values. A null model gives an invalid
// QVariant rather than a wrapped null pointer.
QVariant wrap(const std::shared_ptr<WICBaseModel>& model)
{
    return model ? QVariant::fromValue(ModelPtr(model)) : QVariant();
}

// Every test runs with the library unreachable, so each track call stays in the queue that
// QueuedEvents reads back. TearDown undoes the hooks, the mode, the tunnel flag, the user and the
// defaults, so no case leaks line state or a signed-in user into the next.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Not reachable keeps the library from uploading, so records remain in its queue for the
        // analytics object to read.
        ZAReachability::overrideStatusForTesting(ZANotReachable);
        platform::UserDefaults::standard().reload();
        // The shared cache keeps the file of the first data root this process used.
        platform::paths::ensureDir(QFileInfo(CacheManager::sharedManager().preference().dbPath()).absolutePath());
        status().saveIsDayFirstStartApp(false);  // the configuration resolves no host names
        // Builds the shared configuration object before the queue exists, so the price-test
        // records see it already made.
        ClientManagerViewModel::sharedBaseViewModel();
        // Tests change the mode with setIsSmart; the value saved here is put back in TearDown.
        m_savedMode = status().isSmart();
        // Made last, once the state above is in place. TearDown resets it first, before the hooks
        // it may read are cleared.
        analytics.emplace();
    }

    void TearDown() override
    {
        analytics.reset();
        // A default CoreHooks has every slot empty, which removes what lineState or installHooks
        // put in.
        CoreHooks::shared() = CoreHooks();
        status().setIsSmart(m_savedMode);
        status().setVpnOpened(false);
        UserViewModel::sharedBaseViewModel().setUser(nullptr);
        platform::UserDefaults::standard().reload();
        ZAReachability::overrideStatusForTesting(std::nullopt);
    }

    static AnalyticsViewModel& vm() { return AnalyticsViewModel::sharedBaseViewModel(); }
    static StatusViewModel& status() { return StatusViewModel::sharedBaseViewModel(); }

    // Each hook returns the captured value, so the catalogue's line properties come only from
    // these arguments. Capturing by value keeps the shared pointers alive for as long as the hooks
    // hold them.
    static void lineState(const std::shared_ptr<WISDServerLineInfo>& current,
                          const std::shared_ptr<WISDServerLineInfo>& game, const std::shared_ptr<WISDLineGroup>& group,
                          const CoreHooks::LineList& free, const CoreHooks::LineList& vip)
    {
        CoreHooks& h = CoreHooks::shared();
        h.currentLine = [current] { return current; };
        h.currentGameLine = [game] { return game; };
        h.currentGroup = [group] { return group; };
        h.allFreeLineList = [free] { return free; };
        h.allVipLineList = [vip] { return vip; };
    }

    // The group id is fixed at 7, which the hook-slot test later finds in the profile record.
    static void signIn(qint32 userId, const QString& groupName, bool isVip = false)
    {
        auto user = std::make_shared<User>();
        user->userId = userId;
        user->token = "token";
        user->groupName = groupName;
        user->isVip = isVip;
        user->groupId = 7;
        UserViewModel::sharedBaseViewModel().setUser(user);
    }

    // Optional so SetUp can build it after the state is set and TearDown can destroy it before the
    // hooks are emptied.
    std::optional<testsupport::QueuedEvents> analytics;

private:
    qint32 m_savedMode = 0;
};

// ---- Common property codes ---------------------------------------------------------------------

TEST_F(CatalogueTest, CodesAddTheirPropertiesOnlyAndAGivenValueStaysUnlessItsCodeIsAsked)
{
    // This mode is what makes smart_mode come out as 1 below.
    status().setIsSmart(StatusViewModel::kModeApp);
    status().setVpnOpened(true);
    lineState(makeLine("10.0.0.1", 443, "东京"), nullptr, nullptr, {}, {});
    // The given map already holds line and status. Line is overwritten only when its code is
    // asked; status is never overwritten in these asks.
    const QVariantMap given{{"line", "mine"}, {"status", 1}};

    // Of the three codes, only smart_mode and vpn join the given pair. Code 12 is not asked, so
    // the given line "mine" stays.
    EXPECT_EQ(vm().getEventDictWithDesc(given, QList<int>{10, 3, 17}),
              (QVariantMap{{"line", "mine"}, {"status", 1}, {"smart_mode", 1}, {"vpn", true}}));
    // Asking code 12 replaces the given line with the current line's host from lineState.
    EXPECT_EQ(vm().getEventDictWithDesc(given, QList<int>{12}).value("line"), "10.0.0.1");
    // With no codes the given map comes back unchanged.
    EXPECT_EQ(vm().getEventDictWithDesc(given, std::nullopt), given);
    // These four codes add nothing, so with no given map the result is empty.
    EXPECT_EQ(vm().getEventDictWithDesc(std::nullopt, QList<int>{4, 11, 0, 99}), QVariantMap());

    // Fifteen codes give exactly fifteen keys. QVariantMap keeps its keys sorted, which is why the
    // "$" keys lead the expected list.
    const QVariantMap all = vm().getEventDictWithDesc(std::nullopt, QList<int>{1, 2, 5, 6, 7, 8, 9, 10, 12, 13, 14,
                                                                                15, 16, 17, 18});
    EXPECT_EQ(all.keys(), (QStringList{"$city", "$is_first_time", "$manufacturer", "$province", "is_auto", "lang",
                                       "latitude", "line", "line_name", "longitude", "package_name", "port",
                                       "promo_platform_code", "smart_mode", "vpn"}));
    EXPECT_EQ(all.value("$manufacturer"), "Apple");
    EXPECT_EQ(all.value("promo_platform_code"), "appstore");
    EXPECT_EQ(all.value("package_name"), platform::app::bundleIdentifier());
    EXPECT_EQ(all.value("$is_first_time"), status().isFirstToApp());
    // The port comes from the current line set by lineState, 443.
    EXPECT_EQ(all.value("port").toInt(), 443);
}

TEST_F(CatalogueTest, ChosenLineAndItsNameFollowModeAutoSelectionAndGroup)
{
    // Two free lines and one member line. The automatic cases expect the first line of the chosen
    // list.
    const CoreHooks::LineList free{makeLine("f.example", 1001, "香港"), makeLine("f2.example", 1002, "台北")};
    const CoreHooks::LineList vip{makeLine("v.example", 2001, "新加坡")};
    auto group = std::make_shared<WISDLineGroup>();
    group->groupName = "亚洲";
    const auto manual = makeLine("m.example", 3001, "东京");
    const auto game = makeLine("g.example", 4001, "游戏专线");

    struct Case {
        const char* name;
        qint32 mode;
        std::shared_ptr<WISDServerLineInfo> current;
        std::shared_ptr<WISDLineGroup> group;
        const char* line;
        int port;
        bool isAuto;
        const char* lineName;
    };
    // A manual line is reported as it is. An automatic pick reports the first line of its pool
    // with a prefixed name. A group beats a manual line and reports the first free line under the
    // group's name. Mode 2 reports the game line even with a group set. With nothing chosen, the
    // strings are empty and the port is 0.
    const Case cases[] = {
        {"manual line", 1, manual, nullptr, "m.example", 3001, false, "东京"},
        {"free pool", 0, makeLine("", 0, "", 1, 0), nullptr, "f.example", 1001, true, "免费自动选路-香港"},
        {"member pool", 1, makeLine("", 0, "", 1, 2), nullptr, "v.example", 2001, true, "会员自动选路-新加坡"},
        {"group over a manual line", 1, manual, group, "f.example", 1001, true, "亚洲"},
        {"game mode wins", 2, makeLine("", 0, "", 1, 2), group, "g.example", 4001, false, "游戏专线"},
        {"nothing chosen", 0, nullptr, nullptr, "", 0, false, ""},
    };
    // Each case installs its own hooks, so no case sees the previous case's line state.
    for (const Case& c : cases) {
        status().setIsSmart(c.mode);
        lineState(c.current, game, c.group, free, vip);
        // These four codes yield the four keys checked below: line, port, is_auto and line_name.
        const QVariantMap d = vm().getEventDictWithDesc(std::nullopt, QList<int>{12, 14, 13, 18});
        EXPECT_EQ(d.value("line"), c.line) << c.name;
        EXPECT_EQ(d.value("port").toInt(), c.port) << c.name;
        EXPECT_EQ(d.value("is_auto"), c.isAuto) << c.name;
        EXPECT_EQ(d.value("line_name"), c.lineName) << c.name;
    }
    // Without any line state at all (no hooks filled) the values are empty, not missing.
    CoreHooks::shared() = CoreHooks();
    status().setIsSmart(1);
    // With every hook empty the keys are still present, holding an empty string or 0.
    EXPECT_EQ(vm().getEventDictWithDesc(std::nullopt, QList<int>{12, 14, 18}),
              (QVariantMap{{"line", ""}, {"port", 0}, {"line_name", ""}}));
}

// ---- Line records ------------------------------------------------------------------------------

TEST_F(CatalogueTest, LatencyRecordsAreTheFastestEightByNumberOnceADay)
{
    // Clearing the defaults removes the once-a-day mark, so the first call below records.
    status().clearUserDefaults();  // a new day: no mark yet
    QVariantList lines;
    // The values differ in width, so text order would differ from numeric order. For example,
    // "1000" sorts before "20" as text.
    const char* pings[] = {"100", "20", "3", "0", "250", "45", "1000", "7", "64", "9"};
    for (const char* ping : pings) {
        auto line = makeLine(QStringLiteral("h%1.example").arg(ping), 1);
        line->pingTime = ping;
        line->weight = 1.5;
        lines.append(wrap(line));
    }
    auto unmeasured = makeLine("", 1);  // no ping time, no host
    // Put first so it also takes part in the sort. It has an empty ping time, and the records
    // expect "0" in its place.
    lines.prepend(wrap(unmeasured));

    // Sort kind 0 is by ping time, as the recorded "sort" value shows.
    vm().recordLinePingCacheWithArray(lines, 0);
    // The mark set by the first call stops this one from recording.
    vm().recordLinePingCacheWithArray(lines, 0);  // the same day: nothing more
    const QList<QJsonObject> recorded = analytics->properties("LinePingCache");
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].value("sort").toString(), "pingTime");
    const QString result = recorded[0].value("result").toString();
    // The result is compact JSON with no spaces or line breaks.
    EXPECT_FALSE(result.contains(' ') || result.contains('\n')) << result.toStdString();

    const QJsonArray records = QJsonDocument::fromJson(result.toUtf8()).array();
    QStringList order;
    for (const QJsonValue& r : records)
        order << r.toObject().value("pingTime").toString();
    // Eleven lines go in. The eight smallest by number are kept: the unmeasured "0", then "0", 3,
    // 7, 9, 20, 45 and 64. The values 100, 250 and 1000 are dropped.
    EXPECT_EQ(order, (QStringList{"0", "0", "3", "7", "9", "20", "45", "64"})) << "numbers, not text";
    const QJsonObject first = records[0].toObject();
    EXPECT_EQ(first.value("ip").toString(), "");
    // A line with no measurement is given the largest qint32 as its delay.
    EXPECT_EQ(first.value("pingDelay").toInteger(), 2147483647) << "unmeasured";
    EXPECT_EQ(first.value("speedTime").toString(), "0");
    EXPECT_EQ(first.value("ttfb").toString(), "0");
    // A ping time of "0" with a delay of 0 counts as unmeasured too.
    EXPECT_EQ(records[1].toObject().value("pingDelay").toInteger(), 2147483647) << "pingTime \"0\" with delay 0";
    // The weight 1.5 is written as a six-decimal string.
    EXPECT_EQ(records[2].toObject().value("weight").toString(), "1.500000");
    // Recording set the once-a-day mark.
    EXPECT_TRUE(status().isDayFirstStartApp());
}

TEST_F(CatalogueTest, SpeedRecordsKeepTheEightLongestAndOrderThemBySpeed)
{
    QVariantList lines;
    for (int i = 1; i <= 10; ++i) {
        auto line = makeLine(QStringLiteral("s%1.example").arg(i), i);
        // For example, s10's speedTime is "100" and s9's is "90". Compared as text "90" would win;
        // compared as numbers 100 does.
        line->speedTime = QString::number(i * 10);  // "100" must beat "90"
        // For example, i = 8 gives 8 % 3 = 2, so 2 * 100 + 8 = 208. For i = 9, 0 * 100 + 9 = 9.
        line->speed = QString::number(i % 3 * 100 + i);
        line->pingTime = "12";
        // A real ping time with delay 0 keeps that delay, unlike the "0" ping time in the latency
        // test.
        line->pingDelay = 0;
        lines.append(wrap(line));
    }
    // Sort kind 1 orders by speed.
    vm().recordLinePingCacheWithArray(lines, 1);
    // An empty list adds no record, so exactly one remains.
    vm().recordLinePingCacheWithArray({}, 1);
    const QList<QJsonObject> recorded = analytics->properties("LinePingCache");
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].value("sort").toString(), "speed");
    QStringList hosts;
    for (const QJsonValue& r : QJsonDocument::fromJson(recorded[0].value("result").toString().toUtf8()).array()) {
        hosts << r.toObject().value("ip").toString();
        EXPECT_EQ(r.toObject().value("pingDelay").toInteger(), 0) << "a measured ping keeps its delay";
    }
    // Lines 3..10 by speed: 8 -> 208, 5 -> 205, 10 -> 110, 7 -> 107, 4 -> 104, 9 -> 9, 6 -> 6, 3 -> 3.
    EXPECT_EQ(hosts, (QStringList{"s8.example", "s5.example", "s10.example", "s7.example", "s4.example",
                                  "s9.example", "s6.example", "s3.example"}));
}

// ---- Price test and line-choice records --------------------------------------------------------

TEST_F(CatalogueTest, PriceTestNamesTheGoodsForTheUsersLastDigit)
{
    struct Case {
        const char* goods;
        qint32 userId;
        const char* msg;
    };
    // The goods list decides the message. 1234 ends in 4, the digit the price test works from.
    const Case cases[] = {
        {"[\"4\"]", 1234, "仅订阅商品"},
        {"[\"1\",\"3\"]", 1234, "连续包月和普通会员"},
        {"[]", 1234, "所有商品"},
    };
    ClientManagerViewModel& config = ClientManagerViewModel::sharedBaseViewModel();
    for (const Case& c : cases) {
        // Signs in again on each pass, so every record is made for the same user.
        signIn(c.userId, "vandrel_vip");
        // The configuration is stored first and then pushed into the view model; recordABTestInfo
        // reads the goods list from there.
        config.setClientConfig(QVariantMap{{"AppleGoodsList", c.goods}});
        config.setClietConfigToVM();
        vm().recordABTestInfo();
    }
    // One record per case, in case order.
    const QList<QJsonObject> recorded = analytics->properties("ABTestInfo");
    ASSERT_EQ(recorded.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recorded[i].value("page_title").toString(), "价格调整");
        EXPECT_EQ(recorded[i].value("msg").toString(), cases[i].msg) << cases[i].goods;
    }
}

TEST(SessionIdTest, TimestampBecomesMinutesRunTogether)
{
    // In the first case the dashes, the colons and the seconds go, leaving twelve digits. Without
    // a "T", the result is empty.
    const std::pair<const char*, const char*> cases[] = {
        {"2024-05-01T13:04:05", "202405011304"},
        {"20240501T130405", "20240501130405"},         // no "-": only the "T" goes
        {"2024-05-01 13:04:05", ""},                   // no "T"
        {"", ""},
        {"T-1", "1"},  // fewer than 6 characters left: kept as they are
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(AnalyticsViewModel::sessionIdFromTimestamp(in), out) << in;
}

TEST_F(CatalogueTest, RuntimeLogLinesWithBothTargetsBecomeLineChoiceRecordsAndTheLogIsEmptied)
{
    // Points the tunnel facade at kGroup, whose runtime log the record step reads.
    VIZAZA::sharedVIZAZA().setVPNName("Velmo", "cc.holvane.major.tunnel2", true, kGroup);
    platform::AppGroupDefaults group(kGroup);
    // Four entries go in. The first is complete. The second lacks target2, the third is not JSON,
    // and the fourth has no timestamp, a line without a port and its delay as a string.
    group.setObject("iosRuntimeLog",
                    QVariantList{R"({"timestamp":"2024-05-01T13:04:05","target":"a.example","target2":"1.2.3.4",
                                     "line":"5.6.7.8:443","delay":35,"first":true})",
                                 R"({"timestamp":"2024-05-01T13:04:06","target":"a.example","line":"5.6.7.8:443"})",
                                 "not json",
                                 R"({"target":"b.example","target2":"9.9.9.9","line":"5.6.7.9","delay":"12",
                                     "first":0})"});
    vm().recordAutoChoseTest();
    const QList<QJsonObject> recorded = analytics->properties("AutoChoseTest");
    // Only the first and fourth entries carry both targets and parse, so two records come out.
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded[0].value("session_id").toString(), "202405011304");
    EXPECT_EQ(recorded[0].value("domain").toString(), "a.example");
    EXPECT_EQ(recorded[0].value("domainip").toString(), "1.2.3.4");
    EXPECT_EQ(recorded[0].value("line").toString(), "5.6.7.8");
    EXPECT_EQ(recorded[0].value("port").toInt(), 443);
    EXPECT_EQ(recorded[0].value("delay").toInt(), 35);
    EXPECT_EQ(recorded[0].value("is_chosen").toBool(), true);
    // No timestamp gives an empty session id.
    EXPECT_EQ(recorded[1].value("session_id").toString(), "");
    // A line with no ":port" gives an empty line and port 0.
    EXPECT_EQ(recorded[1].value("line").toString(), "");
    EXPECT_EQ(recorded[1].value("port").toInt(), 0);
    // The delay string "12" is read as the number 12.
    EXPECT_EQ(recorded[1].value("delay").toInt(), 12);
    // A "first" of 0 becomes is_chosen false.
    EXPECT_EQ(recorded[1].value("is_chosen").toBool(), false);
    // Recording empties the runtime log, so the same entries are not sent twice.
    EXPECT_EQ(group.arrayForKey("iosRuntimeLog"), QVariantList());
}

// ---- Prompt, request and order events ----------------------------------------------------------

TEST_F(CatalogueTest, PromptEventsNeedATitleAndTellShownFromUsed)
{
    // The change-line flag is turned on here, and the change-line click below carries is_chosen
    // true.
    CacheManager::sharedManager().setChangeLineAlert(true);
    // No message records the prompt as shown; an empty message records nothing, and an empty title
    // records nothing.
    vm().recordAlertPopView("好评引导", std::nullopt);
    vm().recordAlertPopView("好评引导", QString(""));
    vm().recordAlertPopView("", QString("x"));
    vm().recordAlertPopView("好评引导", QString("去好评"));
    vm().recordAlertPopView("切换线路", QString("确定"));
    // An empty message records nothing; a non-empty one becomes an AlertWords event.
    vm().recordClientServerWithMsg("");
    vm().recordClientServerWithMsg("网络不给力");

    QStringList names;
    for (const QJsonObject& r : analytics->records())
        names << r.value("event").toString();
    // Seven calls give four records. The empty message and the empty title were dropped.
    EXPECT_EQ(names, (QStringList{"AlertPopup", "AlertPopupClick", "AlertPopupClick", "AlertWords"}));
    const QList<QJsonObject> clicks = analytics->properties("AlertPopupClick");
    // The review-prompt click has no is_chosen key; only the change-line click carries it.
    EXPECT_FALSE(clicks[0].contains("is_chosen"));
    EXPECT_EQ(clicks[1].value("is_chosen").toBool(), true);
    EXPECT_EQ(clicks[1].value("msg").toString(), "确定");
    EXPECT_EQ(analytics->properties("AlertWords")[0].value("msg").toString(), "网络不给力");
}

TEST_F(CatalogueTest, RequestAndOrderEventsDeriveTheirValues)
{
    // The request time is given in seconds and recorded in whole milliseconds: 1.2345 s gives 1234
    // and 0.0009 s gives 0. Request kinds 0 and 1 have names, and kind 2 gets an empty one.
    vm().recordApiRequest(0, "1", "ok", 1.2345, 3);
    vm().recordApiRequest(1, "0", "bad", 0.5, 1);
    vm().recordApiRequest(2, "1", "", 0.0009, 1);
    const QList<QJsonObject> api = analytics->properties("ApiRequest");
    ASSERT_EQ(api.size(), 3);
    EXPECT_EQ(api[0].value("api_name").toString(), "用户登录");
    EXPECT_EQ(api[0].value("total_time").toInteger(), 1234);
    // The count argument is not sent under either key spelling.
    EXPECT_FALSE(api[0].contains("responseCount") || api[0].contains("response_count"));
    EXPECT_EQ(api[1].value("api_name").toString(), "用户注册");
    EXPECT_EQ(api[2].value("api_name").toString(), "");
    EXPECT_EQ(api[2].value("total_time").toInteger(), 0);

    // The goods price is computed from the arguments, not passed in. A null message becomes "".
    vm().recordGenerateOrderEventWithOrderCode("O1", 1.5, 2, 3, 10.0, 28.5, 1, QString());
    // A null order code is recorded as an empty string.
    vm().recordGenerateOrderDetailEventWithOrderCode(QString(), 5, 2.5, 9, "月卡", 4, 0, "msg");
    vm().recordConfirmPaymentEventWithOrderCode("O1", QString(), 0, 0, 1, 10, 10, 1, "paid", "T-9");
    const QJsonObject order = analytics->properties("GenerateOrder").value(0);
    // 30.0 is derived from the arguments, while the pay price 28.5 is passed through.
    EXPECT_EQ(order.value("goods_price").toDouble(), 30.0);
    EXPECT_EQ(order.value("pay_price").toDouble(), 28.5);
    EXPECT_EQ(order.value("msg").toString(), "");
    const QJsonObject detail = analytics->properties("GenerateOrderDetail").value(0);
    EXPECT_EQ(detail.value("goods_price").toDouble(), 10.0);
    EXPECT_EQ(detail.value("order_code").toString(), "");
    EXPECT_EQ(detail.value("category_id").toInteger(), 5);
    const QJsonObject payment = analytics->properties("ConfirmPayment").value(0);
    EXPECT_EQ(payment.value("trade_id").toString(), "T-9");
    EXPECT_EQ(payment.value("pay_platform").toString(), "");
}

// ---- Identity and hook slots -------------------------------------------------------------------

TEST_F(CatalogueTest, CoreHookSlotsRecordThroughTheCatalogue)
{
    // Fills the CoreHooks slots so that core code reaches the catalogue through them.
    AnalyticsViewModel::installHooks();
    signIn(1234, "vandrel_vip", true);
    CoreHooks& h = CoreHooks::shared();
    // All five slots must be set before they are called below.
    ASSERT_TRUE(h.recordApiRequest && h.corvantisAnalyticsLoginUserVM && h.recordABTestInfo && h.recordAlertPopView
                && h.recordEventWithEventId);

    // Sets the login id and super properties from the signed-in user. settle() waits until the
    // library's queue has done that.
    h.corvantisAnalyticsLoginUserVM();
    analytics->settle();
    EXPECT_EQ(vm().saLoginId(), "1234");
    // The user signed in as a member, so is_vip is 1.
    EXPECT_EQ(analytics->sdk->currentSuperProperties().value("is_vip"), 1);
    EXPECT_EQ(analytics->sdk->currentSuperProperties().value("edition"), "MINOR");
    h.recordApiRequest(0, "1", "ok", 0.25, 1);
    h.recordABTestInfo();
    h.recordAlertPopView("好评引导", std::nullopt);
    h.recordEventWithEventId("LineNoAuth", QVariantMap{{"ip", "1.2.3.4"}});

    QStringList names;
    QJsonObject profile;
    // The profile_set record is set apart; all the others are named track events.
    for (const QJsonObject& r : analytics->records()) {
        if (r.value("type").toString() == "profile_set")
            profile = r.value("properties").toObject();
        else
            names << r.value("event").toString();
    }
    EXPECT_TRUE(names.contains("ApiRequest") && names.contains("ABTestInfo") && names.contains("AlertPopup")
                && names.contains("LineNoAuth"))
        << names.join(',').toStdString();
    EXPECT_EQ(profile.value("group_name").toString(), "vandrel_vip");
    EXPECT_EQ(profile.value("group_id").toInteger(), 7);
    EXPECT_EQ(profile.value("is_vip").toBool(), true);
    // signIn sets no email, so it is empty but present.
    EXPECT_EQ(profile.value("email").toString(), "");
}

// Lines arrive from the library's queue as well as from this thread.
std::mutex g_logMutex;
// Guarded by g_logMutex, because the handler runs on the library's queue as well as on the test
// thread.
QStringList g_logLines;

// Keeps every message whatever its type, so a leak in any log level shows up.
void keepLogLine(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard lock(g_logMutex);
    g_logLines.append(message);
}

// Returns a copy made under the lock, so the caller can read it while the handler goes on
// appending.
QStringList keptLogLines()
{
    std::lock_guard lock(g_logMutex);
    return g_logLines;
}

// A login, with the library's log on, leaves the user's id in no log line of the catalogue or
// of the library.
TEST_F(CatalogueTest, LoginKeepsTheUserIdOutOfTheLog)
{
    // A distinctive id, so any log line that holds it shows up as a substring match.
    signIn(8675309, "vandrel");
    {
        // Cleared before the handler goes in, so only this login's lines are checked.
        std::lock_guard lock(g_logMutex);
        g_logLines.clear();
    }
    // The previous handler is kept and put back once the login is done.
    const QtMessageHandler previous = qInstallMessageHandler(keepLogLine);
    ZALogger::enableLog(true);
    vm().corvantisAnalyticsLoginUserVM(UserViewModel::sharedBaseViewModel());
    // Waits for the library's queue, so its log lines arrive before the library's logging is
    // turned off.
    analytics->settle();
    const QString loginId = vm().saLoginId();
    ZALogger::enableLog(false);
    qInstallMessageHandler(previous);

    EXPECT_EQ(loginId, "8675309");
    const QStringList lines = keptLogLines();
    // The login id is logged in masked form.
    EXPECT_TRUE(lines.contains("saLoginId:******")) << lines.join('\n').toStdString();
    EXPECT_GT(lines.filter("track event").size(), 0) << "the sign-up record is logged, masked";
    // No line, from the catalogue or the library, holds the raw id.
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains("8675309")) << line.toStdString();
}

TEST_F(CatalogueTest, ProfileWithoutAGroupNameStillSendsTheKeysAfterIt)
{
    auto user = std::make_shared<User>();
    user->userId = 5;
    user->token = "t";
    // An email but no group name. The profile must still carry the keys that follow the group
    // name.
    user->emailAccount = "a@b.example";
    UserViewModel::sharedBaseViewModel().setUser(user);
    vm().setProfileProperties(UserViewModel::sharedBaseViewModel());
    QJsonObject profile;
    for (const QJsonObject& r : analytics->records())
        if (r.value("type").toString() == "profile_set")
            profile = r.value("properties").toObject();
    // The missing group name drops only its own key.
    EXPECT_FALSE(profile.contains("group_name"));
    EXPECT_EQ(profile.value("email").toString(), "a@b.example");
    EXPECT_TRUE(profile.contains("is_vip"));
    EXPECT_EQ(profile.value("edition").toString(), "MINOR");
    EXPECT_EQ(profile.value("promo_platform_code").toString(), "appstore");
}

TEST(CollectorTest, SettingsPlaceThenStandInServiceOnTheApiHostThenTheApiHostsSchemeAndHost)
{
    // The current value is saved so it can be restored at the end.
    const QByteArray saved = qgetenv("VELMO_API_HOST");
    // With no setting and no variable, the built-in API host applies.
    qunsetenv("VELMO_API_HOST");
    // Never a loopback port by default: the built-in API host, over https.
    EXPECT_EQ(AnalyticsViewModel::collectorUrl(), "https://api.velmo.example/za?project=procuction2");
    // Only the scheme, host and port of this setting are kept. The user, the path and the query
    // are dropped, and "/za?project=..." is added.
    platform::settings::setOverride("hosts/api", "http://user@api.other.example:8443/v4?x=1");
    EXPECT_EQ(AnalyticsViewModel::collectorUrl(), "http://api.other.example:8443/za?project=procuction2");
    platform::settings::setOverride("hosts/api", QVariant());
    // Once the setting is cleared, the variable's host is used in the same way.
    qputenv("VELMO_API_HOST", "http://127.0.0.1:5555/");
    EXPECT_EQ(AnalyticsViewModel::collectorUrl(), "http://127.0.0.1:5555/za?project=procuction2");
    // An analytics host setting is used whole, ahead of both the API host setting and the
    // variable.
    platform::settings::setOverride("hosts/analytics", "https://collector.velmo.example/za?project=p");
    EXPECT_EQ(AnalyticsViewModel::collectorUrl(), "https://collector.velmo.example/za?project=p");
    platform::settings::setOverride("hosts/analytics", QVariant());
    // Restores the variable, or unsets it if it was not set before.
    if (saved.isNull())
        qunsetenv("VELMO_API_HOST");
    else
        qputenv("VELMO_API_HOST", saved);
}

}  // namespace
