#pragma once
// A stand-in line server: answers the latency prober's fixed file on one loopback address and
// port, optionally after a set delay (to play a slow server). Anything else is 404.
#include <QHostAddress>
#include <QObject>
#include <memory>

class QTcpServer;

namespace devservice {

// How long the stand-in program's line servers take to answer by default, in milliseconds: a real
// line is tens of milliseconds away, and the client keeps no answer of 10 ms or less.
constexpr int kDefaultLineDelayMs = 40;

// A delay around base (from half of it to one and a half times it) that differs from line to line
// and stays the same for one line; 0 for a base of 0 or less.
int lineDelay(int baseMs, const QHostAddress& address, quint16 port);

class LineServer : public QObject {
    Q_OBJECT
public:
    LineServer();
    ~LineServer() override;

    // Loopback addresses only (127.0.0.0/8, ::1); port 0 lets the kernel pick.
    bool listen(const QHostAddress& address, quint16 port);
    QHostAddress address() const;
    quint16 port() const;

    // Time between a whole request and the first byte of the answer.
    void setResponseDelay(int milliseconds) { m_delayMs = milliseconds; }
    int responseDelay() const { return m_delayMs; }
    // Requests answered so far.
    int served() const { return m_served; }
    // How long the last answer was really held, in milliseconds: a loaded machine fires the
    // delay's timer late, and tests compare against what the server did, not what it was told.
    double lastHeldMs() const { return m_lastHeldMs; }
    // When the last answer was written, on the steady clock (nanoseconds since its epoch): what
    // several servers did can be put in order.
    qint64 lastAnsweredNs() const { return m_lastAnsweredNs; }

private:
    void accept();

    std::unique_ptr<QTcpServer> m_server;
    int m_delayMs = 0;
    int m_served = 0;
    double m_lastHeldMs = 0;
    qint64 m_lastAnsweredNs = 0;
};

}  // namespace devservice
