/*
 * Times the lines of each group of a run in turn and turns their answers into signal levels.
 * netWorkPingUrl either replays the cached levels or builds the group order, stamps the next
 * expiry and calls doGroupSignalTest; that starts a timing agent and a deadline for the first
 * group, and each answer or the deadline goes through answer or count. When every line of the
 * group is counted, count ranks them, pushes each level to the registered choosers, stores the
 * ping cache and starts the next group while the tunnel stays off. Only the newest group, held in
 * m_group, can stop the deadline timer.
 */
#include "lines/GroupSignalTest.h"

#include "connection/LineViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/store/CacheManager.h"
#include "core/store/WIShareData.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <QDebug>
#include <QUrl>

// One group under test: its lines, its start, the answers in arrival order by kind (A quick, B 10
// ms or less, C late) and the lines already counted.
struct GroupSignalTest::Group {
    LineList lines;
    qint64 startMs = 0;
    LineList quick, weak, late;
    QSet<const WISDServerLineInfo*> counted;
    // Set once every line is counted; later reports and the deadline then leave the group alone.
    bool finished = false;
    // Held by the group so the agent lives while its reports can still arrive; count moves it out
    // when the group ends.
    std::shared_ptr<LineTimingAgent> agent;
};

GroupSignalTest::Environment GroupSignalTest::Environment::shared()
{
    Environment e;
    e.lineVM = &LineViewModel::sharedBaseViewModel();
    e.shareData = &WIShareData::sharedWIShareData();
    e.statusVM = &StatusViewModel::sharedBaseViewModel();
    e.cache = &CacheManager::sharedManager();
    e.makeAgent = AutoLineChoice::networkAgent();
    return e;
}

GroupSignalTest& GroupSignalTest::shared()
{
    static GroupSignalTest* test = new GroupSignalTest(Environment::shared());
    return *test;
}

GroupSignalTest::GroupSignalTest(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment))
{
}

GroupSignalTest::~GroupSignalTest()
{
    if (m_group && m_group->agent)
        m_group->agent->cancelAll();
}

void GroupSignalTest::addSignalView(QObject* view, ShowSignal showSignal)
{
    // A chooser that registers again replaces its earlier icons' callback.
    m_views.removeIf([view](const auto& entry) { return entry.first.isNull() || entry.first == view; });
    m_views.append({QPointer<QObject>(view), std::move(showSignal)});
}

void GroupSignalTest::setRightCVTypeWithServerLineInfo(const LinePtr& line)
{
    // Entries whose chooser was destroyed are dropped first.
    m_views.removeIf([](const auto& entry) { return entry.first.isNull(); });
    // The callbacks run on a copy, so one that registers or removes a chooser does not disturb
    // this loop.
    const auto views = m_views;
    for (const auto& [view, show] : views)
        if (view && show)
            show(line);
}

void GroupSignalTest::updateNetDealy()
{
    if (!m_env.lineVM->serverLines().isEmpty())
        netWorkPingUrl();
}

void GroupSignalTest::netWorkPingUrl()
{
    // Cleared up front, so a run that finds no groups leaves it empty.
    m_tmpPingArr.clear();
    const std::optional<QString> stored = m_env.cache->getLastSingeTestDate();
    // The stored text is the expiry written by an earlier run; while the current time's text does
    // not sort after it, the levels of the stored ping cache are replayed and nothing is timed.
    if (stored && !(CacheManager::dateText(platform::clock::now()) > *stored)) {
        m_tmpPingArr = m_env.shareData->pingLineResultArr().value_or(LineList());
        for (const LinePtr& line : std::as_const(m_tmpPingArr))
            setRightCVTypeWithServerLineInfo(line);
        return;
    }
    // Reset here, before the first request, where every reader of the lines runs.
    for (const LinePtr& line : m_env.lineVM->serverLines())
        if (line)
            line->signal = 0;
    m_testGoupArr = groupOrder();
    // With no groups the expiry is not written, so the next call tries again.
    if (m_testGoupArr.isEmpty())
        return;
    const QString next = CacheManager::expiryText(CacheManager::kSingeTestExpirySeconds, platform::clock::now());
    m_env.cache->setLastSingeTest(next);
    qInfo().noquote() << QStringLiteral("lastSingeTestDate:%1").arg(next);
    doGroupSignalTest();
}

GroupList GroupSignalTest::groupOrder() const
{
    LineViewModel& vm = *m_env.lineVM;
    GroupList vip = vm.vipGroup();
    GroupList superVip = vm.superVipGroup();
    const LinePtr current = vm.currentLine();
    // An automatically chosen current line leaves both lists in model order.
    if (!(current && current->autoSelect)) {
        GroupPtr reference = vm.currentGroup();
        if (!reference && current)
            reference = vm.queryGroupPrivilegeWithLineGroupId(current->groupId);
        // A current game line outranks the current group and the current line's group.
        if (const LinePtr game = vm.currentGameLine())
            reference = vm.queryGroupPrivilegeWithLineGroupId(game->groupId);
        const auto toFront = [&reference](GroupList& groups) {
            for (qsizetype i = 0; reference && i < groups.size(); ++i) {
                if (groups[i] && groups[i]->groupId == reference->groupId) {
                    groups.move(i, 0);
                    return;
                }
            }
        };
        toFront(vip);
        toFront(superVip);
    }
    // The ranks are read from the model's own first groups, not from the copies just reordered.
    // With no VIP group the rank is 0 and with no super VIP group it is 2. Example: VIP rank 3 and
    // super rank 1 put the super VIP groups first; equal ranks keep VIP first.
    const qint32 vipRank = vm.vipGroup().isEmpty() || !vm.vipGroup().first() ? 0 : vm.vipGroup().first()->isRankFirst;
    const qint32 superRank =
        vm.superVipGroup().isEmpty() || !vm.superVipGroup().first() ? 2 : vm.superVipGroup().first()->isRankFirst;
    return vipRank > superRank ? superVip + vip : vip + superVip;
}

