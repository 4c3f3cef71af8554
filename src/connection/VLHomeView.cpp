/*
 * Builds the home page's widgets, connects them to the shared view models, and forwards connect,
 * disconnect and appearing to a road made by the factory passed to the constructor. The
 * constructor registers the notification observers first. setUI then builds the widgets, makes the
 * road over the connect view, installs the click handlers, loads the current line and mode, and
 * asks the road for the tunnel status. Both choosers slide between two fixed frames through
 * moveAnimationWithView, which keeps at most one running animation per panel. While a chooser is
 * open, a dimming mask covers the page and an extra strip in an ancestor widget. Ads are loaded
 * through loadPickedAd, which checks that the page still exists before and after each asynchronous
 * step.
 */
#include "connection/VLHomeView.h"

#include "analytics/AnalyticsViewModel.h"
#include "connection/ConnectRoad.h"
#include "connection/ConnectView.h"
#include "connection/LineViewModel.h"
#include "connection/SpeedTestManager.h"
#include "connection/VLHomeItem.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/model/WIADPosition.h"
#include "core/store/WIShareData.h"
#include "platform/NotificationCenter.h"
#include "ui/ClickGesture.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>

const QString VLHomeView::kRemoveViewActionNotification = QStringLiteral("RemoveViewAction");
const QString VLHomeView::kCloseSocksActionNotification = QStringLiteral("CloseSocksAction");
const QString VLHomeView::kConnectSocksActionNotification = QStringLiteral("ConnectSocksAction");
const QString VLHomeView::kHomeWillAppearNameNotification = QStringLiteral("HomeWillAppearName");

namespace {

// The page's size inside the main window until its owner lays it out.
constexpr QSize kDefaultSize(720, 570);

// Layout sizes in page pixels; the pin lambdas below turn the page rectangle into each widget's
// frame.
constexpr QSize kModeItemSize(128, 42);
constexpr int kModeItemTop = 32;
constexpr int kModeItemRight = 28;
constexpr int kBackgroundWidth = 450;
constexpr int kBackgroundBottom = 100;
constexpr int kConnectSide = 250;
constexpr int kConnectTop = 120;
constexpr QSize kLineItemSize(300, 80);
constexpr int kLineItemBottom = 55;
constexpr QRect kCarouselFrame(26, 32, 140, 42);
constexpr QSize kTextStripSize(271, 42);
constexpr int kTextStripTop = 72;

const QString kLineTitle = QStringLiteral("当前线路");
const QString kNoLineText = QStringLiteral("请选择线路");

// Left edge that centres a width of `width` in the page. For example, a 720-wide page and the
// 250-wide connect view give (720 - 250) / 2 = 235. The result goes negative when the width is
// larger than the page.
int centredX(const QRect& page, int width) { return (page.width() - width) / 2; }

// A faint white sheen across the text strip: clear at both ends, brightest in the middle.
class SheenLayer : public QWidget {
public:
    // Ignores the mouse so clicks pass through it to the text strip it covers.
    explicit SheenLayer(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("sheenLayer"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The gradient runs horizontally across the full width at half height, so every row gets
        // the same shading.
        QLinearGradient sheen(QPointF(0, height() / 2.0), QPointF(width(), height() / 2.0));
        sheen.setColorAt(0, ui::white(0));
        sheen.setColorAt(0.5, ui::white(0.04));
        sheen.setColorAt(1, ui::white(0));
        QPainter(this).fillRect(rect(), sheen);
    }
};

// Both mask parts are built here, so they share the same dimming and both run `click` (closeView)
// when pressed.
ui::LayerView* makeMask(QWidget* parent, std::function<void()> click)
{
    auto* mask = new ui::LayerView(parent);
    mask->setBackgroundColor(ui::black(VLHomeView::kMaskOpacity));
    new ui::ClickGesture(mask, std::move(click));
    return mask;
}

}  // namespace

// The factory builds a ConnectRoad over the connect view and the page.
VLHomeView::RoadFactory VLHomeView::sharedRoad()
{
    return [](ConnectView* connectView, QWidget* page) { return new ConnectRoad(connectView, page); };
}

VLHomeView::VLHomeView(QWidget* parent) : VLHomeView(sharedRoad(), parent) {}

// Observers are registered before setUI, so a notification posted while setUI's first requests run
// is already handled.
VLHomeView::VLHomeView(RoadFactory makeRoad, QWidget* parent)
    : QWidget(parent),
      m_lineVM(LineViewModel::sharedBaseViewModel()),
      m_shareVM(WIShareData::sharedWIShareData()),
      m_statusVM(StatusViewModel::sharedBaseViewModel())
{
    setObjectName(QStringLiteral("VLHomeView"));
    resize(kDefaultSize);
    m_isShowLineView = false;
    addObservers();
    setUI(makeRoad);
}

// QPointer::data() is null once the overhang has been deleted along with its holder, and deleting
// null does nothing.
VLHomeView::~VLHomeView()
{
    // It lives in an ancestor, which may well outlive the page.
    delete m_maskOverhang.data();
}

void VLHomeView::addObservers()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(kRemoveViewActionNotification, this, [this](const platform::Notification&) { closeView(); });
    center.addObserver(LineViewModel::kRefershAllLineNotification, this,
                       [this](const platform::Notification& n) { showLineView(n); });
    center.addObserver(kCloseSocksActionNotification, this, [this](const platform::Notification&) { closeVPN(); });
    center.addObserver(kConnectSocksActionNotification, this, [this](const platform::Notification&) { openVPN(); });
    center.addObserver(kHomeWillAppearNameNotification, this,
                       [this](const platform::Notification&) { viewWillAppear(); });
    // The road is a QPointer and may be gone by the time this notification arrives.
    center.addObserver(StatusViewModel::kIneDelegateReturnedNotification, this, [this](const platform::Notification&) {
        if (m_road)
            m_road->takeIneDelegateBack();
    });
    center.addObserver(ClientManagerViewModel::kAgainLoadAdViewActionNotification, this,
                       [this](const platform::Notification&) { loadAdAction(); });
}

