/*
 * Runs one ICMP echo through a DTPinger, with this handle as its delegate, racing a one-shot
 * timer. startPingWithSuccess stores the callbacks, pins the handle in m_self, and starts the
 * timer and the pinger. The pinger's start, error and reply notices and the timer all lead to
 * successPing or failPing. Each of those checks m_pinger first and then kills it, so the first
 * outcome wins and any later one returns at once.
 */
#include "DialTest/DTEchoPingHandle.h"

#include "platform/Dispatch.h"

#include <chrono>
#include <limits>

std::shared_ptr<DTEchoPingHandle> DTEchoPingHandle::initWithHost(const QString& host, double timeoutInterval,
                                                                 qint32 tag)
{
    return std::make_shared<DTEchoPingHandle>(host, timeoutInterval, tag);
}

DTEchoPingHandle::DTEchoPingHandle(const QString& host, double timeoutInterval, qint32 tag)
    : m_tag(tag), m_timeoutInterval(timeoutInterval == 0 ? 10.0 : timeoutInterval)
{
    const qsizetype scheme = host.indexOf(QLatin1String("://"));
    m_host = scheme >= 0 ? host.mid(scheme + 3) : host;
    m_pinger = std::make_shared<DTPinger>(m_host);
}

DTEchoPingHandle::~DTEchoPingHandle() = default;

void DTEchoPingHandle::startPingWithSuccess(Success success, Failure failure)
{
    if (m_self || !m_pinger)
        return;  // one probe per handle
    m_success = std::move(success);
    m_failure = std::move(failure);
    m_self = shared_from_this();
    m_startDate.start();
    const double ms = m_timeoutInterval * 1000;
    // Clamped to the timer's int range: zero, negative or NaN give 0 ms, larger values stop at
    // INT_MAX ms, and 2.5 s gives 2500 ms.
    const auto delay = std::chrono::milliseconds(
        !(ms > 0) ? 0 : ms >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : qint64(ms));
    m_timer.startOnce(delay, [this] { endTime(); });
    m_pinger->setDelegate(std::static_pointer_cast<DTPingerDelegate>(m_self));
    m_pinger->start();
}

double DTEchoPingHandle::elapsed() const { return double(m_startDate.nsecsElapsed()) / 1e9; }

void DTEchoPingHandle::killPing()
{
    if (m_pinger) {
        m_pinger->stop();
        m_pinger.reset();
    }
}

void DTEchoPingHandle::successPing()
{
    if (!m_pinger)
        return;
    // keep holds the handle past m_self.reset(), so the callback below still reads a live m_tag.
    auto keep = shared_from_this();
    killPing();
    const double seconds = elapsed();
    auto onSuccess = std::move(m_success);
    m_failure = nullptr;
    m_timer.stop();
    m_self.reset();
    if (onSuccess)
        onSuccess(seconds, m_tag);
}

void DTEchoPingHandle::failPing(const DTError& error)
{
    if (!m_pinger)
        return;
    auto keep = shared_from_this();
    killPing();
    const double seconds = elapsed();
    auto onFailure = std::move(m_failure);
    m_success = nullptr;
    m_timer.stop();
    m_self.reset();
    if (onFailure)
        platform::dispatchMain([onFailure = std::move(onFailure), seconds, error, tag = m_tag] {
            onFailure(seconds, error, tag);
        });
}

void DTEchoPingHandle::endTime()
{
    // After an outcome the pinger is gone and the time-out has nothing to say.
    if (m_pinger)
        failPing({dterror::kCFErrorDomainCFNetwork, dterror::kTimedOut, QStringLiteral("The ping timed out.")});
}

void DTEchoPingHandle::pingerDidStartWithAddress(const QHostAddress&)
{
    if (m_pinger)
        m_pinger->sendPing();
}

void DTEchoPingHandle::pingerDidFailWithError(const DTError& error) { failPing(error); }

void DTEchoPingHandle::pingerDidFailToSendPacket(const DTError& error) { failPing(error); }

void DTEchoPingHandle::pingerDidReceivePingResponsePacket(quint16) { successPing(); }
