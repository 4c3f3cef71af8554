#pragma once
// The video playback test: downloads a file of known playing time like the speed test and, from
// the first 200 header on, runs a playback model on a 10 ms tick: playing starts once 8000 ms are
// buffered, stalls when the play position reaches the buffered amount and resumes once 4000 ms
// more than the play position are buffered.
#include "DialTest/BaseClient.h"

#include <QByteArray>
#include <mutex>

namespace platform {
class Timer;
}

// The playback model on its own: bytes counted, the tick, the stalls.
struct VideoPlaybackModel {
    static constexpr double kStartBuffer = 8000.0;   // a
    static constexpr double kResumeMargin = 4000.0;  // b
    static constexpr qint64 kTickMs = 10;

    double bs = 0;  // bytes per millisecond of playing time; the model runs only while positive and finite
    double readTotleSize = 0;
    double boTime = 0;
    bool videoStatus = true;
    qint32 kdCount = 0;
    qint64 kdTime = 0;

    bool runs() const;
    // Milliseconds of video held.
    double buffered() const { return runs() ? readTotleSize / bs : 0; }
    // One 10 ms step.
    void calculateCaton();
};

class TestProbeVideoClient : public BaseClient {
public:
    static std::shared_ptr<TestProbeVideoClient> create();

    // Runs the test once. bitRate is accepted and not used; totleTime is the playing time in ms.
    void probeVideo(const QString& url, qint32 bitRate, double totleTime, Completion response);

    // One step of the playback model, as the tick takes it.
    void calculateCaton();
    // The model's state, read under its lock.
    VideoPlaybackModel model() const;
    // Whether the tick has been started (it is started once).
    bool tickStarted() const;

protected:
    TestProbeVideoClient();

    void clearData() override;
    void setDownloadData() override;
    void setRequestCurrentData() override;
    void setRelease() override;

private:
    void responseData(const QByteArray& data, double totleTime);
    void stopTick();

    mutable std::mutex m_modelLock;  // the model and the fields the tick reads
    VideoPlaybackModel m_model;
    qint64 m_lastReadLenght = 0;
    double m_content_length = 0;
    bool m_loading = false;
    bool m_headerSeen = false;
    bool m_tickStarted = false;
    qint64 m_startReadTime = 0;
    qint64 m_loadingTime = 0;
    DownloadRate m_rate;  // speed and speedArray
    QByteArray m_receivedBody;
    std::unique_ptr<platform::Timer> m_tick;
};