void VLHomeView::setUI(const RoadFactory& makeRoad)
{
    // Records the cached ping results, or an empty list when none are cached.
    AnalyticsViewModel::sharedBaseViewModel().recordLinePingCacheWithArray(
        variantList(m_shareVM.pingLineResultArr().value_or(LineList())), 0);
    // The probe's result is ignored, and the dial tests start whatever it returns.
    ClientManagerViewModel::sharedBaseViewModel().getProbeWithCompletion(
        [](bool, int, const QString&) { SpeedTestManager::sharedManager().dialTestTasks(); });

    // The order matters: the road needs m_connectView from buildViews, and installHandlers needs
    // the road and both chooser panels.
    buildViews();
    m_road = makeRoad(m_connectView, this);
    // Reparenting to the page makes the page own the road, so the road is deleted with it.
    m_road->setParent(this);
    m_road->setUpdateCurrentMode([this] { updateCurrentMode(); });
    m_road->setUpdateLineNameInfo([this] { updateLineNameInfo(); });
    loadLineView();
    installHandlers();

    // The line and mode cards are filled only after the road's update callbacks are set, so later
    // changes reach the cards as well.
    getLine();
    updateLineNameInfo();
    updateCurrentMode();
    m_road->queryTunnelStatus();

    // Once the connect animation finishes, the page checks whether the VIP guide box is due.
    m_connectView->setAnimationCompleteHandler([this] { startShowBox(); });
}

