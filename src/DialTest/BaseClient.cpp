/*
 * Implements the shared run of a socket test. startTest clears per-request state, records the
 * start time and installs the connection blocks. sendRequest looks up the server, and connectTo
 * opens the connection; after that, the test's own data block drives the run. The lookup,
 * connection and request-written times are stored only the first time each is reached, and each
 * becomes a delay key in m_responseDict. Redirects go back into sendRequest after clearing, and
 * m_redirects counts them. finish hands m_responseDict to the completion at most once, guarded by
 * m_isBack, and setRelease drops the blocks that keep the client alive.
 */
#include "DialTest/BaseClient.h"

#include "DialTest/DTOffMain.h"
#include "DialTest/DailStringUtil.h"
#include "DialTest/DailTestSqlite.h"
#include "DialTest/DailTestTool.h"
#include "platform/Paths.h"

#include <QSaveFile>
#include <cerrno>
#include <sys/stat.h>

void DownloadRate::insertInto(QVariantMap& dict) const
{
    // Each value goes through formatSize as a double; if sample never ran, low still holds
    // kLowStart and that number is what gets formatted.
    dict.insert(QStringLiteral("speedHightPeak"), DailTestTool::formatSize(double(high)));
    dict.insert(QStringLiteral("speedlowPeak"), DailTestTool::formatSize(double(low)));
    dict.insert(QStringLiteral("speedMean"), DailTestTool::formatSize(double(mean)));
}

void DownloadRate::insertZeros(QVariantMap& dict)
{
    for (const char* key : {"speedHightPeak", "speedlowPeak", "speedMean"})
        dict.insert(QLatin1String(key), 0);
}

// m_openSuccess records whether the shared store's table could be created, and storeRecord writes
// nothing when it is false. The type set below decides which response callback startTest gives the
// test's data block.
BaseClient::BaseClient(qint32 socketType)
    : m_socketManager(DialTestSocketManager::create()),
      m_dialDataParser(std::make_unique<DialDataParser>()),
      m_baseRequest(std::make_shared<HtmlPage>()),
      m_currentUrl(QStringLiteral("")),
      m_openSuccess(DailTestSqlite::sharedDailTestSqlite()->createTable())
{
    m_socketManager->setType(socketType);
}

BaseClient::~BaseClient() = default;

void BaseClient::releaseCache() { DailTestSqlite::destroyInstance(); }

void BaseClient::clearHtmlPage() { m_baseRequest = std::make_shared<HtmlPage>(); }

void BaseClient::clearData()
{
    // Only per-request parsing state is reset: the phase times and m_responseDict survive, so
    // after a redirect the first lookup, connection and send times still stand, and m_isBack is
    // reopened for the new request.
    m_dnsParser = DnsParser();
    if (m_socketManager)
        m_socketManager->setCurrentData(QByteArray());
    if (m_dialDataParser)
        m_dialDataParser->clearData();
    m_isBack = false;
}

void BaseClient::startTest(const QString& url, Completion completion, DialTestSocketManager::DataBlock dataBlock)
{
    clearHtmlPage();
    clearData();
    m_completeResponse = std::move(completion);
    // m_startTime is absolute milliseconds kept as a double; sinceStart subtracts it, so every
    // later delay is relative to this moment.
    m_startTime = double(DailTestTool::currentMilliSeconds());
    m_responseDict.insert(QStringLiteral("startTime"), DailTestTool::getCurrentTime());

    // Every block below captures this strong pointer, so from here until setRelease clears the
    // blocks, the manager keeps the client alive.
    const std::shared_ptr<BaseClient> self = shared_from_this();
    m_socketManager->setCompleteConnectSucess([self](bool) {
        // Only the first connection is timed. Example: the lookup ended at 1000 ms and the
        // connection opened at 1040 ms, so connectDelay is 40; a redirect's connection leaves it
        // at 40.
        if (self->m_connectTime == 0) {
            self->m_connectTime = DailTestTool::currentMilliSeconds();
            self->m_responseDict.insert(QStringLiteral("connectDelay"), self->m_connectTime - self->m_dnsTime);
        }
    });
    m_socketManager->setCompleteSendRequestSucess([self](bool) {
        if (self->m_sendRequestTime == 0) {
            self->m_sendRequestTime = DailTestTool::currentMilliSeconds();
            // sendRequestDelay runs from the connection, e.g. connected at 1040 ms and request
            // written at 1055 ms gives 15.
            self->m_responseDict.insert(QStringLiteral("sendRequestDelay"),
                                        self->m_sendRequestTime - self->m_connectTime);
        }
    });
    // Any type other than speed or video gets the web callback.
    switch (m_socketManager->type()) {
    case DialTestSocketManager::kSpeedType:
        m_socketManager->setCompleteSpeedTestResponseData(std::move(dataBlock));
        break;
    case DialTestSocketManager::kVideoType:
        m_socketManager->setCompleteVideoSpeedResponseData(std::move(dataBlock));
        break;
    default:
        m_socketManager->setCompleteWebSpeedResponseData(std::move(dataBlock));
        break;
    }
    // A close without error is the client's own; after the result nothing more happens.
    // A response cut at the cap is no measurement of the line: that ends as failed.
    m_socketManager->setCompleteError([self](const std::optional<DTError>& error) {
        if (!error || self->m_isBack)
            return;
        // Any other error goes to setRequestErrorCurrentData, which picks completed or failed by
        // whether a connection had been made.
        if (error->domain == dterror::NSPOSIXErrorDomain && error->code == EFBIG)
            self->setRequestCurrentData();
        else
            self->setRequestErrorCurrentData();
    });

    // Redirects call sendRequest directly, so m_currentUrl, and with it the stored testUrl, stays
    // the URL the test was started with.
    m_currentUrl = url;
    sendRequest(url);
}

