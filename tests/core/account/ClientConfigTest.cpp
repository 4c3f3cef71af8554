// The client configuration against the stand-in service: defaults, the service's values, the
// one-day caches, the feature switches, the version record, address pre-resolution, probe tasks
// and the support e-mail.
#include "../net/ApiClientFixture.h"
#include "../store/StoreTestSupport.h"

#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/UpdateVersionInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

// The six auto-connection values tuning() reads back from share, compared as one value so a
// failure prints all six.
struct Tuning {
    qint32 vip, free, period, group, fast, unselected;
    bool operator==(const Tuning&) const = default;
};

// This machine's os-release text, where the support e-mail reads the system from.
QByteArray osRelease()
{
    // The first of the two locations that opens wins; if neither does the text is empty, which
    // systemDescription turns into plain "Linux".
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const Tuning& t)
{
    return os << "{vip " << t.vip << ", free " << t.free << ", period " << t.period << ", group " << t.group
              << ", fast " << t.fast << ", unselected " << t.unselected << "}";
}

class ClientConfigTest : public ApiClientFixture {
protected:
    void SetUp() override
    {
        ApiClientFixture::SetUp();
        platform::UserDefaults::standard().reload();
        // The clock reads the fixture's now, so a test moves time by assigning now.
        platform::clock::setSource([this] { return now; });
        share.setGroupId("group.cc.holvane.major.targetvpn");
        markDay();  // no name pre-resolution unless a test asks for it
        // Counts head-refresh posts, which the feature-switch test expects once per accepted
        // reply.
        m_observer = platform::NotificationCenter::defaultCenter().addObserver(
            ClientManagerViewModel::kRefershUserHeadNotification, nullptr, [this](const auto&) { ++userHeadPosts; });
    }

    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
        // The opener and clock are reset so later tests use the real ones.
        ClientManagerViewModel::setUrlOpener(nullptr);
        platform::clock::setSource({});
        platform::settings::setOverride("app/shortVersion", QVariant());
        platform::settings::setOverride("support/email", QVariant());
        platform::UserDefaults::standard().reload();
        ApiClientFixture::TearDown();
    }

    // Marks today as already started; the pre-resolution test removes the day record to get a
    // first start.
    static void markDay() { StatusViewModel::sharedBaseViewModel().saveIsDayFirstStartApp(false); }

    // path answers with *reply (changeable between calls) and counts its requests.
    void answer(const QString& path, std::shared_ptr<devservice::Reply> reply)
    {
        // The reply is read through the pointer at request time, so a test changes *reply between
        // calls without routing again; hits counts requests per path.
        service.route(path, [this, path, reply](const devservice::Request&) {
            ++hits[path];
            return *reply;
        });
    }

    // Each call builds a fresh view model over the same cache and share, which is how a relaunch
    // is simulated.
    std::unique_ptr<ClientManagerViewModel> makeVM() { return std::make_unique<ClientManagerViewModel>(cache, share); }

    struct Outcome {
        int calls = 0;
        bool success = false;
        int status = 0;
        QString msg;
        QString url;
    };

    Outcome configure(ClientManagerViewModel& vm, bool shouldRequest = true)
    {
        Outcome o;
        vm.getClientConfigWithShouldRequest(shouldRequest, [&o](bool s, int st, const QString& m) {
            ++o.calls, o.success = s, o.status = st, o.msg = m;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        return o;
    }

    Outcome switches(ClientManagerViewModel& vm)
    {
        Outcome o;
        vm.checkClientInfoWithCompletion([&o](bool s, int st, const QString& m) {
            ++o.calls, o.success = s, o.status = st, o.msg = m;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        // The short spin lets a second completion arrive before the count is checked, so a double
        // call fails the test.
        testsupport::spin(20ms);  // a second completion or post would show here
        EXPECT_EQ(o.calls, 1);
        return o;
    }

    Tuning tuning()
    {
        return {share.vipAutoLines(),         share.freeAutoLines(),           share.lineSpeedCheckPeriod(),
                share.autoConnectionLinesGroup(), share.autoConnectionLinesFast(), share.autoChoseTestUnSelected()};
    }

    testsupport::ScopedHome home;
    StoreFile file;
    // Members start in declaration order, so file exists before cache and share open it; both read
    // the same store.
    CacheManager cache{file.open()};
    WIShareData share{[this]() -> WICPreference& { return file.open(); }};
    QDateTime now{QDate(2025, 3, 14), QTime(10, 0)};
    QHash<QString, int> hits;
    int userHeadPosts = 0;

private:
    platform::NotificationCenter::Token m_observer = 0;
};

// The values the view model writes when nothing is stored.
const Tuning kDefaults{1, 1, 3600, 0, 3, 0};

TEST_F(ClientConfigTest, FreshInstallAnswersTheDefaults)
{
    // Before any view model exists the share reads zero for every value; constructing one writes
    // the defaults.
    EXPECT_EQ(tuning(), (Tuning{0, 0, 0, 0, 0, 0}));  // nothing stored yet
    auto vm = makeVM();
    EXPECT_EQ(tuning(), kDefaults);
    EXPECT_TRUE(vm->wsHost().isEmpty());
    EXPECT_TRUE(vm->appleList().isNull());
    WINetworkClient::setWsHostSource([&vm] { return vm->wsHost(); });
    // With no ws host learned, hostText falls back to the table's base URL.
    EXPECT_EQ(WINetworkClient::hostText(), ApiPathTable::baseUrl());

    // No switches received and none stored: only the inverted subscription switch is on.
    const auto info = vm->clientInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->isOpenLogin() || info->isOpenSmart() || info->isOpenLineInfo() || info->isOpenVipLine()
                 || info->isOpenHomeBanner() || info->isOpenPrivacyAgreement() || info->isOpenMyCardModule()
                 || info->isOpenService());
    // Subscription is on because it is driven by a "hideSubscription" entry, which is absent here.
    EXPECT_TRUE(info->isOpenSubscription());
}

TEST_F(ClientConfigTest, ServiceValuesAndTheirDefaults)
{
    auto reply = std::make_shared<devservice::Reply>();
    answer(ApiPathTable::kClientConfPath, reply);
    auto vm = makeVM();
    const struct {
        const char* fields;
        Tuning expected;
    } cases[] = {
        // Pools and period never take 0; the fast count does.
        {R"({"autoConnectionLinesVip":0,"autoConnectionLinesFast":0})", {1, 1, 3600, 0, 0, 0}},
        {R"({"autoConnectionLinesVip":"4","autoConnectionLinesFree":2,"lineSpeedCheckPeriod":"0",
             "autoConnectionLinesGroup":"2","autoConnectionLinesFast":"5","AutoChoseTestUnSelected":1})",
         {4, 2, 3600, 2, 5, 1}},
        {R"({"autoConnectionLinesFree":0,"lineSpeedCheckPeriod":120,"autoConnectionLinesFast":"many"})",
         {1, 1, 120, 0, 3, 0}},
        {"{}", kDefaults},
    };
    // Every reply re-derives all six values from the defaults, not from the previous reply. Row
    // two: "4" is read as 4 and period "0" is refused, giving 3600. Row three: vip is absent and
    // gives 1 rather than the previous 4, free 0 is refused giving 1, period 120 is taken, and
    // fast "many" is not a number, giving 3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        *reply = devservice::Reply::ok(json::parse(c.fields));
        const Outcome o = configure(*vm);
        EXPECT_TRUE(o.success);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(tuning(), c.expected);
        EXPECT_EQ(vm->clientConfig(), json::parse(c.fields).toMap());
        EXPECT_EQ(cache.getCF(), vm->clientConfig());
        // The stored stamp is now plus one day, the moment the held configuration expires.
        EXPECT_EQ(cache.getLastUpdateCFDate(), QString("2025-03-15 10:00:00"));
    }
}

