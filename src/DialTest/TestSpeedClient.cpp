#include "DialTest/TestSpeedClient.h"

#include "DialTest/DailStringUtil.h"
#include "DialTest/DailTestTool.h"
#include "platform/Paths.h"

#include <QFile>
#include <QSaveFile>
#include <sys/stat.h>

namespace {

constexpr qint64 kLowStart = 9999999999;

}  // namespace

std::shared_ptr<TestSpeedClient> TestSpeedClient::create()
{
    return std::shared_ptr<TestSpeedClient>(new TestSpeedClient());
}

TestSpeedClient::TestSpeedClient()
{
    m_socketManager->setType(DialTestSocketManager::kSpeedType);
    m_socketManager->setIsTimeOut(false);
    m_isDns = false;
}

void TestSpeedClient::testSpeed(const QString& url, qint64 downloadTimeOut, Completion response)
{
    if (m_started)
        return;  // one test per client
    m_started = true;
    const std::shared_ptr<TestSpeedClient> self = std::static_pointer_cast<TestSpeedClient>(shared_from_this());
    m_receivedBody.clear();
    m_speedHigh = 0;
    m_speedLow = kLowStart;
    startTest(url, std::move(response),
              [self, downloadTimeOut](const QByteArray& data) { self->responseData(data, downloadTimeOut); });
}

void TestSpeedClient::clearData()
{
    BaseClient::clearData();
    m_lastReadLenght = 0;
    m_content_length = 0;
    m_speed = 0;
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
    qint64 speed = m_speed;
    qint64 high = m_speedHigh;
    qint64 low = m_speedLow;
    const double startTime = m_startTime;
    const double contentLength = m_content_length;
    const auto sample = [&](double bytes, qint64 elapsed) {
        speed = qint64(bytes * 1000 / double(elapsed));
        high = std::max(high, speed);
        low = std::min(low, speed);
    };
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
                    sample(runTotal, runElapsed);
                runElapsed = elapsed;
                sample(total, elapsed);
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
        sample(runTotal, runElapsed);
    const qint64 counted = (ended ? position + 1 : position) - first;
    m_receivedBody.append(data.constData() + first, counted);
    m_lastReadLenght = position;
    m_readTotleSize = total;
    m_speed = speed;
    m_speedHigh = high;
    m_speedLow = low;
    publish();
    if (!ended)
        return;
    if (timedOut)
        m_socketManager->setIsTimeOut(true);
    writeBody();
    setDownloadData();
}

void TestSpeedClient::writeBody()
{
    // A name the URL gives may not name a file here ("", "." or ".."): the server's name serves.
    QString name = m_baseRequest->fileName;
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = m_baseRequest->server;
    const QString path = getDownLoadPath(name);
    if (path.isEmpty())
        return;
    // The result does not depend on the file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
    if (file.write(m_receivedBody) == m_receivedBody.size())
        file.commit();
}

QString TestSpeedClient::downloadFolder() { return platform::paths::documents() + QLatin1String("/DialTestDownloads"); }

QString TestSpeedClient::getDownLoadPath(const QString& fileName)
{
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") ||
        fileName.contains(u'/') || fileName.contains(QChar(0)))
        return QString();
    return platform::paths::ensureDir(downloadFolder()) + u'/' + fileName;
}

void TestSpeedClient::setDownloadData()
{
    const qint64 now = DailTestTool::currentMilliSeconds();
    const double elapsed = double(now) - m_startTime;
    m_speed = elapsed > 0 ? qint64(m_readTotleSize * 1000 / elapsed) : 0;
    const qint64 firstHeader = m_dialDataParser->firtHttp200Time();
    m_responseDict.insert(QStringLiteral("firstPackageDelay"), firstHeader ? sinceStart(firstHeader) : qint64(0));
    // A connection that failed before its request was written has no response time either.
    m_receiveResponseTime = m_sendRequestTime ? now : 0;
    m_responseDict.insert(QStringLiteral("receiveResponseDelay"), m_receiveResponseTime - m_sendRequestTime);
    m_responseDict.insert(QStringLiteral("endTime"), DailTestTool::getCurrentTime());
    m_responseDict.insert(QStringLiteral("downloadSize"), DailTestTool::formatSize(m_readTotleSize));
    m_responseDict.insert(QStringLiteral("speedHightPeak"), DailTestTool::formatSize(double(m_speedHigh)));
    m_responseDict.insert(QStringLiteral("speedlowPeak"), DailTestTool::formatSize(double(m_speedLow)));
    m_responseDict.insert(QStringLiteral("speedMean"), DailTestTool::formatSize(double(m_speed)));
    finish();
}

void TestSpeedClient::setRequestCurrentData()
{
    const qint64 now = DailTestTool::currentMilliSeconds();
    if (m_isDns && m_connectTime != 0) {
        const qint64 firstHeader = m_dialDataParser->firtHttp200Time();
        m_responseDict.insert(QStringLiteral("firstPackageDelay"), firstHeader ? sinceStart(firstHeader) : qint64(0));
    } else {
        m_responseDict.insert(QStringLiteral("connectDelay"), qint64(0));
        m_responseDict.insert(QStringLiteral("sendRequestDelay"), qint64(0));
        m_responseDict.insert(QStringLiteral("firstPackageDelay"), qint64(0));
    }
    m_receiveResponseTime = m_sendRequestTime ? now : 0;
    m_responseDict.insert(QStringLiteral("receiveResponseDelay"), m_receiveResponseTime - m_sendRequestTime);
    m_responseDict.insert(QStringLiteral("endTime"), DailTestTool::getCurrentTime());
    m_responseDict.insert(QStringLiteral("downloadSize"), DailTestTool::formatSize(m_readTotleSize));
    m_responseDict.insert(QStringLiteral("speedHightPeak"), 0);
    m_responseDict.insert(QStringLiteral("speedlowPeak"), 0);
    m_responseDict.insert(QStringLiteral("speedMean"), 0);
    finish();
}

void TestSpeedClient::setRelease()
{
    m_receivedBody = QByteArray();
    m_baseRequest.reset();
    BaseClient::setRelease();
}