void VLHomeView::buildViews()
{
    // Creation order is the stacking order, lowest first; the ads slot in later below and
    // between these.
    m_modeItemBtn = new VLHomeItem(this);
    m_modeItemBtn->setObjectName(QStringLiteral("modeItemBtn"));
    m_modeItemBtn->setLeftImage(QStringLiteral("home_mode_icon"));
    m_modeItemBtn->setTopText(QStringLiteral("应用模式"));
    // For example, on a 720 by 570 page the card sits at x = 720 - 28 - 128 = 564, y = 32.
    ui::pin(m_modeItemBtn, [](const QRect& page) {
        return QRect(QPoint(page.width() - kModeItemRight - kModeItemSize.width(), kModeItemTop), kModeItemSize);
    });

    m_bgAnimationView = new ui::LottieView(QStringLiteral("vortex"), this);
    m_bgAnimationView->setObjectName(QStringLiteral("bgAnimationView"));
    m_bgAnimationView->setContentMode(ui::LottieView::ContentMode::AspectFit);
    // It lies over the corner of the mode card: the card keeps its pointer.
    m_bgAnimationView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Faded by the view itself rather than by an opacity effect and its extra buffer per paint.
    m_bgAnimationView->setOpacity(kBackgroundOpacity);
    ui::pin(m_bgAnimationView, [](const QRect& page) {
        // For example, on a 720 by 570 page this gives x = 135 and a height of 570 - 100 = 470.
        return QRect(centredX(page, kBackgroundWidth), 0, kBackgroundWidth, page.height() - kBackgroundBottom);
    });
    m_bgAnimationView->setLoop(true);
    m_bgAnimationView->play();

    m_connectView = new ConnectView(m_shareVM, this);
    ui::pin(m_connectView, [](const QRect& page) {
        // A 250-pixel square at y = 120; x = 235 on a 720-wide page.
        return QRect(centredX(page, kConnectSide), kConnectTop, kConnectSide, kConnectSide);
    });

    m_lineItemBtn = new VLHomeItem(this);
    m_lineItemBtn->setObjectName(QStringLiteral("lineItemBtn"));
    m_lineItemBtn->setLeftImage(QStringLiteral("default_line_icon"));
    m_lineItemBtn->setTopText(kLineTitle);
    ui::pin(m_lineItemBtn, [](const QRect& page) {
        // For example, on a 720 by 570 page this gives x = 210 and y = 570 - 55 - 80 = 435.
        return QRect(QPoint(centredX(page, kLineItemSize.width()),
                            page.height() - kLineItemBottom - kLineItemSize.height()),
                     kLineItemSize);
    });

    // Created after the cards and the connect view, so the mask lies over them; it stays hidden
    // until a panel opens.
    m_maskView = makeMask(this, [this] { closeView(); });
    m_maskView->setObjectName(QStringLiteral("maskView"));
    ui::pin(m_maskView,
            [](const QRect& page) { return QRect(-kMaskOverhang, 0, page.width() + kMaskOverhang, page.height()); });
    m_maskView->hide();

    ConnectionHooks& hooks = ConnectionHooks::shared();
    // The panel is shown but parked at x = 1220, beyond the default 720-pixel width, until a move
    // animation slides it in.
    m_smartModeView = ui::makePage(hooks.makeSmartModeView);
    m_smartModeView->setParent(this);
    m_smartModeView->setObjectName(QStringLiteral("smartModeView"));
    m_smartModeView->setGeometry(kHiddenPanelFrame);
    m_smartModeView->show();
}

void VLHomeView::loadLineView()
{
    ConnectionHooks& hooks = ConnectionHooks::shared();
    // Built after buildViews, so the line chooser first stacks above the mode chooser; the open
    // methods raise whichever panel is requested.
    m_lineView = ui::makePage(hooks.makeLineView);
    m_lineView->setParent(this);
    m_lineView->setObjectName(QStringLiteral("lineView"));
    m_lineView->setGeometry(kHiddenPanelFrame);
    m_lineView->show();
}

void VLHomeView::installHandlers()
{
    // A line or routing-mode choice restarts the tunnel through the road.
    m_road->installChooserHandlers(m_lineView, m_smartModeView);

    m_lineItemBtn->setBtnClick([this] {
        m_lineItemBtn->setBackgroundColor(Qt::transparent);
        openLineView();
    });
    m_modeItemBtn->setBtnClick([this] {
        m_modeItemBtn->setBackgroundColor(Qt::transparent);
        openSmartModeView();
    });
    // The connect button's clicks go to the road, which decides whether to connect or disconnect.
    m_connectView->setClickView([this] { m_road->connectButtonClicked(); });
}

