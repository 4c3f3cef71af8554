#pragma once
// The speed-test page ("测速选路") that the line chooser lays over its list. For a member it lists
// candidate lines of the member areas, times one request to each (at most eight answers within
// three seconds), ranks them, keeps the ranked list for one day and connects to a ranked line
// from its row; everyone else sees the candidates without results and a way to the VIP page.
//
// Main thread only. The tunnel status may be answered on another thread: the answer is moved to
// the page's thread and dropped once the page is gone. Time comes from platform::clock and the
// only delay (the retry after a disconnect) is a platform::Timer of the page, so tests step a
// FakeClock; the pinger, the timing agent, the tunnel, membership and analytics are handed in.
#include "connection/AutoLineChoice.h"
#include "connection/LineGrouping.h"
#include "lines/VLHudPanel.h"
#include "platform/Timer.h"
#include "ui/VLBaseView.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class CacheManager;
class LineViewModel;
class QScrollArea;
class StatusViewModel;
class VLCustomButton;
class VLCustomLabel;
class VLLineSpeedCell;
class WIShareData;

class VLLineSpeedView : public VLBaseView {
    Q_OBJECT
public:
    // What the page works with; shared() is the app's.
    struct Environment {
        LineViewModel* lineVM = nullptr;
        WIShareData* shareData = nullptr;
        StatusViewModel* statusVM = nullptr;
        CacheManager* cache = nullptr;
        std::function<bool()> inTheVipTime;
        LinePinger* pinger = nullptr;
        AutoLineChoice::AgentFactory makeAgent;
        std::function<void(std::function<void(qint32)>)> getVPNStatus;
        std::function<void()> disconnect;
        std::function<void(const QString& eventId, const QVariantMap& desc)> recordEvent;
        std::function<void(const QString& msg)> recordAlertWords;
        // Clears the probe library's download leftovers; returns at once.
        std::function<void()> deleteDownloadFileCache;

        static Environment shared();
    };

    // Page states.
    enum SpeedType : quint64 { kReady = 1, kRunning = 2, kEnding = 3, kPressedWhileRunning = 4, kResult = 5 };

    static constexpr int kWidth = 420;
    static constexpr int kHeight = 546;
    static constexpr int kRowHeight = 48;
    static constexpr qint64 kAnswerWindowMs = 3000;
    static constexpr double kFailedSpeedMs = 10.0;
    static constexpr int kMaxResults = 8;
    static constexpr std::chrono::milliseconds kRetryDelay{1300};

    static inline const QString kTitle = QStringLiteral("测速选路");
    static inline const QString kStartTitle = QStringLiteral("开始测速");
    static inline const QString kRestartTitle = QStringLiteral("重新测速");
    static inline const QString kVipTitle = QStringLiteral("购买VIP开始测速");
    static inline const QString kDisconnectFirst = QStringLiteral("请断开VPN连接，进行线路测速");
    static inline const QString kUnusableLine = QStringLiteral("此线路测速无法使用");
    static inline const QString kLineGone = QStringLiteral("该线路信息已失效，请重新测速或更换其它线路");
    static inline const QString kGameMode = QStringLiteral("当前处于游戏模式，无法使用应用线路噢~");
    static inline const QString kSwitchMode = QStringLiteral("切换模式");
    static inline const QString kLoadingTip = QStringLiteral("正在加载线路");
    // Said in place of a ranking when a run kept no answer.
    static inline const QString kNoResultTip = QStringLiteral("未能测出线路速度，请稍后重新测速");
    static inline const QString kDownloadTest = QStringLiteral("DownloadTest");
    static inline const QString kDownloadUrl = QStringLiteral("http://%1:61002/500k");
    static inline const QString kCloseSocksAction = QStringLiteral("CloseSocksAction");
    static inline const QString kSkipViewAction = QStringLiteral("SkipViewAction");