void BaseClient::sendRequest(const QString& url)
{
    // The lookup below reads m_baseRequest->server, so url must be applied to the page first.
    m_baseRequest->htmlPageDomain(url);
    struct Found {
        QString address;
        qint64 endedAt = 0;
    };
    // A lookup that ends after the application is gone is dropped unanswered: the client then
    // lets go of the blocks that keep it alive.
    struct Waiting {
        std::shared_ptr<BaseClient> client;
        ~Waiting()
        {
            if (client && client->m_socketManager)
                client->m_socketManager->clearBlocks();
        }
    };
    // waiting holds the only strong reference across the lookup; the completion takes it with
    // std::exchange, so the destructor's clearBlocks runs only when the completion never did.
    const auto waiting = std::make_shared<Waiting>();
    waiting->client = shared_from_this();
    dialtest::offMainThread(
        [parser = m_dnsParser, server = m_baseRequest->server] {
            const std::optional<DTHostEntry> entry = parser.gethostbyname(server);
            // The end time is taken right after gethostbyname on the lookup's thread, so dnsDelay
            // excludes the hop back; a failed lookup gives an empty address.
            return Found{entry ? DnsParser::getIPWithHostName(*entry) : QString(), DailTestTool::currentMilliSeconds()};
        },
        [waiting](const Found& found) {
            const std::shared_ptr<BaseClient> self = std::exchange(waiting->client, nullptr);
            self->connectTo(found.address, found.endedAt);
        });
}

void BaseClient::connectTo(const QString& address, qint64 lookupEndedAt)
{
    if (address.isEmpty()) {
        // m_isDns false also sends any later connection error down the failed path.
        m_isDns = false;
        m_responseDict.insert(QStringLiteral("dnsDelay"), qint64(0));
        setRequestCurrentData();
        return;
    }
    m_isDns = true;
    m_baseRequest->host = address;
    // Only the first lookup is timed. Example: start at 5000 ms and lookup ended at 5030 ms gives
    // dnsDelay 30.
    if (m_dnsTime == 0) {
        m_dnsTime = lookupEndedAt;
        m_responseDict.insert(QStringLiteral("dnsDelay"), sinceStart(m_dnsTime));
    }
    // Held here: once connecting, the connection's thread may finish the test and release the
    // manager while this call unwinds.
    const std::shared_ptr<DialTestSocketManager> manager = m_socketManager;
    manager->setBaseRequest(m_baseRequest);
    manager->connectSocket(m_baseRequest->host, m_baseRequest->port);
}

QString BaseClient::redirectLocation() const
{
    const Header& header = m_dialDataParser->baseHeader();
    // Tries "Location" first and falls back to the lowercase spelling when that gives nothing.
    QString location = header.value(QStringLiteral("Location")).value_or(QString());
    if (location.isEmpty())
        location = header.value(QStringLiteral("location")).value_or(QString());
    location.remove(QLatin1String("\r\n"));
    location.remove(u' ');
    return location;
}

std::optional<QString> BaseClient::countedBodyLength(const Header& header, double& announced)
{
    const qint32 status = header.getStatus();
    // With m_redirects already at 10, an eleventh 302 fails this test and is finished like any
    // non-200 status.
    if (status == 302 && m_redirects < kMaxRedirects) {
        sendLocationUrl();
        return std::nullopt;
    }
    if (status != 200) {
        announced = DailStringUtil::doubleValue(header.getContentLength().value_or(QString()));
        setRequestCurrentData();
        return std::nullopt;
    }
    std::optional<QString> length = header.getContentLength();
    if (!length || length->isEmpty())
        return std::nullopt;  // nothing is counted; the read time-out ends the test
    return length;
}