void GroupSignalTest::doGroupSignalTest()
{
    auto group = std::make_shared<Group>();
    const GroupPtr first = m_testGoupArr.value(0);
    group->lines = first ? modelsOf<WISDServerLineInfo>(first->lines) : LineList();
    // m_group is replaced before the empty check, so a report from the previous group's agent no
    // longer matches and is dropped by its weak pointer.
    group->lines.removeAll(nullptr);
    group->startMs = platform::clock::nowMSecs();
    m_group = group;
    // A group without lines gets no answer, and the run ends with it.
    if (group->lines.isEmpty())
        return;
    group->agent = std::shared_ptr<LineTimingAgent>(m_env.makeAgent());
    QPointer<GroupSignalTest> self(this);
    std::weak_ptr<Group> weak = group;
    // The callback holds only weak references, so a report after this object or this group is gone
    // does nothing.
    group->agent->setBlock(
        [self, weak](const QUrl& url, const QString& port, const std::optional<FFNetworkAgentError>&, double ms) {
            const auto current = weak.lock();
            if (self && current)
                self->answer(current, url, port, ms);
        });
    group->agent->startTasks(group->lines);
    // A line whose report never comes counts as late once the window closes, so the group ends.
    m_deadline.startOnce(std::chrono::milliseconds(kAnswerWindowMs), [this, weak] {
        const auto current = weak.lock();
        if (!current || current->finished)
            return;
        for (const LinePtr& line : std::as_const(current->lines))
            if (!current->counted.contains(line.get()))
                count(current, line, kAnswerWindowMs, 0);
    });
}

void GroupSignalTest::answer(const std::shared_ptr<Group>& group, const QUrl& url, const QString& port,
                             double milliseconds)
{
    if (group->finished)
        return;
    // Lateness is the time since the group started, not the reported time; the reported time only
    // sets speed and kind.
    const qint64 elapsed = platform::clock::nowMSecs() - group->startMs;
    const QString host = url.host();
    const qint32 portNumber = port.toInt();
    if (host.isEmpty())
        return;
    // A line counts once: the first report naming it decides. Lines sharing a host and port take
    // one report each, the last one in group order first.
    LinePtr line;
    for (const LinePtr& candidate : std::as_const(group->lines))
        if (candidate->host == host && candidate->port == portNumber && !group->counted.contains(candidate.get()))
            line = candidate;
    if (line)
        count(group, line, elapsed, milliseconds);
}

void GroupSignalTest::count(const std::shared_ptr<Group>& group, const LinePtr& line, qint64 elapsed,
                            double milliseconds)
{
    group->counted.insert(line.get());
    // A line reached at or after 3000 ms, including one counted by the deadline, gets speed "0"
    // and goes last.
    if (elapsed >= kAnswerWindowMs) {
        line->speed = QStringLiteral("0");
        group->late.append(line);
    } else {
        line->speed = QString::asprintf("%.2f", milliseconds);
        (milliseconds <= kWeakAnswerMs ? group->weak : group->quick).append(line);
    }
    line->speedTime = QString::number(platform::clock::nowMSecs());

    if (group->quick.size() + group->weak.size() + group->late.size() != group->lines.size())
        return;
    group->finished = true;
    // The timer is shared; a finished older group must not stop the deadline of a newer one.
    if (group == m_group)
        m_deadline.stop();
    const LineList joined = group->quick + group->weak + group->late;
    // k is 30% of the lines rounded down and indices 0 to k get level 1. Example: 10 lines give k
    // = 3, so four lines get level 1 and six get level 2; one line gets level 1.
    const qsizetype k = qsizetype(double(joined.size()) * 0.3);
    for (qsizetype i = 0; i < joined.size(); ++i) {
        joined[i]->signal = i <= k ? 1 : 2;
        setRightCVTypeWithServerLineInfo(joined[i]);
    }
    const LineList stored = m_env.lineVM->matchPingArray(joined);
    m_env.lineVM->savePingCache(stored);
    m_tmpPingArr = stored;
    if (group->agent) {
        group->agent->cancelAll();
        // The agent's last reference moves into the dispatched task, which drops it when that task
        // runs rather than inside this call.
        platform::dispatchMain([agent = std::move(group->agent)] {});
    }

    // With the tunnel on, the remaining groups are dropped and the run ends after this group.
    if (!m_env.statusVM->vpnOpened()) {
        if (!m_testGoupArr.isEmpty()) {
            m_testGoupArr.removeFirst();
            if (!m_testGoupArr.isEmpty())
                doGroupSignalTest();
        }
    } else {
        m_testGoupArr.clear();
    }
}
