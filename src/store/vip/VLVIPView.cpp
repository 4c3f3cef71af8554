/*
 * Builds and refreshes the VIP page. It has a header with the user's id, membership end dates and
 * a subscription link, and a panel with VIP and SVIP tabs. Each tab holds a scrolling strip of
 * plan tiles, the selected plan's description and a bar with price, agreement and pay button, next
 * to a privilege picture. showVipView rebuilds everything, then getVipList shows cached plans and
 * requestVip fetches four categories in a chain. updateTopTab picks the tabs and rebuilds the
 * tab's content, and for logged-in users requestCashCard first matches coupons to plans. The pay
 * button only hands a PayRequest to the handler set from outside.
 */
#include "store/vip/VLVIPView.h"

#include "analytics/AnalyticsViewModel.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/User.h"
#include "core/model/VipGroupInfo.h"
#include "core/store/CacheManager.h"
#include "core/util/DateStringMapper.h"
#include "core/util/StringUtil.h"
#include "platform/Settings.h"
#include "platform/SettingsTable.h"
#include "store/notices/VLSubscribeDetailsView.h"
#include "store/service/CardViewModel.h"
#include "store/service/VLGdViewModel.h"
#include "store/vip/VLGdItem.h"
#include "ui/CCNetTipView.h"
#include "ui/ClickGesture.h"
#include "ui/ImageCache.h"
#include "ui/LayerView.h"
#include "ui/SDBtnIV.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"
#include "ui/VLLoaddingView.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

namespace {

const QColor kOrange = ui::rgb(255, 207, 159);
const QColor kPale = ui::rgb(255, 237, 219);
constexpr int kTopViewTop = 32;
constexpr int kTopViewHeight = 28;
// 32 + 28 + 20 = 80: the panel starts 20 below the header row.
constexpr int kPanelTop = kTopViewTop + kTopViewHeight + 20;
constexpr int kPanelRight = 176;
constexpr int kTabsHeight = 43;
constexpr int kTipTop = 26;
// 26 + 20 + 20 = 66: the strip starts 20 below the 20-high "选择时长" row.
constexpr int kStripTop = kTipTop + 20 + 20;
constexpr int kStripHeight = 209;
constexpr int kBarHeight = 106;
constexpr int kTileLeft = 13;
constexpr int kTileGap = 8;
constexpr int kArrowWidth = 24;
constexpr int kArrowHeight = 64;
// A dynamic property on the arrow buttons, read by eventFilter to tell the arrows apart on hover.
const char* const kArrowTagProperty = "arrowTag";
// A dynamic property holding a view's running shake animation, so shakeView can replace it.
const char* const kShakeProperty = "shakeAnimation";

const QString kSubscription = QStringLiteral("subscription");
// Shown in the header when the user is not in VIP time or the selected tab has no end date.
const QString kPromotion = QStringLiteral("开通会员立享150+专属线路");

VLCustomLabel* makeLabel(QWidget* parent, const QFont& font, const QColor& color, const QString& text = QString())
{
    auto* label = new VLCustomLabel(parent);
    label->setFont(font);
    label->setTextColor(color);
    label->setText(text);
    return label;
}

// The description under the selected tile: wrapped at any character, as many lines as its
// height holds, the last of them cut with an ellipsis when the text goes on.
class DescLabel : public VLCustomLabel {
public:
    using VLCustomLabel::VLCustomLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QString shown = text();
        if (shown.isEmpty() || width() <= 0)
            return;
        const QFontMetricsF fm(font());
        const qreal lineHeight = fm.height();
        // At least one line even when the label is lower than a line: a height of 17 with a line
        // height of 16 gives int(17.5 / 16) = 1.
        const int fits = std::max(1, int((height() + 0.5) / lineHeight));
        QTextLayout layout(shown, font());
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WrapAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width());
            // On the last line that fits, the rest of the text from there on is taken with its
            // whitespace runs simplified and cut to the width with an ellipsis.
            if (int(lines.size()) == fits - 1) {
                lines << fm.elidedText(shown.mid(line.textStart()).simplified(), Qt::ElideRight, width());
                break;
            }
            lines << shown.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(textColor());
        // The lines are centred as a block in the label's height.
        qreal y = (height() - lineHeight * lines.size()) / 2;
        for (const QString& line : lines) {
            painter.drawText(QRectF(0, y, width(), lineHeight), Qt::AlignHCenter | Qt::AlignVCenter, line);
            y += lineHeight;
        }
    }
};

// "yyyy/MM/dd HH:mm" in local time, with dots for slashes.
QString endText(qint64 seconds)
{
    // A failed conversion gives an empty text, which callers take as no end date.
    return DateStringMapper::dateToString(QDateTime::fromSecsSinceEpoch(seconds), QStringLiteral("yyyy/MM/dd HH:mm"))
        .value_or(QString())
        .replace(QLatin1Char('/'), QLatin1Char('.'));
}

int textWidth(VLCustomLabel* label)
{
    // Two points over the measured advance, so the text is not cut at the label's edge.
    return QFontMetrics(label->font()).horizontalAdvance(label->text()) + 2;
}

}  // namespace

VLVIPView::VLVIPView(QWidget* parent, VLGdViewModel* gdVM, CardViewModel* cardVM)
    : QWidget(parent)
    , m_gdVM(gdVM ? gdVM : &VLGdViewModel::sharedBaseViewModel())
    , m_cardVM(cardVM ? cardVM : &CardViewModel::sharedBaseViewModel())
    , m_userVM(&UserViewModel::sharedBaseViewModel())
    , m_tipTimer(this)
{
    setObjectName(QStringLiteral("VLVIPView"));
    setAttribute(Qt::WA_TranslucentBackground);
    // A user-head refresh updates the header and, once plans were shown, the coupons.
    m_userObserver = platform::NotificationCenter::defaultCenter().addObserver(
        UserViewModel::kRefershUserHeadNotification, this, [this](const platform::Notification&) { updateInfo(); });
}

VLVIPView::~VLVIPView()
{
    platform::NotificationCenter::defaultCenter().removeObserver(m_userObserver);
    // The tip bubble may live in the parent, not the page, so it is deleted here by hand.
    delete m_topTipView;
}

QString VLVIPView::webAddress(const QString& path)
{
    // Trailing slashes are cut so a path that starts with "/" joins without a double slash; a host
    // ending in two slashes loses both.
    QString host = platform::settings::text(platform::settings::Key::WebHost).trimmed();
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host + path;
}

bool VLVIPView::isMember() const
{
    const std::shared_ptr<User> user = m_userVM->user();
    // True for a logged-in user who is not a tourist; the VIP period is not looked at.
    return m_userVM->isLogin() && user && !user->isTourist;
}

// ---- Building the page -----------------------------------------------------------------------

