/*
 * Builds the coupons page. VLCardView asks the coupon service for unused discount coupons behind a
 * loading overlay, then shows one of three things: VLCardCell rows in a scroll area, the empty
 * state, or the network tip with retry. Each row reports three actions through callbacks the page
 * sets: give, use, and the "查看详情" toggle. The page answers the toggle with a single floating
 * VLDescView panel. Scrolling closes that panel and, while the watcher is armed, reaching the
 * bottom loads more. The page's m_cardArr is recopied from the service's notUseDiscountArr after
 * each load.
 */
#include "store/coupons/VLCardView.h"

#include "core/util/DateStringMapper.h"
#include "core/util/StringUtil.h"
#include "platform/NotificationCenter.h"
#include "store/coupons/VLGivePopBox.h"
#include "store/coupons/VLRewardView.h"
#include "ui/ClickGesture.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLLoaddingView.h"

#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const QColor kOrange = ui::rgb(255, 207, 159);
const QColor kPale = ui::rgb(255, 237, 219, 0.65);
// The title, at y 44 to 68, sits above this. The scroll area, the network tip and the empty view
// all start here.
constexpr int kListTop = 110;

QFont condensedBold(int size)
{
    // The condensed family is rarely installed here; DejaVu's condensed bold is its stand-in.
    QFont f;
    f.setFamilies({QStringLiteral("HelveticaNeue-CondensedBold"), QStringLiteral("DejaVu Sans Condensed"),
                   ui::kFallbackFamily});
    f.setBold(true);
    f.setStretch(QFont::Condensed);
    // A pixel size, so the glyphs match the pixel geometry of the labels: a 32 px price sits in a
    // 39 px high label.
    f.setPixelSize(size);
    return f;
}

// The ticket behind a row: it fills the row at any width, and its dashed cut stays at the edge
// of the price area.
class TicketView : public ui::LayerView {
public:
    explicit TicketView(QWidget* parent) : ui::LayerView(parent)
    {
        setBackgroundColor(ui::rgb(42, 26, 16));
        setCornerRadius(12);
        setBorder(1, ui::rgb(255, 207, 159, 0.25));
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ui::LayerView::paintEvent(event);
        QPainter painter(this);
        QPen pen(ui::rgb(255, 207, 159, 0.3));
        pen.setDashPattern({4, 4});
        painter.setPen(pen);
        // The cut runs at x 115, inset 12 px from the top and bottom edges, whatever the row's
        // height is.
        painter.drawLine(QPointF(kPriceWidth, 12), QPointF(kPriceWidth, height() - 12));
    }

private:
    // Keep equal to the price label's width in VLCardCell, or the dashed cut no longer borders the
    // price.
    static constexpr qreal kPriceWidth = 115;
};

}  // namespace

// ---- Row --------------------------------------------------------------------------------------

