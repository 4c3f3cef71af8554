/*
 * Builds and runs the line chooser panel: a header strip, a network-tip view, and a scroll area
 * holding an optional free zone and a member zone whose tabs switch between two group lists.
 * loadAllLineView rebuilds the whole scroll document from the line view model, loadGroupList fills
 * one list with group rows, and layoutDocument stacks the rows and sizes the document after each
 * change. Clicks from zones, rows and the speed-test page pass through clickChoice, which may ask
 * to drop the live connection first, then through doChanegLine. That method checks login and
 * membership before selectForm stores the choice and reports it through m_didSelectLine. m_build
 * counts rebuilds so that asynchronous ad and order replies from an older build are ignored.
 */
#include "lines/VLLineView.h"

#include "analytics/AnalyticsViewModel.h"
#include "connection/ConnectionHooks.h"
#include "connection/LineViewModel.h"
#include "core/CoreHooks.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/OrderInfo.h"
#include "core/model/User.h"
#include "core/model/WIADContent.h"
#include "core/model/WIADPosition.h"
#include "core/store/CacheManager.h"
#include "core/store/WIShareData.h"
#include "core/util/CCLanguageManager.h"
#include "lines/FFZoneView.h"
#include "lines/MELineCell.h"
#include "lines/SpeedTestHooks.h"
#include "lines/VLChooseLineActiveView.h"
#include "lines/VLLineToolView.h"
#include "platform/NotificationCenter.h"
#include "prompts/VLAdView.h"
#include "prompts/VLAdViewModel.h"
#include "ui/CCNetTipView.h"
#include "ui/SDBtnIV.h"
#include "ui/UiStyle.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"
#include "ui/VLLoaddingView.h"

#include <QScrollArea>
#include <QScrollBar>

// Notification names posted to the default center: the first after each line choice, the second
// with a page request from pushVipPage.
const QString VLLineView::kRemoveViewAction = QStringLiteral("RemoveViewAction");
const QString VLLineView::kSkipViewAction = QStringLiteral("SkipViewAction");
// Titles shown to the user; the zone titles also become the accessible names of the zone buttons,
// and kChangeLineTitle tags the analytics records of the disconnect alert.
const QString VLLineView::kChangeLineTitle = QStringLiteral("切换线路");
const QString VLLineView::kLineExpiredTip = QStringLiteral("线路信息已失效，尝试更新信息");
const QString VLLineView::kUpdateTitle = QStringLiteral("更新");
const QString VLLineView::kFreeTitle = QStringLiteral("免费专区");
const QString VLLineView::kMemberTitle = QStringLiteral("会员专区");
const QString VLLineView::kVipTitle = QStringLiteral("高级会员线路");
const QString VLLineView::kSuperVipTitle = QStringLiteral("超级会员线路");

namespace {

// Vertical layout of the member zone's list in pixels, as used by layoutDocument.
constexpr int kListTopWithoutSegment = 60;
constexpr int kListGapBelowSegment = 10;
constexpr int kListBottomGap = 20;
constexpr int kSegmentLeft = 12;
// The group rows' header height the height rule counts with.
constexpr int kGroupRowUnit = 56;
// The opened-group id of no group.
constexpr qint32 kNoGroup = -2;

QString localized(const QString& key) { return CCLanguageManager::shareInstance().localizedStringForKey(key); }

// A description of nothing but a space hides the label like no description at all.
bool blankDescription(const QString& text) { return text.isEmpty() || text == QLatin1String(" "); }

// Both kinds of row show their selection through setIsSelected.
void markSelected(QWidget* row, bool selected)
{
    if (auto* line = qobject_cast<MELineCell*>(row))
        line->setIsSelected(selected);
    else if (auto* group = qobject_cast<MEGroupCell*>(row))
        group->setIsSelected(selected);
}

// Takes a view out at once and frees it once control is back in the event loop: a click handler
// deep inside it may still be running.
void discard(QWidget* view)
{
    if (!view)
        return;
    view->hide();
    view->setParent(nullptr);
    view->deleteLater();
}

}  // namespace

VLLineView::VLLineView(QWidget* parent)
    : VLHudPanel(parent),
      m_lineVM(LineViewModel::sharedBaseViewModel()),
      m_statusVM(StatusViewModel::sharedBaseViewModel()),
      m_userVM(UserViewModel::sharedBaseViewModel()),
      m_shareVM(WIShareData::sharedWIShareData())
{
    setUI();
}

VLLineView::~VLLineView() = default;