void VLVIPView::showVipView(int tab)
{
    // The tip timer and bubble go first, since the bubble may sit in the parent and the timer
    // would fire into a deleted bubble.
    m_tipTimer.stop();
    delete m_topTipView;
    // The strip is cut off before the children are deleted, so the scroll area's signals cannot
    // reach the page while it dies.
    dropStrip();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    m_btnArray.clear();

    auto* topImgView = new ui::ImageView(this);
    topImgView->setImage(QStringLiteral("vip_top_bg"));
    // Pinned to the top right: 278 wide, 114 high.
    ui::pin(topImgView, [](const QRect& r) { return QRect(r.width() - 278, 0, 278, 114); });
    m_topView = new QWidget(this);
    ui::pin(m_topView, [](const QRect& r) { return QRect(0, kTopViewTop, r.width(), kTopViewHeight); });

    creatUserInfoView();
    // The subscription link's visibility is decided by the answer of this refresh.
    refreshUserAndQuerySubscription(false);

    m_bgView = new ui::LayerView(this);
    m_bgView->setBackgroundColor(ui::white(0.05));
    m_bgView->setCornerRadius(8);
    m_bgView->setBorder(0.5, ui::white(0.1));
    ui::pin(m_bgView, [](const QRect& r) {
        // For a page 800 wide the panel is 800 − 20 − 176 = 604 wide; sizes never go below 0.
        return QRect(20, kPanelTop, std::max(0, r.width() - 20 - kPanelRight), std::max(0, r.height() - kPanelTop - 20));
    });

    m_segmentControl = new VLCustomSegmentControl(m_bgView);
    m_segmentControl->setTitleFont(ui::semiboldFont(16));
    m_segmentControl->setUnSelectTitleFont(ui::semiboldFont(15));
    m_segmentControl->setSelectTitleColor(kOrange);
    m_segmentControl->setUnSelectTitleColor(ui::rgb(255, 237, 219, 0.5));
    m_segmentControl->setSelectColor(Qt::transparent);
    m_segmentControl->setUnSelectColor(Qt::transparent);
    m_segmentControl->setSelectViewHeight(2);
    m_segmentControl->setTitleArray({QStringLiteral("高级会员"), QStringLiteral("超级会员")});
    ui::pin(m_segmentControl, [](const QRect& r) { return QRect((r.width() - 250) / 2, 0, 250, kTabsHeight); });
    const QPointer<VLVIPView> self = this;
    // A click on the tab already shown does nothing.
    m_segmentControl->setSegmentClick([self](long index) {
        if (!self || index == self->m_selectIndex)
            return;
        self->m_selectIndex = int(index);
        if (index == 0)
            self->showVIPTypeView();
        else
            self->showSvipTypeView();
    });

    m_segmentLineView = new ui::LayerView(m_bgView);
    static_cast<ui::LayerView*>(m_segmentLineView.data())->setBackgroundColor(ui::white(0.1));
    ui::pin(m_segmentLineView, [](const QRect& r) { return QRect(0, kTabsHeight - 1, r.width(), 1); });
    // The content view's geometry is set in isHaveOtherVipType, after it is known whether the tabs
    // show.
    m_cotentView = new QWidget(m_bgView);

    m_rightPrivilegeIV = new ui::ImageView(this);
    ui::pin(m_rightPrivilegeIV, [](const QRect& r) {
        // The picture starts 12 into the right column and is 176 − 12 − 20 = 144 wide.
        return QRect(r.width() - kPanelRight + 12, kPanelTop, kPanelRight - 12 - 20, 470);
    });
    m_rightPrivilegeIV->setCursor(Qt::PointingHandCursor);
    new ui::ClickGesture(m_rightPrivilegeIV, [self] {
        if (self)
            self->doPrivileClick();
    });

    // The requested tab is set after the panel is built; updateTopTab may still switch it when
    // that tab has no plans.
    m_selectIndex = tab;
    creatErrorView();
    creatTopTipView();
    // Children made after the page is on screen stay hidden until shown.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->show();
    // The tabs stay hidden until both plan lists are known to have plans.
    m_segmentControl->hide();
    m_segmentLineView->hide();
    isHaveOtherVipType();
    getVipList();
}

// Makes the header views; their sizes and places are set by layoutHeader from their texts.
void VLVIPView::creatUserInfoView()
{
    const QPointer<VLVIPView> self = this;
    m_userClickView = new QWidget(m_topView);
    m_useHeadView = new ui::ImageView(m_userClickView);
    m_useHeadView->setGeometry(0, 0, 28, 28);
    m_useHeadView->setCursor(Qt::PointingHandCursor);
    new ui::ClickGesture(m_useHeadView, [self] {
        if (self)
            self->userClickAction();
    });
    m_userIdLabel = makeLabel(m_userClickView, ui::regularFont(13), ui::white(0.65));
    m_vipIconImageView = new ui::ImageView(m_userClickView);
    m_commenVipLabel = makeLabel(m_userClickView, ui::regularFont(13), kOrange);
    // Hidden until updateVipInfo gives it a text.
    m_commenVipLabel->hide();

    m_subscribeView = new QWidget(m_topView);
    m_subscribeView->resize(64, 28);
    auto* subscribeLabel = makeLabel(m_subscribeView, ui::regularFont(13), kOrange, QStringLiteral("订阅详情"));
    subscribeLabel->setLineHeight(18);
    subscribeLabel->setGeometry(0, 5, 52, 18);
    auto* arrow = new ui::ImageView(m_subscribeView);
    arrow->setImage(QStringLiteral("sub_arrow"));
    arrow->setGeometry(54, 9, 10, 10);
    auto* subscribeButton = new VLCustomButton(m_subscribeView);
    subscribeButton->setGeometry(0, 0, 64, 28);
    connect(subscribeButton, &VLCustomButton::clicked, this, [self] {
        if (self)
            self->subInfoAction();
    });
    // Shown only while the subscription is EFFECTIVE or in its GRACE_PERIOD.
    m_subscribeView->hide();

    m_customVipView = new QWidget(m_topView);
    m_customVipView->resize(180, 28);
    auto* customIcon = new ui::ImageView(m_customVipView);
    customIcon->setImage(QStringLiteral("custom_vip_icon"));
    customIcon->setGeometry(0, 7, 14, 14);
    m_customVipLabel = makeLabel(m_customVipView, ui::regularFont(13), ui::rgb(165, 152, 221));
    m_customVipLabel->setGeometry(18, 5, 162, 18);
    // Shown once there is a custom membership end date.
    m_customVipView->hide();
}