VLCardCell::VLCardCell(CardViewModel& cardVM, QWidget* parent)
    : QWidget(parent)
    , m_cardVM(&cardVM)
{
    // The ticket takes the top 108 px. The bottom 16 px stays empty and is the gap between rows,
    // since the list's spacing is 0.
    setFixedHeight(kHeight);
    auto* bg = new TicketView(this);
    bg->setObjectName(QStringLiteral("bgView"));
    ui::pin(bg, [](const QRect& r) { return QRect(0, 0, r.width(), r.height() - 16); });

    m_priceLabel = new QLabel(this);
    m_priceLabel->setTextFormat(Qt::RichText);
    m_priceLabel->setAlignment(Qt::AlignCenter);
    m_priceLabel->setFont(condensedBold(32));
    m_priceLabel->setStyleSheet(QStringLiteral("color: rgb(255,207,159); background: transparent;"));
    // This centres the label in the ticket, not in the whole row: (124 - 16 - 39) / 2 = 34.
    m_priceLabel->setGeometry(0, (kHeight - 16 - 39) / 2, 115, 39);

    m_cardNameLabel = new VLCustomLabel(this);
    m_cardNameLabel->setFont(ui::semiboldFont(18));
    m_cardNameLabel->setTextColor(kOrange);
    // This leaves 124 px on the right for the use button (92 wide plus a 32 margin). At a row
    // width of 600 the label is 600 - 274 = 326 wide. The width is clamped at 0 for narrow rows.
    ui::pin(m_cardNameLabel, [](const QRect& r) { return QRect(150, 20, std::max(0, r.width() - 150 - 124), 32); });

    m_timeLabel = new VLCustomLabel(this);
    m_timeLabel->setFont(ui::regularFont(11));
    m_timeLabel->setTextColor(kPale);
    ui::pin(m_timeLabel, [](const QRect& r) { return QRect(150, 54, std::max(0, r.width() - 150 - 124), 15); });

    m_descClickView = new QWidget(this);
    // 75 px covers the 58 px label plus the 14 px icon placed at x 60.
    m_descClickView->setGeometry(150, 81, 75, 20);
    m_descLabel = new VLCustomLabel(m_descClickView);
    m_descLabel->setText(QStringLiteral("查看详情"));
    m_descLabel->setFont(ui::regularFont(12));
    m_descLabel->setTextColor(kPale);
    m_descLabel->setLineHeight(20);
    m_descLabel->setGeometry(0, 0, 58, 20);
    auto* descIcon = new ui::ImageView(m_descClickView);
    descIcon->setImage(QStringLiteral("detail_close"));
    descIcon->setGeometry(60, 3, 14, 14);
    m_descClickView->setCursor(Qt::PointingHandCursor);
    // WithDescendants lets a click on the label or the icon toggle the description, not just a
    // click on the empty area.
    new ui::ClickGesture(m_descClickView, [this] { clickAction(); }, ui::ClickGesture::Scope::WithDescendants);

    m_sendBtn = new VLCustomButton(this);
    m_sendBtn->setTitle(QStringLiteral("赠送好友"));
    m_sendBtn->setTitleFont(ui::regularFont(12));
    m_sendBtn->setTextColor(kPale);
    m_sendBtn->setAlignMent(1);
    m_sendBtn->setGeometry(150 + 75 + 8, 81, 78, 17);
    auto* giveIcon = new ui::ImageView(m_sendBtn);
    giveIcon->setObjectName(QStringLiteral("giveCardIcon"));
    giveIcon->setImage(QStringLiteral("give_card_icon"));
    // 78 - 8 - 14 = 56 puts the icon 8 px from the button's right edge; (17 - 14) / 2 = 1 centres
    // it vertically. The icon lets mouse events through, so a click on it still reaches the
    // button.
    giveIcon->setGeometry(78 - 8 - 14, (17 - 14) / 2, 14, 14);
    giveIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_sendBtn, &VLCustomButton::clicked, this, [this] {
        if (sendClick)
            sendClick();
    });

    m_useBtn = new VLCustomButton(this);
    m_useBtn->setBackgroundColor(kOrange);
    m_useBtn->setCornerRadius(8);
    m_useBtn->setTitle(QStringLiteral("立即使用"));
    m_useBtn->setTitleFont(ui::regularFont(14));
    m_useBtn->setTextColor(ui::palette::buttonText());
    // The button is right-aligned 32 px from the edge and centred in the ticket: (124 - 16 - 36) /
    // 2 = 36.
    ui::pin(m_useBtn, [](const QRect& r) { return QRect(r.width() - 32 - 92, (r.height() - 16 - 36) / 2, 92, 36); });
    connect(m_useBtn, &VLCustomButton::clicked, this, [this] {
        if (useClick)
            useClick();
    });
}

