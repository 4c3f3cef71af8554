#pragma once
// One traceroute: the diagnosis service collects the facility's lines into the log text and hands
// the whole log over at the end. The trace runs on a thread of its own, and the log is delivered
// there; the service keeps itself alive until then.
#include "DialTest/DTTraceRoute.h"

#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class DTTraceService : public std::enable_shared_from_this<DTTraceService> {
public:
    static std::shared_ptr<DTTraceService> create(DTTraceRoute::ProbeFactory probes = DTTraceRoute::udpProbes());

    QString dormain;
    // Each line as it comes ("%@\n"), and the whole log at the end.
    std::function<void(const QString& step)> netDiagnosisStepInfo;
    std::function<void(const QString& log)> netDiagnosisDidEnd;

    // Starts the trace of dormain on a new thread; an empty dormain does nothing at all.
    void startNetDiagnosis();
    void recordStepInfo(const QString& line);
    bool isRunning() const { return m_running.load(); }

private:
    explicit DTTraceService(DTTraceRoute::ProbeFactory probes);
    void traceRouteDidEnd();

    DTTraceRoute::ProbeFactory m_probes;
    std::mutex m_lock;
    QString m_log;
    std::atomic<bool> m_running{false};
};

struct TraceRouteTestResult {
    QString traceRoute;

    // Reads {"result": {"traceRoute": log}}.
    static TraceRouteTestResult setTraceRouteTestResultMapper(const QVariantMap& dict);
};

class TraceRouteClient {
public:
    explicit TraceRouteClient(DTTraceRoute::ProbeFactory probes = DTTraceRoute::udpProbes());
    // The block gets the whole log on the trace's thread.
    void startTraceRoute(const QString& host, std::function<void(const QString& log)> completeTraceRoute);

private:
    std::shared_ptr<DTTraceService> m_service;
};
