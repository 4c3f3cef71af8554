/*
 * Chooses the pool of lines for an automatic connection. A choice starts either from a given
 * group's lines or from the stored ping results; those results may first be re-pinged inside a
 * time window. The candidates are then narrowed by the weighted or the unweighted selection, each
 * line is timed to its first byte, and the lines are sorted by speed; the fastest few are stored
 * in LineViewModel before the completion runs. Three pieces of state keep runs apart: m_choice
 * drops candidate answers from an earlier choice, m_timing and m_agent hold the single running
 * timing, and weak copies of m_life silence callbacks after destruction. stopTiming must run
 * before a new timing starts.
 */
#include "connection/AutoLineChoice.h"

#include "connection/LineViewModel.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/store/WIShareData.h"
#include "core/util/DateStringMapper.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <QRandomGenerator>

#include <algorithm>
#include <limits>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The store's key of the pool size after timing; absent until a client configuration arrived.
const QString kFastKey = QStringLiteral("autoConnectionLinesFast");

LineList linesOfGroup(const GroupPtr& group)
{
    // A null group gives an empty list rather than failing.
    return group ? modelsOf<WISDServerLineInfo>(group->lines) : LineList();
}

LineList sortedByPing(LineList lines)
{
    // The sort is stable, so lines with equal pings keep their input order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const LinePtr& a, const LinePtr& b) { return a->pingDelay < b->pingDelay; });
    return lines;
}