// Lays the header group out by its texts: the icon and the membership text follow the id.
static void layoutHeader(QWidget* userClickView, VLCustomLabel* idLabel, ui::ImageView* icon, VLCustomLabel* vipLabel,
                         QWidget* subscribeView, QWidget* customVipView, const QSize& iconSize)
{
    // The id starts after the 28-wide head and a 6 gap; with an id text of 100 it covers 34 to 133
    // and the icon starts at 151.
    idLabel->setGeometry(28 + 6, 5, textWidth(idLabel), 18);
    const int iconLeft = idLabel->geometry().right() + 1 + 17;
    icon->setGeometry(iconLeft, (28 - iconSize.height()) / 2, iconSize.width(), iconSize.height());
    const int textLeft = iconLeft + iconSize.width();
    // A hidden membership label takes no width; with no icon the text starts where the icon would.
    vipLabel->setGeometry(textLeft, 5, vipLabel->isHidden() ? 0 : textWidth(vipLabel), 18);
    // The group is as wide as the further right of the id and the membership text.
    const int width = std::max(idLabel->geometry().right(), vipLabel->geometry().right()) + 1;
    userClickView->setGeometry(20, 0, width, 28);
    // The subscription link sits 4 after the group, the custom membership view 85 after it.
    subscribeView->move(userClickView->geometry().right() + 1 + 4, 0);
    customVipView->move(userClickView->geometry().right() + 1 + 85, 0);
}

void VLVIPView::updateUserInfo()
{
    // Nothing to update before creatUserInfoView has run.
    if (!m_useHeadView)
        return;
    const std::shared_ptr<User> user = m_userVM->user();
    // Without a logged-in user only the head picture changes; the id label keeps its last text.
    if (!m_userVM->isLogin() || !user) {
        m_useHeadView->setImage(QStringLiteral("tourists_profile"));
    } else if (user->isTourist) {
        m_useHeadView->setImage(QStringLiteral("tourists_profile"));
        m_userIdLabel->setText(QStringLiteral("游客ID：%1").arg(user->userId));
    } else {
        m_useHeadView->setImage(QStringLiteral("isLogin_profile"));
        m_userIdLabel->setText(QStringLiteral("Velmo号：%1").arg(user->userId));
    }
    m_userIdLabel->setLineHeight(18);
}

void VLVIPView::updateVipInfo()
{
    if (!m_vipIconImageView)
        return;
    // End dates by group; a later group of the same kind overwrites an earlier one.
    QString vipEnd, sVipEnd, customEnd;
    if (const std::shared_ptr<User> user = m_userVM->user())
        for (const QVariant& v : user->vipGroups) {
            auto group = std::dynamic_pointer_cast<VipGroupInfo>(v.value<ModelPtr>());
            if (!group)
                continue;
            // The VIP and SVIP names match without regard to case, "con" only as written.
            if (group->groupName.compare(QLatin1String("vandrel_vip"), Qt::CaseInsensitive) == 0)
                vipEnd = endText(group->end);
            else if (group->groupName.compare(QLatin1String("vandrel_svip"), Qt::CaseInsensitive) == 0)
                sVipEnd = endText(group->end);
            else if (group->groupName.contains(QLatin1String("con")))
                customEnd = endText(group->end);
        }
    QSize iconSize(0, 0);
    m_commenVipLabel->show();
    // Outside VIP time the promotion shows whatever the dates, and the custom view is left as it
    // was.
    if (!m_userVM->inTheVipTime()) {
        m_commenVipLabel->setText(kPromotion);
    } else {
        // The selected tab decides whose end date the header shows; no date for that tab falls
        // back to the promotion.
        if (m_selectIndex == 0 && !vipEnd.isEmpty()) {
            iconSize = QSize(18, 18);
            m_vipIconImageView->setImage(QStringLiteral("line_vip_icon"));
            m_commenVipLabel->setText(QStringLiteral("高级会员：%1").arg(vipEnd));
        } else if (m_selectIndex == 1 && !sVipEnd.isEmpty()) {
            iconSize = QSize(18, 18);
            m_vipIconImageView->setImage(QStringLiteral("line_svip_icon"));
            m_commenVipLabel->setText(QStringLiteral("超级会员：%1").arg(sVipEnd));
        } else {
            m_commenVipLabel->setText(kPromotion);
        }
        if (!customEnd.isEmpty()) {
            m_customVipLabel->setText(QStringLiteral("定制会员：%1").arg(customEnd));
            // The local fonts run wider than the designed 180 points; the date must not be cut.
            const int labelWidth = textWidth(m_customVipLabel);
            m_customVipLabel->resize(labelWidth, 18);
            // The view keeps its width of 180 unless the text needs more: a label of 200 makes it
            // 218.
            m_customVipView->resize(std::max(180, 18 + labelWidth), 28);
            m_customVipView->show();
        }
    }
    // The icon shows only when a tab date set its size.
    m_vipIconImageView->setVisible(!iconSize.isEmpty());
    layoutHeader(m_userClickView, m_userIdLabel, m_vipIconImageView, m_commenVipLabel, m_subscribeView, m_customVipView,
                 iconSize);
}

void VLVIPView::creatErrorView()
{
    // The error view covers the panel; its retry fetches again without the loading indicator.
    m_netTipView = new CCNetTipView(m_bgView);
    m_netTipView->setBackgroundColor(Qt::transparent);
    ui::pinEdges(m_netTipView);
    const QPointer<VLVIPView> self = this;
    m_netTipView->setRetryCom([self] {
        if (self)
            self->requestVip(false);
    });
    m_netTipView->setHidden(true);
}

void VLVIPView::creatTopTipView()
{
    // The bubble may reach above the page, so it lives in the page's parent.
    QWidget* host = parentWidget() ? parentWidget() : this;
    auto* tip = new ui::LayerView(host);
    tip->setBackgroundColor(ui::palette::background());
    tip->setCornerRadius(17);
    auto* shadow = new QGraphicsDropShadowEffect(tip);
    shadow->setColor(ui::black(0.65 * 0.8));
    shadow->setOffset(0, 0);
    shadow->setBlurRadius(5);
    tip->setGraphicsEffect(shadow);
    auto* icon = new ui::ImageView(tip);
    icon->setImage(QStringLiteral("topTips_icons"));
    icon->setGeometry(17, 10, 14, 14);
    m_topTipLabel = makeLabel(tip, ui::regularFont(13), ui::rgb(226, 209, 187));
    m_topTipLabel->setGeometry(17 + 14 + 5, 5, 267 - 36 - 10, 25);
    const QPointer<QWidget> page = this;
    // The bubble is centred over the panel, not the window. For a page 800 wide the panel centre
    // is 20 + 604 / 2 = 322 in the page, mapped into the host when the bubble lives in the parent.
    ui::pin(tip, [page, host](const QRect& r) {
        int centre = r.width() / 2;
        if (page && page != host) {
            const QRect panel(20, kPanelTop, std::max(0, page->width() - 20 - kPanelRight), 0);
            centre = page->mapTo(host, QPoint(panel.center().x(), 0)).x();
        } else if (page) {
            centre = 20 + std::max(0, page->width() - 20 - kPanelRight) / 2;
        }
        // 267 wide and 34 high, 4 below the host's top.
        return QRect(centre - 267 / 2, 4, 267, 34);
    });
    // Hidden until otherViewChangeVipUpdateTipView shows it.
    tip->hide();
    m_topTipView = tip;
}

// ---- Loading the plans ----------------------------------------------------------------------

