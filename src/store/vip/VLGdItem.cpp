/*
 * Draws one selectable plan tile. A rounded content view, set 10 points below the tile's top so
 * the tag image can overhang it, holds the name, a rich-text price line, a second line and a
 * bottom strip with the coupon text. Callers fill text through the setters; setPriceLine must come
 * before setPriceText, which only restyles the stored line. setIsSelect swaps the colours and adds
 * a gradient behind the labels, and applyStrip then chooses between the renewal line and the
 * coupon strip. A click anywhere on the tile calls click with tagIndex.
 */
#include "store/vip/VLGdItem.h"

#include "ui/ClickGesture.h"
#include "ui/LayerView.h"
#include "ui/SDBtnIV.h"
#include "ui/UiStyle.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomLabel.h"

#include <QFontMetricsF>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {

const QColor kNameColor = ui::rgb(255, 237, 219);
const QColor kPriceColor = ui::rgb(255, 207, 159);
const QColor kSecondColor = ui::rgb(255, 237, 219, 0.65);
const QColor kCouponColor = ui::rgb(211, 194, 176);
const QColor kSelectedText = ui::rgb(20, 22, 28);
const QColor kSelectedStrip = ui::rgb(255, 201, 148);
const QColor kSelectedCoupon = ui::rgb(34, 26, 4);

// Transparent, centred label used for every text except the price, which needs rich text.
VLCustomLabel* makeLabel(QWidget* parent, const QColor& color, const QFont& font)
{
    auto* label = new VLCustomLabel(parent);
    label->setBackgroundColor(Qt::transparent);
    label->setTextColor(color);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Stylesheet colour for the price QLabel, which is coloured by CSS rather than setTextColor; alpha
// goes out as a fraction, such as 0.65.
QString colorCss(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

}  // namespace

VLGdItem::VLGdItem(QWidget* parent)
    : QWidget(parent)
{
    setCellContent();
}

VLGdItem::~VLGdItem() = default;

void VLGdItem::setCellContent()
{
    resize(kWidth, kHeight);
    setAttribute(Qt::WA_TranslucentBackground);

    m_contentView = new VLBaseView(this);
    m_contentView->setBackgroundColor(ui::white(0.05));
    m_contentView->setCornerRadius(12);
    m_contentView->setDefaultColor(ui::white(0.05));
    m_contentView->setIsAddEventArea(true);
    // Keeps the content view 10 points below the top on resize, matching the rectangle
    // layoutContent sets.
    ui::pin(m_contentView, [](const QRect& r) { return QRect(0, 10, r.width(), r.height() - 10); });

    m_vipGdName = makeLabel(m_contentView, kNameColor, ui::semiboldFont(16));

    m_gdPrice = new QLabel(m_contentView);
    m_gdPrice->setTextFormat(Qt::RichText);
    m_gdPrice->setAlignment(Qt::AlignCenter);
    m_gdPrice->setFont(ui::semiboldFont(16));
    m_gdPrice->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_gdPrice->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCss(kPriceColor)));

    m_gdTotalPrice = makeLabel(m_contentView, kSecondColor, ui::regularFont(13));

    m_gdDescBgView = new ui::LayerView(m_contentView);
    m_gdDescBgView->setBackgroundColor(ui::white(0.05));
    m_preferentialLabel = makeLabel(m_gdDescBgView, kCouponColor, ui::regularFont(12));

    m_nextRenewalLabel = makeLabel(m_contentView, kSecondColor, ui::regularFont(13));
    m_nextRenewalLabel->hide();

    setObjectName(QStringLiteral("VLGdItem"));
    m_vipGdName->setObjectName(QStringLiteral("vipGdName"));
    m_gdPrice->setObjectName(QStringLiteral("gdPrice"));
    m_gdTotalPrice->setObjectName(QStringLiteral("gdTotalPrice"));
    m_gdDescBgView->setObjectName(QStringLiteral("gdDescBgView"));
    m_preferentialLabel->setObjectName(QStringLiteral("preferentialLabel"));

    m_topRightIV = new ui::ImageView(this);
    m_topRightIV->setGeometry(0, 0, kTagDefaultWidth, kTagHeight);
    m_topRightIV->hide();

    // Runs once, over the children that exist now; views added later, such as the selection
    // gradient, must set the attribute themselves.
    for (QWidget* w : m_contentView->findChildren<QWidget*>())
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_topRightIV->setAttribute(Qt::WA_TransparentForMouseEvents);

    layoutContent();
    // The coupon strip starts hidden until setIsShowGdDescBg(true).
    m_gdDescBgView->hide();
    setPriceLine({});
    // WithDescendants, together with the mouse-transparent children, lets a press anywhere on the
    // tile reach clickAction.
    new ui::ClickGesture(this, [this] { clickAction(); }, ui::ClickGesture::Scope::WithDescendants);
}

