/*
 * Builds one speed-test row on a rounded background view: a rank label, the elided line name, a
 * speed text, a signal image, a looping loading animation and a connect button. setContentInfo
 * fills the row from a line and the page state, chooses which parts to show by the line's
 * speedType, then calls layoutViews; layoutViews also runs on every resize. The connect button
 * hands the row's line to the stored ConnectClick while that line is still alive. The tunnel state
 * and the current line come from the view models passed in.
 */
#include "lines/VLLineSpeedCell.h"

#include "connection/LineViewModel.h"
#include "core/account/StatusViewModel.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QTextDocument>

namespace {

QColor speedGrey() { return ui::rgb(227, 227, 227, 0.75); }
QColor errorRed() { return ui::rgb(216, 57, 57); }

VLCustomLabel* makeLabel(QWidget* parent, const QFont& font, const QColor& colour)
{
    auto* label = new VLCustomLabel(parent);
    label->setFont(font);
    label->setTextColor(colour);
    label->setBackgroundColor(Qt::transparent);
    return label;
}

}  // namespace

VLLineSpeedCell::VLLineSpeedCell(const QRect& frame, QWidget* parent)
    : VLLineSpeedCell(frame, StatusViewModel::sharedBaseViewModel(), LineViewModel::sharedBaseViewModel(), parent)
{
}

VLLineSpeedCell::VLLineSpeedCell(const QRect& frame, StatusViewModel& status, LineViewModel& lineVM, QWidget* parent)
    : QWidget(parent), m_status(status), m_lineVM(lineVM)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(frame);
    setCellContent();
}

void VLLineSpeedCell::setCellContent()
{
    setObjectName(QStringLiteral("VLLineSpeedCell"));
    m_bgView = new VLBaseView(this);
    m_bgView->setIsShowRoundedCorners(true);

    m_numLabel = makeLabel(m_bgView, ui::semiboldFont(15), ui::rgb(238, 216, 166));
    m_numLabel->setObjectName(QStringLiteral("numLabel"));
    m_numLabel->hide();
    m_lineNameLabel = makeLabel(m_bgView, ui::regularFont(13), ui::rgb(227, 227, 227));
    m_lineNameLabel->setObjectName(QStringLiteral("lineNameLabel"));
    m_lineNameLabel->setWordWrap(false);
    m_speedLabel = makeLabel(m_bgView, ui::regularFont(13), speedGrey());
    m_speedLabel->setObjectName(QStringLiteral("speedLabel"));
    m_speedLabel->setText(kNoSpeed);

    m_signalImgView = new ui::ImageView(m_bgView);
    m_signalImgView->setObjectName(QStringLiteral("signalImgView"));
    m_signalImgView->hide();
    m_animationView = new ui::LottieView(QStringLiteral("loading_green"), m_bgView);
    m_animationView->setContentMode(ui::LottieView::ContentMode::AspectFill);
    m_animationView->setLoop(true);
    m_animationView->hide();

    m_connectVpnBtn = new VLCustomButton(m_bgView);
    m_connectVpnBtn->setObjectName(QStringLiteral("connectVpnBtn"));
    m_connectVpnBtn->setBackgroundColor(ui::white(0.05));
    m_connectVpnBtn->setBorder(0.5, ui::white(0.1));
    m_connectVpnBtn->setCornerRadius(8);
    m_connectVpnBtn->setTitleFont(ui::font(QStringLiteral("PingFangSC-Medium"), 12));
    m_connectVpnBtn->setTextColor(ui::white(0.65));
    m_connectVpnBtn->setTitle(kConnectTitle);
    m_connectVpnBtn->hide();
    connect(m_connectVpnBtn, &VLCustomButton::clicked, this, &VLLineSpeedCell::doConnectVpnAction);
    layoutViews();
}

void VLLineSpeedCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutViews();
}