void VLLineView::setUI()
{
    m_bgView = new VLBaseView(this);
    m_bgView->setBackgroundColor(Qt::transparent);
    ui::pinEdges(m_bgView);

    m_toolView = new VLLineToolView(m_bgView);
    // The header takes the full width and kToolHeight at the top, and the tip view fills the space
    // below it, never with a negative height.
    ui::pin(m_toolView, [](const QRect& r) { return QRect(0, 0, r.width(), kToolHeight); });
    m_toolView->setBtmCellClick([this] { openSpeedView(); });

    m_netTipView = new CCNetTipView(m_bgView);
    m_netTipView->setBackgroundColor(Qt::transparent);
    ui::pin(m_netTipView,
            [](const QRect& r) { return QRect(0, kToolHeight, r.width(), std::max(0, r.height() - kToolHeight)); });
    m_netTipView->setVisible(false);
    // Retry refetches the lines with no callback; setIsShowNoServerLineView is where the retry
    // state ends.
    m_netTipView->setRetryCom([this] { m_lineVM.getServerLineWithShouldRequest(true, nullptr, nullptr); });
}

void VLLineView::resizeEvent(QResizeEvent* event)
{
    VLHudPanel::resizeEvent(event);
    // Until a member zone exists, layoutDocument has nothing to size.
    if (m_vipLineView)
        layoutDocument();
}

// ---- Speed-test page ---------------------------------------------------------------------------

void VLLineView::openSpeedView()
{
    QPointer<VLLineView> self(this);
    // The page's callbacks may outlive the panel, so each checks a QPointer first. The first shows
    // the list again unless m_listHidden is set. The second makes a line picked on the page the
    // current line with no group, posts kRemoveViewAction and reports the line as a reconnecting
    // choice.
    QWidget* page = SpeedTestHooks::shared().makeLineSpeedView(
        m_isConnecting,
        [self] {
            if (self && self->m_mainScrollView)
                self->m_mainScrollView->setVisible(!self->m_listHidden);
        },
        [self](const LinePtr& line) {
            if (!self)
                return;
            self->m_lineVM.setCurrentLine(line);
            self->m_lineVM.setCurrentGroup(nullptr);
            self->doClick();
            self->runDidSelectLine(line, true);
        });
    // With no page, the list stays as it is.
    if (!page)
        return;
    if (m_mainScrollView)
        m_mainScrollView->hide();
    // Only one speed page exists at a time: the previous one is discarded before the new one is
    // pinned over the whole panel and raised above the list.
    discard(m_tmpSpeedView);
    page->setParent(this);
    ui::pinEdges(page);
    page->show();
    page->raise();
    m_tmpSpeedView = page;
}

bool VLLineView::speedPageShown() const
{
    // A page that removed itself may linger until it is deleted.
    return m_tmpSpeedView && m_tmpSpeedView->parentWidget() == this && !m_tmpSpeedView->isHidden();
}

// ---- Rebuild -----------------------------------------------------------------------------------

FFZoneView* VLLineView::makeZone(int type, const QString& title, QWidget* parent)
{
    // The free zone is made with type 0 and the member zone with type 2; both get the same rounded
    // translucent look.
    auto* zone = new FFZoneView(parent);
    zone->setIsZoneType(type);
    zone->zoneLabel()->setText(title);
    zone->zoneLabel()->setLineHeight(22);
    zone->selectBtn()->setAccessibleName(title);
    zone->setBackgroundColor(ui::white(0.05));
    zone->setCornerRadius(true);
    zone->ui::LayerView::setCornerRadius(12);
    zone->layoutZone();
    return zone;
}