void VLGdItem::layoutContent()
{
    const int w = width();
    // h is the content view's height; the strip takes its bottom 24 points.
    const int h = height() - 10;
    m_contentView->setGeometry(0, 10, w, h);
    m_vipGdName->setGeometry(0, 34, w, 23);
    // The price line sits under the name; the content's centre yields on short tiles.
    const int priceTop = 34 + 23;
    m_gdPrice->setGeometry(0, priceTop, w, 37);
    const int secondTop = secondLineTop(priceTop);
    m_gdTotalPrice->setGeometry(0, secondTop, w, 22);
    m_gdDescBgView->setGeometry(0, h - 24, w, 24);
    m_preferentialLabel->setGeometry(0, 0, w, 23);
    // (24 - 23) / 2 is 0 in integer division, so the coupon label sits at the strip's top.
    m_preferentialLabel->move(0, (24 - 23) / 2);
    // The renewal line shares its top with the total-price line.
    m_nextRenewalLabel->setGeometry(0, secondTop, w, 17);
}

int VLGdItem::secondLineTop(int priceTop) const
{
    // The second line starts 10 points above the price line's bottom, which leaves room under a
    // number of 30 on a compact font. A font with a taller line box (the CJK fallback) sets the
    // number lower in its label (the label keeps a text taller than itself at its top), so the
    // line moves down until its characters clear the number's baseline.
    QFont big = m_gdPrice->font();
    big.setPixelSize(30);
    const QFontMetricsF number(big);
    // Example: with priceTop 57, a 30px number of height 35 and ascent 28 gives baseline 57 + 1 +
    // 28 = 86.
    const qreal baseline = priceTop + std::max<qreal>(0, (37 - number.height()) / 2) + number.ascent();
    const QFontMetricsF small(m_gdTotalPrice->font());
    // Where the glyph's ink begins inside its 22-point label: height 18, ascent 14 and a bounding
    // top of -12 give 2 + 14 - 12 = 4, so the line starts at max(84, ceil(86 + 2 - 4)) = 84.
    const qreal inkTop = (22 - small.height()) / 2 + small.ascent() + small.tightBoundingRect(QStringLiteral("续")).top();
    return std::max(priceTop + 37 - 10, int(std::ceil(baseline + 2 - inkTop)));
}

void VLGdItem::setPriceLine(const QString& text)
{
    // Keeps the plain text for setPriceText and shows it escaped in one size, undoing any earlier
    // enlargement.
    m_priceLine = text;
    m_gdPrice->setText(text.toHtmlEscaped());
}

void VLGdItem::setPriceText(const QString& number)
{
    // An empty number leaves the shown line as it is.
    if (number.isEmpty())
        return;
    // Enlarge the first occurrence of the number, then of the currency, in whatever order they
    // stand in the line; a part that is not there keeps the line's normal font.
    struct Run {
        qsizetype at;
        qsizetype length;
        int size;
    };
    QList<Run> runs;
    // Both searches find the first occurrence only.
    const qsizetype numberAt = m_priceLine.indexOf(number);
    if (numberAt >= 0)
        runs.append({numberAt, number.size(), 30});
    if (!m_currentCode.isEmpty()) {
        const qsizetype codeAt = m_priceLine.indexOf(m_currentCode);
        // A currency found inside the number's run is not enlarged, so the two spans never
        // overlap.
        const bool overlaps = numberAt >= 0 && codeAt < numberAt + number.size() && codeAt + m_currentCode.size() > numberAt;
        if (codeAt >= 0 && !overlaps)
            runs.append({codeAt, m_currentCode.size(), 16});
    }
    // Example: line "$ 68 / month", number "68" and code "$" sort to ($ at 0, size 16) and (68 at
    // 2, size 30), giving a span, a space, a span, then " / month".
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.at < b.at; });
    QString html;
    qsizetype pos = 0;
    for (const Run& run : runs) {
        // Every plain piece and every span's text is escaped, so a character such as < in the line
        // shows as text.
        html += m_priceLine.mid(pos, run.at - pos).toHtmlEscaped();
        html += QStringLiteral("<span style=\"font-size:%1px\">%2</span>")
                    .arg(run.size)
                    .arg(m_priceLine.mid(run.at, run.length).toHtmlEscaped());
        pos = run.at + run.length;
    }
    html += m_priceLine.mid(pos).toHtmlEscaped();
    m_gdPrice->setText(html);
}

