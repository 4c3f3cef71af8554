/*
 * Measures line latency in tagged batches. Each batch takes the next tag, marks it as listened to
 * in the shared tag map, and pings every line that is not auto-select through pingHost. pingHost
 * tries the ICMP probe and falls back to a fetch on the probe port. Every answer goes to
 * notifyCompletionPing, which checks the tag, reports the line and counts it against the batch's
 * host count. At the last answer it reports the summed time and forgets the tag; stopPingResponse
 * flips a tag's flag so that later answers are dropped.
 */
#include "connection/PingManager.h"

#include "DialTest/DialTestSDk.h"
#include "core/net/FFNetworkAgent.h"
#include "platform/Dispatch.h"

namespace {

// Tags are keyed by their decimal text, so tag 12 is stored under "12".
QString tagKey(qint32 tag) { return QString::number(tag); }

}  // namespace

PingManager::Probe PingManager::Probe::dialTest()
{
    // Each probe call builds a fresh facade object and passes the completion blocks through
    // unchanged.
    return {[](const QString& url, double timeOut, qint32 tag, DTPingSuccess success, DTPingFailure failure) {
                DialTestSDk().icmpPing(url, timeOut, tag, std::move(success), std::move(failure));
            },
            [](const QString& url, double timeOut, qint32 tag, DTPingSuccess success, DTPingFailure failure) {
                DialTestSDk().tcpPing(url, timeOut, tag, std::move(success), std::move(failure));
            }};
}

PingManager& PingManager::sharedManager()
{
    // A function-local static, built once on first use and kept until the program exits.
    static PingManager manager;
    return manager;
}

PingManager::PingManager(Probe probe) : m_probe(std::move(probe)) {}

void PingManager::pingLineArray(const LineList& lines, CompleteOnePing completeOnePing, CompleteAllPing completeAllPing)
{
    pingLineArrayOnePingTimeoutCompleteOnePingCompleteAllPing(lines, kOnePingTimeout, std::move(completeOnePing),
                                                              std::move(completeAllPing));
}

void PingManager::pingLineArrayOnePingTimeoutCompleteOnePingCompleteAllPing(const LineList& lines,
                                                                            double onePingTimeout,
                                                                            CompleteOnePing completeOnePing,
                                                                            CompleteAllPing completeAllPing)
{
    // Checked only in debug builds; the tag map and batch counters are not locked, so every call
    // must come from the main thread.
    Q_ASSERT(platform::isMainThread());
    if (lines.isEmpty())
        return;
    auto batch = std::make_shared<Batch>();
    // Tags start at 1 and rise by one per batch, so the first three batches take 1, 2 and 3.
    batch->tag = m_tags->maxPingTag;
    m_tags->pingTagDict.insert(tagKey(batch->tag), true);
    m_tags->maxPingTag = batch->tag + 1;
    batch->completeOnePing = std::move(completeOnePing);
    batch->completeAllPing = std::move(completeAllPing);

    LineList pinged;
    for (const LinePtr& line : lines)
        if (line && !line->autoSelect)
            pinged.append(line);
    // Counted before the first ping: an answer may come while later lines are still being started.
    batch->hostCount = int(pinged.size());

    for (const LinePtr& line : pinged) {
        QString host = line->host;
        if (!host.contains(QLatin1String("http")))
            host.prepend(QLatin1String("http://"));
        // The blocks hold the batch and the tag map by shared pointer, so both stay alive until
        // the last answer has run.
        const std::shared_ptr<Tags> tags = m_tags;
        pingHost(
            host, onePingTimeout, batch->tag,
            [tags, batch, line](qint32, double seconds) {
                // Time is added before the tag is checked, so it accumulates even for a stopped
                // batch.
                batch->totalPingTime += seconds;
                notifyCompletionPing(*tags, *batch, line, seconds, std::nullopt);
            },
            [tags, batch, line](const std::optional<DTError>& error, qint32, double seconds) {
                batch->totalPingTime += seconds;
                notifyCompletionPing(*tags, *batch, line, seconds, error);
            });
    }
}

void PingManager::stopPingResponse(qint32 tag) { m_tags->pingTagDict.insert(tagKey(tag), false); }

void PingManager::notifyCompletionPing(Tags& tags, Batch& batch, const LinePtr& info, double totalTime,
                                       const std::optional<DTError>& error)
{
    const QString key = tagKey(batch.tag);
    // A missing key reads as false, so answers for a batch that has already finished or been
    // stopped do nothing.
    if (!tags.pingTagDict.value(key, false))
        return;
    if (batch.completeOnePing)
        batch.completeOnePing(info, error, batch.tag, totalTime);
    // Example: three lines answering in 0.2 s, 0.3 s and a failure counted as 10 s reach the count
    // of 3 on the last answer, and completeAllPing then receives 10.5.
    if (++batch.finishedPingCount != batch.hostCount)
        return;
    // A caller that stopped the batch from its one-answer block hears no "all answered" either.
    if (!tags.pingTagDict.value(key, false))
        return;
    if (batch.completeAllPing)
        batch.completeAllPing(batch.totalPingTime);
    // Removing the tag after the final report sends any late answer for it into the early return
    // above.
    tags.pingTagDict.remove(key);
}

void PingManager::pingHost(const QString& url, double timeoutInterval, qint32 tag,
                           SuccessCompletion successCompletion, FailureCompletion failureCompletion)
{
    // The probe pair is copied, so the fallback block carries its own probes and does not reach
    // back into the manager.
    const Probe probe = m_probe;
    probe.icmpPing(
        url, timeoutInterval, tag,
        [successCompletion](bool, double seconds, qint32 t) {
            if (successCompletion)
                successCompletion(t, seconds);
        },
        [probe, url, timeoutInterval, successCompletion, failureCompletion](double, const DTError&, qint32 t) {
            // Any ICMP failure, whatever its error, leads to the TCP fetch with the same timeout
            // and tag.
            probe.tcpPing(
                setPortWithHost(url), timeoutInterval, t,
                [successCompletion](bool, double seconds, qint32 t2) {
                    if (successCompletion)
                        successCompletion(t2, seconds);
                },
                [failureCompletion](double seconds, const DTError& error, qint32 t2) {
                    if (!failureCompletion)
                        return;
                    // A failure that names no error keeps its own time; a real one counts as 10 s.
                    if (error.domain.isEmpty() && error.code == 0)
                        failureCompletion(std::nullopt, t2, seconds);
                    else
                        failureCompletion(error, t2, kFailedPingSeconds);
                });
        });
}

QString PingManager::setPortWithHost(const QString& url)
{
    // Only the scheme and the host are kept: a port or a path already on the address would
    // otherwise end up in front of the probe port and spoil the fetch.
    QString text = url;
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    qsizetype hostStart = scheme < 0 ? 0 : scheme + 3;
    if (text.mid(hostStart, 1) == QLatin1String("[")) {  // an IPv6 address keeps its colons
        const qsizetype close = text.indexOf(u']', hostStart);
        if (close > 0)
            hostStart = close + 1;
    }
    for (qsizetype i = hostStart; i < text.size(); ++i)
        if (text.at(i) == u':' || text.at(i) == u'/') {
            text.truncate(i);
            break;
        }
    return QStringLiteral("%1:%2").arg(text).arg(FFNetworkAgent::probePort());
}
