#pragma once
// Latency of line servers, one batch at a time per caller: every line is echoed over ICMP and,
// when the echo fails, fetched on the probe port; a line that answers neither counts as 10 s.
// The caller hears each answer and then, once, that the whole batch has answered. Batches carry
// a tag so that a caller can stop listening to one it no longer wants.
//
// Main thread only: batches start there and every answer is delivered there.
#include "DialTest/DTError.h"
#include "DialTest/DTNetworkClient.h"
#include "connection/LineGrouping.h"

#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// What the automatic line choice needs of a pinger; tests script it.
class LinePinger {
public:
    using CompleteOnePing =
        std::function<void(const LinePtr& line, const std::optional<DTError>& error, qint32 tag, double seconds)>;
    using CompleteAllPing = std::function<void(double totalSeconds)>;

    virtual ~LinePinger() = default;
    // Starts one batch; returns at once. Either block may be empty.
    virtual void pingLineArray(const LineList& lines, CompleteOnePing completeOnePing,
                               CompleteAllPing completeAllPing) = 0;
};

class PingManager : public LinePinger {
public:
    using SuccessCompletion = std::function<void(qint32 tag, double seconds)>;
    using FailureCompletion = std::function<void(const std::optional<DTError>& error, qint32 tag, double seconds)>;

    // The two probes of one ping. The app's probes go through a probe facade of their own per call.
    struct Probe {
        std::function<void(const QString& url, double timeOut, qint32 tag, DTPingSuccess, DTPingFailure)> icmpPing;
        std::function<void(const QString& url, double timeOut, qint32 tag, DTPingSuccess, DTPingFailure)> tcpPing;

        static Probe dialTest();
    };

    static constexpr double kOnePingTimeout = 4.0;
    // What a line that answered neither probe counts as.
    static constexpr double kFailedPingSeconds = 10.0;

    static PingManager& sharedManager();

    // A manager of its own (tests); the app uses sharedManager().
    explicit PingManager(Probe probe = Probe::dialTest());
    PingManager(const PingManager&) = delete;
    PingManager& operator=(const PingManager&) = delete;

    // A batch with 4.0 s per probe.
    void pingLineArray(const LineList& lines, CompleteOnePing completeOnePing,
                       CompleteAllPing completeAllPing) override;
    // An empty list starts nothing. Auto-select lines are neither pinged nor counted; a list of only
    // those takes a tag and never calls back.
    void pingLineArrayOnePingTimeoutCompleteOnePingCompleteAllPing(const LineList& lines, double onePingTimeout,
                                                                   CompleteOnePing completeOnePing,
                                                                   CompleteAllPing completeAllPing);
    // Later answers of that batch are dropped; its entry stays, marked stopped.
    void stopPingResponse(qint32 tag);

    // One host: the echo, else the fetch on the probe port; exactly one of the blocks runs once.
    void pingHost(const QString& url, double timeoutInterval, qint32 tag, SuccessCompletion successCompletion,
                  FailureCompletion failureCompletion);
    // The address of the fallback fetch: the scheme (if any) and host of url with the probe port.
    static QString setPortWithHost(const QString& url);

    // Batch tag as decimal text -> still listened to; answered batches are gone.
    QMap<QString, bool> pingTagDict() const { return m_tags->pingTagDict; }
    // The tag the next batch takes.
    qint32 maxPingTag() const { return m_tags->maxPingTag; }

private:
    struct Tags {
        QMap<QString, bool> pingTagDict;
        qint32 maxPingTag = 1;
    };
    // One batch's own count, beside its tag and host count: batches that overlap do not share it.
    struct Batch {
        qint32 tag = 0;
        int hostCount = 0;
        int finishedPingCount = 0;
        double totalPingTime = 0;
        CompleteOnePing completeOnePing;
        CompleteAllPing completeAllPing;
    };

    static void notifyCompletionPing(Tags& tags, Batch& batch, const LinePtr& info, double totalTime,
                                     const std::optional<DTError>& error);

    Probe m_probe;
    // Shared with the answers still on their way, which may outlive a test's manager.
    std::shared_ptr<Tags> m_tags = std::make_shared<Tags>();
};
