/*
 * Shows a dimmed pop-up listing coupons, one VLRewardCell row per card in a scroll area, under a
 * header image chosen by award type. The constructor stores the cards and a price lookup, builds
 * the fixed widgets in setUI, then builds the rows in updateUI. Discount rows take their price
 * from the lookup and write a matched fee back into the shared card. Tapping a row's use button
 * removes the view and reports that row's index and card. The close button and the header both run
 * the close callback first; the header then opens the coupon list.
 */
#include "store/coupons/VLRewardView.h"

#include "core/CoreHooks.h"
#include "core/util/DateStringMapper.h"
#include "core/util/StringUtil.h"
#include "store/service/CardViewModel.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

namespace {

const QColor kPeach = ui::rgb(0xFF, 0xCF, 0x9F);
const QString kMediumFamily = QStringLiteral("PingFangSC-Medium");

// Formats the timestamp as year-month-day and turns the dashes into dots.
QString dotted(qint64 msecs)
{
    return DateStringMapper::timestampSwitchTime(msecs, QStringLiteral("yyyy-MM-dd")).replace(QLatin1Char('-'), QLatin1Char('.'));
}

}  // namespace

// ---- Row --------------------------------------------------------------------------------------

VLRewardCell::VLRewardCell(QWidget* parent)
    : QWidget(parent)
{
    resize(kWidth, kHeight);
    auto* bg = new ui::ImageView(this);
    bg->setImage(QStringLiteral("reward_cell_bg"));
    bg->setGeometry(0, 0, kWidth, kHeight);
    // Lets clicks pass through the background image to the use button and the row.
    bg->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_priceLabel = new QLabel(this);
    m_priceLabel->setTextFormat(Qt::RichText);
    m_priceLabel->setAlignment(Qt::AlignCenter);
    m_priceLabel->setFont(ui::font(kMediumFamily, 12));
    m_priceLabel->setStyleSheet(QStringLiteral("color: #FFCF9F; background: transparent;"));
    // The price sits in an 80-wide column on the left, vertically centred: (82 - 48) / 2 = 17.
    m_priceLabel->setGeometry(0, (kHeight - 48) / 2, 80, 48);

    m_cardNameLabel = new VLCustomLabel(this);
    m_cardNameLabel->setFont(ui::semiboldFont(16));
    m_cardNameLabel->setTextColor(kPeach);
    m_cardNameLabel->setBackgroundColor(Qt::transparent);
    m_cardNameLabel->setGeometry(96, 15, kWidth - 96 - 80, 30);

    m_cardTimeLabel = new VLCustomLabel(this);
    m_cardTimeLabel->setFont(ui::regularFont(11));
    m_cardTimeLabel->setTextColor(ui::rgb(0xFF, 0xCF, 0x9F, 0.65));
    m_cardTimeLabel->setBackgroundColor(Qt::transparent);
    m_cardTimeLabel->setGeometry(96, 15 + 30 + 4, kWidth - 96 - 80, 15);

    m_useBtn = new VLCustomButton(this);
    m_useBtn->setObjectName(QStringLiteral("useBtn"));
    m_useBtn->setGeometry(kWidth - 12 - 66, (kHeight - 30) / 2, 66, 30);
    m_useBtn->setBackgroundColor(kPeach);
    m_useBtn->setCornerRadius(8);
    m_useBtn->setTitle(QStringLiteral("去使用"));
    m_useBtn->setTitleFont(ui::regularFont(13));
    m_useBtn->setTextColor(ui::rgb(0x0B, 0x0C, 0x10));
    m_useBtn->setIsAddEventArea(true);
    m_useBtn->setEventAreaColor(ui::rgb(0xFF, 0xCF, 0x9F, 0.8));
    connect(m_useBtn, &VLCustomButton::clicked, this, [this] { useClick(); });
}

void VLRewardCell::setPriceLine(const QString& text)
{
    m_priceLine = text;
    // The raw line is kept for setPriceStr. It is escaped here because the label reads rich text.
    m_priceLabel->setText(text.toHtmlEscaped());
}

void VLRewardCell::setPriceStr(const QString& text)
{
    if (text.isEmpty())
        return;
    // Searches the stored line, so setPriceLine must come first. Example: line "￥12.5" with text
    // "12.5" gives "￥" followed by "12.5" in a 30px span. Text that is not found leaves the label
    // as it is.
    const qsizetype at = m_priceLine.indexOf(text);
    if (at < 0)
        return;
    m_priceLabel->setText(m_priceLine.left(at).toHtmlEscaped()
                          + QStringLiteral("<span style=\"font-size:30px\">%1</span>").arg(text.toHtmlEscaped())
                          + m_priceLine.mid(at + text.size()).toHtmlEscaped());
}

