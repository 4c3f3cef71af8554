/*
 * Runs the web test as a chain of responses: probeWeb starts the socket test once, and every data
 * arrival goes to responseData. The page response is read whole after following 302s up to
 * kMaxRedirects; its arrival sets pageOpenDelay and, for text content, collects its style sheets,
 * scripts, images and pic elements. Absolute addresses go to m_resourceArray and same-server paths
 * go to m_resourceTwoArray. downLoadResources fetches one resource at a time, always taking the
 * same-server list first, and each resource leaves its list once it completes, fails or cannot be
 * resolved. When both lists are empty, downloadFinish records firstScreenDelay and ends the test;
 * the calls from responseData and resourceDone check m_endTime so the test finishes once.
 * m_connectionClosed, set when a response says close or a resource fails, sends the next
 * same-server path over a new connection to m_pageOrigin.
 */
#include "DialTest/TestProbeWebClient.h"

#include "DialTest/DTHtmlUtil.h"
#include "DialTest/DailTestTool.h"

namespace {

bool saysClose(const Header& header)
{
    // Looks up both spellings of the header name; any value containing close, in any case, counts.
    const QString value = header.value(QStringLiteral("Connection"))
                              .value_or(header.value(QStringLiteral("connection")).value_or(QString()));
    return value.contains(QLatin1String("close"), Qt::CaseInsensitive);
}

}  // namespace

QString TestProbeWebClient::pageOrigin() const
{
    return m_baseRequest->protocl + QLatin1String("://") + m_baseRequest->server + u':' +
           QString::number(m_baseRequest->port);
}

std::shared_ptr<TestProbeWebClient> TestProbeWebClient::create()
{
    return std::shared_ptr<TestProbeWebClient>(new TestProbeWebClient());
}

TestProbeWebClient::TestProbeWebClient() : BaseClient(DialTestSocketManager::kWebType) {}

void TestProbeWebClient::probeWeb(const QString& url, Completion response)
{
    if (m_started)
        return;  // one test per client
    m_started = true;
    // self is captured strongly, so the client stays alive as long as this data callback is held.
    const std::shared_ptr<TestProbeWebClient> self =
        std::static_pointer_cast<TestProbeWebClient>(shared_from_this());
    startTest(url, std::move(response), [self](const QByteArray& data) { self->responseData(data); });
}

void TestProbeWebClient::responseData(const QByteArray& data)
{
    const Header& header = m_dialDataParser->parseHeaderData(data);
    if (!m_dialDataParser->isFindHeader())
        return;
    const qint32 status = header.getStatus();
    // 302s are followed until m_redirects reaches kMaxRedirects; a 302 after that falls to the
    // non-200 branch below.
    if (status == 302 && m_redirects < kMaxRedirects) {
        if (saysClose(header))
            m_connectionClosed = true;
        sendLocationUrl();
        return;
    }
    if (status != 200) {
        // A resource answering other than 200 is dropped and the next one started; the page itself
        // ends the test through setRequestCurrentData.
        if (m_reqeustType == 2) {
            if (saysClose(header))
                m_connectionClosed = true;
            resourceDone();
        } else {
            setRequestCurrentData();
        }
        return;
    }
    const QByteArray body = m_dialDataParser->getBodyData(data);
    const QByteArray complete = m_dialDataParser->recevResponse(body);
    if (complete.isEmpty())
        return;  // not complete yet; the read time-out ends a body that never completes
    // The server will close this connection: later same-server paths go on a new one.
    if (saysClose(header))
        m_connectionClosed = true;
    m_baseRequest->contentData.append(complete);
    // While no response time has been recorded, this body is taken as the page: it fixes
    // pageOpenDelay and collects the resources.
    if (m_receiveResponseTime == 0) {
        putReceiveResponseTime(DailTestTool::currentMilliSeconds());
        m_responseDict.insert(QStringLiteral("pageOpenDelay"), sinceStart(m_receiveResponseTime));
        getAllResources();
    }
    // The page itself is in neither list, so only a resource's address is removed.
    if (m_reqeustType == 2) {
        m_resourceTwoArray.removeAll(m_downloadUrl);
        m_resourceArray.removeAll(m_downloadUrl);
    }
    // The m_endTime check keeps the test from finishing twice.
    if (!m_resourceTwoArray.isEmpty() || !m_resourceArray.isEmpty())
        downLoadResources();
    else if (m_endTime == 0)
        downloadFinish();
}