void VLVIPView::getVipList()
{
    VLLoaddingView::shareInstance().setIsWhite(false);
    CacheManager& cache = CacheManager::sharedManager();
    m_vipList = cache.getVipListForKey(CacheManager::kVIPListKey).value_or(VLGdStrip::PlanList());
    m_sVipList = cache.getVipListForKey(CacheManager::kSVIPListKey).value_or(VLGdStrip::PlanList());
    // Cached plans are shown at once; only while m_isFirstLoading is set are they also fetched
    // from the service.
    if (!m_vipList.isEmpty() || !m_sVipList.isEmpty()) {
        updateTopTab();
        if (m_isFirstLoading) {
            m_isHaveOtherVip = false;
            isHaveOtherVipType();
            requestVip(true);
        }
        m_isFirstLoading = false;
        return;
    }
    // With nothing cached the tabs are hidden and the loading indicator covers the panel until the
    // fetch ends.
    m_isHaveOtherVip = false;
    isHaveOtherVipType();
    m_isFirstLoading = false;
    requestVip(true);
}

void VLVIPView::requestVip(bool showLoading)
{
    if (showLoading && m_bgView)
        VLLoaddingView::shareInstance().showEmptyLoadingInView(m_bgView, QString());
    const QPointer<VLVIPView> self = this;
    VLGdViewModel* store = m_gdVM;
    // Runs after the last category. With no plans at all the error view shows. With only the
    // service empty the cached plans stay. Otherwise the lists are taken and shown, after a coupon
    // match for logged-in users.
    auto last = [self, store](bool success, int status, const QString&) {
        if (!self)
            return;
        const bool serviceEmpty = store->vipGoodsArray().isEmpty() && store->sVipGoodsArray().isEmpty();
        if (serviceEmpty && self->m_vipList.isEmpty() && self->m_sVipList.isEmpty()) {
            VLLoaddingView::shareInstance().dismissLoading();
            if (!self->m_netTipView)
                return;
            self->m_netTipView->setHidden(false);
            // The error type is set only for a status below 1: 2 when the request succeeded, 1
            // when it failed.
            if (status < 1)
                self->m_netTipView->setType(success ? 2 : 1);
            self->m_netTipView->endRetry();
            return;
        }
        if (serviceEmpty) {
            VLLoaddingView::shareInstance().dismissLoading();
            return;
        }
        self->m_vipList = store->vipGoodsArray();
        self->m_sVipList = store->sVipGoodsArray();
        if (self->isMember()) {
            // requestCashCard's completion dismisses the loading and calls updateTopTab, so the
            // page is rebuilt after the coupons are matched.
            self->requestCashCard();
            return;
        }
        VLLoaddingView::shareInstance().dismissLoading();
        self->updateTopTab();
    };
    // Each step starts from the previous one's answer, whatever it was; a page that is gone
    // stops the chain.
    using Step = std::function<VLGdViewModel::CategoryPtr(VLGdViewModel&)>;
    // Fetched in this order: VIP, SVIP, VIP subscription, SVIP subscription.
    const QList<Step> categories = {[](VLGdViewModel& s) { return s.vipCategory(); },
                                    [](VLGdViewModel& s) { return s.sVipCategory(); },
                                    [](VLGdViewModel& s) { return s.vipSubScriptionCategory(); },
                                    [](VLGdViewModel& s) { return s.sVipSubScriptionCategory(); }};
    auto next = std::make_shared<std::function<void(qsizetype)>>();
    *next = [self, store, categories, last, weakNext = std::weak_ptr<std::function<void(qsizetype)>>(next)](qsizetype i) {
        if (!self)
            return;
        // The last category ends with the shared completion instead of another step.
        if (i == categories.size() - 1) {
            store->getGdListWithCategory(categories[i](*store), last);
            return;
        }
        // Each pending request holds the step strongly, so it stays alive until the next step
        // runs.
        const auto again = weakNext.lock();
        store->getGdListWithCategory(categories[i](*store), [self, again, i](bool, int, const QString&) {
            if (self && again)
                (*again)(i + 1);
        });
    };
    // The categories themselves are fetched first, whatever the answer.
    store->getVIPGdsCategoryCompletetion([self, next](bool, int, const QString&) {
        if (self)
            (*next)(0);
    });
}

void VLVIPView::updateTopTab()
{
    // From here on user-head refreshes also fetch coupons (updateInfo).
    m_isVipPage = true;
    if (m_netTipView)
        m_netTipView->setHidden(true);
    if (!m_vipList.isEmpty() && !m_sVipList.isEmpty()) {
        m_isHaveOtherVip = true;
    } else {
        // With one list empty the tab switches to the other. With both empty, index 0 goes to 1
        // and back to 0, so the VIP tab shows.
        m_isHaveOtherVip = false;
        if (m_vipList.isEmpty() && m_selectIndex == 0)
            m_selectIndex = 1;
        if (m_sVipList.isEmpty() && m_selectIndex == 1)
            m_selectIndex = 0;
    }
    updateContent();
}

void VLVIPView::updateContent()
{
    // Nothing to rebuild before showVipView has made the panel.
    if (!m_cotentView)
        return;
    if (m_selectIndex == 0)
        showVIPTypeView();
    else
        showSvipTypeView();
    isHaveOtherVipType();
    otherViewChangeVipUpdateTipView();
}

void VLVIPView::showVIPTypeView()
{
    // The index is set first, since the header, the strip and the picture all read it.
    m_selectIndex = 0;
    updateVipInfo();
    updateSelectTopView(true);
    creatVipContent();
    updatePrivilegeIV();
}

void VLVIPView::showSvipTypeView()
{
    m_selectIndex = 1;
    updateVipInfo();
    updateSelectTopView(false);
    creatVipContent();
    updatePrivilegeIV();
}

void VLVIPView::updateSelectTopView(bool vip)
{
    if (m_segmentControl)
        m_segmentControl->setSelectIndex(vip ? 0 : 1);
}

void VLVIPView::isHaveOtherVipType()
{
    if (!m_bgView)
        return;
    // The tabs show only when both lists have plans, and the content then starts below them.
    m_segmentControl->setVisible(m_isHaveOtherVip);
    m_segmentLineView->setVisible(m_isHaveOtherVip);
    const int top = m_isHaveOtherVip ? kTabsHeight : 0;
    ui::pin(m_cotentView, [top](const QRect& r) { return QRect(0, top, r.width(), std::max(0, r.height() - top)); });
}

void VLVIPView::otherViewChangeVipUpdateTipView()
{
    updateUserInfo();
    updateVipInfo();
    if (!m_topTipView)
        return;
    // The bubble shows for 5 s at most, and removeTopTipView clears the flag, so later rebuilds
    // keep it hidden.
    if (m_isShowTipView) {
        m_topTipLabel->setText(m_selectIndex == 1 ? QStringLiteral("成为超级会员即可体验专享线路哦~")
                                                  : QStringLiteral("成为高级会员即可体验专享线路哦~"));
        m_topTipView->show();
        m_topTipView->raise();
        const QPointer<VLVIPView> self = this;
        m_tipTimer.startOnce(std::chrono::seconds(5), [self] {
            if (self)
                self->removeTopTipView();
        });
    } else {
        m_topTipView->hide();
    }
}

