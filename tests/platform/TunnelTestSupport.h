/*
 * Provides helpers for the tunnel tests. StatusRecorder subscribes to the default notification
 * center's VPN status notifications and keeps, in order, the status and error posted for one
 * connection; waitFor polls what it has kept. endProcessesOfHome stops a program's processes for a
 * home in two stages. TunnelFixture turns completion-based configuration calls into blocking ones
 * by polling a done flag, and reads files written under recordDir.
 */
#pragma once
// Shared pieces of the tunnel layer tests: a private data root, the extension path pointed at
// the scripted double (or the real extension), saved configurations and a status recorder.
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/netext/Tunnel.h"
#include "support/HomeProcesses.h"
#include "support/TestSupport.h"
#include "support/TunnelDoubleFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace tunneltest {

using platform::netext::TunnelConfiguration;
using platform::netext::TunnelConnection;
using platform::netext::VpnStatus;

// Records the statuses posted for one connection, in order.
class StatusRecorder {
public:
    // The observer is registered with m_context as its context and captures this. Posts for other
    // connections are dropped. Status and error are appended together, so both vectors keep the
    // same length and index i of each belongs to the same post.
    explicit StatusRecorder(TunnelConnection* connection) : m_connection(connection)
    {
        platform::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(platform::netext::kVpnStatusDidChangeNotification), &m_context,
            [this](const platform::Notification& n) {
                if (n.object.value<TunnelConnection*>() != m_connection)
                    return;
                statuses.push_back(VpnStatus(n.userInfo.value("status").toInt()));
                errors.push_back(n.userInfo.value("error").toString());
            });
    }
    // Only the latest status counts: if the status was posted but another followed it, this
    // returns false after the 20 seconds run out.
    bool waitFor(VpnStatus status)
    {
        return testsupport::waitUntil([&] { return !statuses.empty() && statuses.back() == status; },
                                      std::chrono::seconds(20));
    }

    std::vector<VpnStatus> statuses;
    std::vector<QString> errors;

private:
    TunnelConnection* m_connection;
    QObject m_context;
};

using testsupport::processesOfHome;

// Asks them to end, then kills what is left; waits until none runs.
inline void endProcessesOfHome(const QString& program, const QString& home)
{
    // SIGTERM first, then up to 100 polls of 50 ms (about 5 s). Survivors get SIGKILL and another
    // 5 s. The function returns without failing if some still run.
    for (const qint64 pid : processesOfHome(program, home))
        ::kill(pid_t(pid), SIGTERM);
    for (int i = 0; i < 100 && !processesOfHome(program, home).isEmpty(); ++i)
        QThread::msleep(50);
    for (const qint64 pid : processesOfHome(program, home))
        ::kill(pid_t(pid), SIGKILL);
    for (int i = 0; i < 100 && !processesOfHome(program, home).isEmpty(); ++i)
        QThread::msleep(50);
}

class TunnelFixture : public testsupport::TunnelDoubleFixture {
protected:
    // The completion stores its error and sets done, and waitUntil polls done. An empty string
    // means success. On timeout the EXPECT fails and the returned string is still empty.
    static QString wait(const std::function<void(TunnelConfiguration::Completion)>& call)
    {
        bool done = false;
        QString error;
        call([&](const QString& e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return done; }));
        return error;
    }

    // The save must report no error, so each configuration returned here is already in
    // preferences.
    static TunnelConfiguration::Ptr savedConfiguration(const QString& name = QStringLiteral("Velmo"), bool enabled = true)
    {
        auto c = TunnelConfiguration::create();
        c->setLocalizedDescription(name);
        c->setServerAddress(QStringLiteral("Vpn Server"));
        c->setEnabled(enabled);
        EXPECT_EQ(wait([&](auto done) { c->saveToPreferences(done); }), QString());
        return c;
    }

    static QList<TunnelConfiguration::Ptr> loadAll()
    {
        bool done = false;
        QList<TunnelConfiguration::Ptr> list;
        TunnelConfiguration::loadAllFromPreferences([&](auto configurations, const QString&) {
            // A null list yields an empty result and the error argument is ignored, so a failed
            // load looks like "none saved".
            if (configurations)
                list = *configurations;
            done = true;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return done; }));
        return list;
    }

    QString recorded(const QString& name) const
    {
        QFile f(recordDir + '/' + name);
        // A missing file and an empty file both give an empty string.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

};

}  // namespace tunneltest