// ---- Lines -------------------------------------------------------------------------------------

void VLHomeView::getLine()
{
    // Shows the lines already held first, then requests fresh ones. The fresh result arrives
    // through the line-refresh notification.
    showLineView();
    m_lineVM.getServerLineWithShouldRequest(true, {}, {});
}

void VLHomeView::showLineView()
{
    // With no lines there is nothing to show, and the card is left as it is.
    if (m_lineVM.serverLines().isEmpty())
        return;
    ConnectionHooks& hooks = ConnectionHooks::shared();
    m_statusVM.setIsShowErrorView(true);
    hooks.setIsShowNoServerLineView(m_lineView, false, QVariantMap());
    // The full list is reloaded into the chooser only while it is open; openLineView loads it when
    // the chooser opens.
    if (m_isShowLineView)
        hooks.loadAllLineView(m_lineView);
    m_lineVM.updateCurrentLine();
    updateLineNameInfo();
}

void VLHomeView::showLineView(const platform::Notification& notification)
{
    // Keeps the load result, which is passed to the no-server view and exposed through
    // tmpResultDict.
    m_tmpResultDict = notification.object.toMap();
    m_statusVM.setIsShowErrorView(true);

    // There are no usable lines when there is no free automatic line, no VIP group and no
    // super-VIP group.
    if (!m_lineVM.cnNotVipAutoLine() && m_lineVM.vipGroup().isEmpty() && m_lineVM.superVipGroup().isEmpty()) {
        ConnectionHooks::shared().setIsShowNoServerLineView(m_lineView, true, m_tmpResultDict);
        // Also names the empty list on the card, so a line of a former list is not shown.
        updateLineNameInfo();
        return;
    }

    // Earlier measurements belong to the former list; the cached results go back on below.
    m_lineVM.markServerLinesUnmeasured();
    // The cached results are matched against the new list and saved as its measurements.
    m_lineVM.savePingCache(m_lineVM.matchPingArray(m_shareVM.pingLineResultArr().value_or(LineList())));
    showLineView();
}

void VLHomeView::updateLineNameInfo()
{
    // Refreshes the current line before reading it from the shared data below.
    m_lineVM.updateCurrentLine();
    if (m_lineVM.serverLines().isEmpty()) {
        m_lineItemBtn->setLeftImage(QStringLiteral("default_line_icon"));
        m_lineItemBtn->setBottomText(kNoLineText);
        // Both showLineView overloads set the error flag first, so after them this branch leaves
        // the chooser as it is.
        if (!m_statusVM.isShowErrorView())
            ConnectionHooks::shared().setIsShowNoServerLineView(m_lineView, true, QVariantMap());
        return;
    }

    const LinePtr line = m_shareVM.currentLine();
    const GroupPtr group = m_shareVM.currentGroup();
    // Priority order: an automatic line, then the selected group, then a single line, then the
    // placeholder. Mode 0 shows the free-line look, and any other mode shows the auto-selection
    // look.
    if (line && line->autoSelect) {
        const bool vipPool = line->mode != 0;
        m_lineItemBtn->setLeftImage(vipPool ? QStringLiteral("auto_line_icon") : QStringLiteral("free_line_icon"));
        m_lineItemBtn->setBottomText(vipPool ? QStringLiteral("自动选路") : QStringLiteral("免费线路"));
    } else if (group) {
        m_lineItemBtn->setLeftImgeUrl(group->iconUrl);
        m_lineItemBtn->setBottomText(group->groupName);
    } else if (line) {
        // When the lookup finds no group, the icon URL is empty.
        const GroupPtr lineGroup = m_lineVM.queryGroupPrivilegeWithLineGroupId(line->groupId);
        m_lineItemBtn->setLeftImgeUrl(lineGroup ? lineGroup->iconUrl : QString());
        m_lineItemBtn->setBottomText(line->cnName);
    } else {
        m_lineItemBtn->setLeftImage(QStringLiteral("default_line_icon"));
        m_lineItemBtn->setBottomText(kNoLineText);
    }
}