void VLLineView::loadAllLineView()
{
    // Bumping m_build makes pending ad and order replies from the previous build ignore
    // themselves.
    ++m_build;
    // discard defers deletion, so the QPointers to widgets inside the old scroll area are reset by
    // hand; otherwise they would still point at widgets waiting to be deleted.
    discard(m_mainScrollView);
    m_freeLineView = nullptr;
    m_vipLineView = nullptr;
    m_segmentControl = nullptr;
    m_leftView = nullptr;
    m_rightView = nullptr;
    m_adView = nullptr;
    m_selectedCell = nullptr;
    m_isAll = false;
    m_rightCVDIct.clear();
    m_groupCount = 0;
    // Refreshes the stored ping results, so the signal icons of the new rows start from current
    // values.
    reloadPingCache();

    m_mainScrollView = new QScrollArea(m_bgView);
    m_mainScrollView->setFrameShape(QFrame::NoFrame);
    m_mainScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_mainScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The document is not resized to fit the viewport: layoutDocument sets its size itself, so it
    // can be taller than the viewport and scroll.
    m_mainScrollView->setWidgetResizable(false);
    // Clear all through: the panel's fill and the areas' own fills show.
    m_mainScrollView->setAutoFillBackground(false);
    m_mainScrollView->viewport()->setAutoFillBackground(false);
    ui::pin(m_mainScrollView, [](const QRect& r) {
        return QRect(kSideInset, kToolHeight, std::max(0, r.width() - 2 * kSideInset),
                     std::max(0, r.height() - kToolHeight));
    });
    m_mainBgView = new QWidget;
    m_mainBgView->resize(m_mainScrollView->size());
    m_mainScrollView->setWidget(m_mainBgView);
    // The scroll view fills its document by default.
    m_mainBgView->setAutoFillBackground(false);
    // Stays hidden while setIsShowNoServerLineView has marked the list hidden.
    m_mainScrollView->setVisible(!m_listHidden);
    // The tip view was created before this scroll area, so it is raised to stay on top of it.
    m_netTipView->raise();

    // This is the same width the scroll area's pin rule gives: the panel width less the side inset
    // on both sides.
    const int areaWidth = m_bgView->width() - 2 * kSideInset;
    const LinePtr current = m_lineVM.currentLine();
    QPointer<VLLineView> self(this);

    // The free zone appears only when the model has a non-VIP automatic line, and it starts
    // selected when the current line matches that line.
    if (const LinePtr freeAuto = m_lineVM.cnNotVipAutoLine()) {
        VLLoaddingView::shareInstance().dismissLoading();
        m_freeLineView = makeZone(0, kFreeTitle, m_mainBgView);
        m_freeLineView->setGeometry(0, 0, areaWidth, kZoneHeader);
        m_freeLineView->show();
        if (current && current->isSameToLineInfo(freeAuto))
            setSelectedCell(m_freeLineView->selectBtn());
        // The automatic line is looked up again at click time instead of capturing freeAuto, so
        // the model's latest line is used.
        m_freeLineView->setBtmCellClick([self](int) {
            if (self && self->m_freeLineView)
                self->clickChoice(self->m_freeLineView->selectBtn(), self->m_lineVM.cnNotVipAutoLine(), nullptr, 1,
                                  kFreeAuto);
        });
    }

    const bool vip = !m_lineVM.vipGroup().isEmpty();
    const bool superVip = !m_lineVM.superVipGroup().isEmpty();
    // With neither group list there is no member zone, tab control or ad, and layoutDocument
    // returns early, so the document keeps its starting size.
    if (!vip && !superVip)
        return;

    VLLoaddingView::shareInstance().dismissLoading();
    m_vipLineView = makeZone(2, kMemberTitle, m_mainBgView);
    // The member zone sits below the free zone and a gap when there is one, or at the top
    // otherwise; layoutDocument later sets its final height.
    const int memberTop = m_freeLineView ? kZoneHeader + kZoneGap : 0;
    m_vipLineView->setGeometry(0, memberTop, areaWidth, std::max(kZoneHeader, m_mainBgView->height() - memberTop));
    m_vipLineView->show();
    const LinePtr vipAuto = m_lineVM.cnVipAutoLine();
    if (current && vipAuto && current->isSameToLineInfo(vipAuto))
        setSelectedCell(m_vipLineView->selectBtn());
    m_vipLineView->setBtmCellClick([self](int) {
        if (self && self->m_vipLineView)
            self->clickChoice(self->m_vipLineView->selectBtn(), self->m_lineVM.cnVipAutoLine(), nullptr, 1, kVipAuto);
    });

    m_segmentControl = new VLCustomSegmentControl(m_vipLineView);
    m_segmentControl->setBackgroundColor(Qt::transparent);
    m_segmentControl->setIsShowBgSelect(true);
    m_segmentControl->setTitleFont(ui::regularFont(13));
    m_segmentControl->setUnSelectTitleFont(ui::regularFont(13));
    m_segmentControl->setSelectColor(ui::white(0.05));
    m_segmentControl->setUnSelectColor(Qt::transparent);
    m_segmentControl->setSelectTitleColor(ui::white(0.95));
    m_segmentControl->setUnSelectTitleColor(ui::white(0.65));
    // With both lists there are two tabs. With one list there is a single tab named after its
    // kind, and the control is hidden at zero size, so layoutDocument starts the list at
    // kListTopWithoutSegment.
    m_isAll = vip && superVip;
    if (m_isAll)
        m_segmentControl->setTitleArray({kVipTitle, kSuperVipTitle});
    else
        m_segmentControl->setTitleArray({vip ? kVipTitle : kSuperVipTitle});
    // Index 0 loads the left list, and any other index loads the right one.
    m_segmentControl->setSegmentClick([self](long index) {
        if (!self)
            return;
        if (index == 0)
            self->loadLeftView();
        else
            self->loadRightView();
    });
    if (m_isAll) {
        m_segmentControl->setGeometry(QRect(QPoint(kSegmentLeft, kZoneHeader), kSegmentSize));
        m_segmentControl->show();
    } else {
        m_segmentControl->setGeometry(kSegmentLeft, kZoneHeader, 0, 0);
        m_segmentControl->hide();
    }

    // Chooses the tab and list from the current choice first, then requests the ad, which arrives
    // later.
    updateShowView();
    updateAdView();
}

