/*
 * Prepares a clean world for the speed-page and signal tests and records what they do to it. SetUp
 * empties the preference database and the ping results, sizes the automatic pools, turns the
 * tunnel and the mode off, then builds a fresh view model whose tunnel answers 3024 at once, a
 * fake clock, and observers for three notifications that land in notices. A test calls load() to
 * group lines and seed the ping cache, then hands pageEnvironment() or signalEnvironment() to the
 * view under test. Every agent those environments make is a ScriptedAgent that writes into one
 * shared AgentLog, which the test reads and answers through. TearDown removes the observers before
 * resetting state.
 */
#pragma once
// What the speed-test and signal tests stand on: the shared app stores emptied, a line view model
// of their own over a small grouped list (free, VIP and super-VIP areas), a fake clock, a scripted
// timing agent and pinger, and recorders for the page's tunnel, analytics and notifications.
#include "connection/AutoLineChoice.h"
#include "connection/LineViewModel.h"
#include "connection/PingManager.h"
#include "core/account/StatusViewModel.h"
#include "core/store/CacheManager.h"
#include "core/store/WIShareData.h"
#include "lines/GroupSignalTest.h"
#include "lines/VLLineSpeedView.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Timer.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>

namespace linestest {

// These are child group ids. areaGroups hangs 11 under area 1, 21 and 22 under area 2, and 31
// under area 3. line() gives mode 0 only to kFreeGroup.
constexpr qint32 kFreeGroup = 11;
constexpr qint32 kVipGroup = 21;
constexpr qint32 kOtherVipGroup = 22;
constexpr qint32 kSuperVipGroup = 31;

inline CacheManager& cache() { return CacheManager::sharedManager(); }
inline WIShareData& shareData() { return WIShareData::sharedWIShareData(); }
inline StatusViewModel& status() { return StatusViewModel::sharedBaseViewModel(); }

// Every group gets privilege 1 and a name built from its id, for example "组 21".
inline GroupPtr group(qint32 id, qint32 parentId)
{
    auto g = std::make_shared<WISDLineGroup>();
    g->groupId = id;
    g->parentId = parentId;
    g->groupName = QStringLiteral("组 %1").arg(id);
    g->privilege = 1;
    return g;
}

// The three top-level areas, ids 1 to 3, have parent 0. Area 2 has two child groups and the others
// have one each.
inline GroupList areaGroups()
{
    return {group(1, 0),          group(2, 0),
            group(3, 0),          group(kFreeGroup, 1),
            group(kVipGroup, 2),  group(kOtherVipGroup, 2),
            group(kSuperVipGroup, 3)};
}

// Each line is open to the automatic choice, with weight 1, delays of 50 ms and speed "0". Tests
// override single fields afterwards.
inline LinePtr line(const QString& host, qint32 groupId, qint32 port = 443)
{
    auto l = std::make_shared<WISDServerLineInfo>();
    l->host = host;
    l->port = port;
    l->provider = QStringLiteral("TOBREL");
    l->cnName = QStringLiteral("直连 ") + host;  // the speed page picks direct lines
    l->groupId = groupId;
    l->mode = groupId == kFreeGroup ? 0 : 1;
    l->allowAuto = 1;
    l->weight = 1.0;
    l->pingTime = QStringLiteral("1");
    l->pingDelay = 50;
    l->newDelay = 50;
    l->speed = QStringLiteral("0");
    return l;
}

// Returns the first line with the host, skips null entries, and gives nullptr when no line
// matches.
inline LinePtr byHost(const LineList& lines, const QString& host)
{
    for (const LinePtr& l : lines)
        if (l && l->host == host)
            return l;
    return nullptr;
}

// Null entries show as "(none)", so lists with gaps still compare position by position.
inline QStringList hostsOf(const LineList& lines)
{
    QStringList out;
    for (const LinePtr& l : lines)
        out.append(l ? l->host : QStringLiteral("(none)"));
    return out;
}

// What the timing agents were asked, and the answer block of the last one.
struct AgentLog {
    int made = 0;
    int cancels = 0;
    QList<LineList> started;
    LineTimingAgent::Block block;

