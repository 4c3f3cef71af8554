/*
 * Gives each store test a temporary data directory, a DevService started on it with port 0, and a
 * VLGdViewModel over the shared user view model, with the API host setting pointed at that
 * service. Outcome records the arguments of the latest completion and counts every call, so tests
 * wait for a running total when one Outcome serves several requests. requestsTo reads the
 * service's request log to check what was actually sent. TearDown puts the shared singletons,
 * settings override and environment back, so tests do not leak state into each other.
 */
#pragma once
// The store service against the in-process stand-in service: a fresh service per test over the
// shared account service, nobody signed in, subscriptions switched on, the plan lists uncached.
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/JsonMappers.h"
#include "core/store/CacheManager.h"
#include "devservice/AccountRoutes.h"
#include "devservice/DevService.h"
#include "devservice/StoreRoutes.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "store/service/VLGdViewModel.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// The completions it hands out capture this, so an Outcome must outlive every call it was handed
// to.
struct Outcome {
    int calls = 0;
    bool success = false;
    int status = 0;
    QString msg;
    // isLastPage is set only by ordersCompletion and fields only by fieldsCompletion, so a plain
    // completion leaves their earlier values in place.
    bool isLastPage = false;
    QVariant fields;

    VLGdViewModel::Completion completion()
    {
        return [this](bool ok, int s, const QString& m) { take(ok, s, m); };
    }
    VLGdViewModel::OrdersCompletion ordersCompletion()
    {
        return [this](bool ok, int s, const QString& m, bool last) {
            take(ok, s, m);
            isLastPage = last;
        };
    }
    VLGdViewModel::FieldsCompletion fieldsCompletion()
    {
        return [this](bool ok, int s, const QString& m, const QVariant& f) {
            take(ok, s, m);
            fields = f;
        };
    }
    void take(bool ok, int s, const QString& m)
    {
        ++calls;
        success = ok;
        status = s;
        msg = m;
    }
};

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedApiHost = qgetenv("VELMO_API_HOST");
        // Cleared for the test and restored in TearDown, and only if it was set beforehand.
        qunsetenv("VELMO_API_HOST");
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(service.start(0, data.path()));
        platform::settings::setOverride(QStringLiteral("hosts/api"), service.baseUrl());
        // The shared cache keeps the file of the first data root this process used.
        platform::paths::ensureDir(QFileInfo(cache().preference().dbPath()).absolutePath());
        // The cached VIP and SVIP lists are dropped so that each test fetches plan categories from
        // its own service.
        cache().preference().removeValueWithKey(CacheManager::kVIPListKey);
        cache().preference().removeValueWithKey(CacheManager::kSVIPListKey);
        users().setUser(nullptr);
        setSubscriptions(true);
        // Built last, after the host, cache, user and client switches are in place.
        store = std::make_unique<VLGdViewModel>(users());
    }

    void TearDown() override
    {
        // The store is released before the shared state it was built over is reset.
        store.reset();
        CoreHooks::shared() = CoreHooks();
        users().setUser(nullptr);
        setSubscriptions(true);
        platform::settings::setOverride(QStringLiteral("hosts/api"), QVariant());
        // isNull tells an unset variable apart from an empty one, so only a value that was really
        // set is put back.
        if (!m_savedApiHost.isNull())
            qputenv("VELMO_API_HOST", m_savedApiHost);
    }

    static UserViewModel& users() { return UserViewModel::sharedBaseViewModel(); }
    static CacheManager& cache() { return CacheManager::sharedManager(); }

    // Off: the service named "hideSubscription" among its switches.
    static void setSubscriptions(bool on)
    {
        auto info = std::make_shared<ClientInfo>();
        info->clientSet = on ? QSet<QString>{} : QSet<QString>{QStringLiteral("hideSubscription")};
        ClientManagerViewModel::sharedBaseViewModel().setClientInfo(info);
    }

    // Waits for a completion handed out by `out`.
    static void wait(const Outcome& out, int calls = 1)
    {
        // ASSERT inside a helper only returns from the helper. calls is a running total, so the
        // count must be given when an Outcome is reused.
        ASSERT_TRUE(testsupport::waitUntil([&] { return out.calls >= calls; })) << out.calls << " of " << calls;
    }

    // Signs a new account of the stand-in in through the account service.
    void signIn(const QString& account)
    {
        // Expects the new account id to be positive. Every account gets the same password.
        ASSERT_GT(devservice::addAccount(data.path(), account, QStringLiteral("secret-1")), 0);
        Outcome o;
        users().userLoginWithAccount(account, QStringLiteral("secret-1"),
                                     [&o](bool ok, int s, const QString& m) { o.take(ok, s, m); });
        wait(o);
        ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
    }

    // The decrypted bodies of the requests to a path, in the order they came (DATA/requests.jsonl).
    QList<QVariantMap> requestsTo(const QString& path) const
    {
        QList<QVariantMap> bodies;
        QFile log(QDir(data.path()).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
        // A missing log gives an empty list. Each line is parsed as JSON and kept only if its path
        // matches.
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray& line : log.readAll().split('\n'))
                if (!line.isEmpty() && json::parse(line).toMap().value("path").toString() == path)
                    bodies << json::parse(line).toMap().value("body").toMap();
        return bodies;
    }

    void loadCategories()
    {
        Outcome o;
        store->getVIPGdsCategoryCompletetion(o.completion());
        wait(o);
        ASSERT_EQ(o.status, 1);
    }

    // Members are destroyed in reverse order, so the store and then the service go before the data
    // directory is removed.
    QTemporaryDir data;
    devservice::DevService service;
    std::unique_ptr<VLGdViewModel> store;

private:
    QByteArray m_savedApiHost;
};

// Request paths as they appear in the request log and are passed to requestsTo.
inline const QString kCategoryPath = QStringLiteral("/v4/mall/goodsCategory/list.do");
inline const QString kGoodsPath = QStringLiteral("/v4/mall/goods/list.do");
inline const QString kOrderListPath = QStringLiteral("/v4/mall/order/list.do");
inline const QString kOrderPath = QStringLiteral("/v4/mall/order.do");
inline const QString kSubscriptionPath = QStringLiteral("/v4/mall/order/subscription/info.do");
