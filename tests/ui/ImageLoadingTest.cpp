/*
 * Tests SDBtnIV's picture loading into widgets against a scripted local HTTP server and against
 * devservice::DevService. The fixture clears the shared ImageCache before each test and builds a
 * fresh PictureServer, which records every request target and either answers from its table or
 * holds the answer. Most tests first cache an address through one load. They then check which
 * address forms count as URLs and that a cached picture arrives synchronously at its pixel size.
 * They also check which widget types show pictures, how a non-ASCII path is requested, that late
 * or failed downloads leave the view alone, and that file addresses read nothing.
 */
#include "UiTestSupport.h"
#include "devservice/DevService.h"
#include "support/TestSupport.h"
#include "ui/ImageCache.h"
#include "ui/LayerView.h"
#include "ui/SDBtnIV.h"
#include "ui/VLCustomButton.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <memory>
#include <vector>

namespace {

// Encodes a solid-colour image of the given size as PNG bytes in memory.
QByteArray png(QSize size, const QColor& color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Bitwise CRC-32: each byte is folded into the low bits, then eight shift steps follow. The
// expression 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
// constant is XORed in without a branch; the result is inverted at the end.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Builds one PNG chunk: a 4-byte big-endian body length, the type, the body, then a big-endian CRC
// taken over type and body but not the length.
QByteArray chunk(const QByteArray& type, const QByteArray& body)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    out += type + body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(type + body), crc.data());
    return out + crc;
}

// A few hundred bytes whose header declares a picture of width by height RGBA pixels.
QByteArray pngDeclaring(quint32 width, quint32 height)
{
    // Width and height fill the first 8 bytes big-endian; the three bytes after the colour type
    // stay zero.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8;  // bit depth
    header[9] = 6;  // RGBA
    const QByteArray idat = QByteArray::fromHex("789c63000100000500010d0a2db4");
    return QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", {});
}

// A scripted picture server on 127.0.0.1: answers each raw request target with its bytes, or
// holds the answer until the test lets it go.
class PictureServer : public QObject {
public:
    // Listens on a free localhost port chosen by the system and hands each new connection to
    // accept. A failed listen fails the test, but the object is still built.
    PictureServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    // Appends the target with no encoding, so a non-ASCII target stays raw in the returned string.
    QString url(const QByteArray& target) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()) + QString::fromUtf8(target);
    }
    // Replaces any earlier answer for the same target; the status defaults to 200.
    void serve(const QByteArray& target, QByteArray body, int status = 200) { m_answers[target] = {status, std::move(body)}; }
    void hold(const QByteArray& target) { m_held.insert(target); }
    // Stops holding the target and answers each waiting request for it whose socket is still
    // alive, removing those entries from the wait list.
    void release(const QByteArray& target)
    {
        m_held.remove(target);
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (it->second == target && it->first) {
                answer(it->first, target);
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Counts every request seen for the target, held or answered.
    int requests(const QByteArray& target) const { return int(m_targets.count(target)); }
    const QList<QByteArray>& targets() const { return m_targets; }

private:
    void accept(QTcpSocket* socket)
    {
        // Each socket deletes itself once disconnected, which the QPointer in m_waiting then reads
        // as null.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Buffer shared with the lambda per connection, so a request split over several reads is
        // gathered until the blank line that ends its headers.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (!buffer->contains("\r\n\r\n"))
                return;
            // The target is the second space-separated word of the request line, e.g. "/a.png"
            // from "GET /a.png HTTP/1.1".
            const QByteArray target = buffer->left(buffer->indexOf("\r\n")).split(' ').value(1);
            buffer->clear();
            m_targets.append(target);
            if (m_held.contains(target))
                m_waiting.emplace_back(socket, target);
            else
                answer(socket, target);
        });
    }

    void answer(QTcpSocket* socket, const QByteArray& target)
    {
        const auto found = m_answers.constFind(target);
        // Unknown targets get 404 with body "none". Every answer claims image/png, sets the length
        // and closes the connection after writing.
        const int status = found == m_answers.constEnd() ? 404 : found->first;
        const QByteArray body = found == m_answers.constEnd() ? QByteArray("none") : found->second;
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: image/png\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    // Maps a target to its status and body.
    QHash<QByteArray, std::pair<int, QByteArray>> m_answers;
    QSet<QByteArray> m_held;
    // Held requests in arrival order; the QPointer turns null if the socket is deleted before
    // release.
    std::vector<std::pair<QPointer<QTcpSocket>, QByteArray>> m_waiting;
    QList<QByteArray> m_targets;
};

