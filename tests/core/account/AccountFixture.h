/*
 * Each test gets a DevService on a free local port as the API host, a signed-out shared user view
 * model with no remembered user or group, and an ordered log of side effects. Every CoreHooks
 * slot, two notifications and each route wrapped by recordPath append a name to events, so a test
 * can assert both which effects happened and in what order. Route wrappers also keep each
 * request's parameters in requests, which requestsTo counts by path. VELMO_API_HOST is cleared for
 * the test and put back in TearDown, which also removes the observers, empties CoreHooks and drops
 * the host override.
 */
#pragma once
// The account service against the stand-in service on 127.0.0.1, with recorders in every hook
// slot it calls and a clean signed-out state before each test.
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/MessageInfo.h"
#include "core/store/CacheManager.h"
#include "devservice/AccountRoutes.h"
#include "devservice/DevService.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// Keeps the arguments of the last completion call and how many calls there were; waiting helpers
// poll calls > 0 to know the request finished.
struct StatusOutcome {
    int calls = 0;
    bool success = false;
    int status = 0;
    QString msg;

    UserViewModel::Completion completion()
    {
        // The lambda captures this, so the StatusOutcome must stay alive until the completion has
        // run.
        return [this](bool ok, int s, const QString& m) {
            ++calls;
            success = ok;
            status = s;
            msg = m;
        };
    }
};

class AccountFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        // TearDown restores the variable only when this saved value is non-null, that is, when it
        // was set before the test.
        m_savedApiHost = qgetenv("VELMO_API_HOST");
        qunsetenv("VELMO_API_HOST");
        // data is the service's data root; an invalid temporary directory stops SetUp before
        // anything is started.
        ASSERT_TRUE(data.isValid());
        startService();
        // The shared cache keeps the file of the first data root this process used.
        platform::paths::ensureDir(QFileInfo(cache().preference().dbPath()).absolutePath());
        // The view model and cache are process-wide singletons that outlive each test, so the user
        // and the remembered ids are cleared here rather than by a fresh object.
        vm().setUser(nullptr);
        cache().preference().removeValueWithKey(QStringLiteral("LastUserId"));
        cache().preference().removeValueWithKey(QStringLiteral("LastGroupId"));
        // Runs after the reset above, so the sign-out done in SetUp leaves no entries in events.
        installRecorders();
        // The tokens are kept so TearDown can remove these observers, whose lambdas capture this
        // and would otherwise outlive the fixture.
        m_headToken = platform::NotificationCenter::defaultCenter().addObserver(
            UserViewModel::kRefershUserHeadNotification, nullptr, [this](const platform::Notification&) {
                ++userHeads;
                events << QStringLiteral("RefershUserHead");
            });
        // The account service recomputes the ad audience tag itself; the tag's reload marks it.
        m_adTagToken = platform::NotificationCenter::defaultCenter().addObserver(
            ClientManagerViewModel::kAgainLoadAdViewActionNotification, nullptr,
            [this](const platform::Notification&) { events << QStringLiteral("updateAdTag"); });
    }

    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(m_headToken);
        platform::NotificationCenter::defaultCenter().removeObserver(m_adTagToken);
        // Assigning a default CoreHooks empties every slot, dropping the recorders that capture
        // this fixture.
        CoreHooks::shared() = CoreHooks();
        platform::settings::setOverride(QStringLiteral("hosts/api"), QVariant());
        if (!m_savedApiHost.isNull())
            qputenv("VELMO_API_HOST", m_savedApiHost);
    }

    void startService()
    {
        service = std::make_unique<devservice::DevService>();
        // Port 0 lets the system choose a free port; baseUrl carries it, and the hosts/api
        // override points the client there.
        ASSERT_TRUE(service->start(0, data.path()));
        platform::settings::setOverride(QStringLiteral("hosts/api"), service->baseUrl());
    }

    // A port on which nothing listens: every request fails in transport.
    void pointAtNothing()
    {
        // Listening on port 0 obtains a free port and closing releases it, so connections to it
        // are refused rather than answered.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        platform::settings::setOverride(QStringLiteral("hosts/api"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    // Wraps an endpoint of the service so that each request is recorded in events first.
    void recordPath(const QString& path, devservice::Handler handler)
    {
        // The path is logged before the handler runs, so in events a request appears before any
        // hook calls the handler's reply triggers.
        service->route(path, [this, path, handler](const devservice::Request& r) {
            events << path;
            requests.append({path, r.params});
            return handler(r);
        });
    }
    void answer(const QString& path, const devservice::Reply& reply)
    {
        // The reply is captured by value, so every request to path gets the same reply.
        recordPath(path, [reply](const devservice::Request&) { return reply; });
    }
    int requestsTo(const QString& path) const
    {
        int n = 0;
        // The comparison yields 0 or 1, so n is the number of recorded requests whose path
        // matches.
        for (const auto& [p, params] : requests)
            n += p == path;
        return n;
    }

    void installRecorders()
    {
        CoreHooks& h = CoreHooks::shared();
        h.clearLine = [this] { events << "clearLine"; };
        // The account service is expected to call this hook without a completion; a non-empty one
        // fails the test.
        h.getAuthorityInfo = [this](CoreHooks::StatusCompletion c) {
            events << "getAuthorityInfo";
            EXPECT_FALSE(c);
        };
        // Only a forced server-line request is expected from the account service.
        h.getServerLine = [this](bool shouldRequest) {
            events << "getServerLine";
            EXPECT_TRUE(shouldRequest);
        };
        h.removeAuthInfo = [this] { events << "removeAuthInfo"; };
        h.corvantisAnalyticsLoginUserVM = [this] { events << "corvantisAnalyticsLoginUserVM"; };
        h.querySubscription = [this](CoreHooks::StatusCompletion c) {
            events << "querySubscription";
            EXPECT_FALSE(c);
        };
        h.recordABTestInfo = [this] { events << "recordABTestInfo"; };
        // The check runs when the hook is called, so cachedMessagesCleared appears only if both
        // cached lists were already empty by then.
        h.clearMessageLists = [this] {
            // The cached lists are emptied just before the message centre's lists.
            if (cache().getMessageListForKey(CacheManager::kSystemMsgKey).isEmpty()
                && cache().getMessageListForKey(CacheManager::kPersonMsgKey).isEmpty())
                events << "cachedMessagesCleared";
            events << "clearMessageLists";
        };
        h.showActivateAd = [this] { events << "showActivateAd"; };
    }

    static UserViewModel& vm() { return UserViewModel::sharedBaseViewModel(); }
    static CacheManager& cache() { return CacheManager::sharedManager(); }

    StatusOutcome touristLogin()
    {
        StatusOutcome o;
        vm().doTouristLogin(o.completion());
        // On timeout the expectation fails but the outcome is still returned, with calls at 0.
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        return o;
    }

    void waitForUserHeads(int count)
    {
        // On failure the message shows how many head refreshes arrived against the count wanted.
        EXPECT_TRUE(testsupport::waitUntil([&] { return userHeads >= count; })) << userHeads << " of " << count;
    }

    QTemporaryDir data;
    std::unique_ptr<devservice::DevService> service;
    // The ordered log of hook calls, notification names and recorded request paths.
    QStringList events;
    QList<std::pair<QString, QVariantMap>> requests;
    int userHeads = 0;

private:
    QByteArray m_savedApiHost;
    platform::NotificationCenter::Token m_headToken = 0;
    platform::NotificationCenter::Token m_adTagToken = 0;
};