    explicit VLLineSpeedView(QWidget* parent = nullptr);
    VLLineSpeedView(Environment environment, QWidget* parent = nullptr);
    ~VLLineSpeedView() override;

    // Set by the host right after construction.
    void setBtmCellClick(std::function<void()> block) { m_btmCellClick = std::move(block); }
    void setConnectClick(std::function<void(const LinePtr&)> block) { m_connectClick = std::move(block); }
    void setIsConnecting(bool connecting) { m_isConnecting = connecting; }
    bool isConnecting() const { return m_isConnecting; }

    quint64 speedType() const { return m_speedType; }
    const LineList& testArray() const { return m_testArray; }
    bool isWeight() const { return m_isWeight; }

    // A line whose measured value is divided by its weight.
    static bool isWeightedLine(const WISDServerLineInfo& line);

    // ---- Opening and the buttons -----------------------------------------------------------
    void loadFreeUI();
    void loadVipUI();
    void showResetTestState();
    void doStartTestSpeedAction();
    void doSkipVipPageAction();
    void backAction();
    // A row's connect button handed over line.
    void connectRow(const LinePtr& line);

    // ---- The run -----------------------------------------------------------------------------
    void showVipUserView();
    void updateCell(const LineList& lines);
    void continueTest();
    void clearViewAgainPing();
    void updateNetDealy();
    void netWorkPingUrl();
    void startDownload();
    void conclusionResults();
    void stopOrAllEnd();
    void record();

    // ---- The table ---------------------------------------------------------------------------
    int numberOfRows() const { return int(m_testArray.size()); }
    void reloadData();
    QList<VLLineSpeedCell*> cells() const;

    VLCustomButton* startTestBtn() const { return m_startTestBtn; }
    VLCustomButton* bottomBtn() const { return m_bottomBtn; }
    QWidget* bottomView() const { return m_bottomView; }
    QWidget* tableView() const { return m_tableView; }
    VLCustomLabel* noResultLabel() const { return m_noResultLabel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Run;
    struct LatencyPhase;

    void setUI();
    void setTopToolView();
    void loadContent();
    void loadBottom();
    void tunnelStatusAnswered(qint32 code);
    void showOkAlert(const QString& title);
    void timedReport(const std::shared_ptr<Run>& run, const QUrl& url, const QString& port, double milliseconds);
    void endRun(const std::shared_ptr<Run>& run);
    void latencyAnswer(const std::shared_ptr<LatencyPhase>& phase, const LinePtr& line, qint32 tag, double seconds);
    void endLatencyPhase(const std::shared_ptr<LatencyPhase>& phase);
    void setStartButtonClickable(bool clickable);

    Environment m_env;
    AutoLineChoice m_choice;
    quint64 m_speedType = kReady;
    LineList m_testArray;
    bool m_isWeight = false;
    qint32 m_pingTag = 0;
    qint32 m_recordIndex = 0;
    bool m_isConnecting = false;
    std::function<void()> m_btmCellClick;
    std::function<void(const LinePtr&)> m_connectClick;

    std::shared_ptr<Run> m_run;
    std::shared_ptr<LatencyPhase> m_phase;
    platform::Timer m_retry{this};
    platform::Timer m_runDeadline{this};
    HudMaterial m_material{this};

    QWidget* m_topToolView = nullptr;
    VLCustomButton* m_backBtn = nullptr;
    VLCustomLabel* m_topTitleLabel = nullptr;
    VLCustomLabel* m_topLineNameLabel = nullptr;
    VLCustomLabel* m_topSpeedNumLabel = nullptr;
    QScrollArea* m_mainScrollView = nullptr;
    QWidget* m_tableView = nullptr;
    QWidget* m_bottomView = nullptr;
    VLCustomButton* m_startTestBtn = nullptr;
    VLCustomButton* m_bottomBtn = nullptr;
    VLCustomLabel* m_noResultLabel = nullptr;
};
