// The line and configuration requests against the stand-in service: exactly the listed
// parameters go out (read back from the service's request log), and the service answers each
// with data the client can use.
#include "../net/ApiClientFixture.h"

#include "core/model/WISDLineGroup.h"
#include "core/model/WISDServerLineInfo.h"
#include "core/util/UIUtils.h"
#include "devservice/LineRoutes.h"

#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

namespace {

using Operation = std::function<void(WINetworkClient&, WINetworkClient::Completion)>;

// Checks the network client's line, authority, configuration, version, probe and name-resolution
// requests against the dev service. Each request runs through run, which waits for its completion.
// The test then reads back what was sent from the service's request log file via logged and
// lastBody. expectParameters compares that body key by key with the parameters the request should
// carry. The fixture sets the client's short version to 2.3.4 for every test so version fields are
// predictable, and clears it in TearDown.
class LineEndpointsTest : public ApiClientFixture {
protected:
    void SetUp() override
    {
        ApiClientFixture::SetUp();
        // Fixes the client version text the requests send, so cases can expect clientVersion
        // 2.3.4.
        platform::settings::setOverride("app/shortVersion", "2.3.4");
    }
    void TearDown() override
    {
        // Setting an invalid QVariant removes the override.
        platform::settings::setOverride("app/shortVersion", QVariant());
        ApiClientFixture::TearDown();
    }

    // Runs one client operation and waits until its completion runs. The outcome records the call
    // count, so a test can require exactly one.
    ApiOutcome run(const Operation& operation)
    {
        ApiOutcome o;
        operation(client(), o.completion());
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        return o;
    }

    // The service's log entries for a path, oldest first.
    QVariantList logged(const QString& path) const
    {
        // Reads the request log the service writes in its data folder, one JSON object per line.
        // Lines whose path differs or that parse to no map are skipped, and a missing log gives an
        // empty list.
        QVariantList entries;
        QFile f(QDir(service.dataDir()).filePath(devservice::DevService::kRequestLog));
        if (!f.open(QIODevice::ReadOnly))
            return entries;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QVariantMap entry = json::parse(line).toMap();
            if (entry.value("path") == path)
                entries.append(entry);
        }
        return entries;
    }

    // The body of the newest log entry for the path, or an empty map when nothing was logged.
    QVariantMap lastBody(const QString& path) const
    {
        const QVariantList entries = logged(path);
        return entries.isEmpty() ? QVariantMap() : entries.last().toMap().value("body").toMap();
    }
};

// True only for a JSON number: a string such as "7" also converts to qlonglong, so strings are
// excluded first.
bool isNumber(const QVariant& v)
{
    return v.typeId() != QMetaType::QString && v.canConvert<qlonglong>();
}

