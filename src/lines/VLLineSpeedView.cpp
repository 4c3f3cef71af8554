/*
 * Runs the speed-test page: it lists candidate lines, times them, ranks the answers and stores the
 * result. setUI builds the toolbar, list and bottom bar, then takes the free path (rows from the
 * model plus a button to the vip page) or the vip path (a stored result still in date, or a fresh
 * candidate list). Start checks the tunnel through getVPNStatus, and tunnelStatusAnswered either
 * asks to close the tunnel or starts continueTest, running a fresh latency phase first when a
 * result is shown. One Run is carried by startDownload, timedReport and endRun; conclusionResults
 * then sorts, ranks, caches and records it. Every outside service comes through Environment.
 */
#include "lines/VLLineSpeedView.h"

#include "DialTest/DialTestSDk.h"
#include "VIZAZA/VIZAZA.h"
#include "analytics/AnalyticsViewModel.h"
#include "connection/LineViewModel.h"
#include "connection/PingManager.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/store/CacheManager.h"
#include "core/store/WIShareData.h"
#include "core/util/CCLanguageManager.h"
#include "lines/VLLineSpeedCell.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLLoaddingView.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The bottom bar follows the page's rounded bottom corners, inside its 1-point border.
class BottomBar : public QWidget {
public:
    static QColor color() { return ui::rgb(23, 33, 35); }
    static constexpr qreal kRadius = 11;

    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 1-point inset at the sides and bottom keeps the bar inside the page's 1-point
        // border.
        const QRectF r = QRectF(rect()).adjusted(1, 0, -1, -1);
        QPainterPath path;
        path.moveTo(r.topLeft());
        path.lineTo(r.topRight());
        path.lineTo(r.right(), r.bottom() - kRadius);
        // The bottom corners are arcs of radius 11, one less than the page's 12, swept clockwise;
        // the top corners stay square.
        path.arcTo(QRectF(r.right() - 2 * kRadius, r.bottom() - 2 * kRadius, 2 * kRadius, 2 * kRadius), 0, -90);
        path.lineTo(r.left() + kRadius, r.bottom());
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * kRadius, 2 * kRadius, 2 * kRadius), 270, -90);
        path.closeSubpath();
        p.fillPath(path, color());
    }
};

QString localized(const QString& key) { return CCLanguageManager::shareInstance().localizedStringForKey(key); }

// A line is counted once per batch, by the host and port its report names.
QString lineKey(const QString& host, qint32 port) { return host + QLatin1Char(':') + QString::number(port); }

}  // namespace

// One timed run: the answers kept in arrival order, the failures, the rows already answered and
// the reports that named no row.
struct VLLineSpeedView::Run {
    qint64 startMs = 0;
    LineList results;
    int failures = 0;
    // Rows are keyed by address, so one row takes at most one report.
    QSet<const WISDServerLineInfo*> answered;
    // The host:port keys of reports that matched no row, each counted once.
    QSet<QString> strays;
    // Set once by endRun; later reports and the deadline then do nothing.
    bool ended = false;
    // Held by the run and released on the main queue when the run ends.
    std::shared_ptr<LineTimingAgent> agent;
};

// One fresh latency phase before a repeated run.
struct VLLineSpeedView::LatencyPhase {
    qint64 startMs = 0;
    // answers starts at 1 and also counts answers inside the window. With 10 lines whose parentId
    // is not 1, lateAllowance is 2, so an answer after the window is recorded only if at most one
    // answer came before it.
    int answers = 1;
    int lateAllowance = 0;  // answers still recorded after the window: a fifth of the member lines
    bool done = false;
    LineList lines;
};

// Wires every hook to the app-wide singletons; the second constructor accepts any other
// Environment.
VLLineSpeedView::Environment VLLineSpeedView::Environment::shared()
{
    Environment e;
    e.lineVM = &LineViewModel::sharedBaseViewModel();
    e.shareData = &WIShareData::sharedWIShareData();
    e.statusVM = &StatusViewModel::sharedBaseViewModel();
    e.cache = &CacheManager::sharedManager();
    e.inTheVipTime = [] { return UserViewModel::sharedBaseViewModel().inTheVipTime(); };
    e.pinger = &PingManager::sharedManager();
    e.makeAgent = AutoLineChoice::networkAgent();
    e.getVPNStatus = [](std::function<void(qint32)> block) { VIZAZA::sharedVIZAZA().getVPNStatus(std::move(block)); };
    e.disconnect = [] { VIZAZA::sharedVIZAZA().disconnect(); };
    e.recordEvent = [](const QString& eventId, const QVariantMap& desc) {
        AnalyticsViewModel::sharedBaseViewModel().recordEventWithEventId(eventId, desc);
    };
    e.recordAlertWords = [](const QString& msg) { AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(msg); };
    e.deleteDownloadFileCache = [] { DialTestSDk().deleteDownloadFileCache(); };
    return e;
}