qint32 clampedInt(qint64 value)
{
    // This keeps millisecond arithmetic inside qint32; for example 3e9 ms becomes 2147483647.
    return qint32(std::clamp<qint64>(value, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

QString nowText() { return DateStringMapper::getNowTimeTimestamp3(); }

// Adapts FFNetworkAgent to LineTimingAgent by wrapping each line as a ModelPtr inside the QVariant
// list the agent takes.
class FFLineTimingAgent : public LineTimingAgent {
public:
    void setBlock(Block block) override { m_agent.setBlock(std::move(block)); }
    void startTasks(const LineList& lines) override
    {
        QVariantList items;
        for (const LinePtr& line : lines)
            items.append(QVariant::fromValue(ModelPtr(line)));
        m_agent.startTasks(items);
    }
    void cancelAll() override { m_agent.cancelAll(); }

private:
    FFNetworkAgent m_agent;
};

}  // namespace

const QString AutoLineChoice::kDirectName = QStringLiteral("直连");

// One timing: the lines given, what they answered so far, and whether it has ended.
struct AutoLineChoice::Timing {
    LineList lines;
    // When set, a line's measured time is divided by its weight before sorting.
    bool weighted = false;
    qint64 startMs = 0;
    // Holds the lines that gave a real answer, in the order the answers arrived.
    LineList taken;
    // A line counts as answered once: a failed fetch is reported twice (its timing, then its
    // error), and counting both would end the timing before the other lines answered.
    std::vector<bool> answered;
    qsizetype answeredCount = 0;
    bool done = false;
};

AutoLineChoice::AgentFactory AutoLineChoice::networkAgent()
{
    return [] { return std::make_unique<FFLineTimingAgent>(); };
}

AutoLineChoice::Draw AutoLineChoice::randomDraw()
{
    return [](int bound) { return bound > 0 ? int(QRandomGenerator::global()->bounded(bound)) : 0; };
}

AutoLineChoice::AutoLineChoice()
    : AutoLineChoice(LineViewModel::sharedBaseViewModel(), WIShareData::sharedWIShareData(),
                     PingManager::sharedManager(), networkAgent(), randomDraw())
{
}

AutoLineChoice::AutoLineChoice(LineViewModel& lineVM, WIShareData& shareData, LinePinger& pinger,
                               AgentFactory makeAgent, Draw draw)
    : m_lineVM(lineVM), m_shareData(shareData), m_pinger(pinger), m_makeAgent(std::move(makeAgent)),
      m_draw(std::move(draw))
{
}

AutoLineChoice::~AutoLineChoice() { stopTiming(); }

// For example, weights 0.5 and 99 count as weighted, while 1.0, 100 and 150 do not.
bool AutoLineChoice::isWeighted(const WISDServerLineInfo& line) { return line.weight != 1.0 && line.weight < 100.0; }

// The configuration never stores 0 for the two selection sizes: 0 means none arrived yet.
qint32 AutoLineChoice::vipAutoLines() const
{
    const qint32 n = m_shareData.vipAutoLines();
    return n != 0 ? n : ClientManagerViewModel::kDefaultVipAutoLines;
}

qint32 AutoLineChoice::freeAutoLines() const
{
    const qint32 n = m_shareData.freeAutoLines();
    return n != 0 ? n : ClientManagerViewModel::kDefaultFreeAutoLines;
}

qint32 AutoLineChoice::autoConnectionLinesGroup() const { return m_shareData.autoConnectionLinesGroup(); }

qint32 AutoLineChoice::autoConnectionLinesFast() const
{
    // Only a missing key falls back to the default. A stored 0 is kept, and callbackConect then
    // keeps an empty pool.
    if (!m_shareData.shareValueForKey(kFastKey))
        return ClientManagerViewModel::kDefaultAutoConnectionLinesFast;
    return m_shareData.autoConnectionLinesFast();
}

// ---- Entry -------------------------------------------------------------------------------------

void AutoLineChoice::pingServerLineToSelectLineWithArray(const LineList& lines, Completion completion,
                                                         Completion noCandidate)
{
    Q_ASSERT(platform::isMainThread());
    const LinePtr current = m_lineVM.currentLine();
    // With no lines given, this returns when there is no current line, or when the current line is
    // auto-select and already has a host.
    if (lines.isEmpty() && !(current && (!current->autoSelect || current->host.isEmpty())))
        return;
    // The counter moves before anything else, so a pending getServerLineAGoup answer from an
    // earlier choice no longer matches and is dropped.
    const quint64 choice = ++m_choice;
    // The earlier timing is ended before the callbacks are replaced, so its late answers cannot
    // reach the new completion.
    stopTiming();
    m_resultCallBack = std::move(completion);
    m_noCandidate = std::move(noCandidate);

    if (!lines.isEmpty()) {
        LineList weighted;
        for (const LinePtr& line : lines)
            if (line && line->privilege != 0 && line->allowAuto != 0 && isWeighted(*line))
                weighted.append(line);
        // Given lines that are weighted and allowed for auto (privilege and allowAuto non-zero)
        // are timed alone, with weights applied.
        if (!weighted.isEmpty()) {
            doAutoDownloadSpeed(weighted, true);
            return;
        }
        // Remembering the group makes callbackConect store the pool in the VIP list.
        m_groupLineArr = lines;
        doAutoDownloadSpeed(lines, false);
        return;
    }

    const std::weak_ptr<bool> life = m_life;
    getServerLineAGoup(false, [this, life, choice](bool measured, int, const QString&, const LineList& candidates) {
        if (life.expired() || choice != m_choice)
            return;
        chooseFromCandidates(measured, candidates);
    });
}

void AutoLineChoice::chooseFromCandidates(bool measured, const LineList& candidates)
{
    // Cleared because these candidates come from the ping results, not from a chosen group.
    m_groupLineArr.reset();
    const LinePtr first = candidates.value(0);
    // The group is taken from the first candidate. When the candidates are measured they are
    // sorted by ping, so this is the lowest-ping line's group.
    const LineList group = first ? linesOfGroup(m_lineVM.queryGroupPrivilegeWithLineGroupId(first->groupId))
                                 : LineList();
    // The group's lines start with speed "0", so any that are not timed sort as zero in
    // callbackConect.
    for (const LinePtr& line : group) {
        line->speed = QStringLiteral("0");
        line->oldspeed = QStringLiteral("0");
    }
    m_lineVM.addLogText(group, QStringLiteral("最快线路所在的原始线路组（含有auto为0的线路）"));

    // Unlike the entry path, this filter does not check privilege or allowAuto.
    LineList weighted;
    for (const LinePtr& line : group)
        if (isWeighted(*line))
            weighted.append(line);
    if (!weighted.isEmpty()) {
        doAutoDownloadSpeed(weighted, true);
        return;
    }
    // noCandidate is reached only when the group has no weighted line and there are no candidates.
    // The completion is cleared so this choice makes exactly one call.
    if (candidates.isEmpty()) {
        m_resultCallBack = nullptr;
        if (const Completion noCandidate = std::exchange(m_noCandidate, nullptr))
            noCandidate();
        return;
    }
    m_lineVM.addLogText(
        candidates,
        QStringLiteral("没有weight线路组,用获取auto ≥ 1的 VIP+SVIP+Privilege=1的ping值排序后的线路组去rank排序"));
    // Measured candidates are narrowed by the unweighted selection first; unmeasured ones are
    // timed as they are.
    doAutoDownloadSpeed(measured ? doNoWeightAutoSelectLine(candidates, std::nullopt, false) : candidates, false);
}

// ---- Candidates and the ping window ------------------------------------------------------------

void AutoLineChoice::getServerLineAGoup(bool isSpeedPage, CandidatesCompletion completion)
{
    // The status passed is always 1 and the message is always empty.
    const auto done = [&completion](bool measured, const LineList& lines) {
        if (completion)
            completion(measured, 1, QStringLiteral(""), lines);
    };
    const LinePtr current = m_lineVM.currentLine();
    // A null current line counts as the free side, so only free lines (parentId 1) are kept for
    // it.
    const bool paidSide = current && (current->mode == 1 || current->parentId == 2 || current->parentId == 3);
    LineList candidates;
    for (const LinePtr& line : m_shareData.pingLineResultArr().value_or(LineList())) {
        if (!line)
            continue;
        // A line with no ping time and no delay gets kUnmeasuredPing in both pingDelay and
        // newDelay.
        if ((line->pingTime.isEmpty() || line->pingTime == QLatin1String("0")) && line->pingDelay == 0) {
            line->pingDelay = WISDServerLineInfo::kUnmeasuredPing;
            line->newDelay = WISDServerLineInfo::kUnmeasuredPing;
        }
        if (line->privilege == 0 || line->allowAuto == 0)
            continue;
        const bool free = line->parentId == 1;
        if (isSpeedPage) {
            if (free)
                continue;
            line->speedType = 0;
        } else if (paidSide == free) {
            continue;
        }
        candidates.append(line);
    }

    // The speed page does not ping; it reports the stored pings, sorted, as measured.
    if (isSpeedPage) {
        done(true, sortedByPing(candidates));
        return;
    }
    if (current && current->mode == 1 && current->autoSelect) {
        m_lineVM.initLogTest(candidates, QStringLiteral("获取auto ≥ 1的 VIP+SVIP+Privilege=1的ping值排序"));
        pingWindow(candidates, std::move(completion));
        return;
    }
    // A mode-1 line that is not auto-select uses its own group's lines instead of the candidates,
    // reported as unmeasured.
    if (current && current->mode == 1) {
        const LineList lines = linesOfGroup(m_lineVM.queryGroupPrivilegeWithLineGroupId(current->groupId));
        m_lineVM.initLogTest(lines, QStringLiteral("连接的单独线路不用ping获取auto ≥ 1的 VIP+SVIP+Privilege=1"));
        done(false, lines);
        return;
    }
    m_lineVM.initLogTest(candidates, QStringLiteral("免费自动选路不用ping获取auto ≥ 1的 VIP+SVIP+Privilege=1的"));
    done(false, candidates);
}

void AutoLineChoice::pingWindow(const LineList& candidates, CandidatesCompletion completion)
{
    // The window is shared by the per-line callback and the all-done callback. finish runs the
    // completion at most once.
    struct Window {
        qint64 startMs = 0;
        int answers = 1;
        int limit = 0;
        bool finished = false;
        LineList candidates;
        CandidatesCompletion completion;

        void finish()
        {
            if (std::exchange(finished, true))
                return;
            if (completion)
                completion(true, 1, QStringLiteral(""), sortedByPing(candidates));
        }
    };
    auto window = std::make_shared<Window>();
    window->startMs = platform::clock::nowMSecs();
    // The first limit answers are recorded even after 3 s, because answers starts at 1. For 12
    // candidates the limit is int(2.4) = 2, so two answers always count. With 4 candidates the
    // limit is 0 and only the time decides.
    window->limit = int(double(candidates.size()) * 0.2);
    window->candidates = candidates;
    window->completion = std::move(completion);
    // With no candidates the window finishes at once, reporting measured with an empty list.
    if (candidates.isEmpty()) {
        window->finish();
        return;
    }
    // Lines still unanswered when the window ends keep their earlier values in the sort.
    m_pinger.pingLineArray(
        candidates,
        [window](const LinePtr& line, const std::optional<DTError>&, qint32, double seconds) {
            // Whether the window is open is judged before this answer increments the count.
            const bool open = platform::clock::nowMSecs() - window->startMs < kPingWindowMs ||
                              window->answers <= window->limit;
            if (open && line) {
                // For example, 0.1234 s gives a ping of 123 ms; with a delay of 50, newDelay
                // becomes 173.
                line->pingDelay = clampedInt(qint64(seconds * 1000));
                line->newDelay = clampedInt(qint64(line->pingDelay) + line->delay);
                line->pingTime = nowText();
            } else if (!open) {
                // The first answer after the window closes sorts and reports the candidates; later
                // answers and the all-done callback hit finish again and do nothing.
                window->finish();
            }
            ++window->answers;
        },
        [window](double) { window->finish(); });
}

// ---- Unweighted selection ----------------------------------------------------------------------

LineList AutoLineChoice::doNoWeightAutoSelectLine(const LineList& lines,
                                                  const std::optional<LineList>& currentGroupLines, bool isSpeedPage)
{
    // One line per server: a preferred line wins, else the lower rank; the winner takes the
    // place of the line it replaces.
    LineList servers;
    // Lines are deduplicated by host and port.
    for (const LinePtr& line : lines) {
        if (!line)
            continue;
        auto kept = std::find_if(servers.begin(), servers.end(), [&line](const LinePtr& e) {
            return e->host == line->host && e->port == line->port;
        });
        if (kept == servers.end()) {
            servers.append(line);
            continue;
        }
        const bool linePreferred = line->allowAuto == 2;
        const bool keptPreferred = (*kept)->allowAuto == 2;
        // A preferred line (allowAuto 2) wins; when both or neither are preferred, the lower rank
        // wins. For example, rank 3 non-preferred against rank 5 preferred keeps the rank-5 line.
        if (linePreferred == keptPreferred ? line->rank < (*kept)->rank : linePreferred)
            *kept = line;
    }
    m_lineVM.addLogText(servers, QStringLiteral("根据rank去重后线路"));

    LineList preferred;
    for (const LinePtr& line : servers)
        if (line->allowAuto == 2)
            preferred.append(line);

    const LinePtr current = m_lineVM.currentLine();
    const qint32 count = qint32(servers.size());
    qint32 n = std::min(vipAutoLines(), count);
    // The free count is used only off the speed page, when no group lines are given and the
    // current line is mode 0 or free. For example, 5 servers with a VIP count of 3 give n = 3.
    if (!isSpeedPage && !currentGroupLines && current && (current->mode == 0 || current->parentId == 1))
        n = std::min(freeAutoLines(), count);
    // On the speed page, or for a mode-1 current line, only non-preferred lines whose cnName
    // contains kDirectName can be among the fastest.
    const bool directOnly = isSpeedPage || (current && current->mode == 1);
    LineList others;
    for (const LinePtr& line : servers)
        if (line->allowAuto != 2 && (!directOnly || line->cnName.contains(kDirectName)))
            others.append(line);
    std::stable_sort(others.begin(), others.end(),
                     [](const LinePtr& a, const LinePtr& b) { return a->newDelay < b->newDelay; });
    // A negative n takes none.
    const LineList fastest = others.mid(0, std::max<qint32>(n, 0));

    // The group draw: k lines at random from the group of the lowest latency.
    const qint32 k = autoConnectionLinesGroup();
    m_lineVM.addLogText({}, QStringLiteral("autoConnectionLinesGroup:%1").arg(k));
    LineList drawn;
    if (!servers.isEmpty()) {
        const auto byPing = [](const LinePtr& a, const LinePtr& b) { return a->pingDelay < b->pingDelay; };
        // min_element picks the first line among equal pings.
        const LinePtr lowest = *std::min_element(servers.begin(), servers.end(), byPing);
        LineList group;
        for (const LinePtr& line : servers)
            if (line->groupId == lowest->groupId)
                group.append(line);
        group = sortedByPing(group);
        m_lineVM.addLogText(group, QStringLiteral("A组线路ping值排序集合"));
        // A group smaller than k is taken whole. A k of 0 or less draws nothing.
        if (group.size() < k) {
            drawn = group;
        } else if (k > 0) {
            int previous = -1;
            for (qint32 i = 0; i < k; ++i) {
                // Without a draw function, every draw is index 0, so one line is taken.
                const int index = m_draw ? m_draw(int(group.size())) : 0;
                if (index != previous && index >= 0 && index < group.size())
                    drawn.append(group.at(index));
                previous = index;
            }
        }
    }

    LineList result;
    const QString now = nowText();
    // The parts are merged in order: preferred, then fastest, then drawn. isSameToLineInfo drops
    // repeats, and each kept line gets speed "0" and the same speedTime.
    for (const LineList* part : std::initializer_list<const LineList*>{&preferred, &fastest, &drawn})
        for (const LinePtr& line : *part) {
            const bool repeat = std::any_of(result.begin(), result.end(),
                                            [&line](const LinePtr& taken) { return taken->isSameToLineInfo(line); });
            if (repeat)
                continue;
            line->speed = QStringLiteral("0");
            line->speedTime = now;
            result.append(line);
        }
    return result;
}

// ---- Timing ------------------------------------------------------------------------------------

void AutoLineChoice::doAutoDownloadSpeed(const LineList& lines, bool isWeight)
{
    stopTiming();
    m_lineVM.addLogText(lines, QStringLiteral("最终线路ttfb前集合"));
    // An empty list goes straight to callbackConect, which stores an empty pool and still calls
    // the completion.
    if (lines.isEmpty()) {
        callbackConect({});
        return;
    }
    auto timing = std::make_shared<Timing>();
    timing->lines = lines;
    timing->weighted = isWeight;
    timing->startMs = platform::clock::nowMSecs();
    timing->answered.assign(size_t(lines.size()), false);
    m_timing = timing;
    // Each timing gets a fresh agent, because stopTiming hands the previous one away.
    m_agent = m_makeAgent();
    const std::weak_ptr<bool> life = m_life;
    m_agent->setBlock([this, life, timing](const QUrl& url, const QString& port,
                                           const std::optional<FFNetworkAgentError>& error, double milliseconds) {
        if (!life.expired())
            timingAnswer(timing, url, port, error, milliseconds);
    });
    // The limit holds even when a server's answers never name its line.
    m_timingLimit.startOnce(std::chrono::milliseconds(kTimingWindowMs), [this, timing] {
        // If the limit fires after the timing has ended, endTiming ignores it because the captured
        // timing no longer matches.
        endTiming(timing, timing->taken.isEmpty() ? timing->lines : timing->taken);
    });
    m_agent->startTasks(lines);
}

void AutoLineChoice::timingAnswer(const std::shared_ptr<Timing>& timing, const QUrl& url, const QString& port,
                                  const std::optional<FFNetworkAgentError>& error, double milliseconds)
{
    // Late answers from a replaced or ended timing are ignored.
    if (timing != m_timing || timing->done)
        return;
    // An answer arriving after the window ends the timing; the answer itself is not recorded.
    if (platform::clock::nowMSecs() - timing->startMs >= kTimingWindowMs) {
        endTiming(timing, timing->taken.isEmpty() ? timing->lines : timing->taken);
        return;
    }
    // The last line of that server still waiting for its answer.
    const QString host = url.host();
    const qint32 portValue = port.toInt();
    qsizetype index = -1;
    // Duplicate host and port pairs are matched from the last unanswered one backwards. An empty
    // host never matches.
    for (qsizetype i = timing->lines.size() - 1; i >= 0; --i) {
        const LinePtr& line = timing->lines.at(i);
        if (!timing->answered[size_t(i)] && line && line->port == portValue && !host.isEmpty() &&
            line->host.compare(host, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }
    // An answer that matches no line is not counted toward completion.
    if (index < 0)
        return;
    timing->answered[size_t(index)] = true;
    ++timing->answeredCount;
    // The answer must have no error and be slower than kFailedTimingMs. For example, 240 ms at
    // weight 0.5 gives oldspeed 240.00 and speed 480.00.
    if (!error && milliseconds > kFailedTimingMs) {
        const LinePtr& line = timing->lines.at(index);
        const double speed = timing->weighted && line->weight > 0 ? milliseconds / line->weight : milliseconds;
        line->oldspeed = QString::asprintf("%.2f", milliseconds);
        line->speed = QString::asprintf("%.2f", speed);
        line->speedTime = nowText();
        timing->taken.append(line);
    }
    // The timing ends early at eight measured lines; otherwise it ends once every line has
    // answered.
    if (timing->taken.size() >= kMaxTimedLines)
        endTiming(timing, timing->taken.mid(0, kMaxTimedLines));
    else if (timing->answeredCount == timing->lines.size())
        endTiming(timing, timing->taken.isEmpty() ? timing->lines : timing->taken);
}

void AutoLineChoice::endTiming(const std::shared_ptr<Timing>& timing, const LineList& result)
{
    if (timing != m_timing || timing->done)
        return;
    // m_timing is cleared and the agent cancelled before callbackConect runs.
    stopTiming();
    callbackConect(result);
}

void AutoLineChoice::stopTiming()
{
    m_timingLimit.stop();
    if (m_timing)
        m_timing->done = true;
    m_timing.reset();
    if (m_agent) {
        m_agent->cancelAll();
        // This may run inside the agent's own report: it goes once that report has returned.
        platform::dispatchMain([agent = std::move(m_agent)] {});
        m_agent.reset();
    }
}

// ---- Result ------------------------------------------------------------------------------------

void AutoLineChoice::callbackConect(const LineList& lines)
{
    // Keeps every line passed in, before sorting.
    m_downloadArr = lines;
    LineList sorted = lines;
    // The sort is stable. A speed string that does not parse counts as 0 here.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LinePtr& a, const LinePtr& b) { return a->speed.toDouble() < b->speed.toDouble(); });
    m_lineVM.addLogText(sorted, QStringLiteral("最终排序后的线路组最多8条"));
    const qint32 fast = autoConnectionLinesFast();
    // A fast value of 0 or less gives an empty pool.
    const LineList pool = sorted.mid(0, std::max<qint32>(fast, 0));
    m_lineVM.addLogText(pool, QStringLiteral("\nautoConnectionLinesFast:%1,\n").arg(fast));

    const LinePtr current = m_lineVM.currentLine();
    const GroupPtr group = m_lineVM.currentGroup();
    if ((current && current->autoSelect) || group)
        m_lineVM.setAutoSelectInfoWithAnotherInfo(pool.value(0));
    // With no current line, the pool is stored only when a current group exists. Mode 0 stores to
    // the free list unless the lines came from a chosen group.
    if (!current) {
        if (group)
            m_lineVM.setAllVipLineList(pool);
    } else if (current->mode != 0 || m_groupLineArr) {
        m_lineVM.setAllVipLineList(pool);
    } else {
        m_lineVM.setAllFreeLineList(pool);
    }
    // noCandidate is cleared so the choice ends in one call. The completion is taken out before it
    // runs, so it cannot be called twice.
    m_noCandidate = nullptr;
    if (const Completion done = std::exchange(m_resultCallBack, nullptr))
        done();
}
