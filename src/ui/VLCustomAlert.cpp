/*
 * Builds an alert as a dark mask over the whole window of the given widget, with a gradient box
 * centred in it. The general constructor stacks optional title and message labels above the
 * buttons and derives the box's height from them. The close-tip constructor fills a fixed 221-high
 * box with a localized title, a check toggle with its label, and two buttons. Both constructors
 * run setupMask first. The buttons connect to the click handlers, and checkClick flips the check
 * state and swaps its image.
 */
#include "ui/VLCustomAlert.h"

#include "core/util/CCLanguageManager.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

namespace {
constexpr int kInset = 24;
constexpr int kButtonWidth = 140;
constexpr int kButtonHeight = 40;
// Text spans the box's width less an inset on each side.
constexpr int kTextWidth = VLCustomAlert::kBoxWidth - 2 * kInset;

// A page may hand in itself: the alert still belongs over its whole window, left bar included,
// and must outlive the page being switched away.
QWidget* windowOf(QWidget* view) { return view ? view->window() : nullptr; }
}  // namespace

VLCustomAlert::VLCustomAlert(const QString& title, const QString& message, const QString& leftText,
                             const QString& rightText, QWidget* baseWindow)
    : VLMaskPrompt(windowOf(baseWindow)), m_title(title), m_msg(message), m_leftStr(leftText),
      m_rightStr(rightText)
{
    setupMask();
    setUI();
}

VLCustomAlert::VLCustomAlert(CloseVpnTip, QWidget* baseWindow) : VLMaskPrompt(windowOf(baseWindow))
{
    setupMask();
    setCloseVpnTipContent();
}

VLCustomAlert* VLCustomAlert::initWithCloseVpnTipAlert(QWidget* baseWindow)
{
    return new VLCustomAlert(CloseVpnTip{}, baseWindow);
}

void VLCustomAlert::setupMask()
{
    // The mask starts hidden while its content is built.
    QWidget::hide();
    setBackgroundColor(ui::palette::mask());
    // Without a base window the mask is only as wide as the box.
    resize(baseWindow() ? baseWindow()->width() : kBoxWidth, kMaskHeight);
}

VLCustomLabel* VLCustomAlert::makeTitleLabel(const QString& text)
{
    auto* label = new VLCustomLabel(m_bgView);
    label->setFont(ui::semiboldFont(15));
    label->setTextColor(ui::white(0.95));
    label->setAlignment(Qt::AlignCenter);
    label->setText(text);
    return label;
}

VLCustomButton* VLCustomAlert::makeButton(const QColor& background, const QString& text)
{
    auto* button = new VLCustomButton(m_bgView);
    button->setBackgroundColor(background);
    button->setCornerRadius(8);
    button->setTextColor(ui::palette::buttonText());
    button->setTitleFont(ui::semiboldFont(14));
    button->setTitle(text);
    button->titleLabel()->setLineHeight(20);
    return button;
}