VLLineSpeedView::VLLineSpeedView(QWidget* parent) : VLLineSpeedView(Environment::shared(), parent) {}

VLLineSpeedView::VLLineSpeedView(Environment environment, QWidget* parent)
    : VLBaseView(parent), m_env(std::move(environment)),
      m_choice(*m_env.lineVM, *m_env.shareData, *m_env.pinger, m_env.makeAgent, AutoLineChoice::randomDraw())
{
    setUI();
}

VLLineSpeedView::~VLLineSpeedView()
{
    // Cancels the timing tasks of a run still in progress.
    if (m_run && m_run->agent)
        m_run->agent->cancelAll();
}

// For example, weights 0.5 and 2 rank the line; 0, 1 and 150 do not.
bool VLLineSpeedView::isWeightedLine(const WISDServerLineInfo& line)
{
    // Only a weight that divides to a finite, positive figure ranks the line.
    return line.weight > 0.0 && line.weight < 100.0 && line.weight != 1.0;
}

// ---- Building --------------------------------------------------------------------------------

void VLLineSpeedView::setUI()
{
    setObjectName(QStringLiteral("VLLineSpeedView"));
    resize(kWidth, kHeight);
    setCornerRadius(12);
    setBorder(1, ui::white(0.25));
    // The page starts ready with an empty list; the vip or free path fills it afterwards.
    m_speedType = kReady;
    m_testArray.clear();
    setTopToolView();
    loadContent();
    loadBottom();
    // A missing inTheVipTime hook counts as not being in vip time.
    if (m_env.inTheVipTime && m_env.inTheVipTime())
        loadVipUI();
    else
        loadFreeUI();
}

void VLLineSpeedView::paintEvent(QPaintEvent* event)
{
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        // The frosted fill is painted first and closed off before VLBaseView paints over it.
        m_material.paint(p, path, VLHudPanel::fillColor());
    }
    VLBaseView::paintEvent(event);
}

void VLLineSpeedView::setTopToolView()
{
    m_topToolView = new QWidget(this);
    m_topToolView->setGeometry(0, 0, kWidth, 44);

    auto* pill = new VLBaseView(m_topToolView);
    pill->setIsAddEventArea(true);
    pill->setBackgroundColor(ui::white(0.05));
    pill->setBorder(0.5, ui::white(0.1));
    pill->setCornerRadius(14);
    pill->setGeometry(16, 15, 28, 28);
    m_backBtn = new VLCustomButton(pill);
    m_backBtn->setObjectName(QStringLiteral("backBtn"));
    m_backBtn->setImage(QStringLiteral("back_icon"));
    m_backBtn->setGeometry(7, 7, 14, 14);
    connect(m_backBtn, &VLCustomButton::clicked, this, &VLLineSpeedView::backAction);

    m_topTitleLabel = new VLCustomLabel(m_topToolView);
    m_topTitleLabel->setFont(ui::font(QStringLiteral("PingFangSC-Medium"), 20));
    m_topTitleLabel->setTextColor(ui::white(0.95));
    m_topTitleLabel->setBackgroundColor(Qt::transparent);
    m_topTitleLabel->setText(kTitle);
    m_topTitleLabel->setLineHeight(28);
    // The title starts 8 after the 28-wide back pill at x 16, so at x 52.
    m_topTitleLabel->setGeometry(16 + 28 + 8, 15, 200, 28);

    const auto header = [this](const QString& text) {
        auto* label = new VLCustomLabel(this);
        label->setFont(ui::regularFont(14));
        label->setTextColor(ui::rgb(227, 227, 227, 0.5));
        label->setBackgroundColor(Qt::transparent);
        label->setText(text);
        label->setLineHeight(20);
        return label;
    };
    m_topLineNameLabel = header(QStringLiteral("线路名称"));
    const int nameWidth = m_topLineNameLabel->sizeHint().width();
    m_topLineNameLabel->setGeometry(30, 44 + 20, nameWidth, 20);
    m_topSpeedNumLabel = header(QStringLiteral("速度"));
    // The speed header starts 166 past the end of the name header, so its x follows the name
    // header's measured width.
    m_topSpeedNumLabel->setGeometry(30 + nameWidth + 166, 44 + 20, m_topSpeedNumLabel->sizeHint().width(), 20);
}