// Own parameters exactly, plus the request path's lang, nonce and (when the caller gave none) time.
void expectParameters(const QVariantMap& body, const QVariantMap& own, const QString& label)
{
    SCOPED_TRACE(label.toStdString());
    QSet<QString> expectedKeys(own.keyBegin(), own.keyEnd());
    expectedKeys += {"lang", "nonce", "time"};
    const QSet<QString> keys(body.keyBegin(), body.keyEnd());
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(body.value("lang"), "zh-cn");
    // Anchored at both ends: nonce must be exactly eight digits and time exactly seventeen.
    EXPECT_TRUE(QRegularExpression("^\\d{8}$").match(body.value("nonce").toString()).hasMatch());
    EXPECT_TRUE(QRegularExpression("^\\d{17}$").match(body.value("time").toString()).hasMatch());
    for (auto it = own.cbegin(); it != own.cend(); ++it) {
        // A case's time value only marks that the key is sent; its form is checked above.
        if (it.key() == "time")
            continue;
        // An int expectation must arrive as a JSON number with the same value. Every other
        // expectation must arrive as a string with equal text, so a 7 sent as "7" fails.
        if (it.value().typeId() == QMetaType::Int) {
            EXPECT_TRUE(isNumber(body.value(it.key()))) << it.key().toStdString();
            EXPECT_EQ(body.value(it.key()).toLongLong(), it.value().toLongLong()) << it.key().toStdString();
        } else {
            EXPECT_EQ(body.value(it.key()).typeId(), QMetaType::QString) << it.key().toStdString();
            EXPECT_EQ(body.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
        }
    }
}

TEST_F(LineEndpointsTest, RequestsCarryExactlyTheirParameters)
{
    // Name resolution is sent to the service too, so the last case is logged there.
    platform::settings::setOverride("hosts/dns", service.baseUrl());
    const QString mac = UIUtils::getMac();
    // A null UUID is compared as the empty text, the form the body's string check sees.
    const QString uuid = UIUtils::getUUID().isNull() ? QString("") : UIUtils::getUUID();
    const QString any;  // "time": present, checked by form
    struct Case {
        const char* label;
        Operation operation;
        QString path;
        QVariantMap own;
    };
    // Each case names the client call, the path it is logged under and the parameters it must
    // carry. Free authority without a token also leaves the token out, as lines do.
    const Case cases[] = {
        {"lines", [](auto& c, auto done) { c.getServerLinesWithUserId(7, "tok", done); }, ApiPathTable::kGetLines,
         {{"userId", 7}, {"token", "tok"}, {"time", any}, {"os", "MAC"}, {"clientVersion", "2.3.4"}, {"edition", "MINOR"}}},
        // The list stops at the absent token.
        {"lines without token", [](auto& c, auto done) { c.getServerLinesWithUserId(7, QString(), done); },
         ApiPathTable::kGetLines, {{"userId", 7}}},
        {"authority", [](auto& c, auto done) { c.getAuthorityInfoWithUserId(7, "tok", done); }, ApiPathTable::kGetAuthority,
         {{"userId", 7}, {"token", "tok"}}},
        // (E): an absent token goes as the empty text.
        {"authority without token", [](auto& c, auto done) { c.getAuthorityInfoWithUserId(7, QString(), done); },
         ApiPathTable::kGetAuthority, {{"userId", 7}, {"token", ""}}},
        {"free authority", [](auto& c, auto done) { c.getFreeAuthorityInfoWithUserId(7, "tok", done); },
         ApiPathTable::kGetFreeAuthority, {{"mac", mac}, {"openUdid", uuid}, {"userId", 7}, {"token", "tok"}}},
        {"free authority without token", [](auto& c, auto done) { c.getFreeAuthorityInfoWithUserId(7, QString(), done); },
         ApiPathTable::kGetFreeAuthority, {{"mac", mac}, {"openUdid", uuid}, {"userId", 7}}},
        {"configuration", [](auto& c, auto done) { c.clientConfigCompletion(done); }, ApiPathTable::kClientConfPath,
         {{"os", "MAC"}}},
        {"feature switches", [](auto& c, auto done) { c.getClientInfoWithCompletion(done); }, ApiPathTable::kClientInfo,
         {{"os", "MAC"}, {"promoPlatformCode", "AppStore"}, {"clientVersion", "2.3.4"}, {"edition", "MINOR"}}},
        {"version check", [](auto& c, auto done) { c.versionCheckCompletion(done); }, ApiPathTable::kVersionCheck,
         {{"clientVersion", "2.3.4"}, {"os", "MAC"}, {"edition", "MINOR"}, {"promoPlatformCode", "AppStore"}, {"time", any}}},
        {"name resolution", [](auto& c, auto done) { c.getIpInfo("api.velmo.example", done); }, ApiPathTable::kDnsPath,
         {{"domain", "api.velmo.example"}}},
    };
    // Each case must succeed with exactly one completion before its logged body is checked.
    for (const Case& c : cases) {
        const ApiOutcome o = run(c.operation);
        EXPECT_TRUE(o.success) << c.label;
        EXPECT_EQ(o.calls, 1) << c.label;
        expectParameters(lastBody(c.path), c.own, c.label);
    }
}

TEST_F(LineEndpointsTest, ProbeTasksAreAGetWithoutABody)
{
    // The probe task list is fetched with a GET, so the log holds one entry whose body is JSON
    // null.
    const ApiOutcome o = run([](auto& c, auto done) { c.getProbeCompletion(done); });
    EXPECT_TRUE(o.success);
    EXPECT_EQ(o.status, 1);
    const QVariantList entries = logged(ApiPathTable::kProbe);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].toMap().value("method"), "GET");
    EXPECT_TRUE(json::isNull(entries[0].toMap().value("body")));

    // The task list as the probe runner reads it: every task the platform may run has an empty
    // country code.
    const QVariantList tasks = o.fields.toMap().value("task").toList();
    ASSERT_FALSE(tasks.isEmpty());
    EXPECT_TRUE(tasks[0].toMap().value("ISOCountryCode").toList().contains(QString("")));
    EXPECT_FALSE(tasks[0].toMap().value("detail").toList().isEmpty());
}

