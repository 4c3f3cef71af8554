// The window never waits on the network: the real client against the stand-in service with a
// resolver that takes queries and never answers, so every host the client is given by name (the
// probe tasks' and the daily detection's) hangs in its lookup. The test driver's answers stand
// for the main thread, from the process's start on: each must come within 300 ms, whether the
// thread was waiting or busy meanwhile.
#include "E2eDriver.h"

#include "devservice/AccountRoutes.h"

#include "support/BlackHoleResolver.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <functional>
#include <map>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

constexpr auto kReplyTimeout = 120s;
constexpr auto kWatch = 60s;
constexpr auto kLongestWatch = 180s;
constexpr qint64 kMaxAnswerMs = 300;
// The start does its own work before the first answer (a sanitizer build's start is slow), but
// nothing that waits on the network.
constexpr qint64 kMaxStartMs = 8000;
// A thread that runs this long on end does no work of the page's own. Room for the sanitizer
// build under a full parallel test run (about 2.2 s seen), far below a stall of a lookup's time.
constexpr qint64 kMaxBusyMs = 5000;
const QString kProbeHost = QStringLiteral("probe.blackhole.test");
const QString kButton = QStringLiteral("VLMainWindow/ConnectView/btmView");
const QString kButtonTip = QStringLiteral("VLMainWindow/ConnectView/tipLabel");

// The client's main thread timed from the process's start: its start up to its first answer,
// then every driver request. What counts is how long the thread kept an answer waiting, whether
// it slept (a lookup in place) or ran (a busy loop); only the time it (and, on an answer, this
// thread) stood ready while other tests had the cores is left out, as that is the machine's load.
// Sleeping is held to the answer's limit; running gets more room, as the sanitizer build runs the
// page's own work several times slower.
class TimedDriver {
public:
    // Each answer is timed on its own: a user's action waits for its target over several, its
    // probes polls and the action the window's own work.
    explicit TimedDriver(e2e::Client& client) : m_client(client)
    {
        m_client.setAround([this](const QJsonObject& request, const std::function<QJsonObject()>& send) {
            if (!m_asking)
                return send();
            return timed(request, e2e::userAction(request.value("op").toString()) && !request.value("probe").toBool(), send);
        });
    }
    ~TimedDriver() { m_client.setAround({}); }

    // Starts the client. Its main thread's counts begin with the process, so the start is timed
    // from the process's start, not from the first answer.
    bool start()
    {
        m_startMs = m_client.timedStart();
        m_startRanMs = e2e::schedCounts(m_client.pid()).ranMs;
        return m_startMs >= 0;
    }

    QJsonObject ask(const QJsonObject& request)
    {
        m_asking = true;
        const QJsonObject answer = m_client.request(request);
        m_asking = false;
        return answer;
    }
    bool click(const QString& path) { return ask({{"op", "click"}, {"path", path}}).value("ok").toBool(); }
    QString text(const QString& path) { return ask({{"op", "text"}, {"path", path}}).value("text").toString(); }
    bool clickable(const QString& path) { return ask({{"op", "find"}, {"path", path}}).value("clickable").toBool(); }
    bool listed(const QString& window)
    {
        for (const QJsonValue& w : ask({{"op", "windows"}}).value("windows").toArray())
            if (w.toObject().value("name").toString() == window)
                return true;
        return false;
    }

    qint64 startMs() const { return m_startMs; }
    qint64 startRanMs() const { return m_startRanMs; }
    // The longest the thread slept on an answer, and the longest it kept one waiting at all.
    qint64 worstMs() const { return m_worstMs; }
    const QString& worstRequest() const { return m_worstRequest; }
    qint64 worstBusyMs() const { return m_worstBusyMs; }
    const QString& worstBusyRequest() const { return m_worstBusyRequest; }
    int count() const { return m_count; }

private:
    // ownWork: the request makes the window do something (a click, a menu entry), and the time
    // the thread ran for it is that work, not a stall; the polls in between catch a busy thread.
    QJsonObject timed(const QJsonObject& request, bool ownWork, const std::function<QJsonObject()>& send)
    {
        const qint64 queuedBefore = queued();
        const qint64 ranBefore = e2e::schedCounts(m_client.pid()).ranMs;
        const std::map<qint64, qint64> othersBefore = othersQueued();
        QElapsedTimer timer;
        timer.start();
        const QJsonObject answer = send();
        const qint64 ran = e2e::schedCounts(m_client.pid()).ranMs - ranBefore;
        const qint64 kept = timer.elapsed() - (queued() - queuedBefore);
        // A sleep on one of the client's own threads (a lock it holds, the painting it shares out)
        // lasts as long as that thread stood ready too: the longest such time is the machine's.
        qint64 othersLongest = 0;
        for (const auto& [tid, queuedMs] : othersQueued()) {
            const auto before = othersBefore.find(tid);
            othersLongest = std::max(othersLongest, queuedMs - (before == othersBefore.end() ? 0 : before->second));
        }
        const qint64 slept = kept - ran - othersLongest;
        const QString text = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
        if (slept > m_worstMs) {
            m_worstMs = slept;
            m_worstRequest = text;
        }
        if (!ownWork && kept > m_worstBusyMs) {
            m_worstBusyMs = kept;
            m_worstBusyRequest = text;
        }
        ++m_count;
        return answer;
    }