void VLLineView::updateShowView()
{
    // An automatic current line counts as 0, and a current group overrides the line's parentId.
    // For example, a manual line with parentId 3 and no current group selects tab 1 and the right
    // list.
    qint32 parentId = 0;
    if (const LinePtr line = m_lineVM.currentLine(); line && !line->autoSelect)
        parentId = line->parentId;
    if (const GroupPtr group = m_lineVM.currentGroup())
        parentId = group->parentId;
    if (parentId == 0 || parentId == 2) {
        m_segmentControl->setSelectIndex(0);
        loadLeftView();
    } else if (parentId == 3) {
        m_segmentControl->setSelectIndex(1);
        loadRightView();
    } else {
        // No tab fits (the free area's lines among them): no list until a tab is clicked.
        m_segmentControl->setSelectIndex(-1);
        layoutDocument();
    }
}

void VLLineView::loadLeftView() { loadGroupList(false); }

void VLLineView::loadRightView() { loadGroupList(true); }

void VLLineView::removeLists()
{
    discard(m_leftView);
    discard(m_rightView);
    m_leftView = nullptr;
    m_rightView = nullptr;
}

void VLLineView::loadGroupList(bool superVip)
{
    if (!m_vipLineView)
        return;
    // Only one list exists at a time, so the other one is discarded first.
    removeLists();
    auto* list = new QWidget(m_vipLineView);
    (superVip ? m_rightView : m_leftView) = list;
    list->show();
    // The ad is raised so the new list, created later in the same member zone, does not cover it.
    if (m_adView)
        m_adView->raise();

    const GroupList groups = superVip ? m_lineVM.superVipGroup() : m_lineVM.vipGroup();
    m_groupCount = groups.size();
    const LinePtr current = m_lineVM.currentLine();
    const GroupPtr currentGroup = m_lineVM.currentGroup();
    // Picks the group to open: the current line's group, or else the current group's. In the
    // super-VIP list an automatic current line still names its group; in the VIP list it does not.
    std::optional<qint32> openId;
    if (superVip) {
        if (current)
            openId = current->groupId;
        else if (currentGroup)
            openId = currentGroup->groupId;
    } else {
        if (current && !current->autoSelect)
            openId = current->groupId;
        else if (currentGroup)
            openId = currentGroup->groupId;
    }

    // One placeholder image serves every row while its icon URL loads.
    const QImage placeholder(ui::image(QStringLiteral("default_line_icon")));
    const qint64 count = groups.size();
    QPointer<VLLineView> self(this);
    for (const GroupPtr& group : groups) {
        auto* row = new MEGroupCell(list);
        QPointer<MEGroupCell> weakRow(row);
        row->setIsSVIP(superVip);
        row->setGroupId(group->groupId);
        // When a row reports a selected line cell, the prior selection and this row's own group
        // mark are cleared, and the cell becomes the single selected row.
        row->setFindSelectLine([self, weakRow](MELineCell* cell) {
            if (!self)
                return;
            self->setSelectedCell(nullptr);
            if (weakRow)
                weakRow->setIsSelected(false);
            self->setSelectedCell(cell);
        });
        // Opening or closing a row changes its height, so the document is laid out again with the
        // list's group count.
        row->setSelectViewBlock([self, count](int) {
            if (self)
                self->updatemainBgView(count);
        });
        // A null line stands for the row's automatic choice: the group is passed with the
        // group-auto type. A real line passes no group and the group-line type.
        row->setBtmCellClick([self, group, superVip](const LinePtr& line, MELineCell* cell) {
            if (!self)
                return;
            const qint64 type = superVip ? (line ? kSuperVipGroupLine : kSuperVipGroupAuto)
                                         : (line ? kVipGroupLine : kVipGroupAuto);
            self->clickChoice(cell, line, line ? nullptr : group, group->privilege, type);
        });
        // Fills the new icons from the cached ping results, adds them to the registry by line id,
        // then reloads the cache and applies every cached line through the whole registry.
        row->setShowActiveView([self](const MEGroupCell::ActiveViewDict& dict) {
            if (!self)
                return;
            self->setRightCVTypeWithCVDict(dict);
            for (auto it = dict.cbegin(); it != dict.cend(); ++it)
                self->m_rightCVDIct.insert(it.key(), it.value());
            self->reloadPingCache();
            for (const LinePtr& line : std::as_const(self->m_tmpPingArr))
                self->setRightCVTypeWithServerLineInfo(line);
        });
        // Icons of a hidden view leave the registry, so later ping updates skip them.
        row->setHideActiveView([self](const MEGroupCell::ActiveViewDict& dict) {
            if (!self)
                return;
            for (auto it = dict.cbegin(); it != dict.cend(); ++it)
                self->m_rightCVDIct.remove(it.key());
        });
        row->setLines(modelsOf<WISDServerLineInfo>(group->lines));
        row->setCurrentLine(current);
        // The model's flag sets the starting mark; the row of the open group is forced to selected
        // below.
        row->setIsSelected(group->isSelected != 0);
        row->midTopLb()->setText(group->groupName);
        if (!superVip)
            row->midTopLb()->setLineHeight(20);
        row->topContainer()->setAccessibleName(group->groupName);
        SDBtnIV::setImageWithURLStr(row->groupIV(), group->iconUrl, placeholder);
        row->midBtmLb()->setText(group->groupDesc);
        // A blank description hides the second label.
        if (blankDescription(group->groupDesc))
            row->setMidBtmLbHidden(true);
        row->resize(m_vipLineView->width(), row->heightForWidth(m_vipLineView->width()));
        row->show();
        // The current group's row is marked selected, its right arrow is turned off and its button
        // click is run as if tapped. This happens after the row is shown and sized.
        if (openId && *openId == group->groupId) {
            row->setIsSelected(true);
            row->setRightArrow(false);
            row->btnClick();
        }
    }
    // Lays the document out once, after all rows exist.
    updatemainBgView(count);
}

