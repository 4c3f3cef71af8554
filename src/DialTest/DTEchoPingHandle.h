#pragma once
// One ICMP echo with a time-out: reports exactly once, success or failure. The success comes on
// the thread that started the probe (it needs an event loop), the failure on the main thread.
// The handle keeps itself alive until it has reported; callers need not hold it.
#include "DialTest/DTError.h"
#include "DialTest/DTPinger.h"
#include "platform/Timer.h"

#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>

class DTEchoPingHandle : public DTPingerDelegate, public std::enable_shared_from_this<DTEchoPingHandle> {
public:
    using Success = std::function<void(double seconds, qint32 tag)>;
    using Failure = std::function<void(double seconds, const DTError& error, qint32 tag)>;

    // Everything up to and including the first "://" of host is dropped; a time-out of 0 means 10 s.
    static std::shared_ptr<DTEchoPingHandle> initWithHost(const QString& host, double timeoutInterval, qint32 tag);

    void startPingWithSuccess(Success success, Failure failure);

    qint32 tag() const { return m_tag; }
    double timeoutInterval() const { return m_timeoutInterval; }
    const QString& host() const { return m_host; }

    DTEchoPingHandle(const QString& host, double timeoutInterval, qint32 tag);
    ~DTEchoPingHandle() override;

private:
    void successPing();
    void failPing(const DTError& error);
    void endTime();
    void killPing();
    double elapsed() const;

    void pingerDidStartWithAddress(const QHostAddress& address) override;
    void pingerDidFailWithError(const DTError& error) override;
    void pingerDidFailToSendPacket(const DTError& error) override;
    void pingerDidReceivePingResponsePacket(quint16 sequence) override;

    qint32 m_tag;
    double m_timeoutInterval;
    QString m_host;
    std::shared_ptr<DTPinger> m_pinger;
    Success m_success;
    Failure m_failure;
    QElapsedTimer m_startDate;
    platform::Timer m_timer;
    std::shared_ptr<DTEchoPingHandle> m_self;  // held from the start until the outcome
};
