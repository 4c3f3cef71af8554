// The download speed test reads the clock once per counted byte. Counting a 20 MB body that a
// loopback server sends, through the test's data callback, should cost at most twice a bare loop
// that appends each byte and reads the clock, so that the test measures the link, not itself.
#include "LoopbackListener.h"
#include "DialTest/TestSpeedClient.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qsizetype kBodyBytes = 20 * 1000 * 1000;

QByteArray body()
{
    static const QByteArray bytes = [] {
        QByteArray b(kBodyBytes, Qt::Uninitialized);
        for (qsizetype i = 0; i < b.size(); ++i)
            b[i] = char(i * 131 + 7);
        return b;
    }();
    return bytes;
}

// Answers every connection with the body, one connection at a time.
class LoopbackServer {
public:
    LoopbackServer()
    {
        m_listen = listenOnLoopback(4, m_port);
        m_reply = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kBodyBytes) + "\r\n\r\n" + body();
        m_thread = std::thread([this] { serve(); });
    }

    ~LoopbackServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/body.bin").arg(m_port); }

private:
    void serve()
    {
        while (!m_stop) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            qsizetype sent = 0;
            while (sent < m_reply.size()) {
                const ssize_t n = ::send(fd, m_reply.constData() + sent, size_t(m_reply.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::close(fd);
        }
    }

    int m_listen = -1;
    quint16 m_port = 0;
    QByteArray m_reply;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_SpeedTestCounting(benchmark::State& state)
{
    LoopbackServer server;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        QVariantMap result;
        bool finished = false;
        TestSpeedClient::create()->testSpeed(server.url(), 0, [&](const QVariantMap& r) {
            std::lock_guard lock(mutex);
            result = r;
            finished = true;
            done.notify_one();
        });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return finished; });
        if (result.value("downloadSize") != QStringLiteral("19.07 MB"))
            state.SkipWithError("the body was not counted whole");
    }
    state.SetBytesProcessed(state.iterations() * kBodyBytes);
}
BENCHMARK(BM_SpeedTestCounting)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_BareAppendAndClock(benchmark::State& state)
{
    const QByteArray in = body();
    for (auto _ : state) {
        QByteArray out;
        qint64 last = 0;
        for (const char c : in) {
            out.append(c);
            last = QDateTime::currentMSecsSinceEpoch();
            benchmark::DoNotOptimize(last);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kBodyBytes);
}
BENCHMARK(BM_BareAppendAndClock)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;  // the downloaded body and the probe store go here
    qputenv("VELMO_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Connection threads end on their own event loops, which need the application object.
    while (DialTestSocketManager::liveConnections() > 0)
        QThread::msleep(1);
    return 0;
}