QList<MEGroupCell*> VLLineView::groupRows() const
{
    QList<MEGroupCell*> rows;
    // Uses whichever list exists; children() returns the rows in the order they were added, which
    // is group order.
    QWidget* list = m_leftView ? m_leftView.data() : m_rightView.data();
    if (!list)
        return rows;
    for (QObject* child : list->children())
        if (auto* row = qobject_cast<MEGroupCell*>(child))
            rows.append(row);
    return rows;
}

void VLLineView::updatemainBgView(qint64 count)
{
    // Stores the count that the fallback height rule in layoutDocument uses.
    m_groupCount = count;
    layoutDocument();
}

void VLLineView::layoutDocument()
{
    // Needs the member zone; without it the document keeps the size set in loadAllLineView.
    if (!m_mainBgView || !m_vipLineView)
        return;
    const int areaWidth = m_mainScrollView->width();
    // The list: the group rows stacked at their current heights.
    int listTop = m_isAll ? m_segmentControl->geometry().bottom() + 1 + kListGapBelowSegment : kListTopWithoutSegment;
    int listHeight = 0;
    if (QWidget* list = m_leftView ? m_leftView.data() : m_rightView.data()) {
        for (MEGroupCell* row : groupRows()) {
            // Each row takes the height it needs at the full area width, stacked from y = 0 inside
            // the list.
            const int h = row->heightForWidth(areaWidth);
            row->setGeometry(0, listHeight, areaWidth, h);
            listHeight += h;
        }
        list->setGeometry(0, listTop, areaWidth, listHeight);
    }
    // member is the list's bottom plus the bottom gap, measured inside the member zone.
    const int member = listTop + listHeight + kListBottomGap;

    // The scrollable height: the space left below the content when it fits, else room for the
    // groups' headers; never less than the content itself.
    const int H = m_bgView->height();
    const int F = m_freeLineView ? m_freeLineView->height() : 0;
    const int g = F > 0 ? kZoneGap : 0;
    const int e = F > 0 ? kToolHeight : 0;
    // When the content fits, the document equals the panel height less kToolHeight, which is the
    // scroll area's height. For example, with H 700, no free zone and member 400, h = 300 −
    // kToolHeight and docHeight = 700 − kToolHeight.
    qint64 h = qint64(H) - member - F - kToolHeight - g;
    if (h <= 0)
        h = qint64(H) - kGroupRowUnit * m_groupCount - F - e - g;
    const int memberTop = F + g;
    // A negative h adds nothing, so the document is never shorter than the zones' content.
    const int docHeight = memberTop + member + int(std::max<qint64>(h, 0));
    m_mainBgView->setGeometry(0, 0, areaWidth, docHeight);
    // The member area reaches the document's bottom.
    m_vipLineView->setGeometry(0, memberTop, areaWidth, docHeight - memberTop);
    // The ad is a child of the member zone and is kept at its top right after width changes.
    if (m_adView)
        m_adView->move(areaWidth - kAdRightInset - kAdSize.width(), 0);
}