ui::LayerView* VLCustomAlert::creatMainViewWithWidth(double width, double height)
{
    auto* box = new ui::LayerView(this);
    const int w = int(width), h = int(height);
    // The box's size is fixed; only its position follows the mask, keeping it centred on every
    // resize.
    ui::pin(box, [w, h](const QRect& r) { return QRect((r.width() - w) / 2, (r.height() - h) / 2, w, h); });
    // Gradient coordinates count upwards from the box's bottom-left corner.
    box->setGradient(ui::palette::boxTop(), ui::palette::boxBottom(), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
    box->setCornerRadius(16);
    box->setBorder(1, ui::palette::boxBorder());
    return box;
}

void VLCustomAlert::setUI()
{
    m_bgView = new ui::LayerView(this);
    // A value of -1 means no text has been placed yet, so the buttons then start at the top inset.
    int lastBottom = -1;
    if (!m_title.isEmpty()) {
        m_titleLabel = makeTitleLabel(m_title);
        m_titleLabel->setWordWrap(true);
        const int h = m_titleLabel->heightForWidth(kTextWidth);
        m_titleLabel->setGeometry(kInset, kInset, kTextWidth, h);
        lastBottom = kInset + h;
    }
    if (!m_msg.isEmpty()) {
        m_messageLabel = new VLCustomLabel(m_bgView);
        m_messageLabel->setFont(ui::regularFont(14));
        m_messageLabel->setTextColor(ui::white(0.6));
        m_messageLabel->setAlignment(Qt::AlignCenter);
        m_messageLabel->setWordWrap(true);
        m_messageLabel->setText(m_msg);
        // A message under a title gets a 16 gap; with no title it starts at the inset.
        const int top = m_titleLabel ? lastBottom + 16 : kInset;
        const int h = m_messageLabel->heightForWidth(kTextWidth);
        m_messageLabel->setGeometry(kInset, top, kTextWidth, h);
        lastBottom = top + h;
    }
    // For example, a title 21 high ends at 45, a message 40 high spans 61 to 101, the buttons
    // start at 129 and the box is 129+40+24 = 193 high.
    const int buttonTop = lastBottom >= 0 ? lastBottom + 28 : kInset;
    if (!m_leftStr.isEmpty()) {
        m_leftBtn = makeButton(ui::palette::secondary(), m_leftStr);
        m_leftBtn->setGeometry(kInset, buttonTop, kButtonWidth, kButtonHeight);
        connect(m_leftBtn, &VLCustomButton::clicked, this, &VLCustomAlert::leftBtnClick);
    }
    m_rightBtn = makeButton(ui::palette::primary(), m_rightStr);
    // With a left button the right one sits at the right inset; alone it is centred in the box.
    const int rightX = m_leftBtn ? kBoxWidth - kInset - kButtonWidth : (kBoxWidth - kButtonWidth) / 2;
    m_rightBtn->setGeometry(rightX, buttonTop, kButtonWidth, kButtonHeight);
    connect(m_rightBtn, &VLCustomButton::clicked, this, &VLCustomAlert::rightBtnClick);

    const int boxHeight = buttonTop + kButtonHeight + kInset;
    ui::pin(m_bgView, [boxHeight](const QRect& r) {
        return QRect((r.width() - kBoxWidth) / 2, (r.height() - boxHeight) / 2, kBoxWidth, boxHeight);
    });
    m_bgView->setGradient(ui::palette::boxTop(), ui::palette::boxBottom(), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
    m_bgView->setCornerRadius(16);
    m_bgView->setBorder(1, ui::palette::boxBorder());
}

void VLCustomAlert::setCloseVpnTipContent()
{
    CCLanguageManager& lang = CCLanguageManager::shareInstance();
    m_title = lang.localizedStringForKey(QStringLiteral("DisConnectChangeLine"));
    m_leftStr = lang.localizedStringForKey(QStringLiteral("No"));
    m_rightStr = lang.localizedStringForKey(QStringLiteral("Yes"));

    // The close-tip box has a fixed height of 221, so its children use absolute offsets within it.
    ui::LayerView* box = creatMainViewWithWidth(kBoxWidth, 221);
    m_bgView = box;

    m_titleLabel = makeTitleLabel(m_title);
    m_titleLabel->setLineHeight(21);
    // A long translation is cut at the box's insets rather than drawn past its edges.
    const int titleWidth = std::min(m_titleLabel->sizeHint().width(), kTextWidth);
    // The title is centred horizontally, 28 from the box's top.
    m_titleLabel->setGeometry((kBoxWidth - titleWidth) / 2, 28, titleWidth, 21);

    m_checkBtn = new VLCustomButton(box);
    m_checkBtn->setImage(QStringLiteral("check"));
    // The check row starts at 93: 28 to the title, 21 of title, then a gap of 44.
    const int checkTop = 28 + 21 + 44;
    m_checkBtn->setGeometry(116, checkTop, 16, 16);
    connect(m_checkBtn, &VLCustomButton::clicked, this, &VLCustomAlert::checkClick);

    m_checkLabel = new VLCustomLabel(box);
    m_checkLabel->setFont(ui::regularFont(14));
    m_checkLabel->setTextColor(ui::white(0.65));
    m_checkLabel->setText(lang.localizedStringForKey(QStringLiteral("NoMoreInquiries")));
    m_checkLabel->setLineHeight(18);
    // The label starts 8 after the 16-wide check, at 140, and is as wide as its text.
    m_checkLabel->setGeometry(116 + 16 + 8, checkTop, m_checkLabel->sizeHint().width(), 16);

    m_leftBtn = makeButton(ui::palette::secondary(), m_leftStr);
    // Both buttons end 28 above the box's bottom: their top is 221 - 28 - 40 = 153.
    m_leftBtn->setGeometry(kInset, 221 - 28 - kButtonHeight, kButtonWidth, kButtonHeight);
    connect(m_leftBtn, &VLCustomButton::clicked, this, &VLCustomAlert::leftBtnClick);
    m_rightBtn = makeButton(ui::palette::primary(), m_rightStr);
    m_rightBtn->setGeometry(kBoxWidth - kInset - kButtonWidth, 221 - 28 - kButtonHeight, kButtonWidth, kButtonHeight);
    connect(m_rightBtn, &VLCustomButton::clicked, this, &VLCustomAlert::rightBtnClick);
}

void VLCustomAlert::checkClick()
{
    // Each click flips the state, and the image shows the new state.
    m_isCheck = !m_isCheck;
    m_checkBtn->setImage(m_isCheck ? QStringLiteral("checked") : QStringLiteral("check"));
}
