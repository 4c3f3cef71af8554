#include "prompts/VLMessageView.h"

#include "core/CoreHooks.h"
#include "core/account/UserViewModel.h"
#include "core/store/CacheManager.h"
#include "core/util/CCLanguageManager.h"
#include "platform/Dispatch.h"
#include "prompts/VLMessageDetailView.h"
#include "ui/CCNetTipView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"
#include "ui/VLLoaddingView.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>

#include <cmath>

namespace {

constexpr int kListTop = VLMessageView::kSegmentTop + VLMessageView::kSegmentHeight + 20;
constexpr int kDetailTop = VLMessageView::kSegmentTop + VLMessageView::kSegmentHeight + 32;
constexpr int kTipTop = kListTop;
constexpr int kTipBottomGap = 20;
constexpr int kBadgeHeight = 22;
constexpr int kBadgeNarrow = 20;
constexpr int kBadgeWide = 31;
constexpr int kBadgeRightOffset = 36;
constexpr int kBadgeBottomGap = 9;
constexpr qreal kTitleMaxHeight = 40;
constexpr int kRowFixedHeight = 16 + 41 + 16;

// Cell parts.
constexpr int kDotSize = 6;
constexpr int kDotTop = 23;
constexpr int kDotLeft = 12;
constexpr int kTitleTop = 16;
constexpr int kTitleLeft = kDotLeft + kDotSize + 8;
constexpr int kTitleRightGap = 13;
constexpr int kTimeGap = 8;
constexpr int kTimeHeight = 17;

qreal s_lastTriggerOffset = 0;

bool hasRows(const VLMessageViewModel::MessageArray& list) { return list && !list->isEmpty(); }

}  // namespace

// ---- FFMessageCell ---------------------------------------------------------------------------

FFMessageCell::FFMessageCell(int width, QWidget* parent) : QWidget(parent)
{
    resize(width, height());
    setCellContent();
}

void FFMessageCell::setCellContent()
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_bgView = new VLBaseView(this);
    m_bgView->setBackgroundColor(ui::white(0.05));
    m_bgView->setDefaultColor(ui::white(0.05));
    m_bgView->setIsAddEventArea(true);
    m_bgView->setCornerRadius(8);

    m_cellBtnClick = new VLCustomButton(m_bgView);
    m_cellBtnClick->setObjectName(QStringLiteral("cellBtnClick"));
    connect(m_cellBtnClick, &VLCustomButton::clicked, this, &FFMessageCell::btmBtnClick);

    m_redView = new ui::LayerView(m_cellBtnClick);
    m_redView->setCornerRadius(kDotSize / 2.0);
    m_redView->setGeometry(kDotLeft, kDotTop, kDotSize, kDotSize);

    m_titleLb = new VLCustomLabel(m_cellBtnClick);
    m_titleLb->setObjectName(QStringLiteral("titleLb"));
    m_titleLb->setFont(ui::regularFont(14));
    m_titleLb->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_titleLb->setWordWrap(true);
    m_titleLb->setBackgroundColor(Qt::transparent);

    m_timeLb = new VLCustomLabel(m_cellBtnClick);
    m_timeLb->setFont(ui::regularFont(12));
    m_timeLb->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_timeLb->setBackgroundColor(Qt::transparent);
    layoutParts();
}

void FFMessageCell::layoutParts()
{
    if (!m_bgView)
        return;
    m_bgView->setGeometry(0, 0, width(), std::max(height() - kRowGap, 0));
    m_cellBtnClick->setGeometry(0, 0, m_bgView->width(), m_bgView->height());
    const int titleWidth = std::max(width() - kTitleLeft - kTitleRightGap, 1);
    const qreal used = VLMessageView::heightForString(m_titleLb->text(), m_titleLb->font(), titleWidth);
    const int titleHeight = int(std::ceil(std::min(used, kTitleMaxHeight)));
    m_titleLb->setGeometry(kTitleLeft, kTitleTop, titleWidth, titleHeight);
    m_timeLb->setGeometry(kTitleLeft, kTitleTop + titleHeight + kTimeGap, titleWidth, kTimeHeight);
}

void FFMessageCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

void FFMessageCell::setContentInfo(const std::shared_ptr<const MessageInfo>& info)
{
    m_titleLb->setText(info ? info->title : QString());
    m_titleLb->setLineHeight(20);
    m_timeLb->setText(info ? VLMessageDetailView::shownTime(info->createTime) : QString());
    m_timeLb->setLineHeight(14);
    setReadStatus(info ? info->read : 0);
    layoutParts();
}

void FFMessageCell::setReadStatus(qint32 read)
{
    const bool unread = read == 0;
    m_redView->setBackgroundColor(unread ? ui::palette::red() : QColor(Qt::transparent));
    m_titleLb->setTextColor(unread ? ui::white(0.95) : ui::white(0.35));
    m_timeLb->setTextColor(unread ? ui::white(0.65) : ui::white(0.35));
}

void FFMessageCell::btmBtnClick()
{
    // A reload while the click runs gives this reused row a new block.
    const std::function<void()> click = m_btnClick;
    if (click)
        click();
}

// ---- VLMessageTableView ----------------------------------------------------------------------

VLMessageTableView::VLMessageTableView(VLMessageView* dataSource, const QString& identifier, QWidget* parent)
    : QWidget(parent), m_dataSource(dataSource), m_identifier(identifier)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

FFMessageCell* VLMessageTableView::cellAtRow(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).data() : nullptr;
}

void VLMessageTableView::reloadData()
{
    QList<QPointer<FFMessageCell>> old = std::move(m_rows);
    m_rows.clear();
    const int rows = m_dataSource ? m_dataSource->numberOfRowsInTableView() : 0;
    int y = 0;
    for (int row = 0; row < rows; ++row) {
        FFMessageCell* reusable = row < old.size() ? old.at(row).data() : nullptr;
        QWidget* view = m_dataSource->tableViewViewForRow(this, row, reusable);
        auto* cell = qobject_cast<FFMessageCell*>(view);
        if (!cell)
            continue;
        const int h = m_dataSource->tableViewHeightOfRow(row);
        cell->setObjectName(QStringLiteral("row%1").arg(row));
        cell->setGeometry(0, y, kColumnWidth, h);
        cell->show();
        y += h;
        m_rows.append(cell);
    }
    for (const QPointer<FFMessageCell>& cell : old)
        if (cell && !m_rows.contains(cell)) {
            // The cell may be handling the click that led here.
            cell->hide();
            cell->deleteLater();
        }
    resize(width(), y);
}

void VLMessageTableView::followWidthOf(QWidget* viewport)
{
    viewport->installEventFilter(this);
    resize(viewport->width(), height());
}

bool VLMessageTableView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == parentWidget())
        resize(parentWidget()->width(), height());
    return QWidget::eventFilter(watched, event);
}

// ---- VLMessageView ---------------------------------------------------------------------------

VLMessageView::VLMessageView(QWidget* parent) : VLMessageView(VLMessageViewModel::sharedBaseViewModel(), parent) {}

VLMessageView::VLMessageView(VLMessageViewModel& messageVM, QWidget* parent)
    : VLBaseView(parent), m_messageVM(&messageVM)
{
    setObjectName(QStringLiteral("VLMessageView"));
    setIsShowRoundedCorners(true);
    m_pageInfo = m_messageVM->pageInfo();
    showMessageView();
}

VLMessageView::~VLMessageView() = default;

qreal VLMessageView::lastTriggerOffset() { return s_lastTriggerOffset; }

void VLMessageView::setLastTriggerOffset(qreal offset) { s_lastTriggerOffset = offset; }