// ---- State icons -------------------------------------------------------------------------------

void VLLineView::reloadPingCache() { m_tmpPingArr = m_shareVM.pingLineResultArr().value_or(LineList()); }

void VLLineView::showSignal(VLChooseLineActiveView* icon, qint32 signal)
{
    if (!icon)
        return;
    // Signal 0 hides the icon and resets its type to 0; any other value shows the icon with that
    // value as its type.
    if (signal == 0) {
        icon->setType(0);
        icon->hide();
    } else {
        icon->show();
        icon->setType(quint64(signal));
    }
}

void VLLineView::setRightCVTypeWithServerLineInfo(const LinePtr& line)
{
    // Automatic lines get no icon update, and only lines whose id is in the registry change
    // anything.
    if (!line || line->autoSelect)
        return;
    const auto it = m_rightCVDIct.constFind(line->lineId());
    if (it != m_rightCVDIct.cend())
        showSignal(it.value(), line->signal);
}

void VLLineView::setRightCVTypeWithCVDict(const MEGroupCell::ActiveViewDict& dict)
{
    // Matches each given icon to the cached ping results by line id; an icon with no matching
    // result is left as it is.
    for (auto it = dict.cbegin(); it != dict.cend(); ++it)
        for (const LinePtr& line : std::as_const(m_tmpPingArr))
            if (line && line->lineId() == it.key())
                showSignal(it.value(), line->signal);
}

void VLLineView::updateNetDealy()
{
    QPointer<VLLineView> self(this);
    // Results for single lines arrive through the callback, which does nothing once the panel is
    // gone.
    SpeedTestHooks::shared().updateNetDealy(this, [self](const LinePtr& line) {
        if (self)
            self->setRightCVTypeWithServerLineInfo(line);
    });
}

// ---- List state --------------------------------------------------------------------------------

void VLLineView::setIsShowNoServerLineView(bool hide, const QVariantMap& resultDict)
{
    // m_listHidden is kept for the speed page's close callback and for later rebuilds; the list
    // also stays hidden while a speed page covers it.
    m_netTipView->endRetry();
    m_listHidden = hide;
    if (m_mainScrollView)
        m_mainScrollView->setVisible(!hide && !speedPageShown());
    VLLoaddingView& loading = VLLoaddingView::shareInstance();
    // An empty result hides the tip. The loading view is then switched with setIsWhite(false) when
    // the list is hidden, and dismissed otherwise.
    if (resultDict.isEmpty()) {
        m_netTipView->setVisible(false);
        if (hide)
            loading.setIsWhite(false);
        else
            loading.dismissLoading();
        return;
    }
    loading.dismissLoading();
    // A status below 1 shows the tip, with type 2 when success is true and 1 otherwise; a status
    // of 1 or more hides it.
    if (resultDict.value(QStringLiteral("status")).toInt() < 1) {
        m_netTipView->setType(resultDict.value(QStringLiteral("success")).toBool() ? 2 : 1);
        m_netTipView->setVisible(true);
    } else {
        m_netTipView->setVisible(false);
    }
}

void VLLineView::clearAllView()
{
    // Like the start of loadAllLineView, but it also drops the speed page and builds nothing new;
    // bumping m_build makes pending ad replies drop out.
    ++m_build;
    discard(m_mainScrollView);
    discard(m_tmpSpeedView);
    m_mainScrollView = nullptr;
    m_tmpSpeedView = nullptr;
    m_leftView = nullptr;
    m_rightView = nullptr;
    m_freeLineView = nullptr;
    m_vipLineView = nullptr;
    m_segmentControl = nullptr;
    m_adView = nullptr;
    m_rightCVDIct.clear();
}

// Posted after each line choice, from selectForm and from the speed page.
void VLLineView::doClick() { platform::NotificationCenter::defaultCenter().postNotification(kRemoveViewAction); }

// ---- Ad slot 600 -------------------------------------------------------------------------------

void VLLineView::updateAdView()
{
    // No ad when logged out. Outside VIP time the ad is requested straight away; inside VIP time
    // only a guest is considered, after an order check.
    if (!m_userVM.isLogin())
        return;
    if (!m_userVM.inTheVipTime()) {
        updateShowImag();
        return;
    }
    const std::shared_ptr<User> user = m_userVM.user();
    if (!user || !user->isTourist)
        return;
    // A guest in VIP time who never paid still sees the ad.
    QPointer<VLLineView> self(this);
    // The build number is captured so an order reply that arrives after a rebuild or clear is
    // ignored.
    const quint64 build = m_build;
    CoreHooks::shared().getFirstPageOrders([self, build](bool, int, const QString&, bool) {
        if (!self || self->m_build != build)
            return;
        // Any order with status 2 or 3 keeps the ad from loading.
        for (const auto& order : CoreHooks::shared().orderArray())
            if (order && (order->orderStatus == 2 || order->orderStatus == 3))
                return;
        self->updateShowImag();
    });
}

