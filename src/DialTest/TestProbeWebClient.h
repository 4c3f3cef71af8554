#pragma once
// The web page test: loads a page over the socket client (following 302s), then its style
// sheets, scripts and images one at a time (same-server paths on the page's connection while it
// stays open, other addresses on new connections), and reports the time to the complete page
// ("pageOpenDelay") and to the last resource ("firstScreenDelay").
#include "DialTest/BaseClient.h"

class TestProbeWebClient : public BaseClient {
public:
    static std::shared_ptr<TestProbeWebClient> create();

    // Runs the test once; the result holds "startTime", "endTime", "dnsDelay", "connectDelay",
    // "sendRequestDelay", "receiveResponseDelay", "firstPackageDelay", "pageOpenDelay" and
    // "firstScreenDelay". The response is called exactly once.
    void probeWeb(const QString& url, Completion response);

protected:
    TestProbeWebClient();

    void sendRequest(const QString& url) override;
    void sendLocationUrl() override;
    // Answers absolute addresses; same-server paths go to the same-server list.
    QStringList getSureUrl(const QStringList& list) override;
    void setDownloadData() override;
    void setRequestCurrentData() override;
    void setRequestErrorCurrentData() override;
    void setRelease() override;

private:
    void responseData(const QByteArray& data);
    void connectionClosed();
    void getAllResources();
    void downLoadResources();
    void resourceDone();
    void downloadFinish();
    // The same-server path p, on the open connection or, once that has closed, on a new one.
    void requestSameServer(const QString& path);

    qint32 m_reqeustType = 0;
    QStringList m_resourceTwoArray;
    QStringList m_resourceArray;
    QString m_downloadUrl;
    // The current request's scheme, server and port.
    QString pageOrigin() const;

    // The page's server, for same-server paths that need a new connection.
    QString m_pageOrigin;
    bool m_connectionClosed = false;
};