void VLRewardCell::useClick()
{
    if (m_click)
        m_click();
}

// ---- Pop-up -----------------------------------------------------------------------------------

VLRewardView::VLRewardView(const CardList& cards, quint32 awardType, PriceLookup lookup)
    : m_cardArray(cards)
    , m_type(awardType)
    , m_lookup(std::move(lookup))
{
    // Without an injected lookup, prices come from the shared CardViewModel table.
    if (!m_lookup)
        m_lookup = [](const QString& a, const QString& b) { return CardViewModel::sharedBaseViewModel().matchingGdCode(a, b); };
    // updateUI places rows into m_midBgView and sizes m_midScrollView, both made by setUI, so this
    // order is required.
    setUI();
    updateUI();
}

void VLRewardView::setUI()
{
    setBackgroundColor(ui::black(0.7));

    m_contentView = new ui::LayerView(this);
    m_contentView->setBackgroundColor(ui::rgb(0x1D, 0x0E, 0x07));
    m_contentView->setCornerRadius(20);
    m_contentView->setBorder(1, ui::white(0.1));
    ui::pin(m_contentView, [](const QRect& r) {
        return QRect((r.width() - kPanelWidth) / 2, (r.height() - kPanelHeight) / 2, kPanelWidth, kPanelHeight);
    });

    m_topIV = new ui::ImageView(m_contentView);
    m_topIV->setGeometry((kPanelWidth - 220) / 2, 18, 220, 60);
    // Award types other than 1 and 2 leave the header without an image, though its button still
    // responds.
    if (m_type == 1)
        m_topIV->setImage(QStringLiteral("newPersonCard_img"));
    else if (m_type == 2)
        m_topIV->setImage(QStringLiteral("newGetCard_img"));
    // The invisible button covers the whole header, so clicking the image runs selectMyCardClick.
    m_btmBtn = new VLCustomButton(m_topIV);
    m_btmBtn->setGeometry(0, 0, 220, 60);
    connect(m_btmBtn, &VLCustomButton::clicked, this, [this] { selectMyCardClick(); });

    m_closeBtn = new VLCustomButton(this);
    m_closeBtn->setObjectName(QStringLiteral("closeBtn"));
    m_closeBtn->setBackgroundColor(ui::white(0.1));
    m_closeBtn->setBorder(0.5, ui::white(0.1));
    m_closeBtn->setCornerRadius(16);
    m_closeBtn->setImage(QStringLiteral("alpha_close"));
    // The close button sits 20 pixels right of the panel's right edge, level with its top, outside
    // the panel.
    ui::pin(m_closeBtn, [](const QRect& r) {
        const int left = (r.width() - kPanelWidth) / 2;
        const int top = (r.height() - kPanelHeight) / 2;
        return QRect(left + kPanelWidth + 20, top, 32, 32);
    });
    connect(m_closeBtn, &VLCustomButton::clicked, this, [this] { dismiss(); });

    m_adContainer = new QWidget(m_contentView);
    // Zero height until addAdView gives it content.
    m_adContainer->setGeometry(0, 96, kPanelWidth, 0);

    m_midScrollView = new QScrollArea(m_contentView);
    m_midScrollView->setFrameShape(QFrame::NoFrame);
    m_midScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_midScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_midScrollView->setWidgetResizable(false);
    m_midScrollView->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_midScrollView->viewport()->setAutoFillBackground(false);
    // A clear document view: the panel shows through it. The scroll area fills its document's
    // background, so that is switched off after; a translucent-background widget instead would
    // punch a hole through the panel and the dimming down to the page.
    m_midBgView = new QWidget;
    m_midScrollView->setWidget(m_midBgView);
    m_midBgView->setAutoFillBackground(false);
}

QString VLRewardView::dateLine(qint64 startTime, qint64 expireTime)
{
    // Only the start is cut to whole seconds before subtracting. Example: start 0 and expire
    // 172800000 ms give 2.0 days and a date range; 1.9 days truncates to 1 and gives the start
    // date alone.
    const double days = (double(expireTime) / 1000.0 - double(startTime / 1000)) / 86400.0;
    const QString start = dotted(startTime);
    if (std::trunc(days) > 1)
        return QStringLiteral("%1-%2").arg(start, dotted(expireTime));
    return start;
}

