#pragma once
// The real programs the tunnel's tests talk to: shadowsocks-libev's ss-server as the line
// server on 127.0.0.1, and curl as the client of the local proxy. A test that needs one skips
// with the reason when it is missing (scripts/install-deps installs both).
#include "devservice/ListeningPort.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace linepeers {

inline QString program(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

#define SKIP_WITHOUT(name)                                                                                      \
    if (linepeers::program(name).isEmpty())                                                                    \
    GTEST_SKIP() << name << " is not installed (scripts/install-deps installs it)"

// A port nobody listens on at the moment of the call.
inline quint16 freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

class SsServer {
public:
    ~SsServer() { stop(); }

    // Listens on 127.0.0.1 (port 0: one the kernel picks); closes connections idle for
    // idleSeconds. True once its socket listens (it logs "listening at" before it binds).
    bool start(const QString& cipher, const QString& key, quint16 port = 0, int idleSeconds = 60)
    {
        stop();
        m_cipher = cipher;
        m_key = key;
        m_idle = idleSeconds;
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(program("ss-server"), {"-s", "127.0.0.1", "-p", QString::number(port), "-k", key, "-m", cipher,
                                                "-v", "-t", QString::number(idleSeconds)});
        if (!m_process->waitForStarted())
            return false;
        quint16 listening = 0;
        testsupport::waitUntil([&] {
            m_log += m_process->readAll();
            listening = devservice::listeningPort(m_process->processId());
            return listening != 0 || m_process->state() == QProcess::NotRunning;
        });
        m_port = listening ? listening : port;
        return listening != 0;
    }
    // On the port it had.
    bool restart() { return start(m_cipher, m_key, m_port, m_idle); }

    void stop()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished();
        m_log += m_process->readAll();
        m_process.reset();
    }
    quint16 port() const { return m_port; }
    QByteArray log()
    {
        if (m_process)
            m_log += m_process->readAll();
        return m_log;
    }
    // The connections it opened to a destination, by its own log.
    int connectionsTo(quint16 destinationPort)
    {
        return int(log().count("connect to 127.0.0.1:" + QByteArray::number(destinationPort)));
    }

private:
    std::unique_ptr<QProcess> m_process;
    QString m_cipher;
    QString m_key;
    quint16 m_port = 0;
    int m_idle = 60;
    QByteArray m_log;
};

struct CurlResult {
    int exitCode = -1;
    QByteArray body;
    QByteArray errors;
};

// Runs curl to the end while the event loop turns (the proxy may live on this thread).
inline CurlResult curl(const QStringList& arguments)
{
    QProcess p;
    p.start(program("curl"), QStringList{"-s", "-S", "--max-time", "60"} + arguments);
    CurlResult r;
    if (!p.waitForStarted())
        return r;
    testsupport::waitUntil([&] {
        r.body += p.readAllStandardOutput();
        return p.state() == QProcess::NotRunning;
    }, std::chrono::seconds(90));
    r.body += p.readAllStandardOutput();
    r.errors = p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit && p.state() == QProcess::NotRunning ? p.exitCode() : -1;
    return r;
}

// A body that shows where bytes went missing or were swapped.
inline QByteArray pattern(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char((i * 131 + (i >> 12)) & 0xff);
    return b;
}

}  // namespace linepeers