void VLCardCell::setContentInfo(const std::shared_ptr<VLCardInfo>& info)
{
    if (!info)
        return;
    // This writes a new property object onto the shared coupon itself, so later reads here and
    // elsewhere never find it null.
    if (!info->props)
        info->props = std::make_shared<VLCardProperty>();
    VLCardProperty& props = *info->props;
    if (info->couponType == CardViewModel::kDiscountType) {
        // A fee of "-1" means no match. Then the stored props.fee and the "￥" sign are kept.
        // Otherwise the matched fee and its currency code replace both.
        const QVariantMap match = m_cardVM->matchingGdCode(props.origin, props.dest);
        QString sign = QStringLiteral("￥");
        const QString fee = match.value(QStringLiteral("fee")).toString();
        if (fee != QLatin1String("-1")) {
            props.fee = fee.toDouble();
            sign = match.value(QStringLiteral("currencyCode")).toString();
        }
        // With a fee of 0 or less, no price text is set. A freshly built row then shows an empty
        // price.
        if (props.fee > 0) {
            m_priceText = sign + StringUtil::decimalPrice(QString::asprintf("%.2f", props.fee));
            setPriceStr(sign);
        }
    } else {
        // The duration is printed with no decimals: 30.0 with unit "天" gives "30天", and
        // setPriceStr shrinks the "天".
        m_priceText = QString::asprintf("%.0lf", props.duration) + props.unitStr;
        setPriceStr(props.unitStr);
    }
    m_cardNameLabel->setText(info->title);
    m_timeLabel->setText(VLRewardView::dateLine(info->startTime, info->expireTime));
    m_timeLabel->setLineHeight(15);
    m_descStr = props.desc;
    // The "查看详情" area is hidden when there is no description, so no panel can be opened for an
    // empty text.
    m_descClickView->setVisible(!props.desc.isEmpty());
    // The give button appears only for a non-zero giveType.
    m_sendBtn->setVisible(info->giveType != 0);
}

void VLCardCell::setDescShown(bool shown)
{
    m_isDescShow = shown;
    m_descLabel->setTextColor(shown ? kOrange : kPale);
}

void VLCardCell::clickAction()
{
    setDescShown(!m_isDescShow);
    if (lookDecClick)
        lookDecClick(m_isDescShow, this);
}

void VLCardCell::setPriceStr(const QString& text)
{
    m_priceStr = text;
    // Only the first occurrence is styled. For "30天" and "天", at is 2, and the result is "30" plus
    // the 12 px "天".
    const qsizetype at = text.isEmpty() ? -1 : m_priceText.indexOf(text);
    if (at < 0) {
        // The label is rich text, so every part is HTML-escaped. An empty unit, or one not found,
        // leaves the whole price at the label's 32 px.
        m_priceLabel->setText(m_priceText.toHtmlEscaped());
        return;
    }
    m_priceLabel->setText(m_priceText.left(at).toHtmlEscaped()
                          + QStringLiteral("<span style=\"font-size:12px\">%1</span>").arg(text.toHtmlEscaped())
                          + m_priceText.mid(at + text.size()).toHtmlEscaped());
}

// ---- Page -------------------------------------------------------------------------------------

int& VLCardView::lastTriggerOffset()
{
    // A function-local static, created on first use and shared by every VLCardView in the process.
    static int offset = 0;
    return offset;
}

VLCardView::VLCardView(CardViewModel* cardVM, QWidget* parent)
    : QWidget(parent)
    , m_cardVM(cardVM ? cardVM : &CardViewModel::sharedBaseViewModel())
    , m_rearm(this)
{
    setUI();
}