void VLLineSpeedCell::layoutViews()
{
    // Returns early until setCellContent has built the parts.
    if (!m_bgView)
        return;
    const int h = height();
    // The background leaves a 6-point gap at the right.
    m_bgView->setGeometry(0, 0, qMax(0, width() - 6), h);
    const auto centred = [h](int height) { return (h - height) / 2; };

    // An empty rank takes no width, so the name starts right after the 12-point margin.
    const int numWidth = m_numLabel->text().isEmpty() ? 0 : m_numLabel->sizeHint().width();
    m_numLabel->setGeometry(12, centred(24), numWidth, 24);
    // The speed column starts 230 after the rank: at x 242 with no rank, at x 252 with a 10-wide
    // rank.
    const int speedLeft = 12 + numWidth + 230;
    m_speedLabel->setGeometry(speedLeft, centred(22), m_speedLabel->sizeHint().width(), 22);
    const int nameLeft = 12 + numWidth + 3;
    // The name ends 12 before the speed column; with no rank it runs from x 15 to 230, 215 wide.
    const int nameWidth = qMax(0, speedLeft - 12 - nameLeft);
    m_lineNameLabel->setGeometry(nameLeft, centred(22), nameWidth, 22);
    // A long name is cut at its tail.
    const QString shown = m_lineNameLabel->fontMetrics().elidedText(m_name, Qt::ElideRight, nameWidth);
    // The text is set only when it changed, so repeated layouts leave the label alone.
    if (shown != m_lineNameLabel->text())
        m_lineNameLabel->setText(shown);
    m_signalImgView->setGeometry(speedLeft, centred(16), 16, 16);
    m_animationView->setGeometry(speedLeft, centred(14), 14, 14);
    // The button is 63 by 24 and sits 16 in from the background's right edge.
    m_connectVpnBtn->setGeometry(m_bgView->width() - 16 - 63, centred(24), 63, 24);
}

void VLLineSpeedCell::setContentInfo(const LinePtr& line, quint64 pageType)
{
    // A null line leaves the row as it was.
    if (!line)
        return;
    m_name = line->cnName;
    m_lineNameLabel->setText(m_name);
    // Tool tips may be read as markup: the service's name is shown as the text it is.
    m_lineNameLabel->setToolTip(Qt::convertFromPlainText(m_name, Qt::WhiteSpacePre));
    m_currentLine = line;

    // A rank shows only for ranks 1 to 3 whose speed is not "- -": topIndex 2 with speed 35.10
    // shows 2, while topIndex 4 shows nothing.
    if (line->topIndex != 0 && line->speed != kNoSpeed && line->topIndex <= 3) {
        m_numLabel->setText(QString::number(line->topIndex));
        m_numLabel->show();
    }

    // speedType picks the display: 1 gives the loading animation, 2 the signal image (plus the
    // connect button when pageType is 5), 3 the red error word, and any other value "- -".
    switch (line->speedType) {
    case 1:
        m_animationView->show();
        m_animationView->play();
        m_speedLabel->hide();
        m_speedLabel->setTextColor(speedGrey());
        break;
    case 2:
        m_animationView->stop();
        m_animationView->hide();
        m_speedLabel->hide();
        // Ranks below 4 get signal image 1; the rest get image 2.
        m_signalImgView->setImage(line->topIndex < 4 ? QStringLiteral("line_icon_signal_1")
                                                     : QStringLiteral("line_icon_signal_2"));
        m_signalImgView->show();
        m_bgView->setIsAddEventArea(true);
        if (pageType == 5)
            m_connectVpnBtn->show();
        break;
    case 3:
        m_animationView->stop();
        m_animationView->hide();
        m_speedLabel->setText(QStringLiteral("TypeError"));
        m_speedLabel->setTextColor(errorRed());
        m_speedLabel->show();
        break;
    default:
        m_animationView->stop();
        m_animationView->hide();
        m_speedLabel->setText(kNoSpeed);
        m_speedLabel->setTextColor(speedGrey());
        m_speedLabel->show();
        m_signalImgView->hide();
        break;
    }

    const LinePtr current = m_lineVM.currentLine();
    // The button reads as connected only while the tunnel is open and the shared current line
    // matches this row by isSameToLineInfo.
    if (m_status.vpnOpened() && current && current->isSameToLineInfo(line)) {
        m_connectVpnBtn->setTitle(kConnectedTitle);
        m_connectVpnBtn->setTextColor(ui::palette::primary());
    }
    layoutViews();
}

void VLLineSpeedCell::doConnectVpnAction()
{
    // The line is held weakly, so a click after the line was released does nothing.
    const LinePtr line = m_currentLine.lock();
    if (m_connectClick && line)
        m_connectClick(line);
}