void VLHomeView::updateCurrentMode()
{
    switch (m_statusVM.isSmart()) {
    case StatusViewModel::kModeGlobal:
        m_modeItemBtn->setLeftImage(QStringLiteral("quanju_model_icon"));
        m_modeItemBtn->setTopText(QStringLiteral("全局模式"));
        break;
    case StatusViewModel::kModeApp:
        m_modeItemBtn->setLeftImage(QStringLiteral("home_mode_icon"));
        m_modeItemBtn->setTopText(QStringLiteral("应用模式"));
        break;
    default:
        break;  // game mode keeps the look of the mode before it
    }
}

// ---- Panels ------------------------------------------------------------------------------------

void VLHomeView::openLineView()
{
    ConnectionHooks& hooks = ConnectionHooks::shared();
    // The text strip stops taking clicks while the chooser is open; closeView restores it.
    if (m_baseView)
        hooks.removeClick(m_baseView);
    m_isShowLineView = true;
    setMaskShown(true);
    // Turns hover tracking off on both cards while a panel covers the page.
    setIsAddEvent(false);
    // The panel asked for comes over the other one, which may still be slid in.
    if (m_lineView)
        m_lineView->raise();
    moveAnimationWithView(m_lineView, kShownPanelFrame);
    // The chooser is told whether a connect attempt is running. Delays are refreshed only while
    // the VPN is off.
    hooks.setIsConnecting(m_lineView, isConnecting());
    hooks.loadAllLineView(m_lineView);
    if (!m_statusVM.vpnOpened())
        hooks.updateNetDealy(m_lineView);
}

void VLHomeView::openSmartModeView()
{
    setMaskShown(true);
    setIsAddEvent(false);
    if (m_smartModeView)
        m_smartModeView->raise();
    moveAnimationWithView(m_smartModeView, kShownPanelFrame);
}

// Slides both panels out whichever one is open, so it also serves the mask's clicks and the
// remove-view notification.
void VLHomeView::closeView()
{
    ConnectionHooks& hooks = ConnectionHooks::shared();
    setIsAddEvent(true);
    setMaskShown(false);
    moveAnimationWithView(m_lineView, kHiddenPanelFrame);
    moveAnimationWithView(m_smartModeView, kHiddenPanelFrame);
    m_isShowLineView = false;
    hooks.clearAllView(m_lineView);
    if (m_baseView)
        hooks.addClick(m_baseView);
}

