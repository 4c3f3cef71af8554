/*
 * A zone header widget: an MELineCell header row carries a coloured marker bar, a title, an image
 * and a right-hand area, and m_btmCtn fills the space below. setIsZoneType decides which parts
 * show and records where the marker, title and right parts sit. layoutZone places everything from
 * those choices. It runs again on resize, on label size changes, on type changes and when the
 * image loads. Header clicks go to selectCurrentZone, which passes the type to m_btmCellClick.
 */
#include "lines/FFZoneView.h"

#include "lines/MELineCell.h"
#include "ui/SDBtnIV.h"
#include "ui/UiStyle.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomLabel.h"

#include <QPointer>

namespace {
constexpr int kMarkerLeft = 12;
constexpr QSize kMarkerSize(3, 16);
constexpr int kTitleGap = 7;
constexpr int kImageGap = 2;
constexpr int kImageHeight = 14;
// The right view starts at a fixed x, so a zone narrower than 291 gives it zero width.
constexpr int kRightViewLeft = 285;
constexpr int kRightViewInset = 6;
constexpr int kRightViewHeight = 28;
constexpr int kLineInset = 10;

QColor gold() { return ui::rgb(246, 216, 128); }
// Top edge that centres a height on a y: centre 22 with height 16 gives 14.
int centredOn(int centreY, int height) { return centreY - height / 2; }
}  // namespace

