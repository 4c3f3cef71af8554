/*
 * Tests how the library takes events that web pages hand over as JSON text. It covers checking
 * them against the library's server address, completing them with the app's properties, handling a
 * sign-up, and marking a web view's user agent. The helpers build a page event the way a page
 * script sends it and serialise it compactly.
 */
#include "AnalyticsFixture.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>

namespace {

class H5Events : public AnalyticsFixture {
protected:
    // Compact JSON of the event: the text a page hands over.
    static QString page(const QVariantMap& event)
    {
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(event)).toJson(QJsonDocument::Compact));
    }
    // Every event carries a js lib and a _nocache marker. server_url is added only when serverUrl
    // is not null, so the default leaves it out.
    static QVariantMap trackEvent(const QString& name, const QVariantMap& properties, const QString& serverUrl = {})
    {
        QVariantMap event{{"type", "track"}, {"event", name}, {"lib", QVariantMap{{"$lib", "js"}}},
                          {"properties", properties}, {"_nocache", "1"}};
        if (!serverUrl.isNull())
            event.insert("server_url", serverUrl);
        return event;
    }
};

}  // namespace

TEST_F(H5Events, VerificationDropsEventsOfAnotherProject)
{
    auto sdk = make(QStringLiteral("http://127.0.0.1:9/za?project=velmo"));
    struct Case {
        const char* name;
        QString serverUrl;  // null: none given
        bool verify;
        bool queued;
    };
    // With verification on, an event is queued only when its server_url names the same host and
    // project, and a missing url fails. With verification off, every event is queued.
    const Case cases[] = {
        {"OtherProject", QStringLiteral("http://127.0.0.1:9/za?project=other"), true, false},
        {"OtherHost", QStringLiteral("http://127.0.0.2:9/za?project=velmo"), true, false},
        {"NoUrlVerified", QString(), true, false},
        {"SameProject", QStringLiteral("http://127.0.0.1:9/za?project=velmo"), true, true},
        {"NoUrlUnverified", QString(), false, true},
        {"OtherUnverified", QStringLiteral("http://127.0.0.1:9/za?project=other"), false, true},
    };
    for (const Case& c : cases)
        sdk->trackFromH5WithEventEnableVerify(page(trackEvent(QString::fromLatin1(c.name), {}, c.serverUrl)), c.verify);
    // Text that is not a JSON object, such as an array, is dropped without a record.
    sdk->trackFromH5WithEvent(QStringLiteral("not json"));
    sdk->trackFromH5WithEvent(QStringLiteral("[1,2]"));

    QStringList got;
    // Each queued record loses the page's server_url and _nocache, takes the library's own
    // distinct id, and keeps the page's lib.
    for (const QJsonObject& r : queued(*sdk)) {
        got.append(r.value("event").toString());
        EXPECT_FALSE(r.contains("server_url"));
        EXPECT_FALSE(r.contains("_nocache"));
        EXPECT_EQ(r.value("distinct_id").toString(), sdk->getBestId());
        EXPECT_EQ(r.value("lib").toObject().value("$lib").toString(), QStringLiteral("js"));
    }
    QStringList expected;
    for (const Case& c : cases)
        if (c.queued)
            expected.append(QString::fromLatin1(c.name));
    // Only the cases marked queued appear, in the order sent.
    EXPECT_EQ(got, expected);
}

TEST_F(H5Events, PageEventsAreCompletedWithTheApplicationsProperties)
{
    auto sdk = make();
    sdk->registerSuperProperties({{"shared", "fromApp"}});
    // The app's super property overrides the page's shared value. $project and $token move out of
    // the properties to the record's top-level project and token.
    sdk->trackFromH5WithEvent(page(trackEvent(
        "PageView", {{"shared", "fromPage"}, {"own", 1}, {"_nocache", 1}, {"$project", "p2"}, {"$token", "t"}})));
    const QList<QJsonObject> records = queued(*sdk);
    ASSERT_EQ(records.size(), 1);
    const QJsonObject r = records[0];
    const QJsonObject p = r.value("properties").toObject();
    EXPECT_EQ(p.value("shared").toString(), QStringLiteral("fromApp"));
    EXPECT_EQ(p.value("own").toInt(), 1);
    EXPECT_FALSE(p.contains("_nocache"));
    // The library adds its own network and first-day properties but no $lib.
    EXPECT_FALSE(p.contains("$lib"));
    EXPECT_TRUE(p.contains("$network_type"));
    EXPECT_TRUE(p.contains("$is_first_day"));
    EXPECT_FALSE(p.contains("$project"));
    EXPECT_EQ(r.value("project").toString(), QStringLiteral("p2"));
    EXPECT_EQ(r.value("token").toString(), QStringLiteral("t"));
    EXPECT_GT(r.value("time").toDouble(), 0);
    // The library assigns the time and a track id.
    EXPECT_TRUE(r.contains("_track_id"));
}

TEST_F(H5Events, SignUpFromAPageChangesTheLoginOnce)
{
    auto sdk = make();
    // A track_signup from a page sets the login to its distinct_id and queues one record under
    // that id.
    const QVariantMap signUp{{"type", "track_signup"}, {"event", "$SignUp"}, {"distinct_id", "user-7"},
                             {"lib", QVariantMap()}, {"properties", QVariantMap()}};
    sdk->trackFromH5WithEvent(page(signUp));
    QList<QJsonObject> records = queued(*sdk);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("distinct_id").toString(), QStringLiteral("user-7"));
    EXPECT_EQ(sdk->loginId(), QStringLiteral("user-7"));

    // The same login id again queues nothing.
    sdk->trackFromH5WithEvent(page(signUp));
    EXPECT_EQ(queued(*sdk).size(), 1);

    // The bridge info reports the login that the page's sign-up set.
    const QVariantMap info = sdk->webViewJavascriptBridgeCallbackInfo();
    EXPECT_EQ(info.value("type").toString(), QStringLiteral("iOS"));
    EXPECT_EQ(info.value("distinct_id").toString(), QStringLiteral("user-7"));
    EXPECT_TRUE(info.value("is_login").toBool());
}

TEST_F(H5Events, UserAgentIsMarkedOnce)
{
    auto sdk = make(QStringLiteral("http://127.0.0.1:9/za?project=velmo"));
    // Marking with true gives an agent that begins with the given one and a space, carries the
    // server's host and project, and is stored in user defaults under UserAgent.
    sdk->addWebViewUserAgentCorvantisAnalyticsFlag(true, QStringLiteral("Engine/1.0"));
    const QString marked = sdk->userAgent();
    EXPECT_TRUE(marked.startsWith(QStringLiteral("Engine/1.0 ")));
    EXPECT_TRUE(marked.contains(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(marked.contains(QStringLiteral("velmo")));
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(QStringLiteral("UserAgent")), marked);

    sdk->addWebViewUserAgentCorvantisAnalyticsFlag(false, marked);  // already marked: unchanged
    EXPECT_EQ(sdk->userAgent(), marked);
    // With false, a new agent still gets text appended after a space, but the project name is no
    // longer in it.
    sdk->addWebViewUserAgentCorvantisAnalyticsFlag(false, QStringLiteral("Engine/2.0"));
    EXPECT_TRUE(sdk->userAgent().startsWith(QStringLiteral("Engine/2.0 ")));
    EXPECT_FALSE(sdk->userAgent().contains(QStringLiteral("velmo")));
}
