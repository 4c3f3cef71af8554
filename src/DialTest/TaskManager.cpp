#include "DialTest/TaskManager.h"

#include "DialTest/DnsParser.h"
#include "DialTest/TestSpeedClient.h"

#include <QUrl>

namespace {

bool hasWebScheme(const QString& url)
{
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

}  // namespace

TaskManager::TaskManager() : m_client(&DTNetworkClient::sharedDTNetworkClient()) {}

// A text that merely contains "http" somewhere (a host named "httpd.example") is a host, not a
// URL: only a real scheme makes the host part the target.
QString TaskManager::icmpTarget(const QString& url)
{
    if (!hasWebScheme(url))
        return url;
    const QString host = QUrl(url).host();
    return host.isEmpty() ? url : host;
}

QString TaskManager::tcpTarget(const QString& url)
{
    return hasWebScheme(url) ? url : QLatin1String("http://") + url;
}

void TaskManager::icmpPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess,
                           DTPingFailure failure)
{
    m_client->pingHost(
        icmpTarget(url), timeOut, tag,
        [pingSuccess = std::move(pingSuccess)](double seconds, qint32 t) {
            if (pingSuccess)
                pingSuccess(true, seconds, t);
        },
        std::move(failure));
}

void TaskManager::tcpPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess,
                          DTPingFailure failure)
{
    m_client->tcpPingHost(tcpTarget(url), timeOut, tag, std::move(pingSuccess), std::move(failure));
}

void TaskManager::combPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess,
                           DTPingFailure failure)
{
    DTNetworkClient* client = m_client;
    // The echo's own failure is dropped: the GET decides.
    icmpPing(url, timeOut, tag, pingSuccess,
             [client, url, timeOut, tag, pingSuccess, failure](double, const DTError&, qint32) {
                 client->tcpPingHost(tcpTarget(url), timeOut, tag, pingSuccess, failure);
             });
}

void TaskManager::nslookUp(const QString& host, const std::function<void(const NSLookUpResult&)>& response)
{
    DnsParser parser;
    const QString localIp = parser.deviceIPAdress();
    const QString dns = parser.outPutDNSServers();
    const QString ip = parser.getDNSsWithDormain(host);
    const qint64 consum = parser.getParserDNSTime();
    const QVariantMap inner{{QStringLiteral("localIp"), localIp},
                            {QStringLiteral("domain"), host},
                            {QStringLiteral("dns"), dns},
                            {QStringLiteral("ip"), ip},
                            {QStringLiteral("consum"), consum}};
    const NSLookUpResult result = NSLookUpResult::setNSLookUpResultMapper({{QStringLiteral("result"), inner}});
    if (response)
        response(result);
}

void TaskManager::testSpeed(const QString& url, qint64 downloadTimeOut,
                            std::function<void(const TestSpeedResult&)> response)
{
    TestSpeedClient::create()->testSpeed(url, downloadTimeOut, [response = std::move(response)](const QVariantMap& dict) {
        if (response)
            response(TestSpeedResult::setTestSpeedResultMapper({{QStringLiteral("result"), dict}}));
    });
}