// Collects each size the completion block reports, in order.
struct SizeRecorder {
    std::vector<QSizeF> sizes;
    SDBtnIV::SizeBlock block()
    {
        // The block keeps a pointer to the recorder, so the recorder must outlive every load that
        // could still call it.
        return [this](double w, double h) { sizes.emplace_back(w, h); };
    }
};

class ImageLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Servers of earlier tests may have had the same port: nothing cached may carry over.
        ui::ImageCache::shared().clearMemory();
        ui::ImageCache::shared().clearDisk();
        placeholder = QImage(4, 4, QImage::Format_ARGB32);
        placeholder.fill(Qt::green);
    }

    // Waits until the downloader has finished the address.
    bool waitForDownload(const QString& address)
    {
        // The spy starts at the call, so only downloads finishing afterwards are seen; a download
        // that finished earlier makes this wait fail.
        QSignalSpy spy(&ui::ImageDownloader::shared(), &ui::ImageDownloader::downloadFinished);
        return testsupport::waitUntil([&] {
            // Matches by QUrl equality, so the address must parse to the same URL the downloader
            // reports.
            for (const QList<QVariant>& args : spy)
                if (args.value(0).toUrl() == QUrl(address))
                    return true;
            return false;
        });
    }

    // Loads an address once so that it is cached.
    void cache(const QString& address)
    {
        ui::ImageView view;
        SizeRecorder recorder;
        SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(&view, address, placeholder, recorder.block());
        // The first size report shows the picture is loaded; view and recorder live only inside
        // this call.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !recorder.sizes.empty(); })) << address.toStdString();
    }

    // A 4-by-4 green image, apart from the red and blue pictures served in these tests.
    QImage placeholder;
    // Built afresh for each test on its own port.
    PictureServer server;
};