    // The time the client's main thread and this one stood ready while other programs had the cores.
    qint64 queued() const { return e2e::schedCounts(m_client.pid()).queuedMs + e2e::schedCounts().queuedMs; }

    // How long each of the client's other threads has stood ready, by thread id.
    std::map<qint64, qint64> othersQueued() const
    {
        std::map<qint64, qint64> queued;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(m_client.pid());
        for (const QString& name : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const qint64 tid = name.toLongLong();
            if (tid != m_client.pid())
                queued[tid] = e2e::schedCounts(m_client.pid(), tid).queuedMs;
        }
        return queued;
    }

    e2e::Client& m_client;
    bool m_asking = false;
    qint64 m_startMs = 0;
    qint64 m_startRanMs = 0;
    qint64 m_worstMs = 0;
    QString m_worstRequest;
    qint64 m_worstBusyMs = 0;
    QString m_worstBusyRequest;
    int m_count = 0;
};


// Gives consent in a first run, then makes the next start the day's first again with no probe
// task run yet, as on a new day.
void storeConsent(const e2e::Service& service, const e2e::Home& home)
{
    e2e::Client first(home);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(waitUntil([&] { return first.visible("VLMainWindow/VLPrivacyView"); }, kReplyTimeout));
    ASSERT_TRUE(first.click("VLPrivacyView/rightBtn"));
    ASSERT_TRUE(waitUntil([&] { return !first.visible("VLMainWindow/VLPrivacyView"); }, kReplyTimeout));
    ASSERT_TRUE(waitUntil([&] { return service.deviceGuestUserId() != 0; }, kReplyTimeout)) << "no device guest signed in";
    ASSERT_TRUE(first.request({{"op", "quit"}}).value("ok").toBool());
    const int end = first.waitForExit(kReplyTimeout);
    ASSERT_TRUE(end >= 0 && end < 128) << "the first run did not end by itself after the quit: " << end;

    QSettings(home.path() + QStringLiteral("/config/defaults.ini"), QSettings::IniFormat).remove("TodayStatusDict");
    QDirIterator stores(home.path(), {QStringLiteral("DailTest.sqlite*")}, QDir::Files, QDirIterator::Subdirectories);
    while (stores.hasNext())
        QFile::remove(stores.next());
}

}  // namespace