void VLLineView::updateShowImag()
{
    QPointer<VLLineView> self(this);
    const quint64 build = m_build;
    // Requests slot 600 of kAdType. The reply is dropped if the panel is gone or rebuilt, has no
    // member zone, or returned no positions.
    VLAdViewModel::loadADWithADType(
        kAdType, {QStringLiteral("%1").arg(600)},
        [self, build](const std::optional<VLAdError>&, const VLAdViewModel::PositionList& positions) {
            if (!self || self->m_build != build || !self->m_vipLineView || positions.isEmpty())
                return;
            const VLAdViewModel::PositionPtr position = positions.first();
            VLAdViewModel::selectAdContentFromADPosition(
                position, [&](const std::optional<VLAdError>& error, const VLAdViewModel::ContentPtr&) {
                    if (error)
                        return;
                    // The carousel takes the place of the zone's right view and its button's right
                    // icon, and sits at the zone's top right at kAdSize.
                    FFZoneView* member = self->m_vipLineView;
                    member->rightView()->hide();
                    member->selectBtn()->rightIV()->hide();
                    VLAdView* carousel = VLAdViewModel::initCarouseViewWithAdPosition(position);
                    if (!carousel)
                        return;
                    carousel->setParent(member);
                    carousel->setGeometry(QRect(
                        QPoint(member->width() - kAdRightInset - kAdSize.width(), 0), kAdSize));
                    // The contents and position id are captured by value, so a click maps its
                    // index to a URL from this reply.
                    const QList<std::shared_ptr<WIADContent>> contents = modelsOf<WIADContent>(position->info);
                    const int positionId = position->positionId.toInt();
                    carousel->setClickCom([contents, positionId](int index) {
                        // Indices outside the list and null entries are ignored.
                        if (index < 0 || index >= contents.size() || !contents.at(index))
                            return;
                        const auto& content = contents.at(index);
                        ConnectionHooks::shared().skipInAppWithUrlNamePosition(content->url, content->name,
                                                                               positionId);
                    });
                    carousel->show();
                    carousel->raise();
                    // m_adView lets loadGroupList raise the ad above new lists and lets
                    // layoutDocument move it.
                    self->m_adView = carousel;
                });
        });
}

// ---- The line change ---------------------------------------------------------------------------

void VLLineView::clickChoice(QWidget* row, const LinePtr& line, const GroupPtr& group, qint32 privilege,
                             qint64 selectType)
{
    // Busy means connecting or VPN up. The alert is skipped when not busy, or when the user
    // earlier ticked its check box, which the right handle stores.
    const bool busy = m_isConnecting || m_statusVM.vpnOpened();
    CacheManager& cache = CacheManager::sharedManager();
    if (!busy || cache.getChangeLineAlert()) {
        doChanegLine(row, line, group, privilege, selectType, busy);
        return;
    }
    AnalyticsViewModel& analytics = AnalyticsViewModel::sharedBaseViewModel();
    analytics.recordClientServerWithMsg(localized(QStringLiteral("DisConnectChangeLine")));
    analytics.recordAlertPopView(kChangeLineTitle, std::nullopt);
    // The right handle stores the tick and runs the change with isReConnecting true. The row is
    // held through a QPointer because a rebuild may free it before the user answers, and then null
    // is passed.
    VLCustomAlert* alert = VLCustomAlert::initWithCloseVpnTipAlert(window());
    QPointer<VLCustomAlert> weakAlert(alert);
    QPointer<VLLineView> self(this);
    QPointer<QWidget> weakRow(row);
    alert->setLeftHandle([] {
        AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(kChangeLineTitle, localized(QStringLiteral("No")));
    });
    alert->setRightHandle([self, weakAlert, weakRow, line, group, privilege, selectType] {
        // The choice is stored before the click is recorded, so the click carries it already.
        CacheManager::sharedManager().setChangeLineAlert(weakAlert && weakAlert->isCheck());
        AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(kChangeLineTitle,
                                                                     localized(QStringLiteral("Yes")));
        if (self)
            self->doChanegLine(weakRow, line, group, privilege, selectType, true);
    });
    alert->show();
}

