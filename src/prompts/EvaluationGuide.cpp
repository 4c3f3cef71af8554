/*
 * Builds and runs the rate card: a centred panel laid over a mask on the host window. The
 * constructor sizes the mask and calls setUI, which places the title, picture and two choice
 * buttons inside the panel and the round close button outside its right edge. The click slots
 * share m_done, so the first answer dismisses the card and runs its handler; m_isOtherClick keeps
 * the close handler from running after a choice.
 */
#include "prompts/EvaluationGuide.h"

#include "app/VLMainWindow.h"
#include "core/util/CCLanguageManager.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QApplication>

namespace {

// Layout in pixels relative to the panel; setUI derives every child position from these and the
// panel size.
constexpr int kInset = 24;
constexpr int kTitleHeight = 25;
constexpr int kPictureSize = 100;
constexpr int kPictureGap = 28;
constexpr int kButtonWidth = 140;
constexpr int kButtonHeight = 40;
constexpr int kCloseSize = 32;
constexpr int kCloseGap = 20;

// Centres the fixed-size panel in r: an 800x600 host gives (230, 166, 340, 268). Odd leftovers
// round down.
QRect panelRect(const QRect& r)
{
    return QRect((r.width() - EvaluationGuide::kPanelWidth) / 2, (r.height() - EvaluationGuide::kPanelHeight) / 2,
                 EvaluationGuide::kPanelWidth, EvaluationGuide::kPanelHeight);
}

QString localized(const char* key)
{
    return CCLanguageManager::shareInstance().localizedStringForKey(QString::fromLatin1(key));
}

}  // namespace

EvaluationGuide::EvaluationGuide(QWidget* baseWindow) : VLMaskPrompt(baseWindow)
{
    setObjectName(QStringLiteral("EvaluationGuide"));
    // The card starts hidden; callers show it once its handlers are set, as showWithHandlers does.
    QWidget::hide();
    setBackgroundColor(ui::palette::mask());
    // Without a base window the mask is only as wide as the panel.
    resize(baseWindow ? baseWindow->width() : kPanelWidth, kMaskHeight);
    setUI();
}

EvaluationGuide* EvaluationGuide::showWithHandlers(QWidget* baseWindow, Handle good, Handle complain, Handle close)
{
    auto* card = new EvaluationGuide(baseWindow);
    card->setBtmBtnDidSelected(std::move(good));
    card->setBtmBtnPokingFun(std::move(complain));
    card->setBtmBtnClose(std::move(close));
    card->show();
    return card;
}

QWidget* EvaluationGuide::keyWindow()
{
    // The active window wins; otherwise the first visible top-level VLMainWindow, in
    // topLevelWidgets order.
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && qobject_cast<VLMainWindow*>(top))
            return top;
    return nullptr;
}

void EvaluationGuide::setUI()
{
    m_bgView = new ui::LayerView(this);
    // pin is given panelRect as the rule that maps the card's rect to the panel's.
    ui::pin(m_bgView, panelRect);
    m_bgView->setBackgroundColor(ui::palette::background());
    m_bgView->setGradient(ui::palette::boxTop(), ui::palette::boxBottom(), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
    m_bgView->setCornerRadius(16);
    m_bgView->setBorder(1, ui::palette::boxBorder());

    m_titleLabel = new VLCustomLabel(m_bgView);
    m_titleLabel->setTextColor(Qt::white);
    m_titleLabel->setFont(ui::semiboldFont(17));
    m_titleLabel->setBackgroundColor(Qt::transparent);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setText(localized("FavorableCommentTitle"));
    m_titleLabel->setLineHeight(kTitleHeight);
    m_titleLabel->setGeometry(0, kInset, kPanelWidth, kTitleHeight);

    auto* picture = new ui::ImageView(m_bgView);
    picture->setImage(QStringLiteral("Img_rate"));
    // Centred under the title: x = (340 - 100) / 2 = 120, y = 24 + 25 + 28 = 77.
    picture->setGeometry((kPanelWidth - kPictureSize) / 2, kInset + kTitleHeight + kPictureGap, kPictureSize,
                         kPictureSize);

    auto button = [this](const QColor& background, const char* key) {
        auto* b = new VLCustomButton(m_bgView);
        b->setBackgroundColor(background);
        b->setCornerRadius(8);
        b->setTextColor(ui::palette::buttonText());
        b->setTitleFont(ui::semiboldFont(14));
        b->setTitle(localized(key));
        return b;
    };
    // Both buttons sit on one line inset from the panel bottom, 268 - 24 - 40 = 204. Complain is
    // at x 24 and good is at 340 - 24 - 140 = 176.
    const int buttonTop = kPanelHeight - kInset - kButtonHeight;
    m_complainBtn = button(ui::palette::secondary(), "PokingFunBtn");
    m_complainBtn->setObjectName(QStringLiteral("complainBtn"));
    m_complainBtn->setGeometry(kInset, buttonTop, kButtonWidth, kButtonHeight);
    connect(m_complainBtn, &VLCustomButton::clicked, this, &EvaluationGuide::callbackPokingFunBtnClick);
    m_goodBtn = button(ui::palette::primary(), "FavorableCommentBtn");
    m_goodBtn->setObjectName(QStringLiteral("goodBtn"));
    m_goodBtn->setGeometry(kPanelWidth - kInset - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);
    connect(m_goodBtn, &VLCustomButton::clicked, this, &EvaluationGuide::callbackBtmBtnClick);

    // The close button is a child of the card, not of the panel, since it is placed outside the
    // panel.
    m_closeBtn = new VLCustomButton(this);
    m_closeBtn->setObjectName(QStringLiteral("closeBtn"));
    m_closeBtn->setBackgroundColor(ui::white(0.1));
    m_closeBtn->setBorder(0.5, ui::white(0.1));
    m_closeBtn->setCornerRadius(kCloseSize / 2.0);
    m_closeBtn->setImage(QStringLiteral("alpha_close"));
    ui::pin(m_closeBtn, [](const QRect& r) {
        const QRect panel = panelRect(r);
        // QRect::right() is left + width - 1, hence the + 1. A panel at x 230 ends at 569, so the
        // button starts at 569 + 1 + 20 = 590.
        return QRect(panel.right() + 1 + kCloseGap, panel.top(), kCloseSize, kCloseSize);
    });
    connect(m_closeBtn, &VLCustomButton::clicked, this, &EvaluationGuide::closeWindow);
}

void EvaluationGuide::callbackBtmBtnClick()
{
    // m_done makes the first of the three answers final; any later click does nothing.
    if (m_done)
        return;
    m_done = true;
    // Marks a choice, so the close handler is skipped.
    m_isOtherClick = true;
    disMiss();
    if (m_btmBtnDidSelected)
        m_btmBtnDidSelected();
}

void EvaluationGuide::callbackPokingFunBtnClick()
{
    if (m_done)
        return;
    m_done = true;
    m_isOtherClick = true;
    disMiss();
    if (m_btmBtnPokingFun)
        m_btmBtnPokingFun();
}

void EvaluationGuide::closeWindow()
{
    if (m_done)
        return;
    m_done = true;
    disMiss();
    // The close handler runs only when neither choice was made on this card.
    if (!m_isOtherClick && m_btmBtnClose)
        m_btmBtnClose();
}
