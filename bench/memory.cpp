// Peak memory against servers that send as fast as loopback goes. Each case reports the peak
// resident size over the process's idle size ("peak_over_idle_MiB") next to the cap the reader
// holds a body to ("cap_MiB"): a reply reader should stay under idle + cap + 16 MiB whatever the
// server announces, and the download speed test under idle + 16 MiB for a 1 GB body, since it
// counts bytes and keeps none.
#include "CorvantisAnalyticsSDK/ZAReplyLimit.h"
#include "DialTest/DTNetworkRequest.h"
#include "DialTest/DialDataParser.h"
#include "DialTest/DialTestSocketManager.h"
#include "DialTest/TestSpeedClient.h"
#include "core/net/WICNetworkPackRequest.h"
#include "core/net/WICNetworkRequest.h"
#include "platform/Settings.h"
#include "LoopbackListener.h"
#include "ui/ImageCache.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <functional>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kAnnounced = 1024 * kMiB;  // what the "length" server announces and sends
constexpr qint64 kSpeedBody = 1000 * 1000 * 1000;

enum class Body { Length, Chunked, Endless, SpeedLength };

const char* bodyName(Body body)
{
    switch (body) {
    case Body::Length:
        return "1GiB-announced";
    case Body::Chunked:
        return "endless-chunked";
    case Body::Endless:
        return "endless-no-length";
    case Body::SpeedLength:
        return "1GB-announced";
    }
    return "";
}

// Answers every request with the body of its kind, sent as fast as the client takes it, until
// the client closes or the announced length is sent. Each connection on a thread of its own.
class FastServer {
public:
    explicit FastServer(Body body) : m_body(body)
    {
        m_block = QByteArray(64 * 1024, 'z');
        m_chunk = QByteArray::number(m_block.size(), 16) + "\r\n" + m_block + "\r\n";
        m_listen = listenOnLoopback(16, m_port);
        m_accept = std::thread([this] { acceptLoop(); });
    }

    ~FastServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_accept.join();
        std::lock_guard lock(m_mutex);
        for (std::thread& t : m_connections)
            t.join();
        ::close(m_listen);
    }

    QString url(const char* path = "/body.bin") const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path));
    }

private:
    void acceptLoop()
    {
        while (!m_stop) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    bool sendAll(int fd, const char* data, qint64 size)
    {
        while (size > 0 && !m_stop) {
            const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return size == 0;
    }

    void serve(int fd)
    {
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, n);
        }
        QByteArray head = "HTTP/1.1 200 OK\r\n";
        const qint64 length = m_body == Body::SpeedLength ? kSpeedBody : kAnnounced;
        switch (m_body) {
        case Body::Length:
        case Body::SpeedLength:
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
            break;
        case Body::Chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case Body::Endless:
            head += "Connection: close\r\n";
            break;
        }
        head += "\r\n";
        if (sendAll(fd, head.constData(), head.size())) {
            if (m_body == Body::Length || m_body == Body::SpeedLength) {
                qint64 left = length;
                while (left > 0 && sendAll(fd, m_block.constData(), std::min<qint64>(left, m_block.size())))
                    left -= std::min<qint64>(left, m_block.size());
            } else {
                const QByteArray& piece = m_body == Body::Chunked ? m_chunk : m_block;
                while (sendAll(fd, piece.constData(), piece.size())) {
                }
            }
        }
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }

    const Body m_body;
    QByteArray m_block;
    QByteArray m_chunk;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_accept;
    std::mutex m_mutex;
    std::list<std::thread> m_connections;
};

qint64 statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Starts one request; calls done once it has ended, whichever way.
using Start = std::function<void(const QString& url, std::function<void()> done)>;

// Runs start against a fresh server of the body's kind and reports the peak over idle.
void measure(benchmark::State& state, Body body, qint64 capBytes, const Start& start)
{
    for (auto _ : state) {
        FastServer server(body);
        QCoreApplication::processEvents();
        const qint64 idle = statusKb("VmRSS:");
        {
            QFile clear(QStringLiteral("/proc/self/clear_refs"));
            if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
                state.SkipWithError("the peak resident size cannot be reset here");
                return;
            }
        }
        QEventLoop loop;
        bool finished = false;
        start(server.url(), [&] {
            finished = true;
            loop.quit();
        });
        if (!finished)
            loop.exec();
        const qint64 peak = statusKb("VmHWM:");
        state.counters["peak_over_idle_MiB"] = double(peak - idle) / 1024.0;
        state.counters["cap_MiB"] = double(capBytes) / double(kMiB);
        state.SetLabel(bodyName(body));
    }
}

// An endless body has no end a reader without a cap would reach: such a reader is stopped once
// it has taken this much, which is far past any cap.
constexpr qint64 kGiveUpAfter = 512 * kMiB;

void BM_ApiReply(benchmark::State& state, Body body)
{
    measure(state, body, WICNetworkRequest::replyByteLimit(), [](const QString& url, std::function<void()> done) {
        auto pack = std::make_shared<WICNetworkPackRequest>();
        pack->PackPOSTUrl(
            QUrl(url), {{QStringLiteral("k"), QStringLiteral("v")}}, false, 60,
            [pack, done](const WICURLResponse&, const std::optional<QVariantMap>&, double) { done(); },
            [pack, done](const WICRequestError&, double) { done(); });
    });
}

