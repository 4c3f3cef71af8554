#pragma once
// What the socket tests (download speed, web page, video) share: the timing of the phases of a
// request (name lookup, connection, request written, response), the start, the lookup and
// connection, the following of a 302, the routing after a connection error, the common result
// keys and the release.
//
// A test is one object made for one run (create(), then the test's start operation once). From
// its start until its finish it keeps itself alive through the blocks it installs on its
// connection; the caller needs to keep no reference. The start and the first lookup run on the
// caller's thread; everything after runs on the current connection's thread, and so does the
// completion, unless the first lookup fails, when it runs before the start returns.
#include "DialTest/DialDataParser.h"
#include "DialTest/DialTestSocketManager.h"
#include "DialTest/DnsParser.h"
#include "DialTest/HtmlPage.h"

#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class BaseClient : public std::enable_shared_from_this<BaseClient> {
public:
    using Completion = std::function<void(const QVariantMap& result)>;

    // Redirects one test follows; a further 302 counts as any other status.
    static constexpr int kMaxRedirects = 10;

    virtual ~BaseClient();
    BaseClient(const BaseClient&) = delete;
    BaseClient& operator=(const BaseClient&) = delete;

    // Drops the shared probe record store.
    static void releaseCache();

    bool openSuccess() const { return m_openSuccess; }

protected:
    BaseClient();

    virtual void clearHtmlPage();
    virtual void clearData();
    // Looks the URL's server up and connects to it; a failed lookup finishes the test as failed.
    virtual void sendRequest(const QString& url);
    // Follows the current 302 response.
    virtual void sendLocationUrl();
    // The address the current response's Location names, without line breaks and blanks.
    QString redirectLocation() const;
    // Routes a response head for a test that counts a 200 body: a 302 within the redirect limit is
    // followed, another status finishes the test with its announced length in `announced`. Answers
    // the 200 body's announced length; none when the head was routed or a 200 announces none.
    std::optional<QString> countedBodyLength(const Header& header, double& announced);
    // The redirect targets or resource addresses that can be followed.
    virtual QStringList getSureUrl(const QStringList& list);
    virtual void setDownloadData() = 0;        // finish of a completed test
    virtual void setRequestCurrentData() = 0;  // finish of a failed or cut-short test
    // After a connection error: completed when a connection had been open, else failed.
    virtual void setRequestErrorCurrentData();
    virtual void setRelease();

    // The common start: clears, takes the start time, installs the connection blocks (the
    // data block is the test's own) and sends the first request.
    void startTest(const QString& url, Completion completion, DialTestSocketManager::DataBlock dataBlock);
    // The common finish: closes the connection, delivers the result once, releases.
    void finish();
    // Whole milliseconds since the start.
    qint64 sinceStart(qint64 time) const { return qint64(double(time) - m_startTime); }

    double m_startTime = 0;
    qint64 m_dnsTime = 0;
    qint64 m_connectTime = 0;
    qint64 m_sendRequestTime = 0;
    qint64 m_receiveResponseTime = 0;
    qint64 m_endTime = 0;
    std::shared_ptr<DialTestSocketManager> m_socketManager;
    std::unique_ptr<DialDataParser> m_dialDataParser;
    std::shared_ptr<HtmlPage> m_baseRequest;
    DnsParser m_dnsParser;
    QVariantMap m_responseDict;
    QString m_currentUrl;
    Completion m_completeResponse;
    bool m_openSuccess = false;
    bool m_isBack = false;
    bool m_isDns = false;
    bool m_started = false;
    int m_redirects = 0;
};
