#pragma once
// The automatic line choice behind the connect road: the candidate lines (a chosen group's lines,
// or the lines of the stored ping results for the current line's side), narrowed by latency,
// timed to their first byte, and the fastest few kept as the pool that the connection uses. The
// fastest line is copied into the auto-select line, the pool lands in the VIP or the free pool
// list of LineViewModel, and the caller's completion runs once.
//
// The home page owns one and forwards its connect road's calls; the line chooser and the speed
// test page call getServerLineAGoup and doNoWeightAutoSelectLine with the speed-page flag.
//
// Main thread only. Time is read from platform::clock and the 3 s timing limit runs on a
// platform::Timer, so tests step a FakeClock; the pinger, the timing agent and the random draw of
// the group draw are handed in.
#include "connection/LineGrouping.h"
#include "connection/PingManager.h"
#include "core/net/FFNetworkAgent.h"
#include "platform/Timer.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class LineViewModel;
class WIShareData;

// Times each line server to its first byte (FFNetworkAgent in the app; tests script it).
class LineTimingAgent {
public:
    using Block = FFNetworkAgent::Block;

    virtual ~LineTimingAgent() = default;
    virtual void setBlock(Block block) = 0;
    virtual void startTasks(const LineList& lines) = 0;
    // Nothing is reported afterwards.
    virtual void cancelAll() = 0;
};

class AutoLineChoice {
public:
    using Completion = std::function<void()>;
    // (measured: the lines were pinged just now, status, message, lines)
    using CandidatesCompletion =
        std::function<void(bool measured, int status, const QString& msg, const LineList& lines)>;
    using AgentFactory = std::function<std::unique_ptr<LineTimingAgent>()>;
    // A uniform index in [0, bound).
    using Draw = std::function<int(int bound)>;

    static constexpr qint64 kPingWindowMs = 3000;
    static constexpr qint64 kTimingWindowMs = 3000;
    // Timing answers this fast or faster are not real answers.
    static constexpr double kFailedTimingMs = 10.0;
    static constexpr int kMaxTimedLines = 8;
    static const QString kDirectName;  // "直连"

    // The app's timing agent (FFNetworkAgent) and random draw.
    static AgentFactory networkAgent();
    static Draw randomDraw();

    // Over the shared line view model, current-line store and ping manager, the app's timing agent
    // and random draw.
    AutoLineChoice();
    AutoLineChoice(LineViewModel& lineVM, WIShareData& shareData, LinePinger& pinger, AgentFactory makeAgent,
                   Draw draw);
    ~AutoLineChoice();
    AutoLineChoice(const AutoLineChoice&) = delete;
    AutoLineChoice& operator=(const AutoLineChoice&) = delete;

    // Runs a choice over lines (a chosen group's lines), or, with none, over the candidates of the
    // stored ping results. It runs when lines are given, or when the current line is an ordinary
    // line or an auto-select line still without a chosen host; otherwise it does nothing and calls
    // nothing. A choice ends in exactly one call: completion once the pool is stored, or
    // noCandidate when there was no candidate to choose from (nothing is stored then). A new
    // choice replaces one still running, whose calls are then never made.
    void pingServerLineToSelectLineWithArray(const LineList& lines, Completion completion,
                                             Completion noCandidate = {});

    // The candidates of the stored ping results for the current line's side; for the VIP
    // auto-select line they are pinged first, within the ping window. The completion runs once.
    void getServerLineAGoup(bool isSpeedPage, CandidatesCompletion completion);
    // The pool of the unweighted selection from lines sorted by latency: preferred lines, the
    // fastest others, and the group draw, without repeats.
    LineList doNoWeightAutoSelectLine(const LineList& lines, const std::optional<LineList>& currentGroupLines,
                                      bool isSpeedPage);
    // Times the lines and hands the result to callbackConect, once.
    void doAutoDownloadSpeed(const LineList& lines, bool isWeight);
    // Sorts the measured lines, keeps and stores the pool, and calls the completion.
    void callbackConect(const LineList& lines);

    const Completion& resultCallBack() const { return m_resultCallBack; }
    // The chosen group's lines while they are timed unweighted; none when the candidates came
    // from the ping results.
    const std::optional<LineList>& groupLineArr() const { return m_groupLineArr; }
    // The lines measured by the last timing (or the timed list itself when none qualified).
    const LineList& downloadArr() const { return m_downloadArr; }

    // Not 1.0 and below 100.
    static bool isWeighted(const WISDServerLineInfo& line);

private:
    struct Timing;

    void chooseFromCandidates(bool measured, const LineList& candidates);
    void pingWindow(const LineList& candidates, CandidatesCompletion completion);
    void timingAnswer(const std::shared_ptr<Timing>& timing, const QUrl& url, const QString& port,
                      const std::optional<FFNetworkAgentError>& error, double milliseconds);
    void endTiming(const std::shared_ptr<Timing>& timing, const LineList& result);
    void stopTiming();
    qint32 vipAutoLines() const;
    qint32 freeAutoLines() const;
    qint32 autoConnectionLinesGroup() const;
    qint32 autoConnectionLinesFast() const;

    LineViewModel& m_lineVM;
    WIShareData& m_shareData;
    LinePinger& m_pinger;
    AgentFactory m_makeAgent;
    Draw m_draw;

    Completion m_resultCallBack;
    Completion m_noCandidate;
    std::optional<LineList> m_groupLineArr;
    LineList m_downloadArr;

    quint64 m_choice = 0;  // the running choice; answers of an earlier one are dropped
    std::shared_ptr<Timing> m_timing;
    std::shared_ptr<LineTimingAgent> m_agent;
    platform::Timer m_timingLimit;
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};