void VLMessageView::showMessageView()
{
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;

    m_segmentControl = new VLCustomSegmentControl(this);
    m_segmentControl->setBackgroundColor(Qt::transparent);
    m_segmentControl->setTitleFont(ui::semiboldFont(17));
    m_segmentControl->setUnSelectTitleFont(ui::regularFont(15));
    m_segmentControl->setSelectTitleColor(Qt::white);
    m_segmentControl->setUnSelectTitleColor(ui::white(0.5));
    m_segmentControl->setSelectColor(Qt::transparent);
    m_segmentControl->setUnSelectColor(Qt::transparent);
    m_segmentControl->setSelectViewHeight(2);
    m_segmentControl->setGeometry(kSegmentLeft, kSegmentTop, kSegmentWidth, kSegmentHeight);
    m_segmentControl->setTitleArray({QStringLiteral("系统消息"), QStringLiteral("个人消息")});
    for (const int tab : {0, 1})
        if (VLCustomButton* button = m_segmentControl->buttonAt(tab))
            button->setObjectName(tab == 0 ? QStringLiteral("systemTab") : QStringLiteral("personTab"));
    const QPointer<VLMessageView> self(this);
    m_segmentControl->setSegmentClick([self](long index) {
        if (self)
            self->segmentClicked(index);
    });

    auto badge = [this] {
        auto* label = new VLCustomLabel(m_segmentControl);
        label->setFont(ui::semiboldFont(11));
        label->setTextColor(Qt::black);
        label->setBackgroundColor(ui::palette::red());
        label->setCornerRadius(10);
        label->setAlignment(Qt::AlignCenter);
        label->hide();
        return label;
    };
    m_leftUnReadLb = badge();
    m_rightUnReadLb = badge();
    updateUnReadViewFrame();

    const bool personFirst = m_messageVM->unReadMessageCount() < 1 && m_messageVM->unReadPersonMessageCount() > 0;
    m_segmentControl->setSelectIndex(personFirst ? 1 : 0);
    m_isSelectAbord = personFirst;
    if (personFirst)
        setPersonMsgContent();
    else
        setSystomMsgContent();

    m_netTipView = new CCNetTipView(this);
    m_netTipView->setBackgroundColor(Qt::transparent);
    ui::pin(m_netTipView, [](const QRect& r) {
        return QRect(0, kTipTop, r.width(), std::max(r.height() - kTipTop - kTipBottomGap, 0));
    });
    m_netTipView->setVisible(false);
    m_netTipView->setRetryCom([self] {
        if (!self)
            return;
        self->m_isRefresh = true;
        self->downRefreshActionType(self->m_isSelectAbord ? VLMessageViewModel::kPersonType
                                                          : VLMessageViewModel::kSystemType);
    });

    refreshMsgCount();
}

void VLMessageView::refreshMsgCount()
{
    const QPointer<VLMessageView> self(this);
    m_messageVM->getSystemUnReadMsgCompletion([self](auto&&...) {
        if (!self)
            return;
        self->m_messageVM->getPersonUnReadMsgCompletion([self](auto&&...) {
            if (self)
                self->updateUnRead();
        });
    });
}

void VLMessageView::updateUnRead()
{
    m_leftUnReadLb->setVisible(m_messageVM->unReadMessageCount() > 0);
    m_rightUnReadLb->setVisible(m_messageVM->unReadPersonMessageCount() > 0);
    updateUnReadViewFrame();
}

void VLMessageView::updateUnReadViewFrame()
{
    auto place = [this](VLCustomLabel* badge, int index, qint32 count) {
        VLCustomLabel* title = m_segmentControl->labelAt(index);
        const int titleRight = title ? title->mapTo(m_segmentControl, QPoint(title->width(), 0)).x()
                                     : kSegmentWidth * (index + 1) / 2;
        const int width = count > 9 ? kBadgeWide : kBadgeNarrow;
        badge->setGeometry(titleRight - kBadgeRightOffset, kSegmentHeight - kBadgeBottomGap - kBadgeHeight, width,
                           kBadgeHeight);
        badge->setText(count < 100 ? QString::number(count) : QStringLiteral("99+"));
        badge->raise();
    };
    place(m_leftUnReadLb, 0, m_messageVM->unReadMessageCount());
    place(m_rightUnReadLb, 1, m_messageVM->unReadPersonMessageCount());
}

