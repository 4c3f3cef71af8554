/*
 * Tests the profile calls and the automatic tracking settings on SDK objects built by the
 * fixture's make(). The queued records are read back through queued() as JSON objects. Profile
 * calls must each queue one record of their own type, or none at all when the value is refused.
 * Push keys are sent once per user and value. Automatic tracking covers the start events, the end
 * timer, passive launches, and remote modes that override the local type mask. The last test
 * covers the lists of ignored views and heat-map controllers, and the walk to the controller the
 * user sees, which follows dynamic properties on plain QObjects.
 */
#include "AnalyticsFixture.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QSet>
#include <functional>

namespace {

class Profile : public AnalyticsFixture {};
class AutoTrack : public AnalyticsFixture {};

QJsonObject props(const QJsonObject& record) { return record.value("properties").toObject(); }

}  // namespace

TEST_F(Profile, EachOperationSendsOneRecordOfItsType)
{
    auto sdk = make();
    ASSERT_TRUE(sdk->people());
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* type;  // nullptr: nothing is sent
        QJsonObject properties;
    };
    // Each case names the record type it must queue and its exact properties. For example,
    // unset("email") must queue profile_unset with {"email": ""}. Cases whose type is null must
    // queue nothing.
    const Case cases[] = {
        {"set", [&] { sdk->set({{"email", "a@b.c"}, {"group_id", 7}}); }, "profile_set", {{"email", "a@b.c"}, {"group_id", 7}}},
        {"set to", [&] { sdk->setTo("edition", "MINOR"); }, "profile_set", {{"edition", "MINOR"}}},
        {"set once", [&] { sdk->setOnce({{"first", "x"}}); }, "profile_set_once", {{"first", "x"}}},
        {"set once to", [&] { sdk->setOnceTo("first", 1); }, "profile_set_once", {{"first", 1}}},
        {"unset sends the empty text", [&] { sdk->unset("email"); }, "profile_unset", {{"email", ""}}},
        {"increment", [&] { sdk->increment({{"logins", 1}}); }, "profile_increment", {{"logins", 1}}},
        {"increment by", [&] { sdk->incrementBy("logins", 2.5); }, "profile_increment", {{"logins", 2.5}}},
        {"append", [&] { sdk->append("tags", QStringList{"a", "b"}); }, "profile_append", {{"tags", QJsonArray{"a", "b"}}}},
        {"delete user", [&] { sdk->deleteUser(); }, "profile_delete", {}},
        {"append of a dictionary sends nothing", [&] { sdk->append("tags", QVariantMap{{"a", 1}}); }, nullptr, {}},
        {"people's append checks too", [&] { sdk->people()->append("tags", QStringLiteral("a")); }, nullptr, {}},
        {"increment of a text is refused", [&] { sdk->incrementBy("logins", QStringLiteral("x")); }, nullptr, {}},
        {"increment of nothing is refused", [&] { sdk->increment({{"logins", QVariant()}}); }, nullptr, {}},
        {"append of numbers is refused", [&] { sdk->append("tags", QVariantList{1}); }, nullptr, {}},
        {"a missing value sends nothing", [&] { sdk->setTo("edition", QVariant()); }, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        const QList<QJsonObject> records = queued(*sdk);
        if (!c.type) {
            EXPECT_TRUE(records.isEmpty());
            continue;
        }
        ASSERT_EQ(records.size(), 1);
        const QJsonObject r = records.first();
        EXPECT_EQ(r.value("type").toString(), QString::fromLatin1(c.type));
        EXPECT_FALSE(r.contains("event"));
        // The properties are compared as whole objects, so any extra property in the record fails
        // the case.
        EXPECT_EQ(props(r), c.properties) << "profile records carry no preset properties";
        EXPECT_EQ(r.value("distinct_id").toString(), sdk->getBestId());
        EXPECT_EQ(r.value("lib").toObject().value("$lib_method").toString(), "autoTrack");
        // Clears the queue, so the next case sees only its own record.
        sdk->deleteAll();
    }
}

TEST_F(Profile, PushIdIsSentOncePerUserAndValue)
{
    auto sdk = make();
    // The same key and value sent twice queue one record. An empty key or an empty value queues
    // nothing, so the total is 1.
    sdk->profilePushKey(QStringLiteral("jpush_id"), QStringLiteral("P1"));
    sdk->profilePushKey(QStringLiteral("jpush_id"), QStringLiteral("P1"));
    sdk->profilePushKey(QString(), QStringLiteral("P1"));
    sdk->profilePushKey(QStringLiteral("jpush_id"), QString());
    EXPECT_EQ(queued(*sdk).size(), 1);
    // Logging in queues a sign-up record. After that, the same value P1 is sent again because the
    // user changed, and P2 is sent because the value changed.
    sdk->login(QStringLiteral("10086"));
    sdk->profilePushKey(QStringLiteral("jpush_id"), QStringLiteral("P1"));
    sdk->profilePushKey(QStringLiteral("jpush_id"), QStringLiteral("P2"));
    const QList<QJsonObject> records = queued(*sdk);
    ASSERT_EQ(records.size(), 4);  // set, sign-up, set for the new user, set for the new value
    EXPECT_EQ(records[2].value("distinct_id").toString(), "10086");
    EXPECT_EQ(props(records[3]).value("jpush_id").toString(), "P2");
}