// A resource that failed or was dropped: the next one starts, or the test ends after the last.
void TestProbeWebClient::resourceDone()
{
    m_resourceTwoArray.removeAll(m_downloadUrl);
    m_resourceArray.removeAll(m_downloadUrl);
    downLoadResources();
    // downLoadResources does nothing on empty lists, so the test ends here after the last
    // resource.
    if (m_resourceTwoArray.isEmpty() && m_resourceArray.isEmpty() && m_endTime == 0)
        downloadFinish();
}

void TestProbeWebClient::getAllResources()
{
    const QString type = m_dialDataParser->baseHeader().getContentType().value_or(QString());
    // Only text content is searched for resources; a page of any other type finishes with none.
    if (!type.contains(QLatin1String("text/")))
        return;
    m_pageOrigin = pageOrigin();
    QString text = QString::fromUtf8(m_baseRequest->contentData);
    // Falls back to Latin-1 when UTF-8 decoding gives an empty string.
    if (text.isEmpty())
        text = QString::fromLatin1(m_baseRequest->contentData);
    m_resourceArray += getSureUrl(DTHtmlUtil::extractElementByHtml(text, "link", "rel", "stylesheet"));
    m_resourceArray += getSureUrl(DTHtmlUtil::extractElementByHtml(text, "script", "src", ""));
    m_resourceArray += getSureUrl(DTHtmlUtil::extractElementByHtml(text, "img", "src", ""));
    m_resourceArray += getSureUrl(DTHtmlUtil::extractElementByHtml(text, "pic"));
}

QStringList TestProbeWebClient::getSureUrl(const QStringList& list)
{
    QStringList out;
    for (const QString& text : list) {
        // The base version resolves absolute addresses. Text it returns nothing for and that is
        // longer than two characters is treated as a same-server path, stored with a leading slash
        // (img/a.png becomes /img/a.png), and left out of the returned list.
        const QStringList absolute = BaseClient::getSureUrl({text});
        if (!absolute.isEmpty())
            out += absolute;
        else if (text.size() > 2)
            m_resourceTwoArray.append(text.startsWith(u'/') ? text : u'/' + text);
    }
    return out;
}

void TestProbeWebClient::downLoadResources()
{
    // An entry stays at the head of its list until it completes or is dropped, so the same one is
    // requested again only through these calls.
    if (!m_resourceTwoArray.isEmpty()) {
        m_reqeustType = 2;
        m_downloadUrl = m_resourceTwoArray.first();
        requestSameServer(m_downloadUrl);
    } else if (!m_resourceArray.isEmpty()) {
        m_reqeustType = 2;
        m_downloadUrl = m_resourceArray.first();
        // An address on another server gets fresh page and request state before its own
        // connection.
        clearHtmlPage();
        clearData();
        sendRequest(m_downloadUrl);
    }
}

void TestProbeWebClient::requestSameServer(const QString& path)
{
    clearData();
    // After a close, the path goes on a new connection to the page's origin and the flag is
    // cleared. Otherwise only the path changes and the request is written again on the open
    // socket.
    if (m_connectionClosed && !m_pageOrigin.isEmpty()) {
        m_connectionClosed = false;
        sendRequest(m_pageOrigin + path);
        return;
    }
    m_baseRequest->path = path;
    m_socketManager->writeData();
}

