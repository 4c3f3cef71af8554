#pragma once
// The per-call worker: turns a target text into the pinged host or fetched URL, and a name
// lookup into its result record. It keeps nothing between calls; its outcomes do not depend on
// the worker staying alive.
#include "DialTest/DTNetworkClient.h"
#include "DialTest/NSLookUpResult.h"
#include "DialTest/TestSpeedResult.h"

#include <QString>
#include <functional>

class TaskManager {
public:
    TaskManager();

    DTNetworkClient* client() const { return m_client; }

    // Targets are URL texts kept as given: a bare "host:port" is a valid target here.
    // ICMP echo to the URL's host, or to the text itself when it names no scheme.
    void icmpPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess, DTPingFailure failure);
    // GET of the URL; a text without an http or https scheme is fetched over http.
    void tcpPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess, DTPingFailure failure);
    // ICMP first; when it fails, a GET with the same time-out and tag gives the outcome.
    void combPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess, DTPingFailure failure);

    // Synchronous: the response runs before the call returns.
    void nslookUp(const QString& host, const std::function<void(const NSLookUpResult&)>& response);
    // The socket download speed test; the response runs where the test ends (the connection's
    // thread, or the caller's when the first lookup fails).
    void testSpeed(const QString& url, qint64 downloadTimeOut, std::function<void(const TestSpeedResult&)> response);

    // The host an ICMP ping of url goes to, and the URL a TCP ping of it fetches.
    static QString icmpTarget(const QString& url);
    static QString tcpTarget(const QString& url);

private:
    DTNetworkClient* m_client;
};