void VLGdItem::setTotalPrice(const QString& text)
{
    m_gdTotalPrice->setText(text);
}

void VLGdItem::setPreferentialPrice(const QString& text)
{
    // Empty text leaves the earlier coupon text in place.
    if (text.isEmpty())
        return;
    m_preferentialLabel->setText(QStringLiteral("券已减") + text);
}

void VLGdItem::setNextRenewalPrice(const QString& text)
{
    // Kept for applyStrip, where a renewal price takes the place of the coupon strip.
    m_nextRenewalPrice = text;
    if (text.isEmpty()) {
        m_nextRenewalLabel->hide();
        return;
    }
    m_nextRenewalLabel->setText(QStringLiteral("续费金额 ") + text);
    m_nextRenewalLabel->show();
}

void VLGdItem::setIsShowGdDescBg(bool show)
{
    m_isShowGdDescBg = show;
    // Showing also resets the strip and its label to their unselected colours.
    if (show) {
        m_gdDescBgView->show();
        m_preferentialLabel->setTextColor(kCouponColor);
        m_gdDescBgView->setBackgroundColor(ui::white(0.05));
    } else {
        m_gdDescBgView->hide();
    }
}

void VLGdItem::setTopRightImgurl(const QString& address)
{
    m_topRightImgurl = address;
    if (address.isEmpty()) {
        m_topRightIV->hide();
        return;
    }
    m_topRightIV->show();
    m_topRightIV->raise();
    // The QPointer lets the size callback skip its work when the image view is gone by the time
    // the image arrives.
    const QPointer<ui::ImageView> view = m_topRightIV;
    SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(m_topRightIV, address, QImage(),
                                                          [view](double w, double h) {
                                                              if (!view || w <= 0 || h <= 0)
                                                                  return;
                                                              // Keeps the image's aspect at tag height: a 120 × 40
                                                              // image gets a width of 3 × kTagHeight.
                                                              view->resize(int(kTagHeight * w / h), kTagHeight);
                                                          });
}

void VLGdItem::setIsSelect(bool selected)
{
    m_isSelect = selected;
    // Drops the gradient of an earlier selection before the new look is set.
    delete m_tmpGradientLayer;
    if (selected) {
        // All three were built by makeLabel, so the cast to VLCustomLabel holds.
        for (QWidget* label : {static_cast<QWidget*>(m_vipGdName), static_cast<QWidget*>(m_gdTotalPrice),
                               static_cast<QWidget*>(m_nextRenewalLabel)})
            static_cast<VLCustomLabel*>(label)->setTextColor(kSelectedText);
        m_gdPrice->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCss(kSelectedText)));
        m_gdDescBgView->setBackgroundColor(kSelectedStrip);
        m_preferentialLabel->setTextColor(kSelectedCoupon);
        layoutContent();
        // Built on each selection, lowered under the labels and made mouse-transparent by hand,
        // because the loop in setCellContent ran before it existed.
        auto* gradient = new ui::LayerView(m_contentView);
        gradient->setObjectName(QStringLiteral("selectionGradient"));
        gradient->setAttribute(Qt::WA_TransparentForMouseEvents);
        gradient->setCornerRadius(12);
        gradient->setGradient(ui::rgb(255, 241, 227), ui::rgb(255, 194, 132), QPointF(0.5, 0), QPointF(0.5, 1));
        gradient->setGeometry(0, 0, kWidth, 174);
        gradient->lower();
        gradient->show();
        m_tmpGradientLayer = gradient;
    } else {
        m_vipGdName->setTextColor(kNameColor);
        m_gdPrice->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCss(kPriceColor)));
        m_gdTotalPrice->setTextColor(kSecondColor);
        m_nextRenewalLabel->setTextColor(kSecondColor);
        m_gdDescBgView->setBackgroundColor(ui::white(0.05));
        m_preferentialLabel->setTextColor(kCouponColor);
    }
    // Re-applied on every selection change to pick between the renewal line and the coupon strip.
    applyStrip();
}

void VLGdItem::applyStrip()
{
    // A renewal price hides the coupon strip whatever setIsShowGdDescBg asked; without one, the
    // strip follows that flag.
    if (!m_nextRenewalPrice.isEmpty()) {
        m_gdDescBgView->hide();
        m_nextRenewalLabel->show();
    } else {
        m_nextRenewalLabel->hide();
        m_gdDescBgView->setVisible(m_isShowGdDescBg);
    }
}

void VLGdItem::clickAction()
{
    // With no callback set, the click is ignored.
    if (click)
        click(tagIndex);
}
