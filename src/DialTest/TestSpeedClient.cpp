#include "DialTest/TestSpeedClient.h"

#include "DialTest/DailStringUtil.h"
#include "DialTest/DailTestTool.h"

std::shared_ptr<TestSpeedClient> TestSpeedClient::create()
{
    return std::shared_ptr<TestSpeedClient>(new TestSpeedClient());
}

TestSpeedClient::TestSpeedClient() : BaseClient(DialTestSocketManager::kSpeedType) {}

void TestSpeedClient::testSpeed(const QString& url, qint64 downloadTimeOut, Completion response)
{
    if (m_started)
        return;  // one test per client
    m_started = true;
    const std::shared_ptr<TestSpeedClient> self = std::static_pointer_cast<TestSpeedClient>(shared_from_this());
    m_receivedBody.clear();
    m_rate = DownloadRate();
    startTest(url, std::move(response),
              [self, downloadTimeOut](const QByteArray& data) { self->responseData(data, downloadTimeOut); });
}

void TestSpeedClient::clearData()
{
    BaseClient::clearData();
    m_lastReadLenght = 0;
    m_content_length = 0;
    m_rate.mean = 0;
    m_readTotleSize = 0;
    publish();
}

void TestSpeedClient::responseData(const QByteArray& data, qint64 downloadTimeOut)
{
    const Header& header = m_dialDataParser->parseHeaderData(data);
    if (!m_dialDataParser->isFindHeader())
        return;
    const std::optional<QString> length = countedBodyLength(header, m_content_length);
    if (!length)
        return;
    m_content_length = DailStringUtil::doubleValue(*length);
    if (m_lastReadLenght < m_dialDataParser->lastReadLenght())
        m_lastReadLenght = m_dialDataParser->lastReadLenght();
    const qint64 size = data.size();
    if (m_lastReadLenght >= size)
        return;

    // One byte at a time with a clock reading for each, as the rates are defined. Within a run
    // of bytes read at the same elapsed time the running mean only moves one way, so its
    // highest and lowest values there are those of the run's first and last byte: the rate is
    // worked out at those two, not at every byte. The counters live in locals for the loop.
    const qint64 first = m_lastReadLenght;
    qint64 position = first;
    double total = m_readTotleSize;
    DownloadRate rate = m_rate;
    const double startTime = m_startTime;
    const double contentLength = m_content_length;
    qint64 runElapsed = 0;  // 0: no run open
    double runTotal = 0;    // bytes counted at the run's last byte
    bool ended = false;
    bool timedOut = false;
    for (;;) {
        total += 1;
        const qint64 elapsed = qint64(double(DailTestTool::currentMilliSeconds()) - startTime);
        if (elapsed != 0) {
            if (elapsed != runElapsed) {
                if (runElapsed != 0)
                    rate.sample(runTotal, runElapsed);
                runElapsed = elapsed;
                rate.sample(total, elapsed);
            }
            runTotal = total;
            if (contentLength == total) {
                ended = true;
                break;
            }
            if (downloadTimeOut > 0 && elapsed >= downloadTimeOut) {
                ended = timedOut = true;
                break;
            }
        }
        if (++position >= size)
            break;
    }
    if (runElapsed != 0)
        rate.sample(runTotal, runElapsed);
    const qint64 counted = (ended ? position + 1 : position) - first;
    m_receivedBody.append(data.constData() + first, counted);
    m_lastReadLenght = position;
    m_readTotleSize = total;
    m_rate = rate;
    publish();
    if (!ended)
        return;
    if (timedOut)
        m_socketManager->setIsTimeOut(true);
    writeBody(m_receivedBody);
    setDownloadData();
}

void TestSpeedClient::setDownloadData()
{
    const qint64 now = DailTestTool::currentMilliSeconds();
    const double elapsed = double(now) - m_startTime;
    m_rate.mean = elapsed > 0 ? qint64(m_readTotleSize * 1000 / elapsed) : 0;
    m_responseDict.insert(QStringLiteral("firstPackageDelay"), firstPackageDelay());
    // A connection that failed before its request was written has no response time either.
    putReceiveResponseTime(m_sendRequestTime ? now : 0);
    m_responseDict.insert(QStringLiteral("endTime"), DailTestTool::getCurrentTime());
    m_responseDict.insert(QStringLiteral("downloadSize"), DailTestTool::formatSize(m_readTotleSize));
    m_rate.insertInto(m_responseDict);
    finish();
}

void TestSpeedClient::setRequestCurrentData()
{
    const qint64 now = DailTestTool::currentMilliSeconds();
    if (m_isDns && m_connectTime != 0) {
        m_responseDict.insert(QStringLiteral("firstPackageDelay"), firstPackageDelay());
    } else {
        m_responseDict.insert(QStringLiteral("connectDelay"), qint64(0));
        m_responseDict.insert(QStringLiteral("sendRequestDelay"), qint64(0));
        m_responseDict.insert(QStringLiteral("firstPackageDelay"), qint64(0));
    }
    putReceiveResponseTime(m_sendRequestTime ? now : 0);
    m_responseDict.insert(QStringLiteral("endTime"), DailTestTool::getCurrentTime());
    m_responseDict.insert(QStringLiteral("downloadSize"), DailTestTool::formatSize(m_readTotleSize));
    DownloadRate::insertZeros(m_responseDict);
    finish();
}

void TestSpeedClient::setRelease()
{
    m_receivedBody = QByteArray();
    m_baseRequest.reset();
    BaseClient::setRelease();
}