void VLVIPView::removeTopTipView()
{
    if (m_topTipView)
        m_topTipView->hide();
    m_isShowTipView = false;
}

void VLVIPView::updatePrivilegeIV()
{
    if (!m_rightPrivilegeIV)
        return;
    const QString address = webAddress(m_selectIndex == 0 ? QStringLiteral("/client/VipIntroduceMAC.png")
                                                          : QStringLiteral("/client/SvipIntroduceMAC.png"));
    const QImage placeholder(ui::image(QStringLiteral("vip_default_img")));
    // Each call takes a new ticket; a download that finishes after a later call sees another
    // ticket and leaves the picture alone.
    const quint64 ticket = ++m_privilegeTicket;
    const auto url = SDBtnIV::makeURL(StringUtil::chineseCharUrlEncodedWithString(address));
    // An address that makes no URL shows the placeholder and starts no download.
    if (!url) {
        SDBtnIV::setImageWithImage(m_rightPrivilegeIV, placeholder);
        return;
    }
    // The cached picture at once, then the one the site serves now, which may have changed.
    const QString key = ui::ImageCache::cacheKeyForURL(*url);
    const QImage cached = ui::ImageCache::shared().imageFromCacheForKey(key);
    SDBtnIV::setImageWithImage(m_rightPrivilegeIV, cached.isNull() ? placeholder : cached);
    const QPointer<VLVIPView> self(this);
    ui::ImageDownloader::shared().downloadImageWithURL(
        *url, [self, ticket, key](const QImage& image, const QByteArray& data, bool finished) {
            // Partial or failed downloads are ignored.
            if (image.isNull() || !finished)
                return;
            // The image is cached even when the page is gone or a newer request was made.
            ui::ImageCache::shared().storeImage(image, data, key);
            if (!self || self->m_privilegeTicket != ticket || !self->m_rightPrivilegeIV)
                return;
            // Set only when it differs from what is shown, so an unchanged picture is not redrawn.
            if (self->m_rightPrivilegeIV->decodedImage() != image)
                SDBtnIV::setImageWithImage(self->m_rightPrivilegeIV, image);
        });
}

// ---- Tab content ----------------------------------------------------------------------------