void VLLineSpeedView::loadContent()
{
    m_mainScrollView = new QScrollArea(this);
    m_mainScrollView->setFrameShape(QFrame::NoFrame);
    m_mainScrollView->setAttribute(Qt::WA_TranslucentBackground);
    m_mainScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_mainScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_mainScrollView->setWidgetResizable(true);
    const int top = 44 + 20 + 20;
    // The list fills the space between the headers, which end at 84, and the 76-high bottom bar,
    // with 6 left free at each side.
    m_mainScrollView->setGeometry(6, top, kWidth - 12, kHeight - 76 - top);
    m_tableView = new QWidget;
    m_tableView->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(m_tableView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The trailing stretch keeps the rows packed at the top; the no-result label goes in at index
    // 0 ahead of them.
    layout->addStretch(1);
    m_mainScrollView->setWidget(m_tableView);
    // The list draws no background of its own: the page shows through.
    m_mainScrollView->viewport()->setAutoFillBackground(false);
    m_tableView->setAutoFillBackground(false);
    QPalette clear = m_mainScrollView->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    m_mainScrollView->setPalette(clear);
    m_mainScrollView->viewport()->setPalette(clear);

    // Heads the list, so it is read before the rows it speaks of.
    m_noResultLabel = new VLCustomLabel(m_tableView);
    m_noResultLabel->setObjectName(QStringLiteral("noResultLabel"));
    m_noResultLabel->setFont(ui::regularFont(13));
    m_noResultLabel->setTextColor(ui::rgb(227, 227, 227, 0.75));
    m_noResultLabel->setBackgroundColor(Qt::transparent);
    m_noResultLabel->setAlignment(Qt::AlignCenter);
    m_noResultLabel->setText(kNoResultTip);
    m_noResultLabel->setFixedHeight(36);
    m_noResultLabel->hide();
    layout->insertWidget(0, m_noResultLabel);
}

void VLLineSpeedView::loadBottom()
{
    auto* bar = new BottomBar(this);
    bar->setObjectName(QStringLiteral("bottomView"));
    bar->setGeometry(0, kHeight - 76, kWidth, 76);
    m_bottomView = bar;
    // Both bottom buttons share one 302 by 40 rect centred in the bar, and each path shows only
    // one of them.
    const QRect buttonRect((kWidth - 302) / 2, (76 - 40) / 2, 302, 40);

    m_startTestBtn = new VLCustomButton(bar);
    m_startTestBtn->setObjectName(QStringLiteral("startTestBtn"));
    m_startTestBtn->setGeometry(buttonRect);
    m_startTestBtn->setBackgroundColor(ui::palette::primary());
    m_startTestBtn->setCornerRadius(12);
    m_startTestBtn->setTitleFont(ui::semiboldFont(14));
    m_startTestBtn->setTextColor(ui::palette::buttonText());
    m_startTestBtn->setTitle(kStartTitle);
    m_startTestBtn->hide();
    connect(m_startTestBtn, &VLCustomButton::clicked, this, &VLLineSpeedView::doStartTestSpeedAction);

    m_bottomBtn = new VLCustomButton(bar);
    m_bottomBtn->setGeometry(buttonRect);
    m_bottomBtn->setBackgroundColor(ui::rgb(255, 189, 106));
    m_bottomBtn->setGradient(ui::rgb(253, 210, 161), ui::rgb(232, 164, 93), QPointF(0, 0.5), QPointF(1, 0.5));
    m_bottomBtn->setCornerRadius(12);
    m_bottomBtn->setTitleFont(ui::semiboldFont(15));
    m_bottomBtn->setTextColor(ui::rgb(7, 16, 71));
    m_bottomBtn->setTitle(kVipTitle);
    m_bottomBtn->hide();
    connect(m_bottomBtn, &VLCustomButton::clicked, this, &VLLineSpeedView::doSkipVipPageAction);
}

// ---- The table -------------------------------------------------------------------------------

void VLLineSpeedView::reloadData()
{
    auto* layout = static_cast<QVBoxLayout*>(m_tableView->layout());
    for (VLLineSpeedCell* cell : cells()) {
        // Old rows leave the layout and are hidden at once, but they are freed only after control
        // returns to the event loop.
        layout->removeWidget(cell);
        cell->hide();
        cell->deleteLater();
    }
    const int width = m_mainScrollView->width();
    for (int row = 0; row < numberOfRows(); ++row) {
        // Each row is built 63 high at the list's width, then fixed at kRowHeight.
        auto* cell = new VLLineSpeedCell(QRect(0, 0, width, 63), *m_env.statusVM, *m_env.lineVM, m_tableView);
        cell->setFixedHeight(kRowHeight);
        cell->setContentInfo(m_testArray.at(row), m_speedType);
        // Row clicks pass connectRow's checks before they reach the page's own connect callback.
        cell->setConnectClick([this](const LinePtr& line) { connectRow(line); });
        // Index row + 1 skips the no-result label, so the rows stay in order above the stretch.
        layout->insertWidget(row + 1, cell);
        cell->show();
    }
    // A result without a single measured row says so rather than ending on a column of "- -".
    const bool measured = std::any_of(m_testArray.cbegin(), m_testArray.cend(),
                                      [](const LinePtr& line) { return line && line->speedType == 2; });
    m_noResultLabel->setVisible(m_speedType == kResult && !measured);
}

QList<VLLineSpeedCell*> VLLineSpeedView::cells() const
{
    QList<VLLineSpeedCell*> out;
    auto* layout = m_tableView->layout();
    // The cast filters out the no-result label and the stretch, so only rows are returned.
    for (int i = 0; i < layout->count(); ++i)
        if (auto* cell = qobject_cast<VLLineSpeedCell*>(layout->itemAt(i)->widget()))
            out.append(cell);
    return out;
}

// ---- Opening ---------------------------------------------------------------------------------

void VLLineSpeedView::loadFreeUI()
{
    m_bottomBtn->show();
    VLLoaddingView::shareInstance().dismissLoading();
    // Clears the stored result and its expiry, so a later vip opening finds no stored result.
    m_env.cache->setTestSpeedResultList({});
    m_env.cache->setLastUpdateTestSpeedResultDate(QStringLiteral(""));
    const LineList& lines = m_env.lineVM->serverLines();
    if (lines.isEmpty())
        return;
    for (const LinePtr& line : lines)
        if (line && line->parentId != 1 && line->allowAuto != 0)
            m_testArray.append(line);
    reloadData();
}

void VLLineSpeedView::loadVipUI()
{
    m_startTestBtn->show();
    VLLoaddingView::shareInstance().dismissLoading();
    const std::optional<QString> expiry = m_env.cache->getLastUpdateTestSpeedResultDate();
    // A stored result counts while today's date text is not past the stored expiry. The two are
    // compared as text, so the format has to sort by date.
    if (expiry && CacheManager::dateText(platform::clock::now()) <= *expiry) {
        const LineList stored = modelsOf<WISDServerLineInfo>(m_env.cache->getTestSpeedResultList());
        if (!stored.isEmpty()) {
            // The state is set before reloadData, which hands m_speedType to every row.
            m_speedType = kResult;
            showResetTestState();
            m_testArray = stored;
            reloadData();
            return;
        }
    }
    // With no stored result, candidates are built only when latency results exist; otherwise the
    // list stays empty until start is pressed.
    if (!m_env.shareData->pingLineResultArr().value_or(LineList()).isEmpty())
        showVipUserView();
}

void VLLineSpeedView::showResetTestState()
{
    m_startTestBtn->setBackgroundColor(ui::palette::primary());
    m_startTestBtn->setTitle(kRestartTitle);
    VLLoaddingView::shareInstance().dismissLoading();
}

// ---- Buttons ---------------------------------------------------------------------------------

void VLLineSpeedView::setStartButtonClickable(bool clickable) { m_startTestBtn->setIsDisable(clickable); }

void VLLineSpeedView::showOkAlert(const QString& title)
{
    auto* alert = new VLCustomAlert(title, QStringLiteral(""), QStringLiteral(""), localized(QStringLiteral("Ok")), window());
    alert->show();
}

void VLLineSpeedView::doStartTestSpeedAction()
{
    // Start works only for users in vip time; for others the press does nothing.
    if (!m_env.inTheVipTime || !m_env.inTheVipTime())
        return;
    switch (m_speedType) {
    case kReady:
    case kResult: {
        // While connecting, start is set unclickable and an alert is shown. The alert's right
        // button sets it back, and only if the page still exists.
        if (m_isConnecting) {
            setStartButtonClickable(false);
            m_env.recordAlertWords(kDisconnectFirst);
            auto* alert = new VLCustomAlert(kDisconnectFirst, QStringLiteral(""), QStringLiteral(""),
                                            localized(QStringLiteral("Ok")), window());
            alert->setRightHandle([page = QPointer<VLLineSpeedView>(this)] {
                if (page)
                    page->setStartButtonClickable(true);
            });
            alert->show();
            return;
        }
        // The answer may come on another thread; a page gone by then hears nothing.
        m_env.getVPNStatus([page = QPointer<QObject>(this)](qint32 code) {
            platform::postTo(page, [page, code] {
                if (auto* view = qobject_cast<VLLineSpeedView*>(page.data()))
                    view->tunnelStatusAnswered(code);
            });
        });
        return;
    }
    case kRunning:
        // A press during a run only marks it and shows a loading toast; the run itself goes on.
        m_speedType = kPressedWhileRunning;
        VLLoaddingView::shareInstance().showToastLoadingInView(this);
        return;
    default:
        return;
    }
}

void VLLineSpeedView::tunnelStatusAnswered(qint32 code)
{
    // Code 3022 opens the close-tunnel alert. Cancelling restores the start button. Confirming
    // stores the alert's check state, posts kCloseSocksAction and retries start after kRetryDelay.
    if (code == 3022) {
        setStartButtonClickable(false);
        m_env.recordAlertWords(localized(QStringLiteral("DisConnectChangeLine")));
        VLCustomAlert* alert = VLCustomAlert::initWithCloseVpnTipAlert(window());
        QPointer<VLLineSpeedView> page(this);
        alert->setLeftHandle([page] {
            if (page)
                page->setStartButtonClickable(true);
        });
        QPointer<VLCustomAlert> box(alert);
        // The cache pointer is captured on its own, and the page and the alert are checked before
        // use, since the alert can outlive both.
        alert->setRightHandle([page, box, cache = m_env.cache] {
            if (!page)
                return;
            cache->setChangeLineAlert(box ? box->isCheck() : false);
            platform::NotificationCenter::defaultCenter().postNotification(kCloseSocksAction);
            // The retry runs doStartTestSpeedAction again, which asks getVPNStatus anew.
            page->m_retry.startOnce(kRetryDelay, [page] {
                if (!page)
                    return;
                page->setStartButtonClickable(true);
                page->doStartTestSpeedAction();
            });
        });
        alert->show();
        return;
    }
    // Code 3024 marks the tunnel closed. From a shown result the page measures latency again
    // first; otherwise it goes straight to the timed run. Other codes do nothing.
    if (code == 3024) {
        m_env.statusVM->setVpnOpened(false);
        if (m_speedType == kResult)
            clearViewAgainPing();
        else
            continueTest();
    }
}

void VLLineSpeedView::doSkipVipPageAction()
{
    backAction();
    platform::NotificationCenter::defaultCenter().postNotification(
        kSkipViewAction, QVariantMap{{QStringLiteral("pageName"), QStringLiteral("vip")},
                                     {QStringLiteral("selectIndex"), 0},
                                     {QStringLiteral("showTip"), 1}});
}

void VLLineSpeedView::backAction()
{
    m_retry.stop();
    hide();
    // Detaching from the parent takes the page off screen at once. Deletion waits for the event
    // loop, so btmCellClick still runs on a live object.
    setParent(nullptr);
    deleteLater();
    if (m_btmCellClick)
        m_btmCellClick();
}

void VLLineSpeedView::connectRow(const LinePtr& line)
{
    if (!line)
        return;
    // A line whose group query returns nothing is reported gone and is not connected.
    if (!m_env.lineVM->queryGroupPrivilegeWithLineGroupId(line->groupId)) {
        m_env.recordAlertWords(kLineGone);
        showOkAlert(kLineGone);
        return;
    }
    // When isSmart is 2, a mode-switch alert comes first. Its handler copies m_env, so it keeps
    // working after the page is gone.
    if (m_env.statusVM->isSmart() == 2) {
        auto* alert = new VLCustomAlert(kGameMode, QStringLiteral(""), localized(QStringLiteral("No")), kSwitchMode, window());
        alert->setRightHandle([env = m_env] {
            if (env.statusVM->vpnOpened()) {
                env.disconnect();
                // The home page hears the stop, so its button and the menu follow the tunnel.
                platform::NotificationCenter::defaultCenter().postNotification(
                    StatusViewModel::kIneDelegateReturnedNotification);
            }
            platform::NotificationCenter::defaultCenter().postNotification(
                kSkipViewAction, QVariantMap{{QStringLiteral("pageName"), QStringLiteral("proxyMode")}});
        });
        alert->show();
        return;
    }
    if (m_connectClick)
        m_connectClick(line);
}

// ---- Candidates ------------------------------------------------------------------------------

void VLLineSpeedView::showVipUserView()
{
    LineList candidates;
    // The callback writes a local, so it must run before getServerLineAGoup returns.
    m_choice.getServerLineAGoup(true, [&candidates](bool, int, const QString&, const LineList& lines) { candidates = lines; });

    // The first candidate's group supplies the lines; no candidate or no group leaves the list
    // empty.
    const LinePtr first = candidates.value(0);
    const GroupPtr group = first ? m_env.lineVM->queryGroupPrivilegeWithLineGroupId(first->groupId) : GroupPtr();
    const LineList groupLines = group ? modelsOf<WISDServerLineInfo>(group->lines) : LineList();
    m_env.lineVM->addLogText(groupLines, QStringLiteral("最快线路所在的原始线路组（含有auto为0的线路）"));

    LineList weighted;
    // Every line of the group has its speed state reset before the rows are chosen.
    for (const LinePtr& line : groupLines) {
        line->speed = QStringLiteral("0");
        line->oldspeed = QStringLiteral("0");
        line->speedType = 0;
        if (isWeightedLine(*line))
            weighted.append(line);
    }
    // Any weighted line makes the weighted lines the rows and turns on division by weight in
    // timedReport. Otherwise the rows come from the unweighted choice among the candidates.
    if (!weighted.isEmpty()) {
        m_isWeight = true;
        updateCell(weighted);
        return;
    }
    m_isWeight = false;
    updateCell(m_choice.doNoWeightAutoSelectLine(candidates, std::nullopt, true));
}

void VLLineSpeedView::updateCell(const LineList& lines)
{
    VLLoaddingView::shareInstance().dismissLoading();
    m_testArray = lines;
    reloadData();
    m_bottomView->show();
}

void VLLineSpeedView::continueTest()
{
    // Clears each row's earlier result and sets the five probe values to -1, which record reads as
    // not probed.
    for (const LinePtr& line : std::as_const(m_testArray)) {
        line->speed = VLLineSpeedCell::kNoSpeed;
        line->speedTime = QStringLiteral("0");
        line->topIndex = 0;
        line->noVpndns = line->noVpnBd = line->openVpndns = line->openVpnVpnBd = line->openVpndownload = -1;
        line->errmsg = QStringLiteral("");
        line->speedType = 0;
    }
    for (const LinePtr& line : std::as_const(m_testArray)) {
        // One line whose name holds the marker text stops the run before it starts.
        if (line->cnName.contains(QStringLiteral("无法使用"))) {
            showOkAlert(kUnusableLine);
            // After a latency phase the page would stay "running": leave it where start works again.
            if (m_speedType == kRunning || m_speedType == kPressedWhileRunning) {
                m_speedType = kResult;
                showResetTestState();
            }
            return;
        }
    }
    startDownload();
}

// ---- The timed run ---------------------------------------------------------------------------

void VLLineSpeedView::startDownload()
{
    m_speedType = kRunning;
    reloadData();
    // The old deadline stops before the new run replaces m_run; reports for the old run then fail
    // the run != m_run check.
    m_runDeadline.stop();
    auto run = std::make_shared<Run>();
    run->startMs = platform::clock::nowMSecs();
    m_run = run;
    // An empty list ends the new run at once and goes straight to the result state.
    if (m_testArray.isEmpty()) {
        endRun(run);
        return;
    }
    run->agent = std::shared_ptr<LineTimingAgent>(m_env.makeAgent());
    QPointer<VLLineSpeedView> page(this);
    std::weak_ptr<Run> weakRun = run;
    // The block holds the page and the run weakly, so reports that arrive after either is gone are
    // dropped.
    run->agent->setBlock([page, weakRun](const QUrl& url, const QString& port, const std::optional<FFNetworkAgentError>&,
                                         double milliseconds) {
        const std::shared_ptr<Run> current = weakRun.lock();
        if (!page || !current)
            return;
        page->timedReport(current, url, port, milliseconds);
    });
    run->agent->startTasks(m_testArray);
    // Rows whose report never comes end the run at the window's close all the same.
    m_runDeadline.startOnce(std::chrono::milliseconds(kAnswerWindowMs), [this, weakRun] {
        if (const std::shared_ptr<Run> current = weakRun.lock())
            endRun(current);
    });
}

void VLLineSpeedView::timedReport(const std::shared_ptr<Run>& run, const QUrl& url, const QString& port,
                                  double milliseconds)
{
    if (run->ended || run != m_run)
        return;
    // A report arriving at or after kAnswerWindowMs from the start ends the run instead of
    // counting.
    if (platform::clock::nowMSecs() - run->startMs >= kAnswerWindowMs) {
        endRun(run);
        return;
    }
    const QString host = url.host();
    if (host.isEmpty())
        return;  // names no line
    const qint32 portNumber = port.toInt();

    // Each row takes one report: rows sharing a host and port are answered one after another, the
    // last one in row order first; a later report for rows already answered changes nothing.
    LinePtr line;
    bool known = false;
    for (const LinePtr& row : std::as_const(m_testArray)) {
        if (row->host != host || row->port != portNumber)
            continue;
        known = true;
        if (!run->answered.contains(row.get()))
            line = row;
    }
    // A known address with no free row means every matching row is already answered. For example,
    // if rows A then B share one address, the first report takes B, the second takes A, and a
    // third returns here.
    if (known && !line)
        return;
    if (line) {
        run->answered.insert(line.get());
    } else {
        // A stray address counts once, as a failure; its repeats return here.
        if (run->strays.contains(lineKey(host, portNumber)))
            return;
        run->strays.insert(lineKey(host, portNumber));
    }

    // A matched row whose figure exceeds kFailedSpeedMs becomes a result; anything else, strays
    // included, counts as a failure.
    if (milliseconds > kFailedSpeedMs && line) {
        double value = milliseconds;
        // Weighted runs divide by the weight: 40 with weight 0.5 gives 80.00.
        if (m_isWeight)
            value /= line->weight;
        line->speedType = 2;
        line->speed = QString::asprintf("%.2f", value);
        line->speedTime = QString::number(platform::clock::nowMSecs());
        run->results.append(line);
    } else {
        ++run->failures;
    }
    // The run ends at kMaxResults results or once results and failures reach the row count; with 5
    // rows, 3 results and 2 failures end it. Strays count as failures, so they can end it before
    // every row has answered.
    if (run->results.size() >= kMaxResults || run->results.size() + run->failures >= m_testArray.size())
        endRun(run);
}

void VLLineSpeedView::endRun(const std::shared_ptr<Run>& run)
{
    // exchange makes the body run once per run, however many reports or the deadline call it.
    if (std::exchange(run->ended, true))
        return;
    if (run == m_run)
        m_runDeadline.stop();
    m_speedType = kEnding;
    // With no results the rows stay as they were, so the page shows the unmeasured list.
    if (!run->results.isEmpty())
        m_testArray = run->results.mid(0, kMaxResults);
    conclusionResults();
    showResetTestState();
    if (run->agent) {
        run->agent->cancelAll();
        // Released outside the report that may be running on it.
        platform::dispatchMain([agent = std::move(run->agent)] {});
    }
}

void VLLineSpeedView::conclusionResults()
{
    // Sorts by the speed text read as a number, smallest first, keeping ties in order. A text that
    // does not parse, such as "- -", reads as 0 and sorts first.
    std::stable_sort(m_testArray.begin(), m_testArray.end(), [](const LinePtr& a, const LinePtr& b) {
        return a->speed.toDouble() < b->speed.toDouble();
    });
    // Ranks start at 1 in sorted order; rows show ranks up to 3.
    for (qsizetype i = 0; i < m_testArray.size(); ++i)
        m_testArray[i]->topIndex = qint32(i + 1);
    stopOrAllEnd();
}

void VLLineSpeedView::stopOrAllEnd()
{
    VLLoaddingView::shareInstance().dismissLoading();
    m_speedType = kResult;
    reloadData();
    // The result is cached with an expiry kTestSpeedResultExpirySeconds from now, which loadVipUI
    // checks at the next opening.
    m_env.cache->setTestSpeedResultList(variantList(m_testArray));
    m_env.cache->setLastUpdateTestSpeedResultDate(
        CacheManager::expiryText(CacheManager::kTestSpeedResultExpirySeconds, platform::clock::now()));
    if (m_env.deleteDownloadFileCache)
        m_env.deleteDownloadFileCache();
    m_recordIndex = 0;
    record();
}

void VLLineSpeedView::record()
{
    for (; m_recordIndex < m_testArray.size(); ++m_recordIndex) {
        const LinePtr& line = m_testArray.at(m_recordIndex);
        // Rows still showing "- -" were never measured and are not recorded.
        if (line->speed == VLLineSpeedCell::kNoSpeed)
            continue;
        // result joins the five probe values with dashes, such as 1-0-1-1-0, but only for a ranked
        // row whose values are all set; otherwise it is empty.
        const bool probed = line->topIndex != 0 && line->noVpndns != -1 && line->noVpnBd != -1 &&
                            line->openVpndns != -1 && line->openVpnVpnBd != -1 && line->openVpndownload != -1;
        const QString result = probed ? QString::asprintf("%d-%d-%d-%d-%d", line->noVpndns, line->noVpnBd, line->openVpndns,
                                                          line->openVpnVpnBd, line->openVpndownload)
                                      : QStringLiteral("");
        // Null texts are sent as empty strings.
        const auto orEmpty = [](const QString& s) { return s.isNull() ? QStringLiteral("") : s; };
        if (m_env.recordEvent)
            m_env.recordEvent(kDownloadTest,
                              {{QStringLiteral("status"), line->status},
                               {QStringLiteral("msg"), orEmpty(line->errmsg)},
                               {QStringLiteral("session_id"), orEmpty(line->speedTime)},
                               {QStringLiteral("line"), orEmpty(line->host)},
                               {QStringLiteral("line_name"), orEmpty(line->cnName)},
                               {QStringLiteral("port"), line->port},
                               {QStringLiteral("download_speed"),
                                line->speed.isNull() ? QStringLiteral("0.0") : line->speed},
                               {QStringLiteral("download_url"), kDownloadUrl.arg(line->host)},
                               {QStringLiteral("delay"), line->pingDelay},
                               {QStringLiteral("result"), result}});
    }
}

// ---- The fresh latency phase -----------------------------------------------------------------

void VLLineSpeedView::clearViewAgainPing()
{
    // The list empties under a loading view while the latency phase runs.
    VLLoaddingView::shareInstance().showEmptyLoadingInView(this, kLoadingTip);
    m_bottomView->hide();
    m_testArray.clear();
    reloadData();
    updateNetDealy();
}

void VLLineSpeedView::updateNetDealy()
{
    if (m_env.lineVM->serverLines().isEmpty()) {
        // Nothing to measure: the page returns to where start works again.
        m_bottomView->show();
        m_speedType = kResult;
        showResetTestState();
        return;
    }
    m_speedType = kRunning;
    // Only a PingManager can stop earlier answers tagged m_pingTag; any other pinger is left
    // running.
    if (auto* manager = dynamic_cast<PingManager*>(m_env.pinger))
        manager->stopPingResponse(m_pingTag);
    netWorkPingUrl();
}

void VLLineSpeedView::netWorkPingUrl()
{
    auto phase = std::make_shared<LatencyPhase>();
    LineList lines = m_env.shareData->pingLineResultArr().value_or(LineList());
    // Null entries are dropped before counting and sorting.
    lines.removeAll(nullptr);
    int members = 0;
    for (const LinePtr& line : std::as_const(lines))
        members += line->parentId != 1;
    // A fifth of the lines whose parentId is not 1, rounded down: 12 such lines allow 2.
    phase->lateAllowance = int(0.2 * members);
    // Sorted by pingTime compared as text, keeping ties in order.
    std::stable_sort(lines.begin(), lines.end(), [](const LinePtr& a, const LinePtr& b) { return a->pingTime < b->pingTime; });
    phase->lines = lines;
    phase->startMs = platform::clock::nowMSecs();
    m_phase = phase;

    // The pinger neither pings nor counts auto-select lines: with nothing else there is no answer.
    const bool anyToPing = std::any_of(lines.begin(), lines.end(), [](const LinePtr& l) { return !l->autoSelect; });
    if (!anyToPing) {
        endLatencyPhase(phase);
        return;
    }
    if (auto* manager = dynamic_cast<PingManager*>(m_env.pinger))
        manager->stopPingResponse(m_pingTag);
    QPointer<VLLineSpeedView> page(this);
    std::weak_ptr<LatencyPhase> weak = phase;
    m_env.pinger->pingLineArray(
        lines,
        [page, weak](const LinePtr& line, const std::optional<DTError>&, qint32 tag, double seconds) {
            const auto current = weak.lock();
            if (page && current)
                page->latencyAnswer(current, line, tag, seconds);
        },
        // Every answer is in: the phase ends even when all came within the window.
        [page, weak](double) {
            const auto current = weak.lock();
            if (page && current)
                page->endLatencyPhase(current);
        });
}

void VLLineSpeedView::latencyAnswer(const std::shared_ptr<LatencyPhase>& phase, const LinePtr& line, qint32 tag,
                                    double seconds)
{
    if (phase != m_phase || !line)
        return;
    // Answers after the phase ended are only counted.
    if (phase->done) {
        ++phase->answers;
        return;
    }
    // An answer is recorded when it falls inside the window, or when it comes late while answers
    // is still within lateAllowance. The first answer outside both ends the phase.
    if (platform::clock::nowMSecs() - phase->startMs < kAnswerWindowMs || phase->answers <= phase->lateAllowance) {
        // Delays are taken only while the tunnel is closed; with it open the answer still counts
        // but the line stays unchanged.
        if (!m_env.statusVM->vpnOpened()) {
            line->pingDelay = qint32(seconds * 1000);
            // newDelay adds the line's own delay: an answer of 0.0351 s gives pingDelay 35, and
            // with delay 20 newDelay becomes 55.
            line->newDelay = line->pingDelay + line->delay;
            line->pingTime = QString::number(platform::clock::nowMSecs());
        }
        // Keeps the tag of the last such answer, which later stop calls use.
        if (line->parentId != 1 && line->abroad == 0)
            m_pingTag = tag;
        ++phase->answers;
        return;
    }
    ++phase->answers;
    endLatencyPhase(phase);
}

void VLLineSpeedView::endLatencyPhase(const std::shared_ptr<LatencyPhase>& phase)
{
    // Runs once per phase, and only for the current phase, whichever comes first: the late answer,
    // the all-answered callback or the empty case.
    if (phase != m_phase || std::exchange(phase->done, true))
        return;
    // The matched latencies are saved before showVipUserView rebuilds the candidate rows and
    // continueTest times them.
    m_env.lineVM->savePingCache(m_env.lineVM->matchPingArray(phase->lines));
    showVipUserView();
    continueTest();
}
