#include "DialTest/TestProbeVideoClient.h"

#include "DialTest/DailStringUtil.h"
#include "DialTest/DailTestSqlite.h"
#include "DialTest/DailTestTool.h"
#include "DialTest/TestSpeedClient.h"
#include "platform/Timer.h"

#include <QSaveFile>
#include <cmath>
#include <sys/stat.h>

bool VideoPlaybackModel::runs() const { return std::isfinite(bs) && bs > 0; }

void VideoPlaybackModel::calculateCaton()
{
    if (!runs())
        return;
    const double held = buffered();
    if (held < kStartBuffer)
        return;
    if (videoStatus) {
        if (held <= boTime) {
            videoStatus = false;
            ++kdCount;
            kdTime += kTickMs;
        } else {
            boTime += kTickMs;
        }
    } else if (held >= kResumeMargin + boTime) {
        videoStatus = true;
        boTime += kTickMs;
    } else {
        kdTime += kTickMs;
    }
}

std::shared_ptr<TestProbeVideoClient> TestProbeVideoClient::create()
{
    return std::shared_ptr<TestProbeVideoClient>(new TestProbeVideoClient());
}

TestProbeVideoClient::TestProbeVideoClient()
{
    m_socketManager->setType(DialTestSocketManager::kVideoType);
    m_socketManager->setIsTimeOut(false);
    m_isDns = false;
}

void TestProbeVideoClient::probeVideo(const QString& url, qint32, double totleTime, Completion response)
{
    if (m_started)
        return;  // one test per client
    m_started = true;
    m_isBack = false;
    m_receivedBody.clear();
    m_speedHigh = 0;
    m_speedLow = 9999999999;
    const std::shared_ptr<TestProbeVideoClient> self =
        std::static_pointer_cast<TestProbeVideoClient>(shared_from_this());
    startTest(url, std::move(response),
              [self, totleTime](const QByteArray& data) { self->responseData(data, totleTime); });
}

void TestProbeVideoClient::clearData()
{
    BaseClient::clearData();
    std::lock_guard lock(m_modelLock);
    m_model = VideoPlaybackModel();
    m_lastReadLenght = 0;
    m_speed = 0;
    m_loadingTime = 0;
    m_content_length = 0;
    m_startReadTime = 0;
    m_loading = false;
    m_headerSeen = false;
    m_receivedBody.clear();
}

void TestProbeVideoClient::calculateCaton()
{
    std::lock_guard lock(m_modelLock);
    m_model.calculateCaton();
}

VideoPlaybackModel TestProbeVideoClient::model() const
{
    std::lock_guard lock(m_modelLock);
    return m_model;
}

bool TestProbeVideoClient::tickStarted() const
{
    std::lock_guard lock(m_modelLock);
    return m_tickStarted;
}

void TestProbeVideoClient::responseData(const QByteArray& data, double totleTime)
{
    const Header& header = m_dialDataParser->parseHeaderData(data);
    if (!m_dialDataParser->isFindHeader())
        return;
    const std::optional<QString> length = countedBodyLength(header, m_content_length);
    if (!length)
        return;

    std::unique_lock lock(m_modelLock);
    if (!m_headerSeen) {
        m_headerSeen = true;
        m_content_length = DailStringUtil::doubleValue(*length);
        m_model.bs = m_content_length / totleTime;
        m_startReadTime = DailTestTool::currentMilliSeconds();
        m_loading = true;
        if (!m_tickStarted) {
            m_tickStarted = true;
            const std::weak_ptr<TestProbeVideoClient> weak =
                std::static_pointer_cast<TestProbeVideoClient>(shared_from_this());
            m_tick = std::make_unique<platform::Timer>();
            m_tick->startRepeating(std::chrono::milliseconds(VideoPlaybackModel::kTickMs), [weak] {
                if (const auto self = weak.lock())
                    self->calculateCaton();
            });
        }
    }
    if (m_lastReadLenght < m_dialDataParser->lastReadLenght())
        m_lastReadLenght = m_dialDataParser->lastReadLenght();
    const qint64 size = data.size();
    while (m_lastReadLenght < size) {
        m_receivedBody.append(data.at(m_lastReadLenght));
        m_model.readTotleSize += 1;
        const qint64 now = DailTestTool::currentMilliSeconds();
        if (m_loading && m_model.runs() && m_model.buffered() >= VideoPlaybackModel::kStartBuffer) {
            m_loadingTime = now - m_startReadTime;
            m_loading = false;
        }
        const qint64 elapsed = now - m_startReadTime;
        if (elapsed != 0) {
            m_speed = qint64(m_model.readTotleSize * 1000 / double(elapsed));
            m_speedHigh = std::max(m_speedHigh, m_speed);
            m_speedLow = std::min(m_speedLow, m_speed);
        }
        if (m_content_length == m_model.readTotleSize) {
            lock.unlock();
            writeBody();
            setDownloadData();
            return;
        }
        ++m_lastReadLenght;
    }
}