TEST(NoWaitJourney, TheWindowAnswersWhileEveryNameLookupHangs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a black-hole resolver needs root";
    e2e::Service service;
    ASSERT_TRUE(service.start()) << "the stand-in service did not start";
    e2e::Home home(service);
    ASSERT_TRUE(home.allowExtension());
    storeConsent(service, home);
    if (HasFatalFailure())
        return;
    // A member, so that the speed test runs.
    ASSERT_TRUE(devservice::grantMembership(service.dataDir(), service.deviceGuestUserId(), QStringLiteral("vandrel_vip"),
                                            devservice::kVipGroupId, 7 * 86400));
    // The disk of a loaded test machine is not what this journey measures: the client's files
    // move to memory.
    QTemporaryDir memory(QStringLiteral("/dev/shm/velmo-nowait-XXXXXX"));
    ASSERT_TRUE(memory.isValid());
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        const QString to = memory.path() + from.mid(home.path().size());
        if (from.endsWith(QLatin1String(".sock")))
            continue;
        QDir().mkpath(QFileInfo(to).path());
        ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
    }

    QFile probeHost(service.dataDir() + QStringLiteral("/probe-host.json"));
    ASSERT_TRUE(probeHost.open(QIODevice::WriteOnly));
    probeHost.write(QJsonDocument(QJsonObject{{"name", kProbeHost}}).toJson());
    probeHost.close();

    testsupport::BlackHoleResolver hole(5, testsupport::BlackHoleResolver::Scope::LaunchedPrograms);
    ASSERT_TRUE(hole.ok()) << hole.error().toStdString();
    QProcessEnvironment inMemory;
    inMemory.insert(QStringLiteral("VELMO_HOME"), memory.path());
    e2e::Client client(home, inMemory);
    client.setCommand(hole.launcher(e2e::clientProgram()));
    TimedDriver driver(client);
    ASSERT_TRUE(driver.start());
    EXPECT_LE(driver.startMs(), kMaxStartMs) << "up to the first answer; the window's thread ran " << driver.startRanMs()
                                             << " ms of it";
    // From the first answer on, every wait is timed, the main window's coming included.
    ASSERT_TRUE(waitUntil([&] { return driver.listed(QStringLiteral("VLMainWindow")); }, kReplyTimeout));
    e2e::Journey journey(client, QStringLiteral("no-wait"));

    // The actions of the watch, each once and in order, with the driver asked in between.
    struct Action {
        const char* step;
        std::function<bool()> ready;  // asked until it holds
        std::function<void()> act;
    };
    const auto buttonReady = [&] { return driver.clickable(QStringLiteral("VLMainWindow/ConnectView")); };
    const std::vector<Action> actions = {
        {"probes-started", [&] { return hole.queried(); }, [] {}},
        {"speed-test", [] { return true; },
         [&] {
             ASSERT_TRUE(driver.click(QStringLiteral("VLMainWindow/lineItemBtn/clickBtn")));
             // The page lists the lines once the chooser's signal test has stored their levels.
             const auto visible = [&](const char* path) {
                 const QJsonObject found = driver.ask({{"op", "find"}, {"path", path}});
                 return found.value("found").toBool() && found.value("visible").toBool();
             };
             ASSERT_TRUE(waitUntil(
                 [&] {
                     if (!visible("VLLineSpeedView") && !driver.click(QStringLiteral("VLMainWindow/lineView/startSpeedBtn")))
                         return false;
                     if (waitUntil([&] { return visible("VLLineSpeedView/VLLineSpeedCell"); }, 2s))
                         return true;
                     driver.click(QStringLiteral("VLLineSpeedView/backBtn"));
                     return false;
                 },
                 20s));
             ASSERT_TRUE(driver.click(QStringLiteral("VLLineSpeedView/startTestBtn")));
             EXPECT_TRUE(waitUntil([&] { return driver.text(QStringLiteral("VLLineSpeedView/startTestBtn")) == "重新测速"; }, 20s))
                 << driver.text(QStringLiteral("VLLineSpeedView/startTestBtn")).toStdString();
             EXPECT_TRUE(visible("VLLineSpeedView/numLabel")) << "no line was measured";
             EXPECT_TRUE(driver.click(QStringLiteral("VLLineSpeedView/backBtn")));
             // The line panel's mask lies over the connect button and the menu button until a
             // click on it closes the panel.
             ASSERT_TRUE(waitUntil([&] { return driver.click(QStringLiteral("VLMainWindow/maskOverhangView")); }, 20s));
             EXPECT_TRUE(waitUntil([&] { return !visible("VLMainWindow/maskOverhangView"); }, 20s));
         }},
        {"connected", buttonReady,
         [&] {
             EXPECT_TRUE(driver.click(kButton));
             EXPECT_TRUE(waitUntil([&] { return driver.text(kButtonTip) == "启动成功"; }, 20s))
                 << driver.text(kButtonTip).toStdString();
         }},
        {"disconnected", buttonReady,
         [&] {
             EXPECT_TRUE(driver.ask({{"op", "trigger"}, {"name", "startOnItem"}}).value("ok").toBool());
             EXPECT_TRUE(waitUntil([&] { return driver.text(kButtonTip) == "点击启动"; }, 20s))
                 << driver.text(kButtonTip).toStdString();
         }},
    };
    QElapsedTimer watch;
    watch.start();
    std::size_t next = 0;
    // At least the whole watch, and on a slow machine on until the last action has run.
    const auto watching = [&] {
        const qint64 elapsed = watch.elapsed();
        return elapsed < std::chrono::milliseconds(kWatch).count() ||
               (next < actions.size() && elapsed < std::chrono::milliseconds(kLongestWatch).count());
    };
    while (watching()) {
        driver.ask({{"op", "windows"}});
        if (next < actions.size() && actions[next].ready()) {
            journey.step(QString::fromLatin1(actions[next].step), actions[next].act);
            ++next;
        }
        testsupport::spin(50ms);
    }
    EXPECT_EQ(next, actions.size()) << "the watch ended before " << actions[std::min(next, actions.size() - 1)].step;
    EXPECT_LE(driver.worstMs(), kMaxAnswerMs)
        << "longest sleep of " << driver.count() << " answers: " << driver.worstRequest().toStdString();
    EXPECT_LE(driver.worstBusyMs(), kMaxBusyMs)
        << "longest wait, running included, of " << driver.count() << " answers: " << driver.worstBusyRequest().toStdString();

    // Lookups still hang: quitting does not wait for them.
    ASSERT_TRUE(client.trigger("exitItem")) << client.lastError().toStdString();
    EXPECT_EQ(client.waitForExit(kReplyTimeout), 0);
}
