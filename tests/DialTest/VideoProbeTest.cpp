/*
 * Checks the video playback model and the video probe end to end. The model tests call
 * calculateCaton by hand, and the expected values show each call counting as one 10 ms tick. They
 * set readTotleSize to place the buffered amount. The probe tests serve a scripted 1,000,000-byte
 * reply, pause it at chosen body bytes and step a fake clock, so the model's counters and the
 * final result map can be checked at known points. Results come back through a shared ProbeOutcome
 * and are read under its mutex.
 */
#include "SocketTestFixture.h"
#include "DialTest/TestProbeVideoClient.h"
#include "DialTest/TestSpeedClient.h"
#include "DialTest/VideoTestResult.h"
#include "platform/Timer.h"

#include <QFile>

using testsupport::ScriptedReply;
using namespace std::chrono_literals;

namespace {

// 1,000,000 bytes of 20,000 ms: 50 bytes per ms, 8000 ms buffered at byte 400,000.
constexpr double kSize = 1000000;
constexpr double kPlayingTime = 20000;

TEST(VideoPlaybackModelTest, PausedAtTheStartBufferPlaysThenStallsUntilTheResumeMargin)
{
    VideoPlaybackModel m;
    // bs is set to 1,000,000 / 20,000 = 50, the figure at which 400,000 bytes match the 8000 ms
    // start buffer named above.
    m.bs = kSize / kPlayingTime;
    m.readTotleSize = 399999;
    m.calculateCaton();
    EXPECT_EQ(m.boTime, 0);  // not started below 8000 ms

    m.readTotleSize = 400000;
    // 800 calls at 10 ms each play exactly the 8000 ms buffered, and no stall has happened yet.
    for (int i = 0; i < 800; ++i)
        m.calculateCaton();
    EXPECT_EQ(m.boTime, 8000);
    EXPECT_EQ(m.kdCount, 0);

    // The 801st call finds nothing left buffered, so playback stops, one stall is counted and its
    // first 10 ms is recorded.
    m.calculateCaton();
    EXPECT_FALSE(m.videoStatus);
    EXPECT_EQ(m.kdCount, 1);
    EXPECT_EQ(m.kdTime, 10);
    m.readTotleSize = 599999;  // just under 12,000 ms
    for (int i = 0; i < 50; ++i)
        m.calculateCaton();
    EXPECT_EQ(m.kdTime, 510);
    // 600,000 / 50 = 12,000 ms buffered, 4000 ms ahead of where playback stopped, is the first
    // value that resumes it, and that same call plays another 10 ms.
    m.readTotleSize = 600000;
    m.calculateCaton();
    EXPECT_TRUE(m.videoStatus);
    EXPECT_EQ(m.boTime, 8010);
    EXPECT_EQ(m.kdTime, 510);
    EXPECT_EQ(m.kdCount, 1);
}

TEST(VideoPlaybackModelTest, DoesNotRunWithoutAUsableByteRate)
{
    // Zero, negative, infinite and NaN values of bs must each keep the model idle, even with a
    // huge readTotleSize.
    for (double bs : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        VideoPlaybackModel m;
        m.bs = bs;
        m.readTotleSize = 1e12;
        for (int i = 0; i < 10; ++i)
            m.calculateCaton();
        EXPECT_EQ(m.boTime, 0) << bs;
        EXPECT_EQ(m.kdCount, 0) << bs;
    }
}

class VideoProbeTest : public SocketTestFixture {
protected:
    // Starts a probe and returns its outcome at once; the optional out-parameter hands back the
    // client so a test can read its model while the download is paused.
    std::shared_ptr<ProbeOutcome> start(const QString& url, std::shared_ptr<TestProbeVideoClient>* client = nullptr)
    {
        auto out = std::make_shared<ProbeOutcome>();
        auto c = TestProbeVideoClient::create();
        if (client)
            *client = c;
        c->probeVideo(url, 800, kPlayingTime, ProbeOutcome::into(out));
        return out;
    }
};

// The clock stays below the connection's 5 s read time-out between reads, so the download, not
// the time-out, ends the test.
TEST_F(VideoProbeTest, StartDelayIsTakenAtTheStartBufferAndTheBodyIsWritten)
{
    platform::FakeClock clock;
    const QByteArray body(int(kSize), 'v');
    ScriptedReply reply = ScriptedReply::status(200, body);
    // The header length is the scripted bytes minus the body, so the two pauses fall on body bytes
    // 399,999 and 400,000.
    const int header = int(reply.bytes().size()) - body.size();
    reply.pauseAt(header + 399999).pauseAt(header + 400000);
    m_server.route("/clip.mp4", reply);
    std::shared_ptr<TestProbeVideoClient> client;
    auto out = start(m_server.url("/clip.mp4"), &client);

    ASSERT_TRUE(testsupport::waitUntil([&] { return client->model().readTotleSize == 399999; }));
    // 700 ms pass while the buffer is one byte short of the start buffer: playback has not begun,
    // but the tick timer is already running.
    clock.advance(700ms);
    EXPECT_EQ(client->model().boTime, 0);
    EXPECT_TRUE(client->tickStarted());
    m_server.resume();
    ASSERT_TRUE(testsupport::waitUntil([&] { return client->model().readTotleSize == 400000; }));
    // Once the start buffer is reached, 4000 ms of fake time are 400 ticks of play.
    clock.advance(4000ms);
    EXPECT_EQ(client->model().boTime, 4000);  // 400 ticks of playing
    m_server.resume();
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));

    std::lock_guard lock(out->mutex);
    const VideoTestResult r = VideoTestResult::setVideoTestResultMapper({{"result", out->result}});
    // The start delay is the 700 ms of fake time spent before the start buffer filled.
    EXPECT_EQ(r.loadingDelay, 700);
    EXPECT_EQ(r.catonNumber, 0);
    EXPECT_EQ(r.catonTime, 0);
    // 1,000,000 / 1024 = 976.5625, shown to two decimals.
    EXPECT_EQ(r.videoSize, "976.56 KB");
    EXPECT_EQ(r.speedMean.metaType().id(), QMetaType::QString);
    QFile written(TestSpeedClient::downloadFolder() + "/clip.mp4");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.size(), qint64(kSize));
    // The saved file must be as long as the body and must not be readable by group or others.
    EXPECT_EQ(written.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

// A 404 still ends with exactly one callback; its rate and stall fields are the integer 0, while
// videoSize stays a string, and speedMean is a string only on success.
TEST_F(VideoProbeTest, FailedTestHoldsNumbersForRatesAndTextForTheSize)
{
    m_server.route("/missing.mp4", ScriptedReply::status(404, "gone"));
    auto out = start(m_server.url("/missing.mp4"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));
    std::lock_guard lock(out->mutex);
    for (const char* key : {"speedHightPeak", "speedlowPeak", "speedMean", "catonNumber", "catonTime"}) {
        EXPECT_EQ(out->result.value(key).metaType().id(), QMetaType::Int) << key;
        EXPECT_EQ(out->result.value(key).toInt(), 0) << key;
    }
    EXPECT_EQ(out->result.value("videoSize").metaType().id(), QMetaType::QString);
    EXPECT_EQ(out->calls, 1);
}

}  // namespace