void VLMessageView::segmentClicked(long index)
{
    const bool person = index == 1;
    if (person == m_isSelectAbord)
        return;
    if (m_detailVC) {
        // Leaving the tab closes the detail page without its back action.
        m_detailVC->hide();
        m_detailVC->deleteLater();
    }
    m_detailVC = nullptr;
    m_isSelectAbord = person;
    if (person)
        setPersonMsgContent();
    else
        setSystomMsgContent();
}

void VLMessageView::setSystomMsgContent() { buildTab(VLMessageViewModel::kSystemType); }

void VLMessageView::setPersonMsgContent() { buildTab(VLMessageViewModel::kPersonType); }

void VLMessageView::buildTab(quint32 type)
{
    const bool person = type == VLMessageViewModel::kPersonType;
    if (m_mainScrollView) {
        m_mainScrollView->hide();
        m_mainScrollView->deleteLater();
    }
    if (m_tipLabel)
        m_tipLabel->deleteLater();
    m_tipLabel = nullptr;
    m_isRefresh = false;
    if (m_netTipView)
        m_netTipView->setVisible(false);

    if (person)
        requestPersionMsg();
    else
        requestSystemMsg();

    m_mainScrollView = new QScrollArea(this);
    m_mainScrollView->setFrameShape(QFrame::NoFrame);
    m_mainScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_mainScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_mainScrollView->setStyleSheet(QStringLiteral("background: transparent;"));
    m_mainScrollView->viewport()->setAutoFillBackground(false);
    m_mainScrollView->setWidgetResizable(false);
    ui::pin(m_mainScrollView, [](const QRect& r) {
        return QRect(kListInset, kListTop, std::max(r.width() - 2 * kListInset, 0), std::max(r.height() - kListTop, 0));
    });
    auto* table = new VLMessageTableView(this, person ? QStringLiteral("discountCardFirstColumn")
                                                      : QStringLiteral("cardFirstColumn"));
    table->resize(m_mainScrollView->viewport()->width(), 0);
    m_mainScrollView->setWidget(table);
    if (person)
        m_personTableView = table;
    else
        m_systemTableView = table;
    m_mainScrollView->show();
    if (m_netTipView)
        m_netTipView->raise();
    table->reloadData();

    // The list follows its scroll view's width, and its scrolling is watched for paging.
    table->followWidthOf(m_mainScrollView->viewport());
    const QPointer<VLMessageView> self(this);
    connect(m_mainScrollView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [self] {
                if (self)
                    self->boundsDidChangeNotification();
            });
}

void VLMessageView::requestSystemMsg()
{
    if (m_netTipView)
        m_netTipView->setVisible(false);
    const VLMessageViewModel::MessageList cached = m_messageVM->cache().getMessageListForKey(CacheManager::kSystemMsgKey);
    if (!cached.isEmpty()) {
        m_msgArray = std::make_shared<VLMessageViewModel::MessageList>(cached);
        reloadTable(VLMessageViewModel::kSystemType);
    } else {
        m_msgArray = nullptr;
        VLLoaddingView::shareInstance().setIsWhite(false);
        VLLoaddingView::shareInstance().showEmptyLoadingInView(this, QString());
    }
    downRefreshActionType(VLMessageViewModel::kSystemType);
}

void VLMessageView::requestPersionMsg()
{
    if (m_netTipView)
        m_netTipView->setVisible(false);
    const VLMessageViewModel::MessageList cached = m_messageVM->cache().getMessageListForKey(CacheManager::kPersonMsgKey);
    if (!cached.isEmpty()) {
        m_personMsgArray = std::make_shared<VLMessageViewModel::MessageList>(cached);
        reloadTable(VLMessageViewModel::kPersonType);
    } else {
        m_personMsgArray = nullptr;
        VLLoaddingView::shareInstance().setIsWhite(false);
        VLLoaddingView::shareInstance().showEmptyLoadingInView(this, QString());
    }
    downRefreshActionType(VLMessageViewModel::kPersonType);
}

void VLMessageView::downRefreshActionType(quint32 type)
{
    auto first = std::make_shared<PageInfo>();
    first->current = 1;
    first->pageSize = kPageSize;
    if (type == VLMessageViewModel::kSystemType)
        m_pageInfo = first;
    else if (type == VLMessageViewModel::kPersonType)
        m_personMsgPageInfo = first;
    else
        return;
    sendMsgPage(1, kPageSize, type, false);
}