// Keeps at most one animation per panel in m_moves. No start value is set, so each animation
// starts from the panel's current geometry. For example, closing 150 ms into a 300 ms open
// reverses from the halfway frame.
void VLHomeView::moveAnimationWithView(QWidget* view, const QRect& location)
{
    if (!view)
        return;
    // A new move takes over from where a running one has got to.
    if (QPointer<QPropertyAnimation> running = m_moves.take(view))
        running->stop();
    // The animation is parented to the page and deleted when it stops, which turns its QPointer in
    // m_moves to null.
    auto* move = new QPropertyAnimation(view, "geometry", this);
    move->setDuration(kPanelMoveMs);
    move->setEasingCurve(QEasingCurve::InOutQuad);
    move->setEndValue(location);
    // Drops entries whose animations have finished and been deleted, so the hash only holds
    // running moves.
    m_moves.removeIf([](const auto& entry) { return entry.value().isNull(); });
    m_moves.insert(view, move);
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

void VLHomeView::setIsAddEvent(bool on)
{
    m_lineItemBtn->setIsAddEventArea(on);
    m_modeItemBtn->setIsAddEventArea(on);
}

void VLHomeView::setMaskShown(bool shown)
{
    // The mask's visibility is set before placeMaskOverhang reads it.
    m_maskView->setVisible(shown);
    placeMaskOverhang();
}

void VLHomeView::placeMaskOverhang()
{
    // The overhang is wanted only while the mask is visible within the page and the page itself is
    // visible.
    const bool wanted = m_maskView && m_maskView->isVisibleTo(this) && isVisible();
    if (!wanted) {
        if (m_maskOverhang)
            m_maskOverhang->hide();
        return;
    }
    // A child cannot draw outside its parent: the strip over the left neighbour lives in the
    // nearest ancestor that holds it, on top of that ancestor's children.
    const QRect strip(-kMaskOverhang, 0, kMaskOverhang, height());
    QWidget* holder = nullptr;
    QRect place;
    // Walks up from the parent, mapping the strip into each ancestor. It stops at the first
    // ancestor where the strip's left edge is at 0 or more, or at a top-level window. For example,
    // a page at x = 200 puts the strip at 120 in its parent, which holds it. A page at x = 40
    // gives -40, so the walk goes one level higher.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        holder = ancestor;
        place = QRect(mapTo(ancestor, strip.topLeft()), strip.size());
        if (place.left() >= 0 || ancestor->isWindow())
            break;
    }
    // The holder is null only when the page has no parent widget.
    if (!holder) {
        if (m_maskOverhang)
            m_maskOverhang->hide();
        return;
    }
    // Created lazily on first need, and reparented when the holding ancestor changes.
    if (!m_maskOverhang) {
        m_maskOverhang = makeMask(holder, [this] { closeView(); });
        m_maskOverhang->setObjectName(QStringLiteral("maskOverhangView"));
    } else if (m_maskOverhang->parentWidget() != holder) {
        m_maskOverhang->setParent(holder);
    }
    m_maskOverhang->setGeometry(place);
    // Raised above the holder's other children so it dims them.
    m_maskOverhang->raise();
    m_maskOverhang->show();
}

void VLHomeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The overhang lives outside the page, so it is repositioned and hidden by hand when the page
    // is shown, hidden, moved or resized.
    placeMaskOverhang();
}

void VLHomeView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_maskOverhang)
        m_maskOverhang->hide();
}

void VLHomeView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Repositions only a shown overhang; a hidden one is placed again when the mask is next shown.
    if (m_maskOverhang && m_maskOverhang->isVisible())
        placeMaskOverhang();
}

void VLHomeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_maskOverhang && m_maskOverhang->isVisible())
        placeMaskOverhang();
}

// ---- Ads and boxes -----------------------------------------------------------------------------

void VLHomeView::loadAdAction()
{
    getHomeAdView();
    getHomeTextScrollingAdView();
}

namespace {
// Loads one ad slot and picks one of its contents; shown only while the page lives, and a failed
// load or pick keeps what the page shows.
using ShowAd = std::function<void(const ConnectionHooks::AdPositionPtr&, const ConnectionHooks::AdContentPtr&)>;
// Uses only the first position returned. The page pointer is checked after both asynchronous
// steps, because the page may be deleted while they run.
void loadPickedAd(QPointer<VLHomeView> page, quint64 type, const QString& slot, ShowAd show)
{
    ConnectionHooks::shared().loadADWithADType(
        type, {slot}, [page, show](const std::optional<QString>&, const ConnectionHooks::AdPositionList& positions) {
            if (!page || positions.isEmpty() || !positions.first())
                return;
            const ConnectionHooks::AdPositionPtr position = positions.first();
            ConnectionHooks::shared().selectAdContentFromADPosition(
                position, [page, position, show](const std::optional<QString>& error, const ConnectionHooks::AdContentPtr& content) {
                    if (page && !error && content)
                        show(position, content);
                });
        });
}
}  // namespace

void VLHomeView::getHomeAdView()
{
    QPointer<VLHomeView> page(this);
    loadPickedAd(page, kCarouselAdType, kCarouselSlot,
                 [page](const ConnectionHooks::AdPositionPtr& position, const ConnectionHooks::AdContentPtr&) {
                     // loadPickedAd has already checked the page pointer before calling this.
                     page->showCarousel(position);
                 });
}