void TestProbeWebClient::sendRequest(const QString& url)
{
    if (m_reqeustType == 2) {
        HtmlPage target;
        target.htmlPageDomain(url);
        DnsParser parser;
        // A resource's server is resolved first, so an unknown server is skipped rather than left
        // to time out.
        const std::optional<DTHostEntry> entry = parser.gethostbyname(target.server);
        if (!entry || DnsParser::getIPWithHostName(*entry).isEmpty()) {
            // An address whose server cannot be found is skipped; after the last one the test
            // ends here rather than waiting on a connection that may be gone.
            resourceDone();
            return;
        }
        m_connectionClosed = false;
    }
    BaseClient::sendRequest(url);
}

void TestProbeWebClient::sendLocationUrl()
{
    const QString location = redirectLocation();
    if (location.isEmpty())
        return;
    // getSureUrl appends a same-server location to m_resourceTwoArray as a side effect; comparing
    // against the size beforehand detects that.
    const qsizetype before = m_resourceTwoArray.size();
    const QStringList targets = getSureUrl({location});
    // The redirect is counted even when nothing is followed, so the cap still applies.
    ++m_redirects;
    if (!targets.isEmpty()) {
        clearHtmlPage();
        clearData();
        m_connectionClosed = false;
        sendRequest(targets.first());
        return;
    }
    if (m_resourceTwoArray.size() == before)
        return;  // nothing to follow; the read time-out ends the wait
    // The path is taken back off the resource list so it is fetched as the redirect, not again as
    // a resource.
    const QString path = m_resourceTwoArray.takeLast();
    if (m_pageOrigin.isEmpty())
        m_pageOrigin = pageOrigin();
    requestSameServer(path);
}

void TestProbeWebClient::setRequestErrorCurrentData()
{
    if (m_reqeustType == 2) {
        // The failed resource's connection is treated as closed, so the next same-server path
        // opens a new one.
        m_connectionClosed = true;
        resourceDone();
        return;
    }
    setRequestCurrentData();
}

void TestProbeWebClient::downloadFinish()
{
    m_responseDict.insert(QStringLiteral("firstPackageDelay"), firstPackageDelay());
    m_endTime = DailTestTool::currentMilliSeconds();
    m_responseDict.insert(QStringLiteral("endTime"), DailTestTool::getCurrentTime());
    // firstScreenDelay runs from the test start to the last resource, or to the page when it had
    // none.
    m_responseDict.insert(QStringLiteral("firstScreenDelay"), sinceStart(m_endTime));
    storeRecord(QStringLiteral("WebDailTest"));
    finish();
}

void TestProbeWebClient::setDownloadData() { downloadFinish(); }

void TestProbeWebClient::setRequestCurrentData()
{
    if (m_isBack)
        return;
    // Response times are kept only when the name resolved; otherwise every delay is zero.
    if (m_isDns) {
        putReceiveResponseTime(m_sendRequestTime ? DailTestTool::currentMilliSeconds() : 0);
        m_responseDict.insert(QStringLiteral("firstPackageDelay"), firstPackageDelay());
    } else {
        for (const char* key : {"dnsDelay", "connectDelay", "sendRequestDelay", "receiveResponseDelay",
                                "firstPackageDelay"})
            m_responseDict.insert(QLatin1String(key), qint64(0));
    }
    m_responseDict.insert(QStringLiteral("endTime"), DailTestTool::getCurrentTime());
    m_responseDict.insert(QStringLiteral("pageOpenDelay"), qint64(0));
    m_responseDict.insert(QStringLiteral("firstScreenDelay"), qint64(0));
    // m_endTime is set here too, so a later responseData or resourceDone does not finish the test
    // again.
    m_endTime = DailTestTool::currentMilliSeconds();
    storeRecord(QStringLiteral("WebDailTest"));
    finish();
}

void TestProbeWebClient::setRelease()
{
    m_resourceTwoArray.clear();
    m_resourceArray.clear();
    m_baseRequest.reset();
    BaseClient::setRelease();
}