FFZoneView::FFZoneView(QWidget* parent) : ui::LayerView(parent)
{
    setBackgroundColor(Qt::transparent);

    m_topLineView = new ui::LayerView(this);
    m_topLineView->setBackgroundColor(ui::white(0.15));
    // Hidden until setIsShowLine shows it.
    m_topLineView->hide();

    // Its geometry is set in layoutZone, starting below the title.
    m_btmCtn = new QWidget(this);

    m_selectBtn = new MELineCell(this);
    m_selectBtn->setBackgroundColor(Qt::transparent);
    m_selectBtn->leftIV()->hide();
    m_selectBtn->midActiveView()->hide();
    m_selectBtn->setBgViewRightInset(6);
    // The header row's clicks come to the zone, never to the row's own block.
    disconnect(m_selectBtn, &VLCustomButton::clicked, m_selectBtn, nullptr);
    connect(m_selectBtn, &VLCustomButton::clicked, this, &FFZoneView::selectCurrentZone);

    // The header's parts lie on the header row so that their presses are the row's.
    QWidget* header = m_selectBtn;
    m_leftView = new ui::LayerView(header);
    m_leftView->setCornerRadius(1.5);
    m_zoneLabel = new VLCustomLabel(header);
    m_zoneLabel->setFont(ui::semiboldFont(15));
    m_zoneLabel->setTextColor(ui::white(0.95));
    m_zoneLabel->setBackgroundColor(Qt::transparent);
    m_imageView = new ui::ImageView(header);
    m_imageView->setBackgroundColor(Qt::transparent);
    m_rightView = new VLBaseView(header);
    m_rightView->setBackgroundColor(Qt::transparent);
    m_rightView->setIsAddEventArea(true);
    m_rightView->setIsShowRoundedCorners(true);
    m_imageViewA = new ui::ImageView(m_rightView);
    m_rightLabel = new VLCustomLabel(m_rightView);
    m_rightLabel->setFont(ui::systemFont(12));
    m_rightLabel->setTextColor(ui::white(0.65));
    m_rightLabel->setBackgroundColor(Qt::transparent);
    // Mouse presses pass through these parts to the header row; m_rightView is not among them.
    for (QWidget* part : {static_cast<QWidget*>(m_leftView), static_cast<QWidget*>(m_zoneLabel),
                          static_cast<QWidget*>(m_imageView), static_cast<QWidget*>(m_imageViewA),
                          static_cast<QWidget*>(m_rightLabel)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Label widths come from sizeHint, so a text change needs a new layout.
    connect(m_zoneLabel, &VLCustomLabel::contentSizeChanged, this, &FFZoneView::layoutZone);
    connect(m_rightLabel, &VLCustomLabel::contentSizeChanged, this, &FFZoneView::layoutZone);
    resize(400, kHeaderHeight);
    layoutZone();
}

// Each case sets only what it names. Places, fonts, colours and visibility from earlier calls
// stay, and type 2 keeps the earlier marker and title places. An unknown type only lays out again.
void FFZoneView::setIsZoneType(int type)
{
    m_isZoneType = type;
    // The cell's right image serves as the check mark.
    QWidget* check = m_selectBtn->rightIV();
    switch (type) {
    case 0:
        m_leftView->setBackgroundColor(ui::palette::green());
        m_imageView->hide();
        m_rightView->hide();
        m_imageViewA->hide();
        m_rightLabel->hide();
        m_markerPlace = MarkerPlace::Zone;
        m_titlePlace = TitlePlace::Zone;
        break;
    case 1:
        m_leftView->setBackgroundColor(gold());
        m_imageView->show();
        m_imageViewA->hide();
        m_rightLabel->hide();
        check->hide();
        m_markerPlace = MarkerPlace::Header;
        m_titlePlace = TitlePlace::Header;
        break;
    case 2:
        m_leftView->setBackgroundColor(gold());
        m_leftView->show();
        m_imageView->show();
        m_imageViewA->setImage(QStringLiteral("vip_autoline"));
        m_imageViewA->show();
        m_rightLabel->setText(QStringLiteral("自动选路"));
        m_rightLabel->show();
        check->show();
        m_rightPlace = RightPlace::Member;
        break;
    case 3:
        m_zoneLabel->setTextColor(ui::white(0.65));
        m_zoneLabel->setFont(ui::systemFont(12));
        m_leftView->hide();
        m_imageView->hide();
        m_imageViewA->hide();
        m_rightLabel->hide();
        check->hide();
        m_lineAtTop = true;
        m_titlePlace = TitlePlace::Game;
        break;
    default:
        break;
    }
    layoutZone();
}

// true gives a 4-pixel radius, false gives square corners.
void FFZoneView::setCornerRadius(bool rounded) { ui::LayerView::setCornerRadius(rounded ? 4 : 0); }

void FFZoneView::setIsShowLine(bool show) { m_topLineView->setVisible(show); }

void FFZoneView::setImageViewUrl(const QString& url)
{
    m_imageViewUrl = url;
    QPointer<FFZoneView> self(this);
    // The QPointer guards against the zone being deleted before the image arrives, and h <= 0 is
    // skipped to avoid dividing by zero. The width is scaled to a height of 16: a 64×32 image
    // gives 32.
    SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(m_imageView, url, QImage(), [self](double w, double h) {
        if (!self || h <= 0)
            return;
        self->m_imageViewWidth = int(w * 16 / h);
        self->layoutZone();
    });
}

void FFZoneView::selectCurrentZone()
{
    if (m_btmCellClick) {
        // Works on a copy, so the function stays alive even if the call replaces m_btmCellClick.
        const auto block = m_btmCellClick;
        block(m_isZoneType);
    }
}

void FFZoneView::resizeEvent(QResizeEvent* event)
{
    ui::LayerView::resizeEvent(event);
    layoutZone();
}

void FFZoneView::layoutZone()
{
    const int w = width();
    const int headerCentre = kHeaderHeight / 2;
    const int zoneCentre = height() / 2;
    m_selectBtn->setGeometry(0, 0, w, kHeaderHeight);

    // Marker bar and title; header coordinates equal the zone's, the header lying at its top.
    const int markerCentre = m_markerPlace == MarkerPlace::Zone ? zoneCentre : headerCentre;
    m_leftView->setGeometry(kMarkerLeft, centredOn(markerCentre, kMarkerSize.height()), kMarkerSize.width(),
                            kMarkerSize.height());
    const QSize titleHint = m_zoneLabel->sizeHint();
    QRect title;
    switch (m_titlePlace) {
    case TitlePlace::Header:
        // The title starts 7 pixels after the marker: marker x 12, width 3, right edge 14, so x =
        // 22.
        title = QRect(m_leftView->geometry().right() + 1 + kTitleGap, centredOn(headerCentre, 21), titleHint.width(), 21);
        break;
    case TitlePlace::Zone:
        title = QRect(m_leftView->geometry().right() + 1 + kTitleGap, centredOn(zoneCentre, 21), titleHint.width(), 21);
        break;
    case TitlePlace::Game:
        // Game titles sit at x 10, centred on the zone, or 10 pixels lower while m_isGameMode is
        // 0.
        title = QRect(10, centredOn(m_isGameMode != 0 ? zoneCentre : zoneCentre + 10, 17), titleHint.width(), 17);
        break;
    }
    m_zoneLabel->setGeometry(title);
    m_imageView->setGeometry(title.right() + 1 + kImageGap, centredOn(headerCentre, kImageHeight), m_imageViewWidth,
                             kImageHeight);

    // Spans from x 285 to 6 pixels before the right edge: a width of 400 gives 109.
    const QRect right(kRightViewLeft, centredOn(headerCentre, kRightViewHeight),
                      std::max(0, w - kRightViewInset - kRightViewLeft), kRightViewHeight);
    m_rightView->setGeometry(right);
    const QSize labelHint = m_rightLabel->sizeHint();
    if (m_rightPlace == RightPlace::Member) {
        // Left of the header row's check mark, centred on the title.
        const int titleCentre = title.center().y() - right.top();
        // Leaves 34 pixels on the right for the check mark; the icon sits 2 pixels left of the
        // label.
        const int labelRight = right.width() - 34;
        m_rightLabel->setGeometry(labelRight - labelHint.width(), centredOn(titleCentre, 17), labelHint.width(), 17);
        m_imageViewA->setGeometry(m_rightLabel->x() - 2 - 16, centredOn(titleCentre, 16), 16, 16);
    } else {
        // Icon 6 pixels in from the left, label 2 pixels after it, both centred in the 28-pixel
        // view.
        m_imageViewA->setGeometry(6, centredOn(kRightViewHeight / 2, 16), 16, 16);
        m_rightLabel->setGeometry(m_imageViewA->geometry().right() + 1 + 2, centredOn(kRightViewHeight / 2, 17),
                                  labelHint.width(), 17);
    }

    if (m_lineAtTop)
        m_topLineView->setGeometry(kLineInset, 5, std::max(0, w - 2 * kLineInset), 1);
    else
        m_topLineView->setGeometry(kLineInset, 0, std::max(0, w - 2 * kLineInset), 1);
    // The bottom container starts 12 pixels below the title and takes the rest of the height.
    const int btmTop = title.bottom() + 1 + 12;
    m_btmCtn->setGeometry(0, btmTop, w, std::max(0, height() - btmTop));
    // Keeps the header row above the line and the bottom container where they overlap, so its
    // clicks reach it.
    m_selectBtn->raise();
}