void BaseClient::sendLocationUrl()
{
    const QString location = redirectLocation();
    if (location.isEmpty())
        return;
    const QStringList targets = getSureUrl({location});
    if (targets.isEmpty())
        return;  // the open connection's read time-out ends the wait
    // Counted only when a redirect is actually sent, so unusable Locations never use up
    // kMaxRedirects.
    ++m_redirects;
    clearHtmlPage();
    clearData();
    sendRequest(targets.first());
}

QStringList BaseClient::getSureUrl(const QStringList& list)
{
    QStringList out;
    for (const QString& text : list) {
        if (text.isEmpty())
            continue;
        if (text.contains(QLatin1String("http")))
            out.append(text);
        else if (text.size() > 2 && text.startsWith(QLatin1String("//")))
            out.append(m_baseRequest->protocl + u':' + text);
    }
    return out;
}

qint64 BaseClient::firstPackageDelay() const
{
    // firtHttp200Time is absolute; 0 means no header and is answered as 0, not as a negative
    // distance from the start.
    const qint64 firstHeader = m_dialDataParser ? m_dialDataParser->firtHttp200Time() : 0;
    return firstHeader ? sinceStart(firstHeader) : 0;
}

void BaseClient::putReceiveResponseTime(qint64 time)
{
    m_receiveResponseTime = time;
    // Unlike the other phases, this delay is overwritten on every call and is measured from the
    // request being written.
    m_responseDict.insert(QStringLiteral("receiveResponseDelay"), m_receiveResponseTime - m_sendRequestTime);
}

QString BaseClient::downloadFolder() { return platform::paths::documents() + QLatin1String("/DialTestDownloads"); }

QString BaseClient::getDownLoadPath(const QString& fileName)
{
    // Refuses empty, "." and "..", anything with "/" and an embedded NUL, so the result cannot
    // leave the downloads folder.
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") ||
        fileName.contains(u'/') || fileName.contains(QChar(0)))
        return QString();
    return platform::paths::ensureDir(downloadFolder()) + u'/' + fileName;
}

QString BaseClient::bodyPath() const
{
    // A name the URL gives may not name a file here ("", "." or ".."): the server's name serves.
    QString name = m_baseRequest->fileName;
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = m_baseRequest->server;
    return getDownLoadPath(name);
}

void BaseClient::writeBody(const QByteArray& body) const
{
    const QString path = bodyPath();
    if (path.isEmpty())
        return;
    // QSaveFile writes a temporary and replaces path only on commit, so a short write leaves any
    // earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
    if (file.write(body) == body.size())
        file.commit();
}

void BaseClient::storeRecord(const QString& eventID) const
{
    if (!m_openSuccess)
        return;
    // Copied, so "testUrl" goes into the stored record only and never into the completion's
    // result.
    QVariantMap record = m_responseDict;
    record.insert(QStringLiteral("testUrl"), m_currentUrl);
    DailTestSqlite::sharedDailTestSqlite()->addDailTestRecord(record, eventID);
}

void BaseClient::setRequestErrorCurrentData()
{
    // A successful lookup plus an opened connection finishes as completed; anything short of that
    // finishes as failed.
    if (m_isDns && m_connectTime != 0)
        setDownloadData();
    else
        setRequestCurrentData();
}

void BaseClient::finish()
{
    // Later errors and repeated finishes return here, so the completion runs at most once per run.
    if (m_isBack)
        return;
    if (m_socketManager)
        m_socketManager->disConnect();
    m_isBack = true;
    // Moved out and cleared before the call, so m_completeResponse is already empty while the
    // completion runs.
    const Completion completion = std::move(m_completeResponse);
    m_completeResponse = nullptr;
    if (completion)
        completion(m_responseDict);
    // Runs after the completion because it clears m_responseDict, which the completion has just
    // been given.
    setRelease();
}

void BaseClient::setRelease()
{
    m_responseDict.clear();
    m_completeResponse = nullptr;
    m_dnsParser = DnsParser();
    if (m_socketManager) {
        // The blocks hold this client: dropping them ends its life once the running one returns.
        m_socketManager->clearBlocks();
        m_socketManager.reset();
    }
    // Without the parser, firstPackageDelay answers 0.
    m_dialDataParser.reset();
    releaseCache();
}