VLCardView::~VLCardView()
{
    // This drops every observer added by the give clicks. The callbacks also check the QPointer,
    // in case a notification arrives during destruction.
    for (quint64 token : m_observers)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void VLCardView::setUI()
{
    m_scrollView = new QScrollArea(this);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bars are hidden, but the wheel still scrolls. Every change of the vertical value reaches
    // boundsDidChangeNotification.
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setWidgetResizable(true);
    m_scrollView->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scrollView->viewport()->setAutoFillBackground(false);
    // The list is inset 48 px on each side and runs from kListTop to the page's bottom.
    ui::pin(m_scrollView, [](const QRect& r) { return QRect(48, kListTop, std::max(0, r.width() - 96), std::max(0, r.height() - kListTop)); });
    m_listView = new QWidget;
    m_listView->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(m_listView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch stays the last layout item. reloadData inserts rows before it, which keeps the
    // rows packed at the top.
    layout->addStretch();
    m_scrollView->setWidget(m_listView);
    // The scroll area fills its document with the window colour; the rows sit on the page.
    m_listView->setAutoFillBackground(false);
    connect(m_scrollView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { boundsDidChangeNotification(); });

    m_netTipView = new CCNetTipView(this);
    ui::pin(m_netTipView, [](const QRect& r) { return QRect(0, kListTop, r.width(), std::max(0, r.height() - kListTop)); });
    m_netTipView->setRetryCom([this] { requestDiscount(); });
    m_netTipView->setHidden(true);

    m_noCardView = new QWidget(this);
    ui::pin(m_noCardView, [](const QRect& r) { return QRect(0, kListTop, r.width(), std::max(0, r.height() - kListTop)); });
    auto* image = new ui::ImageView(m_noCardView);
    image->setImage(QStringLiteral("noCard_image"));
    ui::pin(image, [](const QRect& r) { return QRect((r.width() - 200) / 2, 92, 200, 141); });
    auto* empty = new VLCustomLabel(m_noCardView);
    empty->setObjectName(QStringLiteral("noCardText"));
    empty->setText(QStringLiteral("客官，这里没有卡券哦~"));
    empty->setFont(ui::regularFont(12));
    empty->setTextColor(ui::white(0.6));
    empty->setAlignment(Qt::AlignCenter);
    ui::pin(empty, [](const QRect& r) { return QRect((r.width() - 200) / 2, 92 + 141 + 19, 200, 17); });
    m_noCardView->hide();

    m_titleLabel = new VLCustomLabel(this);
    m_titleLabel->setText(QStringLiteral("优惠券"));
    m_titleLabel->setFont(ui::semiboldFont(17));
    m_titleLabel->setTextColor(ui::white(0.9));
    m_titleLabel->setLineHeight(24);
    m_titleLabel->setGeometry(58, 44, 60, 24);
    m_titleLabel->hide();
    m_countLabel = new VLCustomLabel(this);
    m_countLabel->setFont(ui::regularFont(12));
    m_countLabel->setTextColor(ui::white(0.9));
    m_countLabel->setGeometry(58 + 60 + 2, 44 + (24 - 17) / 2, 40, 17);
    m_countLabel->hide();

    // The watcher is armed before the first request, so scrolling can trigger a load as soon as
    // rows exist.
    addNotification();
    requestDiscount();
}

QList<VLCardCell*> VLCardView::cells() const
{
    // Direct children only, so labels and buttons inside rows are not counted. The description
    // panel belongs to the page, not the list.
    return m_listView->findChildren<VLCardCell*>(Qt::FindDirectChildrenOnly);
}

void VLCardView::reloadData()
{
    // The rows go: a panel opened from one of them goes too.
    closeDesc();
    // This runs after closeDesc, because m_currentDescCell is among the rows deleted here.
    auto* layout = static_cast<QVBoxLayout*>(m_listView->layout());
    for (VLCardCell* cell : cells()) {
        layout->removeWidget(cell);
        delete cell;
    }
    int i = 0;
    for (const auto& info : m_cardArr) {
        auto* cell = new VLCardCell(*m_cardVM, m_listView);
        cell->setContentInfo(info);
        // Each closure holds its own reference to the coupon, so it stays valid even after
        // giveCardSuccess drops the coupon from the lists.
        const std::shared_ptr<VLCardInfo> held = info;
        cell->sendClick = [this, held] { giveCardWithInfo(held); };
        cell->useClick = [this, held] { m_cardVM->skipVipWithCardInfo(held); };
        cell->lookDecClick = [this](bool show, VLCardCell* row) { lookDesc(show, row); };
        layout->insertWidget(i++, cell);
    }
    m_listView->adjustSize();
}

void VLCardView::showHeading()
{
    const qint64 total = m_cardVM->disCountTotal();
    // This uses the service's total, not the number of rows loaded: a total of 150 shows "99+",
    // and 42 shows "42".
    m_countLabel->setText(total > 99 ? QStringLiteral("99+") : QString::number(total));
    m_countLabel->setLineHeight(17);
    m_titleLabel->show();
    m_countLabel->show();
}

void VLCardView::requestDiscount()
{
    VLLoaddingView::shareInstance().setIsWhite(false);
    VLLoaddingView::shareInstance().showEmptyLoadingInView(this, QString());
    const QPointer<VLCardView> self = this;
    m_cardVM->getCardWith(CardViewModel::kNotUsedStatus, CardViewModel::kDiscountType,
                          [self](bool success, int status, const QString&, int) {
                              // The reply may arrive after the page is deleted; the QPointer then
                              // turns null and the reply is dropped.
                              if (!self)
                                  return;
                              VLLoaddingView::shareInstance().dismissLoading();
                              // A status of 1 or more counts as loaded, whatever the success flag
                              // says. Such a load rearms the watcher only when it returns coupons.
                              if (status >= 1) {
                                  self->m_netTipView->setHidden(true);
                                  if (!self->m_cardVM->notUseDiscountArr().isEmpty()) {
                                      self->m_scrollView->show();
                                      self->m_noCardView->hide();
                                      self->showHeading();
                                      self->m_cardArr = self->m_cardVM->notUseDiscountArr();
                                      self->reloadData();
                                      self->addNotification();
                                  } else {
                                      self->m_scrollView->hide();
                                      self->m_noCardView->show();
                                  }
                                  return;
                              }
                              // A failed reload keeps the rows already shown and shows no tip.
                              if (!self->m_cardArr.isEmpty())
                                  return;
                              self->m_scrollView->hide();
                              self->m_noCardView->hide();
                              self->m_netTipView->endRetry();
                              // The tip's type is 2 when the success flag is true and 1 otherwise.
                              self->m_netTipView->setType(success ? 2 : 1);
                              self->m_netTipView->setHidden(false);
                          });
}

void VLCardView::requestMoreDiscount()
{
    const QPointer<VLCardView> self = this;
    m_cardVM->getMoreCardWith(CardViewModel::kNotUsedStatus, CardViewModel::kDiscountType,
                              [self](bool, int status, const QString&, int) {
                                  // There is no loading overlay here. A failed or empty reply
                                  // leaves the watcher as boundsDidChangeNotification left it:
                                  // disarmed.
                                  if (!self || status < 1 || self->m_cardVM->notUseDiscountArr().isEmpty())
                                      return;
                                  self->m_cardArr = self->m_cardVM->notUseDiscountArr();
                                  self->reloadData();
                                  // Rearming waits one second instead of happening at once. Until
                                  // then, scrolling only closes the panel.
                                  self->m_rearm.startOnce(std::chrono::seconds(1), [self] {
                                      if (self)
                                          self->addNotification();
                                  });
                              });
}

void VLCardView::lookDesc(bool show, VLCardCell* cell)
{
    if (!show) {
        // Deleting a null QPointer is a no-op, so closing with no panel open is harmless.
        delete m_descView;
        m_currentDescCell = nullptr;
        return;
    }
    delete m_descView;
    // The row whose panel this replaces is closed too, so its next click opens it again.
    if (m_currentDescCell && m_currentDescCell != cell)
        m_currentDescCell->setDescShown(false);
    m_currentDescCell = cell;
    auto* panel = new VLDescView(this);
    panel->setDesc(cell->descStr());
    panel->setGradient(ui::palette::boxTop(), ui::palette::boxBottom(), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
    panel->setCornerRadius(16);
    panel->setBorder(1, ui::white(0.1));
    // The height is the text height plus 10, capped at 104: a desc height of 40 gives 50, and 120
    // gives 104.
    const int height = int(std::min(panel->descHeight() + 10, 104.0));
    QWidget* area = cell->descClickView();
    // This is the bottom edge of the row's "查看详情" area in page coordinates, where the panel hangs
    // by default.
    const int y = area->mapTo(this, QPoint(0, area->height())).y();
    // Under the last row a tall panel rises from the area instead of hanging below it.
    const QList<VLCardCell*> rows = cells();
    // The stretch is the layout's last item, so the last row's index is the row count minus one.
    const bool last = !rows.isEmpty() && layoutIndex(cell) == rows.size() - 1;
    const int top = last && height > 60 ? y - height : y;
    // x 205 and a width of 200 are fixed. raise() keeps the panel above the scroll area.
    panel->setGeometry(205, top, 200, height);
    panel->show();
    panel->raise();
    m_descView = panel;
}

void VLCardView::closeDesc()
{
    // As a click on the row's "查看详情" would.
    if (m_currentDescCell && m_currentDescCell->isDescShow())
        m_currentDescCell->clickAction();
    // A panel whose row is no longer marked open is deleted here too. This makes repeated calls
    // harmless.
    delete m_descView;
    m_currentDescCell = nullptr;
}

int VLCardView::layoutIndex(VLCardCell* cell) const
{
    return m_listView->layout()->indexOf(cell);
}

void VLCardView::boundsDidChangeNotification()
{
    closeDesc();
    if (!m_armed)
        return;
    // Once every coupon the service counts is loaded, bottom hits no longer request anything.
    if (m_cardVM->disCountTotal() == m_cardArr.size())
        return;
    QScrollBar* bar = m_scrollView->verticalScrollBar();
    const int bottom = bar->maximum();
    const int offset = bar->value();
    int& last = lastTriggerOffset();
    // Suppose a trigger at maximum 800 stored 800. If the load added nothing, the maximum is still
    // 800, so the next event resets last to 0 and is skipped. The event after that can trigger
    // again. A load that added rows raises the maximum past last, so this case doesn't apply.
    if (bottom == last && last != 0) {
        last = 0;
        return;
    }
    if (!(offset == bottom || (bottom == 0 && offset > 0)))
        return;
    last = offset;
    // The watcher is disarmed before requesting, so further scrolling can't start a second load
    // while this one is pending.
    m_armed = false;
    requestMoreDiscount();
}

void VLCardView::giveCardWithInfo(const std::shared_ptr<VLCardInfo>& info)
{
    const QPointer<VLCardView> self = this;
    // Every give click adds one more observer. Each observer is removed only in the destructor.
    m_observers << platform::NotificationCenter::defaultCenter().addObserver(
        VLGivePopBox::kGiveCardNotification, this, [self, info](const platform::Notification& n) {
            auto given = std::dynamic_pointer_cast<VLCardInfo>(n.object.value<ModelPtr>());
            // Only the notification for this row's own coupon counts, compared by pointer. Giving
            // a different coupon leaves this one alone.
            if (self && given == info)
                self->giveCardSuccess(n.object);
        });
    auto* box = new VLGivePopBox;
    box->setInfo(info);
    box->show();
}

void VLCardView::giveCardSuccess(const QVariant& object)
{
    // An object that isn't a VLCardInfo is ignored.
    auto given = std::dynamic_pointer_cast<VLCardInfo>(object.value<ModelPtr>());
    if (!given)
        return;
    // The coupon is removed by pointer identity from the page's list and from the service's list.
    // Both are needed: the next load-more copies the service list back, and the coupon would
    // otherwise return.
    m_cardArr.removeAll(given);
    CardViewModel::CardList service = m_cardVM->notUseDiscountArr();
    service.removeAll(given);
    m_cardVM->setNotUseDiscountArr(service);
    reloadData();
}