TEST_F(AutoTrack, FirstStartEventAndTheEndTimer)
{
    {
        auto sdk = make();
        sdk->enableAutoTrack(15);
        // The second call adds no second start event, so the end timer's record is the only other
        // one.
        sdk->enableAutoTrack(15);  // once per process run of the object
        EXPECT_TRUE(sdk->autoTrack());
        EXPECT_EQ(sdk->autoTrackEventType(), 15);
        // Moves the fixture's uptime forward by 4000 ms. The end event must report 4.0, which
        // shows the duration is in seconds.
        upTime += 4000;
        sdk->trackTimerEnd(QStringLiteral("$AppEnd"));
        const QList<QJsonObject> records = queued(*sdk);
        ASSERT_EQ(records.size(), 2);
        EXPECT_EQ(records[0].value("event").toString(), "$AppStart");
        EXPECT_TRUE(props(records[0]).value("$is_first_time").toBool());
        EXPECT_FALSE(props(records[0]).value("$resume_from_background").toBool());
        EXPECT_EQ(records[0].value("lib").toObject().value("$lib_method").toString(), "autoTrack");
        EXPECT_DOUBLE_EQ(props(records[1]).value("event_duration").toDouble(), 4.0) << "the end timer runs in seconds";
        sdk->deleteAll();
    }
    // A new object, after the first one was destroyed, must mark its start as not the first time.
    auto sdk = make();
    sdk->enableAutoTrack(15);
    QList<QJsonObject> records = queued(*sdk);
    ASSERT_EQ(records.size(), 1);
    EXPECT_FALSE(props(records[0]).value("$is_first_time").toBool()) << "second run";
    sdk->deleteAll();

    // Launched passively: the passive start event and no timer; an ignored start type: nothing.
    auto passive = make();
    passive->setLaunchedPassively(true);
    // With mask 2, a passive launch queues nothing. With mask 1, it queues the passive start event
    // with the app state "background".
    passive->enableAutoTrack(2);
    records = queued(*passive);
    EXPECT_TRUE(records.isEmpty());
    passive->deleteAll();
    auto passive2 = make();
    passive2->setLaunchedPassively(true);
    passive2->enableAutoTrack(1);
    records = queued(*passive2);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("event").toString(), "$AppStartPassively");
    EXPECT_EQ(props(records[0]).value("$app_state").toString(), "background");
}

TEST_F(AutoTrack, RemoteModeOverridesTheLocalMask)
{
    auto sdk = make();
    sdk->enableAutoTrack(15);
    struct Case {
        qint64 mode;
        bool enabled;
        bool clickIgnored;
        bool startIgnored;
    };
    // The remote mode replaces the local mask of 15 while it is set. Mode 0 turns automatic
    // tracking off, so both types are ignored. Mode 4 keeps clicks but ignores the start event.
    // Setting -1 again restores the local mask, which shows the override does not stay after it is
    // removed.
    const Case cases[] = {{-1, true, false, false}, {0, false, true, true}, {4, true, false, true}, {-1, true, false, false}};
    for (const Case& c : cases) {
        sdk->setRemoteConfig(ZASDKRemoteConfig::configWithDict({{"configs", QVariantMap{{"autoTrackMode", c.mode}}}}));
        EXPECT_EQ(sdk->isAutoTrackEnabled(), c.enabled) << c.mode;
        EXPECT_EQ(sdk->isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppClick), c.clickIgnored) << c.mode;
        EXPECT_EQ(sdk->isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppStart), c.startIgnored) << c.mode;
    }
    // Mode 0 silences automatic events only.
    sdk->setRemoteConfig(ZASDKRemoteConfig::configWithDict({{"configs", QVariantMap{{"autoTrackMode", 0}}}}));
    settle(*sdk);
    sdk->deleteAll();
    sdk->track(QStringLiteral("explicit"));
    // Mode 0 stops only automatic events, so an explicit track() still queues one record.
    EXPECT_EQ(queued(*sdk).size(), 1);

    sdk->setRemoteConfig(nullptr);
    // Ignoring the click type twice toggles it: 15 becomes 11 and then 15 again, so the click type
    // is the bit of value 4.
    sdk->ignoreAutoTrackEventType(CorvantisAnalyticsEventTypeAppClick);
    EXPECT_EQ(sdk->autoTrackEventType(), 11);
    EXPECT_TRUE(sdk->isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppClick));
    sdk->ignoreAutoTrackEventType(CorvantisAnalyticsEventTypeAppClick);
    EXPECT_EQ(sdk->autoTrackEventType(), 15);

    auto local = make();
    EXPECT_FALSE(local->isAutoTrackEnabled());
    local->enableAutoTrack();
    // enableAutoTrack() with no argument gives 11, which is every type in 15 except clicks.
    EXPECT_EQ(local->autoTrackEventType(), 11);
}

