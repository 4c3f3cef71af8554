/*
 * Runs the video test: probeVideo starts the shared socket test once, and each data arrival goes
 * to responseData. On the first accepted header, responseData derives the model's byte rate,
 * stamps the read start and starts a repeating 10 ms timer that steps the playback model under
 * m_modelLock. It then counts each new body byte into the model and the download rate, and records
 * the loading delay once 8000 ms of video are buffered. When the counted bytes reach the content
 * length, the body is written and setDownloadData reports the rate and the stalls.
 * setRequestCurrentData instead reports zero delays, rates and stalls.
 */
#include "DialTest/TestProbeVideoClient.h"

#include "DialTest/DailStringUtil.h"
#include "DialTest/DailTestTool.h"
#include "platform/Timer.h"

#include <cmath>

// Example: 1,000,000 bytes over 100,000 ms of playing time gives bs 10. A playing time of 0 makes
// bs infinite or NaN, so the model never runs and no loading delay is recorded.
bool VideoPlaybackModel::runs() const { return std::isfinite(bs) && bs > 0; }

void VideoPlaybackModel::calculateCaton()
{
    if (!runs())
        return;
    const double held = buffered();
    // Playing has not started yet: with bs 10, 80,000 bytes are needed before 8000 ms are held.
    if (held < kStartBuffer)
        return;
    if (videoStatus) {
        // boTime is the play position in ms. Reaching the buffered amount is a stall, and the
        // stalling tick itself already counts toward kdTime.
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

TestProbeVideoClient::TestProbeVideoClient() : BaseClient(DialTestSocketManager::kVideoType) {}

void TestProbeVideoClient::probeVideo(const QString& url, qint32, double totleTime, Completion response)
{
    if (m_started)
        return;  // one test per client
    m_started = true;
    m_isBack = false;
    m_receivedBody.clear();
    m_rate = DownloadRate();
    // self is captured strongly, so the client stays alive as long as this data callback is held.
    const std::shared_ptr<TestProbeVideoClient> self =
        std::static_pointer_cast<TestProbeVideoClient>(shared_from_this());
    startTest(url, std::move(response),
              [self, totleTime](const QByteArray& data) { self->responseData(data, totleTime); });
}

void TestProbeVideoClient::clearData()
{
    BaseClient::clearData();
    // m_tickStarted is not reset here, so a later header does not start a second timer.
    std::lock_guard lock(m_modelLock);
    m_model = VideoPlaybackModel();
    m_lastReadLenght = 0;
    m_rate.mean = 0;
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
        // bs is bytes per millisecond of playing time, the rate at which the model plays through
        // the buffer.
        m_model.bs = m_content_length / totleTime;
        m_startReadTime = DailTestTool::currentMilliSeconds();
        m_loading = true;
        if (!m_tickStarted) {
            m_tickStarted = true;
            // The timer holds only a weak pointer, so it does not keep the client alive, and a
            // tick after the client is gone does nothing.
            const std::weak_ptr<TestProbeVideoClient> weak =
                std::static_pointer_cast<TestProbeVideoClient>(shared_from_this());
            m_tick = std::make_unique<platform::Timer>();
            m_tick->startRepeating(std::chrono::milliseconds(VideoPlaybackModel::kTickMs), [weak] {
                if (const auto self = weak.lock())
                    self->calculateCaton();
            });
        }
    }
    // Counting starts where the parser ended the header, and later calls resume after the last
    // byte counted, so no byte is counted twice.
    if (m_lastReadLenght < m_dialDataParser->lastReadLenght())
        m_lastReadLenght = m_dialDataParser->lastReadLenght();
    const qint64 size = data.size();
    while (m_lastReadLenght < size) {
        m_receivedBody.append(data.at(m_lastReadLenght));
        m_model.readTotleSize += 1;
        const qint64 now = DailTestTool::currentMilliSeconds();
        // The loading delay is the time from the header until 8000 ms of video are held; it is
        // taken once, because m_loading is cleared here.
        if (m_loading && m_model.runs() && m_model.buffered() >= VideoPlaybackModel::kStartBuffer) {
            m_loadingTime = now - m_startReadTime;
            m_loading = false;
        }
        const qint64 elapsed = now - m_startReadTime;
        if (elapsed != 0)
            m_rate.sample(m_model.readTotleSize, elapsed);
        if (m_content_length == m_model.readTotleSize) {
            // The lock must be released first: setDownloadData reads the model through model(),
            // which takes the same non-recursive mutex.
            lock.unlock();
            writeBody(m_receivedBody);
            setDownloadData();
            return;
        }
        ++m_lastReadLenght;
    }
}

void TestProbeVideoClient::stopTick()
{
    if (m_tick)
        m_tick->stop();
}

void TestProbeVideoClient::setDownloadData()
{
    if (m_isBack)
        return;
    stopTick();
    const qint64 now = DailTestTool::currentMilliSeconds();
    const VideoPlaybackModel model = this->model();
    // Mean rate in bytes per second: 2,000,000 bytes in 4000 ms gives 500,000. It is skipped when
    // no time has passed or reading never started.
    if (now != m_startReadTime && m_startReadTime != 0)
        m_rate.mean = qint64(m_content_length * 1000 / double(now - m_startReadTime));
    m_responseDict.insert(QStringLiteral("firstPackageDelay"), firstPackageDelay());
    putReceiveResponseTime(now);
    m_responseDict.insert(QStringLiteral("endTime"), DailTestTool::getCurrentTime());
    m_responseDict.insert(QStringLiteral("loadingDelay"), m_loadingTime);
    m_responseDict.insert(QStringLiteral("videoSize"), DailTestTool::formatSize(m_content_length));
    m_rate.insertInto(m_responseDict);
    m_responseDict.insert(QStringLiteral("catonNumber"), model.kdCount);
    m_responseDict.insert(QStringLiteral("catonTime"), model.kdTime);
    storeRecord(QStringLiteral("VideoDailTest"));
    finish();
}

void TestProbeVideoClient::setRequestCurrentData()
{
    if (m_isBack)
        return;
    stopTick();
    // Connect and send delays are kept only when DNS resolved and a connection was made; otherwise
    // they are reported as zero.
    if (!(m_isDns && m_connectTime != 0)) {
        m_responseDict.insert(QStringLiteral("connectDelay"), qint64(0));
        m_responseDict.insert(QStringLiteral("sendRequestDelay"), qint64(0));
    }
    m_responseDict.insert(QStringLiteral("firstPackageDelay"), firstPackageDelay());
    // With no request written there is no response time, so 0 is passed.
    putReceiveResponseTime(m_sendRequestTime ? DailTestTool::currentMilliSeconds() : 0);
    m_responseDict.insert(QStringLiteral("endTime"), DailTestTool::getCurrentTime());
    m_responseDict.insert(QStringLiteral("loadingDelay"), qint64(0));
    m_responseDict.insert(QStringLiteral("videoSize"), DailTestTool::formatSize(m_content_length));
    DownloadRate::insertZeros(m_responseDict);
    for (const char* key : {"catonNumber", "catonTime"})
        m_responseDict.insert(QLatin1String(key), 0);
    storeRecord(QStringLiteral("VideoDailTest"));
    finish();
}

void TestProbeVideoClient::setRelease()
{
    // Drops the tick timer, the held body and the request before the base class releases the rest.
    m_tick.reset();
    m_receivedBody = QByteArray();
    m_baseRequest.reset();
    BaseClient::setRelease();
}