void VLHomeView::showCarousel(const ConnectionHooks::AdPositionPtr& position)
{
    ConnectionHooks& hooks = ConnectionHooks::shared();
    // Deletes any earlier carousel, so each load replaces it.
    delete m_floatAdView.data();
    QWidget* carousel = ui::makePage(hooks.initCarouseViewWithAdPosition, position);
    carousel->setParent(this);
    carousel->setObjectName(QStringLiteral("floatAdView"));
    // Stacked under the mode chooser so the sliding panels cover it.
    carousel->stackUnder(m_smartModeView);
    // The frame is fixed and does not follow the page size.
    ui::pin(carousel, [](const QRect&) { return kCarouselFrame; });
    carousel->show();
    hooks.setClickCom(carousel, [position](int index) {
        // Indexes outside the position's contents, and empty entries, are ignored. The connection
        // slot is used when it is filled; otherwise the core link handler opens the URL.
        const QList<std::shared_ptr<WIADContent>> contents = modelsOf<WIADContent>(position->info);
        if (index < 0 || index >= contents.size() || !contents.at(index))
            return;
        const WIADContent& content = *contents.at(index);
        ConnectionHooks& hooks = ConnectionHooks::shared();
        if (hooks.skipInAppWithUrlNamePosition)
            hooks.skipInAppWithUrlNamePosition(content.url, content.name, content.positionId.toInt());
        else
            CoreHooks::shared().skipInAppWithUrl(content.url);
    });
    m_floatAdView = carousel;
}

void VLHomeView::getHomeTextScrollingAdView()
{
    QPointer<VLHomeView> page(this);
    loadPickedAd(page, kTextAdType, kTextSlot,
                 [page](const ConnectionHooks::AdPositionPtr& position, const ConnectionHooks::AdContentPtr& content) {
                     page->showTextStrip(content, position);
                 });
}

void VLHomeView::showTextStrip(const ConnectionHooks::AdContentPtr& content,
                               const ConnectionHooks::AdPositionPtr& position)
{
    ConnectionHooks& hooks = ConnectionHooks::shared();
    // Deletes the previous strip and its click view, so each load replaces them.
    removeTextStrip();
    QWidget* strip = ui::makePage(hooks.makeAdScrollView, content, position);
    strip->setParent(this);
    strip->setObjectName(QStringLiteral("baseView"));
    // Lowered to the bottom of the page's stack, under the cards and the mask.
    strip->lower();
    ui::pin(strip, [](const QRect& page) {
        // For example, on a 720-wide page this gives x = (720 - 271) / 2 = 224 (integer division),
        // y = 72.
        return QRect(QPoint(centredX(page, kTextStripSize.width()), kTextStripTop), kTextStripSize);
    });
    strip->show();
    hooks.loadAdView(strip);
    m_baseView = strip;
    // The click view is kept so that removeTextStrip can delete it along with the strip.
    m_baseClickView = hooks.clickView(strip);

    strip->setAutoFillBackground(false);
    auto* sheen = new SheenLayer(strip);
    ui::pinEdges(sheen);
    sheen->raise();
    sheen->show();

    // A strip that arrives while the line chooser is open starts without its click, matching
    // openLineView.
    if (m_isShowLineView)
        hooks.removeClick(strip);
}

void VLHomeView::removeTextStrip()
{
    // Both are QPointers, so anything already deleted yields null and the delete does nothing.
    delete m_baseClickView.data();
    delete m_baseView.data();
}

void VLHomeView::startShowBox()
{
    ConnectionHooks& hooks = ConnectionHooks::shared();
    // The box is queued only when the hook reports it is due.
    if (hooks.showVipGuideBox())
        hooks.enqueue(ConnectionHooks::kVipGuideBox);
}

// ---- Connecting --------------------------------------------------------------------------------

bool VLHomeView::isConnecting() const { return m_road && m_road->isConnecting(); }

void VLHomeView::openVPN()
{
    // Forwarded only while the road still exists, like closeVPN and viewWillAppear below.
    if (m_road)
        m_road->openVPN();
}

void VLHomeView::closeVPN()
{
    if (m_road)
        m_road->closeVPN();
}

void VLHomeView::viewWillAppear()
{
    if (m_road)
        m_road->viewWillAppear();
}