void VLVIPView::creatVipContent()
{
    // The strip is cut off before the content's children are deleted, as in showVipView.
    dropStrip();
    for (QWidget* child : m_cotentView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    m_btnArray.clear();

    auto* tipView = new QWidget(m_cotentView);
    ui::pin(tipView, [](const QRect& r) { return QRect(13, kTipTop, std::max(0, r.width() - 13 - 126), 20); });
    auto* tipLabel = makeLabel(tipView, ui::semiboldFont(13), kPale, QStringLiteral("选择时长"));
    tipLabel->setLineHeight(19);
    tipLabel->setGeometry(0, 1, 65, 18);
    auto* scopeLabel = makeLabel(tipView, ui::regularFont(12), ui::rgb(255, 237, 219, 0.5),
                                 QStringLiteral("(适用于手机 / Pad / 电脑 / TV)"));
    scopeLabel->setLineHeight(17);
    scopeLabel->setGeometry(65, 2, 250, 17);

    // The strip is made before the price bar, so the price of the first plan is written below,
    // once the label exists.
    initGdView();

    auto* bar = new QWidget(m_cotentView);
    ui::pin(bar, [](const QRect& r) { return QRect(0, std::max(0, r.height() - kBarHeight), r.width(), kBarHeight); });
    auto* barLine = new ui::LayerView(bar);
    barLine->setBackgroundColor(ui::white(0.1));
    ui::pin(barLine, [](const QRect& r) { return QRect(0, 0, r.width(), 1); });

    m_payPriceLabel = new QLabel(bar);
    m_payPriceLabel->setObjectName(QStringLiteral("payPriceLabel"));
    m_payPriceLabel->setTextFormat(Qt::RichText);
    m_payPriceLabel->setFont(ui::semiboldFont(28));
    m_payPriceLabel->setStyleSheet(QStringLiteral("color: rgb(255,207,159); background: transparent;"));
    m_payPriceLabel->setGeometry(20, 12, 300, 40);
    if (m_currentSelectItem) {
        // Plain escaped text first; setPriceText then replaces it with the sized rich text.
        m_payPriceLabel->setText(m_currentSelectItem->plainPriceText().toHtmlEscaped());
        setPriceText(m_currentSelectItem->plainPriceText());
    }

    m_agreementView = new QWidget(bar);
    m_agreementView->setGeometry(20, kBarHeight - 22 - 15, 244, 15);
    // A rebuild, such as a tab switch, clears the agreement tick, so a subscription needs a new
    // tick.
    m_isAgreement = false;
    m_agreementCheckBtn = new VLCustomButton(m_agreementView);
    m_agreementCheckBtn->setObjectName(QStringLiteral("agreementCheckBtn"));
    m_agreementCheckBtn->setImage(QStringLiteral("check"));
    const QPointer<VLVIPView> self = this;
    connect(m_agreementCheckBtn, &VLCustomButton::clicked, this, [self] {
        if (self)
            self->agreementCheckAction();
    });
    auto* agreementDesc = makeLabel(m_agreementView, ui::regularFont(11), ui::rgb(255, 237, 219, 0.65),
                                    QStringLiteral("开通会员前请阅读"));
    agreementDesc->setObjectName(QStringLiteral("agreementDescLabel"));
    agreementDesc->setLineHeight(15);
    m_agreementBtnLabel = new VLCustomButton(m_agreementView);
    m_agreementBtnLabel->setTitle(QStringLiteral("《会员服务&自动续费协议》"));
    m_agreementBtnLabel->setTitleFont(ui::regularFont(11));
    m_agreementBtnLabel->setTextColor(kOrange);
    m_agreementBtnLabel->setAlignMent(1);
    connect(m_agreementBtnLabel, &VLCustomButton::clicked, this, [self] {
        if (self)
            self->skipVipUrlClick();
    });
    // Lays out the tick and texts for the selected plan's type.
    updateAgreementUI();

    m_payClickBtn = new VLCustomButton(bar);
    m_payClickBtn->setObjectName(QStringLiteral("payClickBtn"));
    m_payClickBtn->setCornerRadius(12);
    m_payClickBtn->setBackgroundColor(kOrange);
    m_payClickBtn->setTitle(QStringLiteral("立即支付"));
    m_payClickBtn->setTitleFont(ui::semiboldFont(14));
    m_payClickBtn->setTextColor(ui::palette::buttonText());
    m_payClickBtn->setDefaultColor(kOrange);
    m_payClickBtn->setEventAreaColor(ui::rgb(255, 207, 159, 0.8));
    ui::pin(m_payClickBtn, [](const QRect& r) { return QRect(r.width() - 20 - 155, (kBarHeight - 44) / 2, 155, 44); });
    connect(m_payClickBtn, &VLCustomButton::clicked, this, [self] {
        if (self)
            self->doPayGdClick();
    });
    for (QWidget* w : m_cotentView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->show();
    // The strip starts at offset 0, so the left arrow is hidden and the right one shows only past
    // three tiles.
    if (m_leftMoveBtn)
        m_leftMoveBtn->hide();
    if (m_rightMoveBtn)
        m_rightMoveBtn->setVisible(m_btnArray.size() > 3);
}

void VLVIPView::updateAgreementUI()
{
    if (!m_agreementView)
        return;
    // A subscription plan is one whose goods code contains "subscription".
    const bool subscription = m_currentSelectItem && m_currentSelectItem->gdInfo
                              && m_currentSelectItem->gdInfo->goodsCode.contains(kSubscription);
    const int tick = subscription ? 12 : 0;
    // A subscription's 12-high tick sits at y (15 − 12) / 2 = 1; for other plans the tick has no
    // size and the text starts at 0.
    m_agreementCheckBtn->setGeometry(0, (15 - tick) / 2, tick, tick);
    m_agreementCheckBtn->setVisible(subscription);
    auto* desc = m_agreementView->findChild<VLCustomLabel*>(QStringLiteral("agreementDescLabel"));
    const int descLeft = subscription ? tick + 4 : 0;
    desc->setGeometry(descLeft, 0, textWidth(desc), 15);
    // The agreement link follows the description text.
    m_agreementBtnLabel->setGeometry(desc->geometry().right() + 1, 0, 140, 15);
}

void VLVIPView::agreementCheckAction()
{
    m_isAgreement = !m_isAgreement;
    if (m_agreementCheckBtn)
        m_agreementCheckBtn->setImage(m_isAgreement ? QStringLiteral("checked") : QStringLiteral("check"));
}

void VLVIPView::shakeView(QWidget* view)
{
    if (!view)
        return;
    // A running shake is replaced, from the place the view rests at.
    QPoint rest = view->pos();
    if (auto* running = view->property(kShakeProperty).value<QObject*>()) {
        rest = running->property("restPos").toPoint();
        static_cast<QPropertyAnimation*>(running)->stop();
    }
    auto* shake = new QPropertyAnimation(view, "pos", view);
    shake->setProperty("restPos", rest);
    // Each loop takes 300 ms and swings from 10 left to 10 right and back; five loops take 1.5 s.
    shake->setDuration(2 * 150);
    shake->setKeyValueAt(0, rest - QPoint(10, 0));
    shake->setKeyValueAt(0.5, rest + QPoint(10, 0));
    shake->setKeyValueAt(1, rest - QPoint(10, 0));
    shake->setLoopCount(5);
    const QPointer<QWidget> target = view;
    // On stop the view goes back to rest. The property is cleared only while it still holds this
    // shake: a replaced shake, stopped at 1339, clears it before the new one is stored at 1357.
    connect(shake, &QAbstractAnimation::stateChanged, shake, [shake, target, rest](QAbstractAnimation::State now) {
        if (now != QAbstractAnimation::Stopped || !target)
            return;
        target->move(rest);
        if (target->property(kShakeProperty).value<QObject*>() == shake)
            target->setProperty(kShakeProperty, QVariant());
        shake->deleteLater();
    });
    view->setProperty(kShakeProperty, QVariant::fromValue<QObject*>(shake));
    shake->start();
}

// ---- The plan strip -------------------------------------------------------------------------

QList<VLGdItem*> VLVIPView::btnArray() const
{
    QList<VLGdItem*> tiles;
    // Tiles deleted meanwhile are left out.
    for (const auto& tile : m_btnArray)
        if (tile)
            tiles.append(tile);
    return tiles;
}

void VLVIPView::dropStrip()
{
    // Cut the strip off before it goes: its scroll bar and view still send while they are destroyed.
    QScrollArea* old = m_gdScrollView;
    if (!old)
        return;
    // The field is cleared first, so code that checks m_gdScrollView sees no strip while the old
    // one is destroyed.
    m_gdScrollView = nullptr;
    old->viewport()->removeEventFilter(this);
    disconnect(old->horizontalScrollBar(), nullptr, this, nullptr);
    delete old;
}

void VLVIPView::initGdView()
{
    dropStrip();
    // The old tiles go with the strip, so the selection and last tile are cleared before new ones
    // are made.
    m_currentSelectItem = nullptr;
    m_lastItem = nullptr;
    m_gdScrollView = new QScrollArea(m_cotentView);
    m_gdScrollView->setFrameShape(QFrame::NoFrame);
    m_gdScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_gdScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The document keeps its own size, set by sizeStrip.
    m_gdScrollView->setWidgetResizable(false);
    m_gdScrollView->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_gdScrollView->viewport()->setAutoFillBackground(false);
    ui::pin(m_gdScrollView, [](const QRect& r) { return QRect(0, kStripTop, r.width(), kStripHeight); });
    m_gdBgView = new QWidget;
    m_gdBgView->setAttribute(Qt::WA_TranslucentBackground);
    m_gdScrollView->setWidget(m_gdBgView);
    // The scroll area fills its document with the window colour; the strip shows the panel.
    m_gdBgView->setAutoFillBackground(false);
    const QPointer<VLVIPView> self = this;
    // Scrolling updates the arrows and m_currentOr.
    connect(m_gdScrollView->horizontalScrollBar(), &QScrollBar::valueChanged, this, [self] {
        if (self)
            self->boundsDidChangeNotification();
    });

    VLGdStrip::PlanList plans;
    // The SVIP tab takes its list as it is; the VIP tab's list is filtered by vipTabPlans with the
    // client's apple goods list and the user id (0 without a user).
    if (m_selectIndex == 1) {
        plans = m_sVipList;
    } else {
        QStringList apple;
        if (const auto& list = ClientManagerViewModel::sharedBaseViewModel().appleGoodsList())
            for (const QVariant& entry : *list)
                apple << entry.toString();
        const std::shared_ptr<User> user = m_userVM->user();
        plans = VLGdStrip::vipTabPlans(m_vipList, apple, user ? user->userId : 0);
    }

    const bool member = isMember();
    CardViewModel* cards = m_cardVM;
    const VLGdStrip::PriceLookup lookup = [cards](const QString& code, const QString& feeCode) {
        return cards->matchingGdCode(code, feeCode);
    };
    int left = kTileLeft;
    for (int i = 0; i < plans.size(); ++i) {
        const VLGdStrip::PlanPtr& plan = plans[i];
        auto* tile = new VLGdItem(m_gdBgView);
        tile->gdInfo = plan;
        // For logged-in users each plan gets an automatically picked coupon; m_cashCard keeps the
        // pick of the last plan that has fitting cards. Others have their coupons cleared.
        if (member) {
            const VLGdStrip::CardList fit = VLGdStrip::cardsOf(*plan);
            plan->cashCard = VLGdStrip::autoSelectACashCard(fit, lookup);
            if (!fit.isEmpty())
                m_cashCard = plan->cashCard;
        } else {
            plan->cashCard = nullptr;
        }
        VLGdStrip::fillTile(*tile, *plan);
        tile->tagIndex = i;
        tile->setIsSelect(false);
        // Tiles run left to right from 13, each kWidth + 8 after the last.
        tile->setGeometry(left, 0, VLGdItem::kWidth, VLGdItem::kHeight);
        left += VLGdItem::kWidth + kTileGap;
        m_btnArray.append(tile);
        const QPointer<VLGdItem> held = tile;
        // A click on the selected tile changes nothing; tiles are compared by tagIndex.
        tile->click = [self, held](int) {
            if (!self || !held)
                return;
            if (!self->m_currentSelectItem || held->tagIndex != self->m_currentSelectItem->tagIndex)
                self->setCurrentSelectItem(held);
        };
        tile->show();
    }
    m_lastItem = m_btnArray.isEmpty() ? nullptr : m_btnArray.last().data();
    const int lastRight = m_lastItem ? m_lastItem->geometry().right() + 1 : 0;
    // Past three tiles the strip runs 50 beyond the last one; else it is as wide as its view.
    m_stripWidth = m_btnArray.size() > 3 ? lastRight + 50 : 0;
    // A viewport resize resizes the strip through eventFilter and sizeStrip.
    m_gdScrollView->viewport()->installEventFilter(this);
    sizeStrip();

    m_gdDescLabel = new DescLabel(m_gdBgView);
    m_gdDescLabel->setFont(ui::regularFont(12));
    m_gdDescLabel->setTextColor(ui::rgb(190, 172, 148));
    m_gdDescLabel->show();
    // The first plan is selected and its description placed; with no plans nothing is selected.
    if (!m_btnArray.isEmpty()) {
        m_btnArray.first()->setIsSelect(true);
        setCurrentSelectItem(m_btnArray.first());
    }
    updateGdDesc();
    // Reset to the value boundsDidChangeNotification uses at offset 0.
    m_currentOr = 141;

    delete m_leftMoveBtn;
    delete m_rightMoveBtn;
    const auto makeArrow = [this](const QString& image, int tag, bool left) {
        auto* arrow = new VLCustomButton(m_cotentView);
        arrow->setImage(image);
        arrow->setProperty(kArrowTagProperty, tag);
        ui::pin(arrow, [left](const QRect& r) {
            return QRect(left ? 0 : r.width() - kArrowWidth, kStripTop + (kStripHeight - kArrowHeight) / 2, kArrowWidth,
                         kArrowHeight);
        });
        // Hover on the arrows is seen through eventFilter, which swaps their images.
        arrow->installEventFilter(this);
        arrow->hide();
        return arrow;
    };
    m_leftMoveBtn = makeArrow(QStringLiteral("left_row_icon"), kLeftArrowTag, true);
    m_rightMoveBtn = makeArrow(QStringLiteral("right_row_icon"), kRightArrowTag, false);
    connect(m_leftMoveBtn, &VLCustomButton::clicked, this, [self] {
        if (self)
            self->moveLeftClick();
    });
    connect(m_rightMoveBtn, &VLCustomButton::clicked, this, [self] {
        if (self)
            self->moveRightClick();
    });
    // With three plans or fewer the right arrow stays hidden.
    if (plans.size() > 3)
        m_rightMoveBtn->show();
}

void VLVIPView::setCurrentSelectItem(VLGdItem* item)
{
    // Only one tile is marked selected at a time.
    if (m_currentSelectItem && m_currentSelectItem != item)
        m_currentSelectItem->setIsSelect(false);
    if (item && !item->isSelect())
        item->setIsSelect(true);
    m_currentSelectItem = item;
    updateGdDesc();
    if (m_payPriceLabel && item) {
        m_payPriceLabel->setText(item->plainPriceText().toHtmlEscaped());
        setPriceText(item->plainPriceText());
    }
    // The agreement row follows the selected plan's type.
    updateAgreementUI();
}

void VLVIPView::updateGdDesc()
{
    if (!m_currentSelectItem || !m_currentSelectItem->gdInfo)
        return;
    IAPGdsInfo& plan = *m_currentSelectItem->gdInfo;
    // A lone space counts as no description and is written back to the plan as empty.
    if (plan.desc.isEmpty() || plan.desc == QLatin1String(" "))
        plan.desc = QString();
    if (!m_gdDescLabel)
        return;
    m_gdDescLabel->setText(plan.desc);
    m_gdDescLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    const QRect tile = m_currentSelectItem->geometry();
    // Under the selected tile, 4 below it, as wide as the tile and 17 high.
    m_gdDescLabel->setGeometry(tile.x(), tile.bottom() + 1 + 4, tile.width(), 17);
}

void VLVIPView::setPriceText(const QString& text)
{
    if (text.isEmpty() || !m_payPriceLabel)
        return;
    // The whole price large, the currency small.
    const QString code = m_currentSelectItem ? m_currentSelectItem->currentCode() : QString();
    // The currency code splits the text into three parts. For a text "X30" with code "X", at is 0:
    // no left part, a small "X", a large "30". Without the code the whole text is large.
    const qsizetype at = code.isEmpty() ? -1 : text.indexOf(code);
    const auto big = [](const QString& part) {
        return QStringLiteral("<span style=\"font-size:28px\">%1</span>").arg(part.toHtmlEscaped());
    };
    QString html;
    if (at < 0)
        html = big(text);
    else
        html = (at > 0 ? big(text.left(at)) : QString())
               + QStringLiteral("<span style=\"font-size:15px\">%1</span>").arg(code.toHtmlEscaped())
               + big(text.mid(at + code.size()));
    m_payPriceLabel->setText(html);
}

void VLVIPView::moveLeftClick()
{
    if (m_gdScrollView)
        m_gdScrollView->horizontalScrollBar()->setValue(int(m_currentOr - 423));
}

void VLVIPView::moveRightClick()
{
    if (m_gdScrollView)
        m_gdScrollView->horizontalScrollBar()->setValue(int(m_currentOr * 3));
}

void VLVIPView::boundsDidChangeNotification()
{
    if (!m_gdScrollView || !m_leftMoveBtn || !m_rightMoveBtn)
        return;
    const int x = m_gdScrollView->horizontalScrollBar()->value();
    // The left arrow shows only past an offset of 101.
    m_leftMoveBtn->setHidden(x <= 101);
    bool lastInSight = false;
    // The last tile is checked only while the page is visible and its window active; otherwise the
    // right arrow shows.
    if (m_lastItem && m_bgView && isVisible() && window()->isActiveWindow()) {
        const QRect last(m_lastItem->mapTo(m_bgView, QPoint(0, 0)), m_lastItem->size());
        // The last tile moved 100 to the right must still touch the panel for the right arrow to
        // hide.
        lastInSight = last.translated(100, 0).intersects(m_bgView->rect());
    }
    m_rightMoveBtn->setHidden(lastInSight);
    // Offset 0 maps back to 141, the value left and right clicks start from.
    m_currentOr = x == 0 ? 141 : float(x);
}

void VLVIPView::sizeStrip()
{
    // A strip width of 0 means as wide as the viewport.
    if (m_gdBgView && m_gdScrollView)
        m_gdBgView->resize(m_stripWidth > 0 ? m_stripWidth : m_gdScrollView->viewport()->width(), kStripHeight);
}

bool VLVIPView::eventFilter(QObject* watched, QEvent* event)
{
    if (m_gdScrollView && watched == m_gdScrollView->viewport() && event->type() == QEvent::Resize)
        sizeStrip();
    // Only the arrow buttons carry the tag.
    const QVariant tag = watched->property(kArrowTagProperty);
    if (tag.isValid()) {
        if (event->type() == QEvent::Enter)
            mouseEntered(tag.toInt());
        else if (event->type() == QEvent::Leave)
            mouseExited(tag.toInt());
    }
    // No event is taken; everything goes on to the watched object.
    return QWidget::eventFilter(watched, event);
}

void VLVIPView::mouseEntered(int tag)
{
    if (tag == kLeftArrowTag && m_leftMoveBtn)
        m_leftMoveBtn->setImage(QStringLiteral("left_selectRow_icon"));
    else if (tag == kRightArrowTag && m_rightMoveBtn)
        m_rightMoveBtn->setImage(QStringLiteral("right_selectRow_icon"));
}

void VLVIPView::mouseExited(int tag)
{
    if (tag == kLeftArrowTag && m_leftMoveBtn)
        m_leftMoveBtn->setImage(QStringLiteral("left_row_icon"));
    else if (tag == kRightArrowTag && m_rightMoveBtn)
        m_rightMoveBtn->setImage(QStringLiteral("right_row_icon"));
}

// ---- Coupons --------------------------------------------------------------------------------

void VLVIPView::requestCashCard()
{
    // Only for logged-in users who are not tourists; others get no coupons and no rebuild.
    if (!isMember())
        return;
    QList<std::shared_ptr<SelectCashCardGds>> goods;
    // One line per plan of both lists, with the first SKU's property ids and a count of 1.
    for (const VLGdStrip::PlanList* list : {&m_vipList, &m_sVipList})
        for (const VLGdStrip::PlanPtr& plan : *list) {
            if (!plan)
                continue;
            auto line = std::make_shared<SelectCashCardGds>();
            line->goodsId = plan->goodsId;
            if (!plan->skues.isEmpty())
                if (auto sku = std::dynamic_pointer_cast<VLMallSku>(plan->skues.first().value<ModelPtr>()))
                    line->propIds = sku->propIds;
            line->count = 1;
            goods.append(line);
        }
    const QPointer<VLVIPView> self = this;
    selectCashCardWithGoods(goods, [self](bool, int, const QString&) {
        // The loading is dismissed even when the page is gone; the page is rebuilt to show the
        // matched coupons.
        VLLoaddingView::shareInstance().dismissLoading();
        if (self)
            self->updateTopTab();
    });
}

void VLVIPView::selectCashCardWithGoods(const QList<std::shared_ptr<SelectCashCardGds>>& goods,
                                        std::function<void(bool success, int status, const QString& msg)> completion)
{
    const QPointer<VLVIPView> self = this;
    m_cardVM->selectOrderCashCardWithSelectCashCardGoodsArray(
        goods, [self, completion](bool success, int status, const QString& msg,
                                  const std::optional<CardViewModel::CardList>& cards) {
            // Coupons are matched into the plan lists only on a positive status; the completion
            // runs either way.
            if (self && status > 0)
                VLGdStrip::marchCard(cards.value_or(CardViewModel::CardList()), self->m_vipList, self->m_sVipList);
            if (completion)
                completion(success, status, msg);
        });
}

// ---- Header, links and refreshes ------------------------------------------------------------

void VLVIPView::updateInfo()
{
    updateUserInfo();
    updateVipInfo();
    // Coupons are fetched only after the page has shown its plans once.
    if (m_isVipPage)
        requestCashCard();
}

void VLVIPView::refreshUserAndQuerySubscription(bool)
{
    const QPointer<VLVIPView> self = this;
    VLGdViewModel* store = m_gdVM;
    // The subscription is queried after the user refresh, whatever its result.
    m_userVM->refreshUser([self, store](bool, int, const QString&) {
        if (!self)
            return;
        store->querySubscriptionCompletetion([self, store](bool, int status, const QString&) {
            // A failed query leaves the link as it was.
            if (!self || !self->m_subscribeView || status < 1)
                return;
            const std::shared_ptr<SubscriptionInfo> info = store->subscriptionInfo();
            if (!info)
                return;
            self->m_subscribeView->setVisible(info->status == QLatin1String("EFFECTIVE")
                                              || info->status == QLatin1String("GRACE_PERIOD"));
        });
    });
}

void VLVIPView::userClickAction()
{
    const std::shared_ptr<User> user = m_userVM->user();
    // Only a user who is not logged in or is a tourist goes to the login.
    if (!m_userVM->isLogin() || !user || user->isTourist)
        CoreHooks::shared().skipInAppWithUrl(QStringLiteral("//login"));
}

void VLVIPView::doPrivileClick()
{
    CoreHooks::shared().skipInAppWithUrl(webAddress(QStringLiteral("/applink/act/mobileVipIntroduce.html")));
}

void VLVIPView::skipVipUrlClick()
{
    CoreHooks::shared().skipInAppWithUrl(webAddress(QStringLiteral("/termsofservices.html")));
}

void VLVIPView::subInfoAction()
{
    // The details sheet covers the window, not only the page.
    auto* details = new VLSubscribeDetailsView(window());
    details->show();
    details->setContentView(m_gdVM->subscriptionInfo(), m_gdVM->vipGoodsArray(), m_gdVM->sVipGoodsArray());
}

void VLVIPView::showTips(const QString& message)
{
    const QPointer<VLVIPView> self = this;
    // Queued, so the alert opens after the current event; the message is recorded with the
    // analytics when the alert opens.
    QMetaObject::invokeMethod(
        this,
        [self, message] {
            if (!self)
                return;
            auto* alert = new VLCustomAlert(QStringLiteral(""), message, QStringLiteral(""), QStringLiteral("知道了"),
                                            self->window());
            alert->show();
            AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(message);
        },
        Qt::QueuedConnection);
}

// ---- The pay seam ---------------------------------------------------------------------------

VLVIPView::PayRequest VLVIPView::payRequest()
{
    PayRequest request;
    request.page = this;
    // Without a selected plan the request carries no plan, and VLVIPPurchase::doPayGdClick ignores
    // it.
    if (m_currentSelectItem && m_currentSelectItem->gdInfo) {
        request.plan = m_currentSelectItem->gdInfo;
        // The coupon is the one auto-picked for this plan in initGdView, null when none.
        request.coupon = request.plan->cashCard;
    }
    request.isAgreement = m_isAgreement;
    return request;
}

void VLVIPView::doPayGdClick()
{
    // Without a handler the pay button does nothing.
    if (m_payHandler)
        m_payHandler(payRequest());
}