    void answer(const QString& host, qint32 port, double ms)
    {
        // A success carries the host's probe URL, the port as text, no error and the timing in ms.
        // It goes to the block set last, because each setBlock overwrites the field.
        block(FFNetworkAgent::probeUrl(host), QString::number(port), std::nullopt, ms);
    }
    // A failed fetch is reported twice: its timing without an address, then its error.
    void fail(const QString& host, qint32 port)
    {
        // The first report has an empty URL. The second has the probe URL and a connection-refused
        // error. Both carry a time of 0.
        block(QUrl(), QString::number(port), std::nullopt, 0);
        block(FFNetworkAgent::probeUrl(host), QString::number(port),
              FFNetworkAgentError{QNetworkReply::ConnectionRefusedError, "Connection refused",
                                  FFNetworkAgent::probeUrl(host)},
              0);
    }
};

class ScriptedAgent : public LineTimingAgent {
public:
    // Each agent bumps made when constructed. The log is shared with the fixture, so it outlives
    // any agent the page destroys.
    explicit ScriptedAgent(std::shared_ptr<AgentLog> log) : m_log(std::move(log)) { ++m_log->made; }
    void setBlock(Block block) override { m_log->block = std::move(block); }
    void startTasks(const LineList& lines) override { m_log->started.append(lines); }
    void cancelAll() override { ++m_log->cancels; }

private:
    std::shared_ptr<AgentLog> m_log;
};

// Keeps each batch and answers when told.
class ScriptedPinger : public LinePinger {
public:
    struct Batch {
        LineList lines;
        CompleteOnePing one;
        CompleteAllPing all;
    };
    // Only records the batch. No completion runs until a test calls the stored one or all itself.
    void pingLineArray(const LineList& lines, CompleteOnePing one, CompleteAllPing all) override
    {
        batches.append({lines, std::move(one), std::move(all)});
    }
    QList<Batch> batches;
};

struct Notice {
    QString name;
    QVariant object;
};

class LinesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The preference database's directory is created before the database is cleared.
        platform::paths::ensureDir(QFileInfo(cache().preference().dbPath()).absolutePath());
        shareData().setGroupId(QStringLiteral("group.cc.holvane.major.targetvpn"));
        cache().preference().clearDB();
        shareData().setPingLineResultArr({});
        // The automatic choice's pool sizes: every candidate fits.
        shareData().setVipAutoLines(10);
        shareData().setFreeAutoLines(10);
        shareData().setAutoConnectionLinesGroup(0);
        shareData().setAutoConnectionLinesFast(10);
        status().setVpnOpened(false);
        status().setIsSmart(0);
        // The view model is made only after the stores are reset. The tunnel's status query
        // answers 3024 at once, the code the speed-page tests treat as stopped.
        vm = std::make_unique<LineViewModel>(cache(), shareData());
        vm->setTunnel({[](std::function<void(qint32)> block) { block(3024); }, [] {}});
        clock = std::make_unique<platform::FakeClock>();
        // Observers are added with a null sender, so they hear these names from any poster. Each
        // post is kept with its name in order, and the tokens are kept for TearDown.
        for (const QString& name : {VLLineSpeedView::kSkipViewAction, VLLineSpeedView::kCloseSocksAction,
                                    StatusViewModel::kIneDelegateReturnedNotification})
            m_tokens.append(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this, name](const platform::Notification& n) { notices.append({name, n.object}); }));
    }
    void TearDown() override
    {
        // The observers go first, so nothing done during teardown lands in notices. The clock is
        // reset before the view model.
        for (auto token : m_tokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        status().setVpnOpened(false);
        status().setIsSmart(0);
        clock.reset();
        vm.reset();
    }

    // Groups the lines and stores them as the ping results.
    LineList load(const LineList& lines)
    {
        // The order is: set the lines, group them into areaGroups, then save the same lines as the
        // ping cache. The input is returned so callers can index into it.
        vm->setServerLines(lines);
        vm->sortGroups(areaGroups());
        vm->savePingCache(lines);
        return lines;
    }

    VLLineSpeedView::Environment pageEnvironment()
    {
        VLLineSpeedView::Environment e;
        e.lineVM = vm.get();
        e.shareData = &shareData();
        e.statusVM = &status();
        e.cache = &cache();
        // The lambdas read fixture fields when they are called, not when they are built. A test
        // can change member or tunnelCode after making the page.
        e.inTheVipTime = [this] { return member; };
        e.pinger = &pinger;
        e.makeAgent = [log = agents] { return std::make_unique<ScriptedAgent>(log); };
        // Counts every status query and answers tunnelCode synchronously, on the calling thread.
        e.getVPNStatus = [this](std::function<void(qint32)> block) {
            ++statusQueries;
            block(tunnelCode);
        };
        e.disconnect = [this] { ++disconnects; };
        e.recordEvent = [this](const QString& id, const QVariantMap& desc) { events.append({id, desc}); };
        e.recordAlertWords = [this](const QString& msg) { alertWords.append(msg); };
        e.deleteDownloadFileCache = [this] { ++leftoverClears; };
        return e;
    }

    GroupSignalTest::Environment signalEnvironment()
    {
        // The same services and agent factory as the page gets, given positionally in the order of
        // GroupSignalTest::Environment's fields.
        return {vm.get(), &shareData(), &status(), &cache(), [log = agents] { return std::make_unique<ScriptedAgent>(log); }};
    }

    QList<Notice> noticesNamed(const QString& name) const
    {
        QList<Notice> out;
        for (const Notice& n : notices)
            if (n.name == name)
                out.append(n);
        return out;
    }

    std::unique_ptr<LineViewModel> vm;
    std::unique_ptr<platform::FakeClock> clock;
    std::shared_ptr<AgentLog> agents = std::make_shared<AgentLog>();
    ScriptedPinger pinger;
    // By default the page sees a member and a tunnel code of 3024.
    bool member = true;
    qint32 tunnelCode = 3024;
    int statusQueries = 0;
    int disconnects = 0;
    int leftoverClears = 0;
    QList<QPair<QString, QVariantMap>> events;
    QStringList alertWords;
    QList<Notice> notices;

private:
    QList<platform::NotificationCenter::Token> m_tokens;
};

}  // namespace linestest