TEST_F(ClientConfigTest, DomainGivesTheApiHost)
{
    auto reply = std::make_shared<devservice::Reply>();
    answer(ApiPathTable::kClientConfPath, reply);
    auto vm = makeVM();
    const struct {
        QVariant domain;
        QString wsHost;
    } cases[] = {
        {R"({"ws":"http://a.velmo.example/","www":"http://www.velmo.example/"})", "http://a.velmo.example"},
        {R"({"ws":"http://b.velmo.example//"})", "http://b.velmo.example/"},
        {R"({"ws":"http://c.velmo.example"})", "http://c.velmo.example"},
        // Not taken: the previous host stays.
        {R"({"ws":""})", "http://c.velmo.example"},
        {R"({"ws":null,"www":"http://w.velmo.example"})", "http://c.velmo.example"},
        {"[\"http://d.velmo.example\"]", "http://c.velmo.example"},
        {"not json", "http://c.velmo.example"},
        {QVariant(), "http://c.velmo.example"},
    };
    // Rows run in order: the last four expect the host set by the third row, which shows that one
    // trailing slash is removed and a refused domain keeps the previous host.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain.toString().toStdString());
        // An invalid QVariant leaves the domain key out of the reply altogether.
        QVariantMap fields;
        if (c.domain.isValid())
            fields.insert("domain", c.domain);
        *reply = devservice::Reply::ok(fields);
        configure(*vm);
        EXPECT_EQ(vm->wsHost(), c.wsHost);
    }
}

TEST_F(ClientConfigTest, TheLearnedHostCarriesTheFollowingRequests)
{
    auto reply = std::make_shared<devservice::Reply>(
        devservice::Reply::ok(QVariantMap{{"domain", QString(R"({"ws":"%1/"})").arg(deadHost())}}));
    answer(ApiPathTable::kClientConfPath, reply);
    // The shared view model is used, with its hooks installed, so the client takes its host from
    // the configuration this view model learns.
    ClientManagerViewModel::installHooks();
    ClientManagerViewModel& vm = ClientManagerViewModel::sharedBaseViewModel();
    configure(vm);
    EXPECT_EQ(WINetworkClient::hostText(), deadHost());

    ApiOutcome lines;
    client().getServerLinesWithUserId(7, "tok", lines.completion());
    ASSERT_TRUE(testsupport::waitUntil([&] { return lines.calls > 0; }));
    // The lines request appears in closing.requests rather than at the service, so it followed the
    // host learned from the domain.
    ASSERT_FALSE(closing.requests.isEmpty());
    EXPECT_EQ(closing.requests[0].path, ApiPathTable::kGetLines);
}

TEST_F(ClientConfigTest, AbsentValuesKeepOrClearAsEachKeySays)
{
    auto reply = std::make_shared<devservice::Reply>(devservice::Reply::ok(QVariantMap{
        {"automaticDetection", "http://127.0.0.1:1/download/500k"},
        {"AppleGoodsList", R"([{"productId":"p1"},{"productId":"p2"}])"},
        {"AppleList", R"(["p1","p2"])"}}));
    answer(ApiPathTable::kClientConfPath, reply);
    auto vm = makeVM();
    configure(*vm);
    EXPECT_EQ(vm->automaticDetectionUrl(), "http://127.0.0.1:1/download/500k");
    ASSERT_TRUE(vm->appleGoodsList());
    EXPECT_EQ(vm->appleGoodsList()->size(), 2);
    EXPECT_EQ(vm->appleList(), R"(["p1","p2"])");

    *reply = devservice::Reply::ok(QVariantMap{{"AppleGoodsList", ""}});
    // An empty goods list and a missing detection URL keep the held values, while a missing plain
    // list clears it to null.
    configure(*vm);
    EXPECT_EQ(vm->automaticDetectionUrl(), "http://127.0.0.1:1/download/500k");
    ASSERT_TRUE(vm->appleGoodsList());
    EXPECT_EQ(vm->appleGoodsList()->size(), 2);
    EXPECT_TRUE(vm->appleList().isNull());
}

TEST_F(ClientConfigTest, RejectedOrFailedConfigurationChangesNothing)
{
    auto reply = std::make_shared<devservice::Reply>(
        devservice::Reply::ok(QVariantMap{{"autoConnectionLinesVip", 4}, {"domain", R"({"ws":"http://a.velmo.example"})"}}));
    answer(ApiPathTable::kClientConfPath, reply);
    auto vm = makeVM();
    configure(*vm);
    const QVariantMap accepted = vm->clientConfig();

    *reply = devservice::Reply::error(-2, "参数错误");
    // Fields with new values come with the error status, to show that none of them are taken.
    reply->fields = QVariantMap{{"autoConnectionLinesVip", 9}, {"domain", R"({"ws":"http://b.velmo.example"})"}};
    const Outcome rejected = configure(*vm);
    // A rejected reply still reports success with the service's status and message, because the
    // transport worked.
    EXPECT_TRUE(rejected.success);
    EXPECT_EQ(rejected.status, -2);
    EXPECT_EQ(rejected.msg, "参数错误");
    EXPECT_EQ(share.vipAutoLines(), 4);
    EXPECT_EQ(vm->wsHost(), "http://a.velmo.example");
    EXPECT_EQ(vm->clientConfig(), accepted);
    EXPECT_EQ(cache.getCF(), accepted);

    setApiHost(deadHost());  // the configuration URL follows the configured API host
    const Outcome failed = configure(*vm);
    // A transport failure reports failure, status 0 and a fixed message, and leaves the held
    // configuration as it was.
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.status, 0);
    EXPECT_EQ(failed.msg, "无网络");
    EXPECT_EQ(share.vipAutoLines(), 4);
    EXPECT_EQ(vm->clientConfig(), accepted);
}

TEST_F(ClientConfigTest, ConfigurationIsKeptForADayUnlessRequested)
{
    auto reply = std::make_shared<devservice::Reply>(devservice::Reply::ok(QVariantMap{{"autoConnectionLinesFree", 2}}));
    answer(ApiPathTable::kClientConfPath, reply);
    auto vm = makeVM();
    configure(*vm, false);  // nothing held yet: asks
    EXPECT_EQ(hits.value(ApiPathTable::kClientConfPath), 1);

    // Still within the day: the call answers from what is held, with status 1 and a null message,
    // and sends nothing.
    const Outcome cached = configure(*vm, false);
    EXPECT_EQ(hits.value(ApiPathTable::kClientConfPath), 1);
    EXPECT_TRUE(cached.success);
    EXPECT_EQ(cached.status, 1);
    EXPECT_TRUE(cached.msg.isNull());

    configure(*vm, true);
    EXPECT_EQ(hits.value(ApiPathTable::kClientConfPath), 2);

    now = now.addSecs(86400);  // exactly at the expiry: still fresh
    configure(*vm, false);
    EXPECT_EQ(hits.value(ApiPathTable::kClientConfPath), 2);
    // One second past the expiry the held configuration counts as stale and is requested again.
    now = now.addSecs(1);
    configure(*vm, false);
    EXPECT_EQ(hits.value(ApiPathTable::kClientConfPath), 3);
}

TEST_F(ClientConfigTest, FeatureSwitchesOncePerDayAndOneUserHeadPostPerAcceptedReply)
{
    auto reply = std::make_shared<devservice::Reply>();
    answer(ApiPathTable::kClientInfo, reply);
    auto vm = makeVM();
    struct Case {
        const char* fields;
        bool service, login, subscription;
    };
    const Case cases[] = {
        {R"({"open":["mine.customer.service"]})", true, false, true},
        {R"({"open":["hideSubscription","login"]})", false, true, false},
        {R"({})", false, false, true},  // no "open": no set
    };
    int requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        *reply = devservice::Reply::ok(json::parse(c.fields));
        // Each row expects one request and one head-refresh post, then nothing more within the
        // day; the empty row also shows that switches absent from a reply end up off, except
        // subscription.
        userHeadPosts = 0;
        const Outcome o = switches(*vm);
        EXPECT_EQ(hits.value(ApiPathTable::kClientInfo), ++requests);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(userHeadPosts, 1);
        EXPECT_EQ(vm->clientInfo()->isOpenService(), c.service);
        EXPECT_EQ(vm->clientInfo()->isOpenLogin(), c.login);
        EXPECT_EQ(vm->clientInfo()->isOpenSubscription(), c.subscription);

        // Within the day nothing is asked and nothing posted.
        userHeadPosts = 0;
        const Outcome cached = switches(*vm);
        EXPECT_EQ(cached.status, 1);
        EXPECT_EQ(hits.value(ApiPathTable::kClientInfo), requests);
        EXPECT_EQ(userHeadPosts, 0);
        // Moves past the one-day hold so the next row is actually requested.
        now = now.addDays(1).addSecs(1);
    }

    // A rejected reply posts nothing and keeps the switches.
    *reply = devservice::Reply::ok(json::parse(R"({"open":["login"]})"));
    switches(*vm);
    // Moves past the day so the rejected reply below is requested rather than answered from the
    // held switches.
    now = now.addDays(1).addSecs(1);
    *reply = devservice::Reply::error(-3, "busy");
    reply->fields = json::parse(R"({"open":[]})");
    userHeadPosts = 0;
    const Outcome rejected = switches(*vm);
    EXPECT_EQ(rejected.status, -3);
    EXPECT_EQ(userHeadPosts, 0);
    EXPECT_TRUE(vm->clientInfo()->isOpenLogin());

    // The switches are kept across launches; the next launch reads them from the store.
    auto relaunched = makeVM();
    // The login switch from the last accepted reply survives into a new view model through the
    // store.
    EXPECT_TRUE(relaunched->clientInfo()->isOpenLogin());
    EXPECT_FALSE(relaunched->clientInfo()->isOpenService());
}

TEST_F(ClientConfigTest, VersionCheckKeepsTheReplyWithItsStatus)
{
    auto reply = std::make_shared<devservice::Reply>(devservice::Reply::error(-1, "请更新"));
    reply->fields = QVariantMap{{"url", "http://127.0.0.1:1/download/velmo.tar.gz"}, {"clientVersion", "3.0.1"}};
    answer(ApiPathTable::kVersionCheck, reply);
    auto vm = makeVM();
    Outcome o;
    vm->versionCheckCompletion([&o](bool s, int st, const QString& m, const QString& url) {
        ++o.calls, o.success = s, o.status = st, o.msg = m, o.url = url;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
    EXPECT_TRUE(o.success);
    EXPECT_EQ(o.status, -1);
    // The completion passes no message even though the reply carried one, while status and URL
    // come through.
    EXPECT_TRUE(o.msg.isNull());
    EXPECT_EQ(o.url, "http://127.0.0.1:1/download/velmo.tar.gz");
    const auto stored = cache.getUpdateVersionInfo();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->status, -1);
    EXPECT_EQ(stored->clientVersion, "3.0.1");

    platform::settings::setOverride("app/shortVersion", "3.0.0");
    StatusViewModel status(cache);
    // With version 3.0.0 running and 3.0.1 stored with status -1, the update counts as enforced.
    EXPECT_TRUE(status.enforceHaveNewVersion());
    EXPECT_FALSE(status.isHaveNewVersionNoEnforce());
}

TEST_F(ClientConfigTest, HostAddressesArePreResolvedOncePerDay)
{
    // Removing the day record makes this a first start, the only case in which making a view model
    // pre-resolves addresses.
    platform::UserDefaults::standard().removeObjectForKey(StatusViewModel::kTodayStatusDictKey);
    platform::settings::setOverride("hosts/dns", service.baseUrl());
    const QString apiHost = QString("127.0.0.1:%1").arg(port);  // the API and configuration host
    auto vm = makeVM();
    // Pre-resolution starts on construction; the wait ends once the address stored for the API
    // host is 127.0.0.1.
    ASSERT_TRUE(testsupport::waitUntil([&] { return cache.getReqestIpInfoForKey(apiHost) == QString("127.0.0.1"); }));
    // One request per host: the API base and the configuration URL, here on the same host.
    const auto dnsRequests = [&] {
        // Counts resolution requests in the service's request log, each line one JSON entry, and
        // checks that every one asked for the API host.
        QFile log(QDir(service.dataDir()).filePath(devservice::DevService::kRequestLog));
        int count = 0;
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : log.readAll().split('\n')) {
                const QVariantMap entry = json::parse(line).toMap();
                if (entry.value("path") == ApiPathTable::kDnsPath) {
                    ++count;
                    EXPECT_EQ(entry.value("body").toMap().value("domain"), apiHost);
                }
            }
        }
        return count;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return dnsRequests() >= 2; }));
    testsupport::spin(50ms);
    // After the spin still exactly two: the API base and the configuration URL are resolved once
    // each, even though they share a host.
    EXPECT_EQ(dnsRequests(), 2);

    // A failed resolution keeps the address; a marked day asks nothing.
    platform::settings::setOverride("hosts/dns", deadHost());
    closing.requests.clear();
    auto failing = makeVM();
    ASSERT_TRUE(testsupport::waitUntil([&] { return closing.requests.size() >= 2; }));
    testsupport::spin(50ms);
    // Two attempts reached the unreachable resolver and failed, yet the address learned earlier
    // remains.
    EXPECT_EQ(cache.getReqestIpInfoForKey(apiHost), QString("127.0.0.1"));

    // Counted on the live service: the failing round's late attempts still reach the dead host.
    markDay();
    platform::settings::setOverride("hosts/dns", service.baseUrl());
    auto marked = makeVM();
    testsupport::spin(50ms);
    // A marked day adds no resolution requests at the live service, so the count stays at two.
    EXPECT_EQ(dnsRequests(), 2);
}

TEST_F(ClientConfigTest, ProbeTasksAreStoredOnlyAsADictionary)
{
    auto vm = makeVM();
    Outcome o;
    auto done = [&o](bool s, int st, const QString& m) { ++o.calls, o.success = s, o.status = st, o.msg = m; };
    vm->getProbeWithCompletion(done);
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls == 1; }));
    EXPECT_EQ(o.status, 1);
    const auto probe = cache.getProbeInfo();
    ASSERT_TRUE(probe);
    // The service's default reply is stored as a dictionary with a non-empty task list.
    EXPECT_FALSE(probe->value("task").toList().isEmpty());

    auto reply = std::make_shared<devservice::Reply>(devservice::Reply::ok(QVariantList{1, 2}));
    answer(ApiPathTable::kProbe, reply);
    vm->getProbeWithCompletion(done);
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls == 2; }));
    EXPECT_EQ(o.status, 1);
    // A list reply still completes with status 1, but the stored probe stays the earlier
    // dictionary.
    EXPECT_EQ(cache.getProbeInfo(), probe);
}

