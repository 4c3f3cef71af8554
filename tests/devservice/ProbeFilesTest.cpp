// What the stand-in service offers the probe library: the download and video files, the probe page
// with the resources it names, and the probe task list.
#include "core/net/WICNetworkPackRequest.h"
#include "devservice/DevService.h"
#include "devservice/DownloadRoutes.h"
#include "support/TestSupport.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// What get() keeps of a reply. get() overwrites every field, so a reply without Content-Length
// reads as 0 from toLongLong, not as the -1 default.
struct Fetched {
    int status = 0;
    QByteArray type;
    qint64 length = -1;
    QByteArray body;
};

// Each test gets a fresh temporary data directory and its own DevService started in it. get()
// fetches synchronously through one QNetworkAccessManager.
class ProbeFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test before service.start is handed the path of a directory that failed to be
        // made.
        ASSERT_TRUE(data.isValid());
        // Port 0 here; the tests read the actual port and URL back through service.port() and
        // service.baseUrl().
        ASSERT_TRUE(service.start(0, data.path()));
    }

    Fetched get(const QUrl& url)
    {
        // waitUntil runs the event loop until the reply finishes. On a timeout the failure is
        // recorded, but the reply is still read, giving status 0 and an empty body.
        QNetworkReply* reply = manager.get(QNetworkRequest(url));
        EXPECT_TRUE(testsupport::waitUntil([reply] { return reply->isFinished(); })) << url.toString().toStdString();
        Fetched f;
        f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        f.type = reply->rawHeader("Content-Type");
        f.length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        f.body = reply->readAll();
        // deleteLater rather than delete, because the manager is the reply's parent; it goes when
        // the event loop next runs.
        reply->deleteLater();
        return f;
    }
    // Joins baseUrl() with a path that must begin with '/'.
    Fetched get(const QString& path) { return get(QUrl(service.baseUrl() + path)); }

    QTemporaryDir data;
    devservice::DevService service;
    QNetworkAccessManager manager;
};