TEST_F(LineEndpointsTest, ConfigurationGoesToItsOwnUrlWhateverApiHostIsConfigured)
{
    // The learned API host is the dead server: paths go there, the configuration does not.
    WINetworkClient::setWsHostSource([this] { return deadHost(); });
    // Requests by path go to the dead host and fail. closing records what that host received, and
    // its first request is the lines path.
    const ApiOutcome lines = run([](auto& c, auto done) { c.getServerLinesWithUserId(7, "tok", done); });
    EXPECT_FALSE(lines.success);
    // (The transport may send a failed first attempt more than once on its own.)
    ASSERT_FALSE(closing.requests.isEmpty());
    EXPECT_EQ(closing.requests[0].path, ApiPathTable::kGetLines);
    // Cleared so the check below sees only what the configuration request sends to the dead host.
    closing.requests.clear();

    const ApiOutcome conf = run([](auto& c, auto done) { c.clientConfigCompletion(done); });
    EXPECT_TRUE(conf.success);
    EXPECT_EQ(conf.status, 1);
    // The configuration request never reaches the dead host, and the service logs it once, so it
    // went to its own address.
    EXPECT_TRUE(closing.requests.isEmpty());
    EXPECT_EQ(logged(ApiPathTable::kClientConfPath).size(), 1);
}

TEST_F(LineEndpointsTest, LineListHasThreeAreasOfGroupsOnLocalServers)
{
    const ApiOutcome o = run([](auto& c, auto done) { c.getServerLinesWithUserId(7, "tok", done); });
    ASSERT_EQ(o.status, 1);
    const QVariantMap fields = o.fields.toMap();
    // Groups and lines are parsed by the model mappers from the reply fields; the mapping is where
    // one line is dropped.
    const auto groups = WISDLineGroup::dictToInfoArrayWithFields(fields, "groups");
    const auto lines = WISDServerLineInfo::dictToInfoArrayWithFields(fields, "lines");

    // Groups with parentId 0 are areas; every other group counts toward its parent area. Lines are
    // counted per group id.
    QMap<int, int> childrenPerArea;
    QMap<int, int> linesPerGroup;
    for (const auto& line : lines)
        ++linesPerGroup[line->groupId];
    QSet<int> areas;
    for (const auto& g : groups) {
        if (g->parentId == 0)
            areas.insert(g->groupId);
        else
            ++childrenPerArea[g->parentId];
    }
    EXPECT_EQ(areas, QSet<int>({1, 2, 3}));
    for (int area : {1, 2, 3})
        EXPECT_EQ(childrenPerArea.value(area), 3) << area;
    for (const auto& g : groups) {
        if (g->parentId == 0)
            continue;
        // One line is for another platform and is dropped by the mapping.
        EXPECT_GE(linesPerGroup.value(g->groupId), g->groupId == 102 ? 2 : 3) << g->groupId;
        // Child groups hold three to six lines, except group 102, which holds at least two because
        // of the dropped line.
        EXPECT_LE(linesPerGroup.value(g->groupId), 6) << g->groupId;
    }
    QSet<QString> hosts;
    for (const auto& line : lines) {
        // Every line's host must parse as a loopback address, and no two lines may share one.
        EXPECT_TRUE(QHostAddress(line->host).isLoopback()) << line->host.toStdString();
        hosts.insert(line->host);
    }
    EXPECT_EQ(hosts.size(), lines.size());
    // The raw reply has one line more than the mapped list: the one the mapping drops.
    EXPECT_EQ(fields.value("lines").toList().size(), lines.size() + 1);
}

