#pragma once
// The download speed test: requests a URL over the socket client (following 302s), counts the
// body bytes as they arrive, keeps a running mean rate after every byte with its highest and
// lowest values, stops at the end of the body or at the time limit, writes the body to a file of
// the downloads folder and delivers the result dictionary. It keeps no body byte in memory once
// counted: the connection drops them and the file takes them as they come.
#include "DialTest/BaseClient.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSaveFile>
#include <atomic>
#include <memory>

class TestSpeedClient : public BaseClient {
public:
    static std::shared_ptr<TestSpeedClient> create();

    // Runs the test once: downloadTimeOut in ms, 0 or less for no limit, measured from the start
    // (lookup and connection included). The result holds "startTime", "endTime", "dnsDelay",
    // "connectDelay", "sendRequestDelay", "receiveResponseDelay", "firstPackageDelay" and
    // "downloadSize", "speedHightPeak", "speedlowPeak", "speedMean" (size texts, or the number 0
    // for the rates of a failed test).
    void testSpeed(const QString& url, qint64 downloadTimeOut, Completion response);

    // Body bytes counted so far; readable from any thread while the test runs.
    double readTotleSize() const { return m_publishedSize.load(std::memory_order_acquire); }

protected:
    TestSpeedClient();

    void clearData() override;
    void setDownloadData() override;
    void setRequestCurrentData() override;
    void setRelease() override;

private:
    void responseData(const QByteArray& data, qint64 downloadTimeOut);
    // A 200 without a length: its bytes are dropped uncounted, and past the response cap the
    // test ends as failed.
    void dropUncounted(const QByteArray& data);
    // Adds counted bytes to the body's file; a body past the response cap is not written.
    void writePiece(QByteArrayView piece);
    // The counters below, made visible to readTotleSize().
    void publish() { m_publishedSize.store(m_readTotleSize, std::memory_order_release); }

    qint64 m_lastReadLenght = 0;
    double m_content_length = 0;
    double m_readTotleSize = 0;
    DownloadRate m_rate;  // speed and speedArray
    qint64 m_dropped = 0;    // bytes of the response the connection has let go of
    qint64 m_uncounted = 0;  // body bytes of a 200 without a length, dropped uncounted
    std::unique_ptr<QSaveFile> m_bodyFile;
    qint64 m_bodyBytes = 0;
    bool m_bodyAbandoned = false;
    std::atomic<double> m_publishedSize{0};
};