TEST_F(ImageLoading, OnlyPrintableHttpAddressesAreUrls)
{
    struct Case {
        QString address;
        bool url;
    };
    // Accepted: http or https in any letter case, with a host and only printable ASCII, where
    // percent escapes are allowed. Rejected: raw non-ASCII, a space, DEL, other schemes, no
    // scheme, no host and the empty string.
    const Case cases[] = {
        {"http://a.example/x.png", true},
        {"HTTPS://a.example:8443/x.png?size=2", true},
        {"http://a.example/%E7%BA%BF.png", true},
        {"http://a.example/线.png", false},
        {"http://a.example/x\u00e9.png", false},
        {"http://a.example/a b.png", false},
        {"http://a.example/x\x7f.png", false},
        {"file:///etc/passwd", false},
        {"ftp://a.example/x.png", false},
        {"data:image/png;base64,iVBORw0KGgo=", false},
        {"//a.example/x.png", false},
        {"http:///x.png", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SDBtnIV::makeURL(c.address).has_value(), c.url) << c.address.toStdString();
}

// Pixels, never points: the cached picture is shown and reported inside the call, from memory and
// from disk alike. The same runs again in a child process at twice the scale.
TEST_F(ImageLoading, CachedPictureIsShownAndReportedInPixelsBeforeTheCallReturns)
{
    // In the child run at scale 2, the window must first really have device pixel ratio 2.
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2")) {
        uitest::Window window(QSize(100, 100));
        ASSERT_EQ(window.widget.devicePixelRatioF(), 2.0);
    }
    server.serve("/wide.png", png(QSize(400, 200), Qt::blue));
    const QString address = server.url("/wide.png");
    cache(address);
    // The first pass reads from memory and the second, after memory is cleared, from disk; each
    // must report exactly once before the call returns.
    for (const bool fromDisk : {false, true}) {
        if (fromDisk)
            ui::ImageCache::shared().clearMemory();
        ui::ImageView view;
        SizeRecorder recorder;
        SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(&view, address, placeholder, recorder.block());
        ASSERT_EQ(recorder.sizes.size(), 1u) << "from disk " << fromDisk;
        // 400 by 200 even at scale 2, not halved to points.
        EXPECT_EQ(recorder.sizes[0], QSizeF(400.0, 200.0));
        EXPECT_EQ(view.decodedImage().size(), QSize(400, 200));
    }
    // Neither cached load sends a request beyond the single one made by cache.
    EXPECT_EQ(server.requests("/wide.png"), 1);

    // The child has the variable set, so it stops here and starts no further child.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        return;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Reruns only this test in a new process of the same binary; stdout and stderr are merged for
    // the failure message.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ImageLoading.CachedPictureIsShownAndReportedInPixelsBeforeTheCallReturns")});
    ASSERT_TRUE(child.waitForStarted());
    // Waits up to three minutes for the child to exit.
    ASSERT_TRUE(testsupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::minutes(3)));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST_F(ImageLoading, AGroupIconOfTheStandInServiceIsFetchedOnceThenComesFromTheCache)
{
    QTemporaryDir data;
    devservice::DevService service;
    ASSERT_TRUE(service.start(0, data.path()));
    const QString address = service.baseUrl() + QStringLiteral("/icons/group-101.png");
    // Counts occurrences of the quoted icon path in the service's request log, or returns -1 if
    // the log cannot be opened.
    const auto requests = [&] {
        QFile log(data.filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        return int(log.readAll().count("\"/icons/group-101.png\""));
    };

    ui::ImageView first;
    // The plain form shows the placeholder at once and downloads in the background.
    SDBtnIV::setImageWithURLStr(&first, address, placeholder);
    EXPECT_EQ(first.decodedImage(), placeholder);
    ASSERT_TRUE(waitForDownload(address));
    EXPECT_FALSE(first.decodedImage().isNull());
    EXPECT_NE(first.decodedImage(), placeholder);
    EXPECT_EQ(requests(), 1);

    ui::ImageView second;
    SizeRecorder recorder;
    // The second view is served from the cache within the call, with one size report, and the
    // service still logs a single request after settling.
    SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(&second, address, placeholder, recorder.block());
    ASSERT_EQ(recorder.sizes.size(), 1u);
    EXPECT_EQ(second.decodedImage(), first.decodedImage());
    uitest::settle();
    EXPECT_EQ(requests(), 1);

    // Only group icons are served there.
    const QString unknown = service.baseUrl() + QStringLiteral("/icons/group-1.svg");
    ui::ImageView third;
    SDBtnIV::setImageWithURLStr(&third, unknown, placeholder);
    ASSERT_TRUE(waitForDownload(unknown));
    // The unknown icon finishes downloading with no picture, so the placeholder stays.
    EXPECT_EQ(third.decodedImage(), placeholder);
}

TEST_F(ImageLoading, OnlyImageViewsAndPushButtonsShowPictures)
{
    server.serve("/p.png", png(QSize(30, 20), Qt::red));
    const QString address = server.url("/p.png");
    cache(address);

    // The URL forms are for image views: a push button keeps its icon, placeholder or not.
    QPushButton button;
    const QIcon icon(QPixmap::fromImage(placeholder.scaled(8, 8)));
    // The URL forms leave a push button's icon alone, with the same cache key, even when given a
    // null placeholder.
    button.setIcon(icon);
    SDBtnIV::setImageWithURLStr(&button, address, QImage());
    SDBtnIV::setImageWithURL(&button, QUrl(address), QImage());
    EXPECT_EQ(button.icon().cacheKey(), icon.cacheKey());

    // The completion form shows on both, and still reports on a plain view.
    VLCustomButton kitButton;
    QWidget plain;
    struct Target {
        QWidget* widget;
        bool shows;
    };
    // Each target reports the 30 by 20 size exactly once; the plain QWidget only reports.
    for (const Target& t : {Target{&button, true}, Target{&kitButton, true}, Target{&plain, false}}) {
        SizeRecorder recorder;
        SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(t.widget, address, placeholder, recorder.block());
        EXPECT_EQ(recorder.sizes, (std::vector<QSizeF>{QSizeF(30, 20)})) << t.widget->metaObject()->className();
    }
    EXPECT_NE(button.icon().cacheKey(), icon.cacheKey());
    EXPECT_EQ(kitButton.decodedImage().size(), QSize(30, 20));
}

TEST_F(ImageLoading, AChinesePathLoadsThroughTheEncodingFormOnly)
{
    // The server knows only the percent-encoded UTF-8 target for the non-ASCII path.
    const QByteArray encoded = "/pics/%E7%BA%BF%E8%B7%AF.png";
    server.serve(encoded, png(QSize(12, 10), Qt::red));
    const QString address = server.url("/pics/线路.png");

    ui::ImageView plainForm;
    SizeRecorder recorder;
    // The completion form refuses the raw non-ASCII address: the placeholder stays and nothing is
    // reported, even after the other form's download.
    SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(&plainForm, address, placeholder, recorder.block());
    EXPECT_EQ(plainForm.decodedImage(), placeholder);

    ui::ImageView encodingForm;
    // setImageWithURLStr encodes the path before requesting, so the server sees only the encoded
    // target.
    SDBtnIV::setImageWithURLStr(&encodingForm, address, placeholder);
    ASSERT_TRUE(testsupport::waitUntil([&] { return encodingForm.decodedImage().size() == QSize(12, 10); }));
    // One request in all: the completion form never reached the server.
    EXPECT_EQ(server.targets(), QList<QByteArray>{encoded});
    EXPECT_EQ(plainForm.decodedImage(), placeholder);
    EXPECT_TRUE(recorder.sizes.empty());
}

// A download that ends after the view was given something else only fills the cache.
TEST_F(ImageLoading, ALateDownloadDoesNotReplaceTheViewsLatestPicture)
{
    server.serve("/a.png", png(QSize(50, 50), Qt::red));
    server.serve("/b.png", png(QSize(60, 30), Qt::blue));
    const QString a = server.url("/a.png");
    const QString b = server.url("/b.png");
    QImage blue(60, 30, QImage::Format_ARGB32);
    blue.fill(Qt::blue);

    // then acts while /a.png is held, either by loading the cached b into the same view or by
    // setting a blue picture directly; reported lists the sizes the recorder must end with.
    struct Case {
        const char* name;
        std::function<void(QWidget*, SizeRecorder&)> then;
        std::vector<QSizeF> reported;
    };
    const Case cases[] = {
        {"cached address",
         [&](QWidget* view, SizeRecorder& r) {
             SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(view, b, placeholder, r.block());
         },
         {QSizeF(60, 30)}},
        {"picture set from outside", [&](QWidget* view, SizeRecorder&) { SDBtnIV::setImageWithImage(view, blue); }, {}},
    };
    for (const Case& c : cases) {
        ui::ImageCache::shared().clearMemory();
        ui::ImageCache::shared().clearDisk();
        // Caching b first and then holding a lets the case's second step be served from the cache
        // while a is still pending.
        cache(b);
        server.hold("/a.png");
        uitest::Window window(QSize(80, 80), Qt::black);
        auto* view = new ui::ImageView(&window.widget);
        view->setGeometry(0, 0, 60, 30);
        view->show();
        SizeRecorder recorder;
        SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(view, a, placeholder, recorder.block());
        // Waits until a's request is held at the server, so it is really in flight before the view
        // changes.
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.requests("/a.png") > 0; })) << c.name;
        c.then(view, recorder);
        server.release("/a.png");
        ASSERT_TRUE(waitForDownload(a)) << c.name;

        // a's late download still lands in the cache.
        EXPECT_FALSE(ui::ImageCache::shared().imageFromCacheForKey(ui::ImageCache::cacheKeyForURL(QUrl(a))).isNull())
            << c.name;
        const QImage shot = uitest::shot(&window.widget);
        // Both the centre and a corner stay blue, so the later picture still shows and a never
        // replaced it.
        EXPECT_TRUE(uitest::near(shot.pixelColor(30, 15), Qt::blue)) << c.name;
        EXPECT_TRUE(uitest::near(shot.pixelColor(5, 5), Qt::blue)) << c.name;
        // The recorder never sees a's 50 by 50 size.
        EXPECT_EQ(recorder.sizes, c.reported) << c.name;
    }
}