void VLMessageView::sendMsgPage(qint32 page, qint32 pageSize, quint32 type, bool onMoreMsg)
{
    if (type == VLMessageViewModel::kPersonType && !m_messageVM->userVM().isLogin()) {
        VLLoaddingView::shareInstance().dismissLoading();
        setNoMessageTipView();
        return;
    }
    const QPointer<VLMessageView> self(this);
    m_messageVM->getMessageInfoPage(page, pageSize, type, onMoreMsg,
                                    [self, type](bool success, int status, const std::optional<QString>&,
                                                 const VLMessageViewModel::PagePtr& pageInfo,
                                                 const VLMessageViewModel::MessageArray& list) {
                                        if (self)
                                            self->takeReply(type, status, success, pageInfo, list);
                                    });
}

void VLMessageView::takeReply(quint32 type, int status, bool success, const VLMessageViewModel::PagePtr& pageInfo,
                              const VLMessageViewModel::MessageArray& list)
{
    const bool person = type == VLMessageViewModel::kPersonType;
    VLMessageViewModel::MessageArray& shown = person ? m_personMsgArray : m_msgArray;
    const QString& cacheKey = person ? CacheManager::kPersonMsgKey : CacheManager::kSystemMsgKey;
    removeLoadingView();
    if (status > 0) {
        m_netTipView->setVisible(false);
        if (!hasRows(list)) {
            shown = list ? list : std::make_shared<VLMessageViewModel::MessageList>();
            m_messageVM->cache().setMessageListArray({}, cacheKey);
            reloadTable(type);
            setNoMessageTipView();
            return;
        }
        if (pageInfo)
            (person ? m_personMsgPageInfo : m_pageInfo) = pageInfo;
        if (m_tipLabel)
            m_tipLabel->deleteLater();
        m_tipLabel = nullptr;
        shown = list;
        updateUnRead();
        reloadTable(type);
        m_messageVM->cache().setMessageListArray(*list, cacheKey);
        return;
    }
    if (hasRows(shown))
        return;
    m_netTipView->setType(success ? 2 : 1);
    m_netTipView->setVisible(true);
    m_netTipView->endRetry();
}

void VLMessageView::setNoMessageTipView()
{
    if (m_tipLabel)
        m_tipLabel->deleteLater();
    auto* label = new VLCustomLabel(this);
    label->setBackgroundColor(Qt::transparent);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(ui::regularFont(13));
    label->setTextColor(ui::white(0.85));
    label->setText(CCLanguageManager::shareInstance().localizedStringForKey(QStringLiteral("NoMsg")));
    ui::pin(label, [](const QRect& r) { return QRect(0, (r.height() - 20) / 2, r.width(), 20); });
    label->show();
    m_tipLabel = label;
}

void VLMessageView::removeLoadingView()
{
    if (!m_isRefresh)
        VLLoaddingView::shareInstance().dismissLoading();
}

void VLMessageView::requestMoreSystemMsg()
{
    if (m_pageInfo && m_pageInfo->total > 0 && m_pageInfo->current < m_pageInfo->total)
        sendMsgPage(m_pageInfo->current + 1, m_pageInfo->pageSize, VLMessageViewModel::kSystemType, true);
}

void VLMessageView::requestMorePersonMsg()
{
    if (m_personMsgPageInfo && m_personMsgPageInfo->total > 0
        && m_personMsgPageInfo->current < m_personMsgPageInfo->total)
        sendMsgPage(m_personMsgPageInfo->current + 1, m_personMsgPageInfo->pageSize, VLMessageViewModel::kPersonType,
                    true);
}