void BM_Download(benchmark::State& state, Body body)
{
    const QString path = QDir::tempPath() + QStringLiteral("/velmo-bench-download.bin");
    measure(state, body, WICNetworkRequest::replyByteLimit(), [path](const QString& url, std::function<void()> done) {
        WICNetworkRequest().downloadUrl(
            QUrl(url), 60, path, nullptr,
            [done](bool, qint64, const QDateTime&, const QDateTime&, double) { done(); },
            [done](const WICRequestError&) { done(); });
    });
    QFile::remove(path);
}

void collectorLike(benchmark::State& state, Body body, platform::settings::Key capKey, bool post)
{
    const qint64 cap = zareply::capFromSettings(capKey);
    measure(state, body, cap, [cap, post](const QString& url, std::function<void()> done) {
        auto* manager = new QNetworkAccessManager;
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        QNetworkReply* reply = post ? manager->post(request, QByteArray("crc=1&gzip=1&data_list=x")) : manager->get(request);
        zareply::collect(reply, cap, [manager, done](std::optional<QByteArray>) {
            manager->deleteLater();
            done();
        });
    });
}

void BM_CollectorReply(benchmark::State& state, Body body)
{
    collectorLike(state, body, platform::settings::Key::CollectorReplyBytes, true);
}

void BM_RemoteConfigReply(benchmark::State& state, Body body)
{
    collectorLike(state, body, platform::settings::Key::RemoteConfigReplyBytes, false);
}

void BM_ImageDownload(benchmark::State& state, Body body)
{
    measure(state, body, ui::ImageDownloader::kMaxBytes, [](const QString& url, std::function<void()> done) {
        ui::ImageDownloader::shared().downloadImageWithURL(QUrl(url), [done](const QImage&, const QByteArray&, bool) {
            done();
        });
    });
}

// The probe library's own requests: a download counts bytes and keeps none, a data request holds
// its body to the probe library's response cap.
void BM_ProbeDownload(benchmark::State& state, Body body)
{
    measure(state, body, 0, [](const QString& url, std::function<void()> done) {
        auto task = std::make_shared<DTURLTaskPtr>();
        *task = DTNetworkRequest().downloadUrl(
            QUrl(url), 60,
            [task](const QDateTime&, double, qint64 written, qint64) {
                if (written > kGiveUpAfter && *task)
                    (*task)->cancel();
            },
            [task, done](double, bool, qint64, const QDateTime&, const QDateTime&) {
                task->reset();
                done();
            },
            [task, done](const DTError&, double, bool, qint64, const QDateTime&, const QDateTime&) {
                task->reset();
                done();
            });
    });
}

void BM_ProbeRequest(benchmark::State& state, Body body)
{
    measure(state, body, DialDataParser::maxResponseBytes(), [](const QString& url, std::function<void()> done) {
        DTNetworkRequest().GETUrl(
            QUrl(url), 60, [done](double, const QByteArray&, const DTHTTPURLResponse&, qint32) { done(); },
            [done](double, const DTError&, qint32) { done(); });
    });
}

// The download speed test over its own socket client, counting a 1 GB body to its end.
void BM_SpeedTest(benchmark::State& state)
{
    QString size;
    measure(state, Body::SpeedLength, 0, [&size](const QString& url, std::function<void()> done) {
        TestSpeedClient::create()->testSpeed(url, 0, [&size, done](const QVariantMap& result) {
            // The completion runs on the connection's thread.
            QMetaObject::invokeMethod(qApp, [&size, done, text = result.value("downloadSize").toString()] {
                size = text;
                done();
            });
        });
    });
    // A body cut short shows in the size counted.
    state.SetLabel(qPrintable(QStringLiteral("1GB-announced counted %1").arg(size)));
}

#define REPLY_CASES(fn)                                                                                    \
    BENCHMARK_CAPTURE(fn, length, Body::Length)->Iterations(1)->Unit(benchmark::kMillisecond);            \
    BENCHMARK_CAPTURE(fn, chunked, Body::Chunked)->Iterations(1)->Unit(benchmark::kMillisecond);          \
    BENCHMARK_CAPTURE(fn, endless, Body::Endless)->Iterations(1)->Unit(benchmark::kMillisecond)

REPLY_CASES(BM_ApiReply);
REPLY_CASES(BM_Download);
REPLY_CASES(BM_CollectorReply);
REPLY_CASES(BM_RemoteConfigReply);
REPLY_CASES(BM_ImageDownload);
REPLY_CASES(BM_ProbeDownload);
REPLY_CASES(BM_ProbeRequest);
BENCHMARK(BM_SpeedTest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;  // the probe store and the speed test's body go here
    qputenv("VELMO_HOME", home.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    while (DialTestSocketManager::liveConnections() > 0)
        QThread::msleep(1);
    return 0;
}