TEST_F(ImageLoading, AViewGoneBeforeItsDownloadEndsOnlyFillsTheCache)
{
    server.serve("/gone.png", png(QSize(8, 8), Qt::red));
    server.hold("/gone.png");
    const QString address = server.url("/gone.png");
    SizeRecorder recorder;
    auto view = std::make_unique<ui::ImageView>();
    SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(view.get(), address, placeholder, recorder.block());
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.requests("/gone.png") > 0; }));
    // The view is destroyed while its request is held, so the release completes a download that
    // has no view left.
    view.reset();
    server.release("/gone.png");
    ASSERT_TRUE(waitForDownload(address));
    // Nothing reaches the recorder, yet the picture is cached.
    EXPECT_TRUE(recorder.sizes.empty());
    EXPECT_FALSE(ui::ImageCache::shared().imageFromCacheForKey(ui::ImageCache::cacheKeyForURL(QUrl(address))).isNull());
}

// Answers that give no picture leave the placeholder and report nothing; the next call asks again.
TEST_F(ImageLoading, RefusedAnswersLeaveThePlaceholderAndAreAskedForAgain)
{
    struct Case {
        const char* name;
        QByteArray body;
        int status;
    };
    // Refusals: a PNG body with status 404, HTML with status 200, and a PNG whose header declares
    // 60000 by 60000 pixels, which decode also refuses.
    const Case cases[] = {
        {"not found", png(QSize(5, 5), Qt::red), 404},
        {"no picture", "<html>hello</html>", 200},
        {"declares 60000x60000", pngDeclaring(60000, 60000), 200},
    };
    EXPECT_TRUE(ui::ImageCache::decode(pngDeclaring(60000, 60000)).isNull());
    int n = 0;
    for (const Case& c : cases) {
        // A separate target per case, e.g. /refused-1.png, so the request counts do not mix.
        const QByteArray target = "/refused-" + QByteArray::number(++n) + ".png";
        server.serve(target, c.body, c.status);
        const QString address = server.url(target);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            ui::ImageView view;
            SizeRecorder recorder;
            SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(&view, address, placeholder, recorder.block());
            ASSERT_TRUE(waitForDownload(address)) << c.name;
            EXPECT_EQ(view.decodedImage(), placeholder) << c.name;
            EXPECT_TRUE(recorder.sizes.empty()) << c.name;
            // Each attempt reaches the server again, since nothing about the failure is kept, so
            // the count equals the attempt number.
            EXPECT_EQ(server.requests(target), attempt) << c.name;
        }
    }
}