void VLMessageView::boundsDidChangeNotification()
{
    if (!m_mainScrollView || !m_mainScrollView->widget())
        return;
    const VLMessageViewModel::PagePtr reported =
        m_isSelectAbord ? m_messageVM->personPageInfo() : m_messageVM->pageInfo();
    const VLMessageViewModel::MessageArray shown = currentList();
    const qint32 count = reported ? reported->count : 0;
    if (count == (shown ? shown->size() : 0))
        return;
    const qreal y = m_mainScrollView->verticalScrollBar()->value();
    const qreal m = m_mainScrollView->widget()->height() - m_mainScrollView->viewport()->height();
    if (m == s_lastTriggerOffset && s_lastTriggerOffset != 0) {
        s_lastTriggerOffset = 0;
        return;
    }
    if (y == m || (m == 0 && y > 0)) {
        s_lastTriggerOffset = y;
        if (m_isSelectAbord)
            requestMorePersonMsg();
        else
            requestMoreSystemMsg();
    }
}

VLMessageViewModel::MessageArray VLMessageView::currentList() const
{
    return m_isSelectAbord ? m_personMsgArray : m_msgArray;
}

void VLMessageView::reloadTable(quint32 type)
{
    VLMessageTableView* table = type == VLMessageViewModel::kSystemType ? m_systemTableView.data()
                                                                        : m_personTableView.data();
    if (table)
        table->reloadData();
}

int VLMessageView::numberOfRowsInTableView() const
{
    const VLMessageViewModel::MessageArray list = currentList();
    return list ? int(list->size()) : 0;
}

qreal VLMessageView::heightForString(const QString& text, const QFont& font, qreal width)
{
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    document.setPlainText(text);
    document.setTextWidth(width);
    return document.documentLayout()->documentSize().height();
}

int VLMessageView::tableViewHeightOfRow(int row) const
{
    const VLMessageViewModel::MessageArray list = currentList();
    if (!list || row < 0 || row >= list->size())
        return kRowFixedHeight;
    const qreal h = heightForString(list->at(row)->title, ui::regularFont(14), kTitleLayoutWidth);
    return int(std::ceil(std::min(h, kTitleMaxHeight))) + kRowFixedHeight;
}

QWidget* VLMessageView::tableViewViewForRow(VLMessageTableView* table, int row, FFMessageCell* reusable)
{
    const VLMessageViewModel::MessageArray list = currentList();
    if (!list || row < 0 || row >= list->size())
        return nullptr;
    FFMessageCell* cell = reusable ? reusable : new FFMessageCell(VLMessageTableView::kColumnWidth, table);
    const std::shared_ptr<MessageInfo> message = list->at(row);
    cell->setContentInfo(message);
    const QPointer<VLMessageView> self(this);
    cell->setBtnClick([self, message] {
        if (self)
            self->rowClicked(message);
    });
    return cell;
}

void VLMessageView::rowClicked(std::shared_ptr<MessageInfo> message)
{
    if (message->read == 0) {
        message->read = 1;
        const quint32 type = m_isSelectAbord ? VLMessageViewModel::kPersonType : VLMessageViewModel::kSystemType;
        const QPointer<VLMessageView> self(this);
        m_messageVM->notifyReadMessage(message->messageId, type, [self, type](bool success) {
            if (!self || !success)
                return;
            self->reloadTable(type);
            self->updateUnRead();
            if (self->m_notifyReadMsg)
                self->m_notifyReadMsg(true);
        });
    }
    // A message with an address opens that address (a web page or a page of the client) in place
    // of its detail page; after this click has ended, since the page it opens may replace this one.
    if (!message->url.isEmpty()) {
        platform::dispatchMain([url = message->url] { CoreHooks::shared().skipInAppWithUrl(url); });
        return;
    }
    if (m_mainScrollView)
        m_mainScrollView->hide();
    auto* detail = new VLMessageDetailView(this);
    detail->setMessageInfo(message);
    ui::pin(detail, [](const QRect& r) {
        return QRect(kListInset, kDetailTop, std::max(r.width() - 2 * kListInset, 0), std::max(r.height() - kDetailTop, 0));
    });
    const QPointer<VLMessageView> self(this);
    detail->setBtnClick([self] {
        if (self && self->m_mainScrollView)
            self->m_mainScrollView->show();
    });
    detail->show();
    m_detailVC = detail;
}
