#pragma once
// What the socket tests (download speed, web page, video) share: the timing of the phases of a
// request (name lookup, connection, request written, response), the start, the lookup and
// connection, the following of a 302, the routing after a connection error, the common result
// keys and the release.
//
// A test is one object made for one run (create(), then the test's start operation once). From
// its start until its finish it keeps itself alive through the blocks it installs on its
// connection; the caller needs to keep no reference. The start runs on the caller's thread, and
// so does the first lookup, except on the main thread: there it runs on a thread of its own and
// the test goes on on the main thread once it has ended. Everything after runs on the current
// connection's thread, and so does the completion, unless the first lookup fails, when it runs
// where that lookup reported.
#include "DialTest/DialDataParser.h"
#include "DialTest/DialTestSocketManager.h"
#include "DialTest/DnsParser.h"
#include "DialTest/HtmlPage.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

// The running mean download rate of the speed and video tests, bytes per second, with the highest
// and lowest values it took.
struct DownloadRate {
    static constexpr qint64 kLowStart = 9999999999;

    qint64 mean = 0;
    qint64 high = 0;
    qint64 low = kLowStart;

    void sample(double bytes, qint64 elapsedMs)
    {
        mean = qint64(bytes * 1000 / double(elapsedMs));
        high = std::max(high, mean);
        low = std::min(low, mean);
    }
    // "speedHightPeak", "speedlowPeak" and "speedMean": size texts for a completed test, the
    // number 0 for a failed one.
    void insertInto(QVariantMap& dict) const;
    static void insertZeros(QVariantMap& dict);
};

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

    // Where a test writes a body: the downloads folder of the probe library, under the documents
    // folder; "" for a name that cannot name a file of that folder.
    static QString getDownLoadPath(const QString& fileName);
    static QString downloadFolder();

protected:
    // socketType: the manager's type, which routes the response data to the test.
    explicit BaseClient(qint32 socketType);

    virtual void clearHtmlPage();
    virtual void clearData();
    // Looks the URL's server up and connects to it; a failed lookup finishes the test as failed.
    virtual void sendRequest(const QString& url);
    // What follows the lookup: the connection to its address, or the failure finish without one.
    void connectTo(const QString& address, qint64 lookupEndedAt);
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
    // The first complete response header since the start; 0 when none arrived.
    qint64 firstPackageDelay() const;
    // Sets the response time and its "receiveResponseDelay".
    void putReceiveResponseTime(qint64 time);
    // Where a downloaded body goes: the URL's file name (the server's name when the URL gives
    // none) in the downloads folder; "" when neither names a file there.
    QString bodyPath() const;
    // Writes a downloaded body under the URL's file name (the server's name when the URL gives
    // none), owner-only and atomically; the result does not depend on the file.
    void writeBody(const QByteArray& body) const;
    // Adds the result, with "testUrl", to the probe record store under eventID.
    void storeRecord(const QString& eventID) const;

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