TEST_F(ImageLoading, AFileAddressReadsNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("local.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png(QSize(9, 9), Qt::red));
    file.close();
    const QUrl url = QUrl::fromLocalFile(path);

    ui::ImageView view;
    SizeRecorder recorder;
    // The file address is refused before any read or download: the placeholder shows, nothing is
    // pending after settling, and nothing is reported or cached.
    SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(&view, url.toString(), placeholder, recorder.block());
    EXPECT_EQ(view.decodedImage(), placeholder);
    ui::ImageView other;
    SDBtnIV::setImageWithURL(&other, url, placeholder);
    EXPECT_EQ(other.decodedImage(), placeholder);
    uitest::settle();
    EXPECT_EQ(ui::ImageDownloader::shared().pendingCount(), 0);
    EXPECT_TRUE(recorder.sizes.empty());
    EXPECT_EQ(view.decodedImage(), placeholder);
    EXPECT_TRUE(ui::ImageCache::shared().imageFromCacheForKey(ui::ImageCache::cacheKeyForURL(url)).isNull());
}

}  // namespace

TEST(ImageView, ADecodedPictureIsLaidOutByItsPixelSizeAndANamedOneReplacesIt)
{
    uitest::Window window(QSize(100, 100), Qt::black);
    auto* view = new ui::ImageView(&window.widget);
    view->setGeometry(window.widget.rect());
    view->show();
    QImage wide(400, 200, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    // A 400 by 200 picture in a 100 by 100 view becomes 100 by 50, centred, so rows 25 to 74 are
    // red and row 20 stays black.
    view->setDecodedImage(wide);
    EXPECT_TRUE(view->hasImage());
    EXPECT_EQ(view->decodedImage().size(), QSize(400, 200));
    // Scaled down to 100 by 50, centred.
    const QImage shot = uitest::shot(&window.widget);
    EXPECT_TRUE(uitest::near(shot.pixelColor(50, 50), Qt::red));
    EXPECT_TRUE(uitest::near(shot.pixelColor(50, 20), Qt::black));

    // A named image replaces the decoded one: decodedImage becomes null while hasImage stays true.
    // A decoded image in turn clears the name, and a null one leaves no image.
    view->setImage(QStringLiteral("check"));
    EXPECT_TRUE(view->decodedImage().isNull());
    EXPECT_TRUE(view->hasImage());
    view->setDecodedImage(wide);
    EXPECT_TRUE(view->imageName().isEmpty());
    view->setDecodedImage(QImage());
    EXPECT_FALSE(view->hasImage());
}
