// The speed-test run end to end: the app's timing agent against line servers of the stand-in
// service on 127.0.0.2 and up, all on one kernel-chosen port that stands in for the probe port.
#include "LinesFixture.h"

#include "DialTest/DialTestSDk.h"
#include "devservice/DevService.h"
#include "devservice/LineServer.h"
#include "platform/Settings.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace linestest;

namespace {

// Each test runs the real timing agent against line servers on one shared port. The prober's own
// time-out applies, so the waits below take wall-clock time.
class SpeedTestLineServersTest : public LinesFixture {
protected:
    void SetUp() override
    {
        LinesFixture::SetUp();
        clock.reset();  // real time: the prober's own time-out runs
        ASSERT_TRUE(data.isValid());
        // Port 0 lets the service pick its own port. The temporary folder receives the service's
        // request log, which requestedAnywhere reads back.
        ASSERT_TRUE(service.start(0, data.path()));
        host = std::make_unique<QWidget>();
    }
    void TearDown() override
    {
        host.reset();
        // startServers sets the probe-port override only on success, so it is cleared here to keep
        // it from reaching later tests.
        platform::settings::setOverride(QStringLiteral("lines/probePort"), QVariant());
        LinesFixture::TearDown();
    }

    // Servers on 127.0.0.2 onwards at one port, answering after these delays; false when no port
    // was free on every address. The addresses after them must refuse.
    bool startServers(const QList<int>& delays, int refusing)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            servers.clear();
            // The kernel picks a free port on the first address. Closing it right away lets the
            // line server bind the same port there.
            QTcpServer first;
            if (!first.listen(QHostAddress(address(0)), 0))
                return false;
            port = first.serverPort();
            first.close();
            bool all = true;
            for (int i = 0; i < delays.size() && all; ++i) {
                devservice::LineServer* server = service.listenLine(QHostAddress(address(i)), port);
                all = server != nullptr;
                if (server) {
                    server->setResponseDelay(delays[i]);
                    servers.append(server);
                }
            }
            // Each refusing address is probed with a listener that is destroyed at the end of its
            // iteration. This proves the port was bindable and leaves nothing listening, so
            // connections there are refused.
            for (int i = 0; i < refusing && all; ++i) {
                QTcpServer probe;
                all = probe.listen(QHostAddress(address(int(delays.size()) + i)), port);
            }
            if (all) {
                platform::settings::setOverride(QStringLiteral("lines/probePort"), port);
                return true;
            }
        }
        return false;
    }
    static QString address(int i) { return QStringLiteral("127.0.0.%1").arg(i + 2); }

    VLLineSpeedView* runOver(int lines)
    {
        VLLineSpeedView::Environment e = pageEnvironment();
        // The real network agent replaces the fixture's scripted one.
        e.makeAgent = AutoLineChoice::networkAgent();
        e.deleteDownloadFileCache = [] { DialTestSDk().deleteDownloadFileCache(); };
        // The page is a child of host, so it is deleted when TearDown resets host.
        auto* page = new VLLineSpeedView(e, host.get());
        LineList rows;
        // Row i targets address(i), matching the server or refusing address started at that index.
        for (int i = 0; i < lines; ++i)
            rows.append(line(address(i), kVipGroup));
        page->updateCell(rows);
        page->continueTest();
        return page;
    }
    bool requestedAnywhere(const QString& path) const
    {
        QFile log(QDir(data.path()).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
        // This returns false when the log cannot be opened. Otherwise any occurrence of the path
        // anywhere in the log counts as a request.
        return log.open(QIODevice::ReadOnly) && log.readAll().contains(path.toUtf8());
    }

    QTemporaryDir data;
    devservice::DevService service;
    QList<devservice::LineServer*> servers;
    quint16 port = 0;
    std::unique_ptr<QWidget> host;
};

}  // namespace

TEST_F(SpeedTestLineServersTest, EightQuickServersEndTheRunAtTheEighthAnswer)
{
    // The delays rise from 30 to 100 ms, so the expected ranking follows the server order.
    ASSERT_TRUE(startServers({30, 40, 50, 60, 70, 80, 90, 100}, 0));
    // A leftover of an earlier download in the private temporary folder.
    const QString leftover = QDir(platform::paths::temporary()).filePath("download-leftover.bin");
    {
        QFile f(leftover);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    VLLineSpeedView* page = runOver(8);
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->speedType() == VLLineSpeedView::kResult; }));
    ASSERT_EQ(page->testArray().size(), 8);
    for (qsizetype i = 0; i < page->testArray().size(); ++i) {
        const LinePtr& l = page->testArray()[i];
        // Ranks are 1-based, and speeds must be non-decreasing down the list.
        EXPECT_EQ(l->topIndex, i + 1);
        EXPECT_GT(l->speed.toDouble(), 10.0) << l->host.toStdString();
        if (i > 0) {
            EXPECT_LE(page->testArray()[i - 1]->speed.toDouble(), l->speed.toDouble());
        }
    }
    EXPECT_EQ(events.size(), 8);
    for (const auto& [id, desc] : events)
        EXPECT_EQ(desc.value("download_url").toString(), QStringLiteral("http://%1:61002/500k").arg(desc.value("line").toString()));

    // One request per server, the probe file; the test address is never asked for.
    for (devservice::LineServer* server : servers)
        EXPECT_EQ(server->served(), 1);
    // The reported download URL is only named in each event and never fetched from any server.
    EXPECT_FALSE(requestedAnywhere("500k"));
    // Removal of the leftover file is polled until it happens rather than checked once.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !QFile::exists(leftover); }));
}

TEST_F(SpeedTestLineServersTest, RefusingServersCountOnceAndTheRunWaitsForTheSlowAnswers)
{
    ASSERT_TRUE(startServers({50, 100, 150, 200, 250, 300}, 4));
    VLLineSpeedView* page = runOver(10);
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->speedType() == VLLineSpeedView::kResult; }));
    QStringList ranked = hostsOf(page->testArray());
    // Measured times decide the order, so the hosts are sorted before being compared as a set.
    ranked.sort();
    EXPECT_EQ(ranked, QStringList({address(0), address(1), address(2), address(3), address(4), address(5)}))
        << "every answering server is ranked, the refusals are left out";
    for (devservice::LineServer* server : servers)
        EXPECT_EQ(server->served(), 1);
    EXPECT_FALSE(requestedAnywhere("500k"));
}
