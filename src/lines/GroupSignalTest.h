#pragma once
// The line chooser's group signal test: while the tunnel is off, the lines of the member areas are
// timed group by group (time to the first byte of the probe file, not a ping) and every measured
// line gets a signal level (1 or 2) that the chooser's state icons show. A run starts at most once
// in 21600 s ("SingeTest"); in between the levels of the stored ping cache are shown.
//
// One run outlives the chooser that started it: answers keep updating the lines and the ping
// cache, and the icons of every chooser still alive. Main thread only; time comes from
// platform::clock and the timing agent is handed in, so tests step a FakeClock and script it.
#include "connection/AutoLineChoice.h"
#include "connection/LineGrouping.h"
#include "platform/Timer.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>

class CacheManager;
class LineViewModel;
class StatusViewModel;
class WIShareData;

class GroupSignalTest : public QObject {
    Q_OBJECT
public:
    using ShowSignal = std::function<void(const LinePtr& line)>;

    struct Environment {
        LineViewModel* lineVM = nullptr;
        WIShareData* shareData = nullptr;
        StatusViewModel* statusVM = nullptr;
        CacheManager* cache = nullptr;
        AutoLineChoice::AgentFactory makeAgent;

        static Environment shared();
    };

    static constexpr qint64 kAnswerWindowMs = 3000;
    static constexpr double kWeakAnswerMs = 10.0;

    static GroupSignalTest& shared();
    explicit GroupSignalTest(Environment environment, QObject* parent = nullptr);
    ~GroupSignalTest() override;

    // Shows the levels on a chooser's icons while view lives.
    void addSignalView(QObject* view, ShowSignal showSignal);

    // Runs netWorkPingUrl when there are lines; else nothing.
    void updateNetDealy();
    // The window check and the start of a run.
    void netWorkPingUrl();
    // Tests the first group of testGoupArr.
    void doGroupSignalTest();

    const GroupList& testGoupArr() const { return m_testGoupArr; }
    const LineList& tmpPingArr() const { return m_tmpPingArr; }

    // The groups of a run in test order.
    GroupList groupOrder() const;

private:
    struct Group;

    void answer(const std::shared_ptr<Group>& group, const QUrl& url, const QString& port, double milliseconds);
    void count(const std::shared_ptr<Group>& group, const LinePtr& line, qint64 elapsed, double milliseconds);
    void setRightCVTypeWithServerLineInfo(const LinePtr& line);

    Environment m_env;
    GroupList m_testGoupArr;
    LineList m_tmpPingArr;
    std::shared_ptr<Group> m_group;
    platform::Timer m_deadline{this};
    QList<QPair<QPointer<QObject>, ShowSignal>> m_views;
};
