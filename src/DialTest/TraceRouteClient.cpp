/*
 * Runs one traceroute on a detached thread. The service appends each facility line to its log
 * under the lock and forwards it to the step block. At the end it hands the whole log to the end
 * block and clears both blocks. The thread holds a shared pointer to the service, so the service
 * lives until the trace finishes. The client only sets the host and the end block before starting.
 */
#include "DialTest/TraceRouteClient.h"

#include <QVariantMap>
#include <thread>

std::shared_ptr<DTTraceService> DTTraceService::create(DTTraceRoute::ProbeFactory probes)
{
    return std::shared_ptr<DTTraceService>(new DTTraceService(std::move(probes)));
}

DTTraceService::DTTraceService(DTTraceRoute::ProbeFactory probes) : m_probes(std::move(probes)) {}

void DTTraceService::startNetDiagnosis()
{
    if (dormain.isEmpty())
        return;
    m_running = true;
    {
        std::lock_guard lock(m_lock);
        m_log.clear();
    }
    // The private constructor makes create() the only maker, so a shared owner always exists here;
    // this copy keeps the service alive for the detached thread.
    const std::shared_ptr<DTTraceService> self = shared_from_this();
    std::thread([self, host = dormain] {
        DTTraceRoute facility(DTTraceRoute::kMaxTtl, 5000000, DTTraceRoute::kProbesPerHop, DTTraceRoute::kPort,
                              self->m_probes);
        facility.doTraceRoute(
            host, [&self](const QString& line) { self->recordStepInfo(line); }, [&self] { self->traceRouteDidEnd(); });
    }).detach();
}

void DTTraceService::recordStepInfo(const QString& line)
{
    {
        std::lock_guard lock(m_lock);
        m_log += line + u'\n';
    }
    if (netDiagnosisStepInfo)
        netDiagnosisStepInfo(line + u'\n');
}

void DTTraceService::traceRouteDidEnd()
{
    m_running = false;
    QString log;
    {
        std::lock_guard lock(m_lock);
        log = m_log;
    }
    // Dropped after the end: the block may hold the service's owner.
    const auto didEnd = std::move(netDiagnosisDidEnd);
    netDiagnosisDidEnd = nullptr;
    netDiagnosisStepInfo = nullptr;
    if (didEnd)
        didEnd(log);
}

TraceRouteTestResult TraceRouteTestResult::setTraceRouteTestResultMapper(const QVariantMap& dict)
{
    TraceRouteTestResult r;
    // A missing or non-map "result" gives an empty map, so the record keeps an empty traceRoute.
    const QVariantMap inner = dict.value(QStringLiteral("result")).toMap();
    if (const auto it = inner.constFind(QStringLiteral("traceRoute")); it != inner.cend())
        r.traceRoute = it->toString();
    return r;
}

TraceRouteClient::TraceRouteClient(DTTraceRoute::ProbeFactory probes)
    : m_service(DTTraceService::create(std::move(probes)))
{
}

void TraceRouteClient::startTraceRoute(const QString& host, std::function<void(const QString&)> completeTraceRoute)
{
    m_service->netDiagnosisDidEnd = std::move(completeTraceRoute);
    m_service->dormain = host;
    m_service->startNetDiagnosis();
}