TEST_F(ClientConfigTest, SupportEmailOpensAMailtoLinkWithTheDeviceFacts)
{
    platform::settings::setOverride("support/email", "help@velmo.example");
    platform::settings::setOverride("app/shortVersion", "2.0.5");
    auto user = std::make_shared<User>();
    user->userId = 73021;
    UserViewModel::sharedBaseViewModel().setUser(user);
    QList<QUrl> opened;
    ClientManagerViewModel::setUrlOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    auto vm = makeVM();
    vm->sendEmail();
    // The user is cleared once the mail is built, so the shared view model is signed out for later
    // tests.
    UserViewModel::sharedBaseViewModel().setUser(nullptr);

    ASSERT_EQ(opened.size(), 1);
    const QUrl& url = opened[0];
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), "help@velmo.example");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("cc"), "");
    EXPECT_EQ(query.queryItemValue("bcc"), "");
    EXPECT_EQ(query.queryItemValue("subject"), "");
    const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
    // The body is five empty lines, a marker line, then the user id, the app version, the system
    // from systemDescription over this machine's os-release, and the model identifier.
    EXPECT_EQ(body, "\n\n\n\n\n-----Please keep the information below as is so we can best support you-----\n"
                    "Username:73021\nVersion:2.0.5\nOS: "
                        + ClientManagerViewModel::systemDescription(osRelease()) + "\nDevice:"
                        + ClientManagerViewModel::modelIdentifier());
    EXPECT_FALSE(body.contains("Mac")) << "the system is named as it is";
    // In the encoded URL each newline appears as %0A and no raw newline or space remains.
    const QByteArray encoded = url.toEncoded();
    EXPECT_FALSE(encoded.contains('\n'));
    EXPECT_FALSE(encoded.contains(' '));
    EXPECT_TRUE(encoded.contains("%0A"));
    EXPECT_FALSE(ClientManagerViewModel::modelIdentifier().isEmpty());

    // A fact holding query characters stays inside the body.
    platform::settings::setOverride("app/shortVersion", "2.0&subject=x+y");
    // With & and = in the version, the subject stays empty and the whole text lands in the body,
    // so the facts are encoded as one query value.
    vm->sendEmail();
    ASSERT_EQ(opened.size(), 2);
    const QUrlQuery second(opened[1]);
    EXPECT_EQ(second.queryItemValue("subject"), "");
    EXPECT_TRUE(second.queryItemValue("body", QUrl::FullyDecoded).contains("\nVersion:2.0&subject=x+y\nOS: Linux"));
}

TEST(SupportEmailSystem, NamesTheDistributionAndItsVersionAfterLinux)
{
    const struct {
        const char* osRelease;
        const char* expected;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n",
         "Linux Debian 12"},
        {"NAME=\"Fedora Linux\"\nVERSION_ID=40\n", "Linux Fedora 40"},
        {"NAME=Ubuntu\nVERSION_ID='24.04'\n", "Linux Ubuntu 24.04"},
        {"NAME=\"openSUSE Tumbleweed\"\n", "Linux openSUSE Tumbleweed"},  // a rolling system has no version
        {"NAME=\"Linux\"\nVERSION_ID=1\n", "Linux 1"},
        {"VERSION_ID=\"12\"\n", "Linux 12"},
        {"", "Linux"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.osRelease);
        // "Linux" comes first, then NAME and VERSION_ID with single or double quotes removed;
        // PRETTY_NAME is ignored, a NAME of "Linux" is not repeated, and a missing part is simply
        // left out.
        EXPECT_EQ(ClientManagerViewModel::systemDescription(c.osRelease), QString::fromUtf8(c.expected));
    }
}

}  // namespace