void VLRewardView::updateUI()
{
    const qsizetype n = m_cardArray.size();
    // Example: one card or none gives a list at 79 that is 102 high; two cards give 94 and 151;
    // three or more give 94 and 161.
    const int listTop = n <= 1 ? 79 : 94;
    const int listHeight = n <= 1 ? 102 : (n == 2 ? 151 : 161);
    m_midScrollView->setGeometry(0, listTop, kPanelWidth, listHeight);

    // Rows start 10 below the document's top, each 82 high with an 8 gap, so row i's top is 10 +
    // 90 i.
    int y = 10;
    int lastBottom = 0;
    for (const CardPtr& card : m_cardArray) {
        auto* cell = new VLRewardCell(m_midBgView);
        cell->move((kPanelWidth - VLRewardCell::kWidth) / 2, y);
        lastBottom = y + VLRewardCell::kHeight;
        y = lastBottom + 8;
        m_cells.append(cell);
        // A null card still takes a row, left blank and without a click action.
        if (!card)
            continue;
        cell->cardNameLabel()->setText(card->title);
        if (card->couponType == CardViewModel::kDiscountType) {
            // Missing properties are created on the shared card, so the lookup and the fee write
            // below have an object.
            if (!card->props)
                card->props = std::make_shared<VLCardProperty>();
            const QVariantMap match = m_lookup(card->props->origin, card->props->dest);
            QString prefix = QStringLiteral("￥");
            const QString fee = match.value(QStringLiteral("fee")).toString();
            // Unless the looked-up fee is the text "-1", the card's fee and the currency prefix
            // come from the table. Otherwise the card's own fee and the "￥" prefix stay.
            if (fee != QLatin1String("-1")) {
                // The coupon shared with the service takes the table's difference from now on.
                card->props->fee = fee.toDouble();
                prefix = match.value(QStringLiteral("currencyCode")).toString();
            }
            // A zero fee leaves the price label empty.
            if (card->props->fee != 0) {
                const QString number = StringUtil::decimalPrice(QString::asprintf("%.2f", card->props->fee));
                cell->setPriceLine(prefix + number);
                // Enlarges the number part, leaving the prefix at the label's normal size.
                cell->setPriceStr(number);
            }
            cell->cardTimeLabel()->setText(dateLine(card->startTime, card->expireTime));
            cell->cardTimeLabel()->setLineHeight(14);
        } else {
            // Non-discount rows show no validity line and no price.
            cell->cardTimeLabel()->setText(QString());
        }
        const QPointer<VLRewardView> self = this;
        const CardPtr held = card;
        cell->setClick([self, held] {
            if (!self)
                return;
            // The index is looked up at click time, as the first position of this card in the
            // list.
            const int index = int(self->m_cardArray.indexOf(held));
            // The callback is copied before removeSelf, so the call does not depend on the view,
            // which is now scheduled for deletion.
            auto selected = self->m_cardDidSelected;
            self->removeSelf();
            if (selected)
                selected(index, held);
        });
    }
    // Example: two rows end at 10 + 90 + 82 = 182, so the document is 251 high and scrolls within
    // the 151-high list. Three rows end at 272, giving 301. One row keeps the list height of 102.
    int docHeight = listHeight;
    if (n == 2)
        docHeight = lastBottom + 69;
    else if (n >= 3)
        docHeight = lastBottom + 29;
    m_midBgView->resize(kPanelWidth, docHeight);
}

void VLRewardView::showInView(QWidget* view)
{
    if (!view)
        return;
    setParent(view);
    // The overlay fills the given view, so the mask covers all of it.
    ui::pinEdges(this);
    show();
    raise();
}

void VLRewardView::removeSelf()
{
    hide();
    setParent(nullptr);
    // Deferred deletion lets the click handler that triggered it return first.
    deleteLater();
}

void VLRewardView::dismiss()
{
    // The close callback runs before the view is removed.
    auto close = m_closeClick;
    if (close)
        close();
    removeSelf();
}

void VLRewardView::selectMyCardClick()
{
    dismiss();
    // Navigation happens only after the pop-up and its close callback are done.
    CoreHooks::shared().skipInAppWithUrl(QStringLiteral("//myCoupons"));
}

void VLRewardView::addAdView(QWidget* view)
{
    if (!view)
        return;
    view->setParent(m_adContainer);
    // The container grows from zero to 50 high, and the ad fills it at y 96 in the panel.
    m_adContainer->resize(kPanelWidth, 50);
    view->setGeometry(0, 0, kPanelWidth, 50);
    view->show();
    m_adView = view;
}
