#include "DialTest/TestSpeedClient.h"

#include "DialTest/DailStringUtil.h"
#include "DialTest/DailTestTool.h"

#include <algorithm>
#include <sys/stat.h>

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
    m_dropped = 0;
    m_uncounted = 0;
    publish();
}

void TestSpeedClient::responseData(const QByteArray& data, qint64 downloadTimeOut)
{
    const Header& header = m_dialDataParser->parseHeaderData(data);
    if (!m_dialDataParser->isFindHeader())
        return;
    // Read first: a redirect or a finish below clears the header.
    const qint32 status = header.getStatus();
    const std::optional<QString> length = countedBodyLength(header, m_content_length);
    if (!length) {
        if (status == 200)
            dropUncounted(data);  // a 200 without a length: nothing to count, nothing to keep
        return;
    }
    m_content_length = DailStringUtil::doubleValue(*length);
    // Positions count from the start of the response; the connection holds only what came
    // since the last call, from m_dropped on.
    if (m_lastReadLenght < m_dialDataParser->lastReadLenght())
        m_lastReadLenght = m_dialDataParser->lastReadLenght();
    const qint64 size = m_dropped + data.size();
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
    writePiece(QByteArrayView(data).sliced(first - m_dropped, counted));
    m_lastReadLenght = position;
    m_readTotleSize = total;
    m_rate = rate;
    publish();
    // Counted is done with: the connection lets go of it.
    m_dropped = size;
    m_socketManager->setCurrentData(QByteArray());
    if (!ended)
        return;
    if (timedOut)
        m_socketManager->setIsTimeOut(true);
    if (m_bodyFile)
        m_bodyFile->commit();
    m_bodyFile.reset();
    setDownloadData();
}

void TestSpeedClient::dropUncounted(const QByteArray& data)
{
    const qint64 bodyStart = std::max(m_dropped, m_dialDataParser->lastReadLenght());
    const qint64 fromBody = std::max<qint64>(0, m_dropped + data.size() - bodyStart);
    m_uncounted += fromBody;
    m_dropped += data.size();
    m_socketManager->setCurrentData(QByteArray());
    // Without an end to count to, a body that never stops would keep the test waiting forever.
    if (m_uncounted > DialDataParser::maxResponseBytes())
        setRequestCurrentData();
}

void TestSpeedClient::writePiece(QByteArrayView piece)
{
    if (m_bodyAbandoned || piece.isEmpty())
        return;
    if (!m_bodyFile) {
        const QString path = bodyPath();
        if (path.isEmpty()) {
            m_bodyAbandoned = true;
            return;
        }
        m_bodyFile = std::make_unique<QSaveFile>(path);
        if (!m_bodyFile->open(QIODevice::WriteOnly)) {
            m_bodyFile.reset();
            m_bodyAbandoned = true;
            return;
        }
        ::fchmod(m_bodyFile->handle(), S_IRUSR | S_IWUSR);
    }
    // The file is bounded as what a test may hold is; the result does not depend on it.
    m_bodyBytes += piece.size();
    if (m_bodyBytes > DialDataParser::maxResponseBytes() ||
        m_bodyFile->write(piece.data(), piece.size()) != piece.size()) {
        m_bodyFile->cancelWriting();
        m_bodyFile.reset();
        m_bodyAbandoned = true;
    }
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
    m_bodyFile.reset();  // an unfinished body is not written
    m_baseRequest.reset();
    BaseClient::setRelease();
}