// As the download test writes its body: the probe library's own folder, a name that cannot
// leave it.
void TestProbeVideoClient::writeBody()
{
    QString name = m_baseRequest->fileName;
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = m_baseRequest->server;
    const QString path = TestSpeedClient::getDownLoadPath(name);
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
    if (file.write(m_receivedBody) == m_receivedBody.size())
        file.commit();
}

void TestProbeVideoClient::stopTick()
{
    if (m_tick)
        m_tick->stop();
}

void TestProbeVideoClient::storeRecord()
{
    if (!m_openSuccess)
        return;
    QVariantMap record = m_responseDict;
    record.insert(QStringLiteral("testUrl"), m_currentUrl);
    DailTestSqlite::sharedDailTestSqlite()->addDailTestRecord(record, QStringLiteral("VideoDailTest"));
}

void TestProbeVideoClient::setDownloadData()
{
    if (m_isBack)
        return;
    stopTick();
    const qint64 now = DailTestTool::currentMilliSeconds();
    const VideoPlaybackModel model = this->model();
    if (now != m_startReadTime && m_startReadTime != 0)
        m_speed = qint64(m_content_length * 1000 / double(now - m_startReadTime));
    const qint64 firstHeader = m_dialDataParser->firtHttp200Time();
    m_responseDict.insert(QStringLiteral("firstPackageDelay"), firstHeader ? sinceStart(firstHeader) : qint64(0));
    m_receiveResponseTime = now;
    m_responseDict.insert(QStringLiteral("receiveResponseDelay"), m_receiveResponseTime - m_sendRequestTime);
    m_responseDict.insert(QStringLiteral("endTime"), DailTestTool::getCurrentTime());
    m_responseDict.insert(QStringLiteral("loadingDelay"), m_loadingTime);
    m_responseDict.insert(QStringLiteral("videoSize"), DailTestTool::formatSize(m_content_length));
    m_responseDict.insert(QStringLiteral("speedHightPeak"), DailTestTool::formatSize(double(m_speedHigh)));
    m_responseDict.insert(QStringLiteral("speedlowPeak"), DailTestTool::formatSize(double(m_speedLow)));
    m_responseDict.insert(QStringLiteral("speedMean"), DailTestTool::formatSize(double(m_speed)));
    m_responseDict.insert(QStringLiteral("catonNumber"), model.kdCount);
    m_responseDict.insert(QStringLiteral("catonTime"), model.kdTime);
    storeRecord();
    finish();
}

void TestProbeVideoClient::setRequestCurrentData()
{
    if (m_isBack)
        return;
    stopTick();
    if (!(m_isDns && m_connectTime != 0)) {
        m_responseDict.insert(QStringLiteral("connectDelay"), qint64(0));
        m_responseDict.insert(QStringLiteral("sendRequestDelay"), qint64(0));
    }
    const qint64 firstHeader = m_dialDataParser ? m_dialDataParser->firtHttp200Time() : 0;
    m_responseDict.insert(QStringLiteral("firstPackageDelay"), firstHeader ? sinceStart(firstHeader) : qint64(0));
    m_receiveResponseTime = m_sendRequestTime ? DailTestTool::currentMilliSeconds() : 0;
    m_responseDict.insert(QStringLiteral("receiveResponseDelay"), m_receiveResponseTime - m_sendRequestTime);
    m_responseDict.insert(QStringLiteral("endTime"), DailTestTool::getCurrentTime());
    m_responseDict.insert(QStringLiteral("loadingDelay"), qint64(0));
    m_responseDict.insert(QStringLiteral("videoSize"), DailTestTool::formatSize(m_content_length));
    for (const char* key : {"speedHightPeak", "speedlowPeak", "speedMean", "catonNumber", "catonTime"})
        m_responseDict.insert(QLatin1String(key), 0);
    storeRecord();
    finish();
}

void TestProbeVideoClient::setRelease()
{
    m_tick.reset();
    m_receivedBody = QByteArray();
    m_baseRequest.reset();
    BaseClient::setRelease();
}