// Reads four bytes at `at` as one big-endian number, the way MP4 box sizes are stored. Each byte
// goes through quint8 first so that a byte above 0x7F is not sign-extended. For example, bytes 00
// 00 00 20 give 32.
quint32 bigEndian32(const QByteArray& bytes, qsizetype at)
{
    const auto b = [&](qsizetype i) { return quint32(quint8(bytes.at(at + i))); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST_F(ProbeFilesTest, DownloadAndVideoFilesAreServedWhole)
{
    const Fetched download = get(QStringLiteral("/download/500k"));
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.length, 500000);
    EXPECT_EQ(download.body.size(), 500000);
    EXPECT_EQ(download.body, devservice::downloadBody500k());

    const Fetched video = get(QStringLiteral("/video/probe.mp4"));
    EXPECT_EQ(video.status, 200);
    EXPECT_EQ(video.type, "video/mp4");
    EXPECT_EQ(video.length, devservice::kVideoBytes);
    ASSERT_EQ(video.body.size(), devservice::kVideoBytes);
    // A file-type box, then one media-data box that runs to the end of the file.
    EXPECT_EQ(video.body.mid(4, 8), "ftypisom");
    // The first four bytes are the ftyp box's size, so the mdat box starts at that offset. With an
    // ftyp size of 32, "mdat" sits at bytes 36 to 39, and 32 plus mdat's own size must equal
    // kVideoBytes, so nothing follows mdat.
    const quint32 typeBox = bigEndian32(video.body, 0);
    EXPECT_EQ(video.body.mid(typeBox + 4, 4), "mdat");
    EXPECT_EQ(typeBox + bigEndian32(video.body, typeBox), quint32(devservice::kVideoBytes));
    EXPECT_EQ(get(QStringLiteral("/video/probe.mp4")).body, video.body) << "the same bytes on every request";
}

TEST_F(ProbeFilesTest, ProbePageNamesOneStyleSheetOneScriptAndImagesAllServedHere)
{
    const Fetched page = get(QStringLiteral("/pages/probe.html"));
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.type.startsWith("text/html"));
    const QString html = QString::fromUtf8(page.body);

    struct Kind {
        const char* pattern;
        const char* type;
        int count;  // -1: at least one
    };
    // Each pattern captures the first quoted URL of its tag. In a link tag, rel must come before
    // href for it to match.
    const Kind kinds[] = {
        {R"re(<link[^>]*rel="stylesheet"[^>]*href="([^"]+)")re", "text/css", 1},
        {R"re(<script[^>]*src="([^"]+)")re", "application/javascript", 1},
        {R"re(<img[^>]*src="([^"]+)")re", "image/png", -1},
    };
    // References resolve against the page's own URL, so a relative "x.css" becomes /pages/x.css on
    // this service.
    const QUrl pageUrl(service.baseUrl() + QStringLiteral("/pages/probe.html"));
    for (const Kind& kind : kinds) {
        QStringList refs;
        for (const auto& match : QRegularExpression(QString::fromLatin1(kind.pattern)).globalMatch(html))
            refs.append(match.captured(1));
        if (kind.count < 0)
            EXPECT_FALSE(refs.isEmpty()) << kind.type;
        else
            EXPECT_EQ(refs.size(), kind.count) << kind.type;
        for (const QString& ref : refs) {
            const QUrl url = pageUrl.resolved(QUrl(ref));
            // Every resolved reference must point back at a loopback host and this service's port.
            // It must then answer 200 with the expected type and a non-empty body.
            EXPECT_TRUE(QHostAddress(url.host()).isLoopback()) << ref.toStdString();
            EXPECT_EQ(url.port(), service.port()) << ref.toStdString();
            const Fetched resource = get(url);
            EXPECT_EQ(resource.status, 200) << ref.toStdString();
            EXPECT_EQ(resource.type, kind.type) << ref.toStdString();
            EXPECT_FALSE(resource.body.isEmpty()) << ref.toStdString();
        }
    }
}

TEST_F(ProbeFilesTest, TaskListRunsEveryKindOnThisMachineAndKeepsTheTaskForAnotherCountry)
{
    const Fetched fetched = get(QStringLiteral("/v4/probe/probe.do"));
    // The task list arrives in the client's packed envelope. An empty optional means unPackData
    // could not unpack it.
    const auto envelope = WICNetworkPackRequest().unPackData(fetched.body, false);
    ASSERT_TRUE(envelope.has_value());
    const QVariantList tasks = envelope->value("fields").toMap().value("task").toList();
    ASSERT_EQ(tasks.size(), 2);

    const QVariantMap everywhere = tasks.at(0).toMap();
    // The first task's country list holds one empty string, while the second task's holds "CN".
    EXPECT_EQ(everywhere.value("ISOCountryCode").toList(), QVariantList{""});
    QStringList types;
    for (const QVariant& entry : everywhere.value("detail").toList()) {
        const QVariantMap sub = entry.toMap();
        const QString type = sub.value("type").toString();
        types.append(type);
        EXPECT_FALSE(sub.value("name").toString().isEmpty()) << type.toStdString();
        const QString domain = sub.value("domain").toString();
        const QString url = sub.value("url").toString();
        // A sub-task names either a url, which must lie under this service and answer 200, or a
        // domain, which must be localhost or a loopback address.
        if (!url.isEmpty()) {
            // Every file it names is one the service serves.
            EXPECT_TRUE(url.startsWith(service.baseUrl() + '/')) << url.toStdString();
            EXPECT_EQ(get(QUrl(url)).status, 200) << url.toStdString();
        } else {
            // With or without a scheme and port, a name or an address of this machine.
            const QString host = QUrl::fromUserInput(domain).host();
            EXPECT_TRUE(host == "localhost" || QHostAddress(host).isLoopback()) << domain.toStdString();
        }
        if (type == "video") {
            EXPECT_EQ(sub.value("rate").toInt(), devservice::kVideoBitRate);
            EXPECT_EQ(sub.value("time").toDouble(), devservice::kVideoPlayMs);
        }
    }
    // Sorted so that task order does not matter. Comparing the whole list also fails on a missing
    // or duplicated type.
    types.sort();
    EXPECT_EQ(types, (QStringList{"combPing", "download", "icmpPing", "nslookup", "tcpPing", "trace", "video", "web"}));

    const QVariantMap elsewhere = tasks.at(1).toMap();
    EXPECT_EQ(elsewhere.value("ISOCountryCode").toList(), QVariantList{"CN"});
    EXPECT_FALSE(elsewhere.value("detail").toList().isEmpty());
}

}  // namespace