TEST_F(AutoTrack, ListsAndTheControllerTheUserSees)
{
    auto sdk = make();
    QObject page;
    EXPECT_FALSE(sdk->isViewControllerIgnored(nullptr));
    EXPECT_FALSE(sdk->isViewControllerIgnored(&page));
    EXPECT_FALSE(sdk->isViewControllerStringIgnored(QStringLiteral("QObject")));
    sdk->ignoreViewType(QStringLiteral("QPushButton"));
    EXPECT_TRUE(sdk->isViewTypeIgnored(QStringLiteral("QPushButton")));
    EXPECT_FALSE(sdk->isViewTypeIgnored(QStringLiteral("QLabel")));

    EXPECT_FALSE(sdk->isHeatMapEnabled());
    sdk->enableHeatMap();
    EXPECT_TRUE(sdk->isHeatMapEnabled());
    EXPECT_FALSE(sdk->isHeatMapViewController(nullptr));
    // With an empty list, every non-null controller counts as a heat-map controller. A null
    // controller never does.
    EXPECT_TRUE(sdk->isHeatMapViewController(&page)) << "an empty list admits every controller";
    sdk->addHeatMapViewControllers({});
    // Adding an empty list changes nothing, and the duplicate "Home" is stored once, so the list
    // holds 2 names.
    sdk->addHeatMapViewControllers({QStringLiteral("Home"), QStringLiteral("Home"), QStringLiteral("Store")});
    EXPECT_EQ(QSet<QString>(sdk->heatMapViewControllers().cbegin(), sdk->heatMapViewControllers().cend()),
              (QSet<QString>{QStringLiteral("Home"), QStringLiteral("Store")}));
    EXPECT_EQ(sdk->heatMapViewControllers().size(), 2);
    // Once the list is not empty, a plain QObject matches no name in it and is refused.
    EXPECT_FALSE(sdk->isHeatMapViewController(&page));
    EXPECT_TRUE(sdk->shouldTrackClassName(QStringLiteral("Home")));

    // The controller walk: what presents it, its content controller, a lone child of the root.
    QObject root, child, other, presenter, content;
    root.setProperty("childViewControllers", QVariant::fromValue(QObjectList{&child}));
    // A root with exactly one child leads to that child when the second argument is true. With
    // false, or with two children, the walk stays at the root.
    EXPECT_EQ(sdk->getCurrentVCFrom(&root, true), &child);
    EXPECT_EQ(sdk->getCurrentVCFrom(&root, false), &root);
    root.setProperty("childViewControllers", QVariant::fromValue(QObjectList{&child, &other}));
    EXPECT_EQ(sdk->getCurrentVCFrom(&root, true), &root);
    presenter.setProperty("contentViewController", QVariant::fromValue<QObject*>(&content));
    child.setProperty("presentingViewController", QVariant::fromValue<QObject*>(&presenter));
    // A child presented by presenter leads to presenter's content controller.
    EXPECT_EQ(sdk->getCurrentVCFrom(&child, true), &content);
    content.setProperty("contentViewController", QVariant::fromValue<QObject*>(nullptr));
    // When the content controller's own content property holds a null pointer, the walk ends with
    // null.
    EXPECT_EQ(sdk->getCurrentVCFrom(&child, true), nullptr);
    other.setProperty("presentingViewController", QVariant::fromValue<QObject*>(&other));
    // A controller that presents itself forms a cycle, and the walk must end with null instead of
    // looping.
    EXPECT_EQ(sdk->getCurrentVCFrom(&other, true), nullptr) << "a cycle ends without an answer";
    EXPECT_EQ(sdk->currentViewController(), nullptr) << "no window without a GUI application";

    sdk->setReferrerScreenUrl(QStringLiteral("app://home"));
    EXPECT_EQ(sdk->getLastScreenUrl(), QStringLiteral("app://home"));
}