TEST_F(LineEndpointsTest, AuthorityCarriesTheTunnelKeyOfTheUser)
{
    const ApiOutcome o = run([](auto& c, auto done) { c.getAuthorityInfoWithUserId(42, "tok", done); });
    ASSERT_EQ(o.status, 1);
    const QVariantMap fields = o.fields.toMap();
    EXPECT_EQ(fields.value("token"), "tok");
    EXPECT_FALSE(fields.value("cpOrderNo").toString().isEmpty());
    // authKey is AES-128 text, decrypted with the compress key set. It decodes to JSON holding the
    // user id, 42 here, and a non-empty encryptKey.
    const auto record = WICEncryptHelper(WICKeySets::compress()).aes128DecryptString(fields.value("authKey").toString());
    ASSERT_TRUE(record);
    const auto dict = WICDictJsonMapper::jsonStringToDict(*record);
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->value("userId").toLongLong(), 42);
    EXPECT_FALSE(dict->value("encryptKey").toString().isEmpty());

    const ApiOutcome stale = run([](auto& c, auto done) { c.getAuthorityInfoWithUserId(42, QString(), done); });
    // Without a token the service answers status -5.
    EXPECT_EQ(stale.status, -5);
}

TEST_F(LineEndpointsTest, ConfigurationSwitchesVersionAndAddressReplies)
{
    const ApiOutcome conf = run([](auto& c, auto done) { c.clientConfigCompletion(done); });
    ASSERT_EQ(conf.status, 1);
    // The domain field is JSON text nested in the reply. Its ws host is the service base URL with
    // a trailing slash.
    const auto domain = WICDictJsonMapper::jsonStringToDict(conf.fields.toMap().value("domain").toString());
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->value("ws"), service.baseUrl() + "/");

    const ApiOutcome switches = run([](auto& c, auto done) { c.getClientInfoWithCompletion(done); });
    ASSERT_EQ(switches.status, 1);
    EXPECT_TRUE(switches.fields.toMap().value("open").toList().contains(QString("login")));

    const ApiOutcome current = run([](auto& c, auto done) { c.versionCheckCompletion(done); });
    // Version 2.3.4 counts as current, and the reply names the latest version. 0.8.12 gets status
    // -1 and a non-empty url.
    EXPECT_EQ(current.status, 1);
    EXPECT_EQ(current.fields.toMap().value("clientVersion"), devservice::kLatestClientVersion);
    platform::settings::setOverride("app/shortVersion", "0.8.12");
    const ApiOutcome old = run([](auto& c, auto done) { c.versionCheckCompletion(done); });
    EXPECT_EQ(old.status, -1);
    EXPECT_FALSE(old.fields.toMap().value("url").toString().isEmpty());

    platform::settings::setOverride("hosts/dns", service.baseUrl());
    const ApiOutcome ip = run([](auto& c, auto done) { c.getIpInfo("127.0.0.1:8443", done); });
    EXPECT_EQ(ip.fields.toMap().value("ip"), "127.0.0.1");
}

}  // namespace