void VLLineView::doChanegLine(QWidget* row, const LinePtr& line, const GroupPtr& group, qint32 privilege,
                              qint64 selectType, bool isReConnecting)
{
    // When not logged in, the login page opens and nothing changes.
    if (!m_userVM.isLogin()) {
        CoreHooks::shared().skipInAppWithUrl(QStringLiteral("//login"));
        return;
    }
    switch (selectType) {
    case kFreeAuto:
        selectForm(row, line, nullptr, isReConnecting, true);
        return;
    case kVipAuto:
        if (m_userVM.inTheVipTime())
            selectForm(row, line, nullptr, isReConnecting, true);
        else
            pushVipPage(false);
        return;
    case kVipGroupAuto:
    case kVipGroupLine:
    case kSuperVipGroupAuto:
    case kSuperVipGroupLine: {
        // A selectType of kSuperVipGroupAuto or above is treated as a super-VIP choice.
        const bool superVip = selectType >= kSuperVipGroupAuto;
        const std::shared_ptr<User> user = m_userVM.user();
        const QString membership = superVip ? QStringLiteral("vandrel_svip") : QStringLiteral("vandrel_vip");
        const bool sameKind = user && user->groupName.compare(membership, Qt::CaseInsensitive) == 0;
        // The checks run in this order. Outside VIP time the VIP page opens. A group with non-zero
        // privilege is selected. A zero-privilege choice of the user's own membership kind shows
        // the expired-line tip, and any other opens the VIP page of its kind.
        if (!m_userVM.inTheVipTime())
            pushVipPage(superVip);
        else if (privilege != 0)
            selectForm(row, line, group, isReConnecting, false);
        else if (sameKind)
            showTipAndRecordWithCurrentLine(line, group);
        else
            pushVipPage(superVip);
        return;
    }
    default:
        return;
    }
}

// An area's automatic choice passes its line and leaves no group open; a group's rows pass
// their line or the group.
void VLLineView::selectForm(QWidget* row, const LinePtr& line, const GroupPtr& group, bool isReConnecting,
                            bool areaChoice)
{
    // For a group choice the current line is cleared and the group's id is opened. For a line
    // choice the line's group is opened, or kNoGroup for an area's automatic choice or a null
    // line.
    setSelectedCell(row);
    m_lineVM.setCurrentLine(group ? nullptr : line);
    m_lineVM.setCurrentGroup(group);
    doClick();
    if (group) {
        runDidSelectLine(nullptr, isReConnecting);
        m_lineVM.setGroupOpened(true, group->groupId);
    } else {
        runDidSelectLine(line, isReConnecting);
        m_lineVM.setGroupOpened(true, areaChoice || !line ? kNoGroup : line->groupId);
    }
}

void VLLineView::runDidSelectLine(const LinePtr& line, bool isReConnecting)
{
    if (m_didSelectLine) {
        // A copy is called, so the block can replace m_didSelectLine while it runs.
        const DidSelectLine block = m_didSelectLine;
        block(line, isReConnecting);
    }
}

void VLLineView::setSelectedCell(QWidget* row)
{
    // The new row is marked before the old one is unmarked, so passing the same row again keeps it
    // marked, and null only clears the old mark.
    if (row)
        markSelected(row, true);
    if (m_selectedCell && m_selectedCell != row)
        markSelected(m_selectedCell, false);
    m_selectedCell = row;
}

void VLLineView::pushVipPage(bool superVip)
{
    // selectIndex is 1 for super-VIP and 0 otherwise, and showTip is always 1.
    platform::NotificationCenter::defaultCenter().postNotification(
        kSkipViewAction, QVariantMap{{QStringLiteral("pageName"), QStringLiteral("vip")},
                                     {QStringLiteral("selectIndex"), superVip ? 1 : 0},
                                     {QStringLiteral("showTip"), 1}});
}

void VLLineView::showTipAndRecordWithCurrentLine(const LinePtr& line, const GroupPtr& group)
{
    // The alert's right button refetches the lines under a loading toast, and the reply's callback
    // dismisses the toast.
    auto* alert = new VLCustomAlert(QStringLiteral(""), kLineExpiredTip, QStringLiteral(""), kUpdateTitle, window());
    QPointer<VLLineView> self(this);
    alert->setRightHandle([self] {
        if (!self)
            return;
        VLLoaddingView& loading = VLLoaddingView::shareInstance();
        loading.setIsWhite(false);
        loading.showToastLoadingInView(self);
        self->m_lineVM.getServerLineWithShouldRequest(
            true, nullptr, [](bool, int, const QString&) { VLLoaddingView::shareInstance().dismissLoading(); });
    });
    alert->show();
    AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(kLineExpiredTip);
    // The tracked info is the group's id and name when a group was chosen, or else the line's
    // group id, name and host.
    if (group)
        m_userVM.trackUserGroupInfo(group->groupId, group->groupName, QStringLiteral(""));
    else if (line)
        m_userVM.trackUserGroupInfo(line->groupId, line->cnName, line->host);
}
