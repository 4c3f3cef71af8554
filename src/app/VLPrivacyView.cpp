/*
 * Builds the privacy-consent overlay. The constructor hides it and sizes it to the base window's
 * width and kMaskHeight; setUI then makes a centred gradient panel holding the title, the two
 * buttons and a content area that setContentWarmTips fills. That content is the wrapped
 * explanation from warmTips, followed by one hand-placed line of text runs with the two link
 * buttons inside it, then a second line below. The links open the policy or terms page through the
 * in-app router, and the buttons call leftBtnClick and rightBtnClick.
 */
#include "app/VLPrivacyView.h"

#include "core/CoreHooks.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLAboutView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <cmath>

namespace {

constexpr int kTitleHeight = 24;
constexpr int kContentGap = 16;
constexpr int kContentHeight = 192;
constexpr int kLineHeight = 22;
constexpr int kLinkWidth = 80;
// Links are a fixed 80 wide and sit 3 points lower than the text runs beside them.
constexpr int kLinkDrop = 3;

QColor plainTextColor() { return ui::white(0.65); }

VLCustomLabel* makeTextLabel(QWidget* parent, const QString& text)
{
    auto* label = new VLCustomLabel(parent);
    label->setBackgroundColor(Qt::transparent);
    label->setFont(ui::regularFont(14));
    label->setTextColor(plainTextColor());
    label->setText(text);
    label->setLineHeight(kLineHeight);
    // Text runs let clicks through, so only the link buttons in the line respond.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

VLCustomButton* makeLink(QWidget* parent, const QString& title)
{
    auto* link = new VLCustomButton(parent);
    link->setBackgroundColor(Qt::transparent);
    link->setTitleFont(ui::regularFont(14));
    link->setTextColor(ui::palette::primary());
    link->setTitle(title);
    return link;
}

VLCustomButton* makeButton(QWidget* parent, const QColor& background, const QString& title)
{
    auto* button = new VLCustomButton(parent);
    button->setBackgroundColor(background);
    button->setCornerRadius(8);
    button->setTextColor(ui::palette::buttonText());
    button->setTitleFont(ui::semiboldFont(14));
    button->setTitle(title);
    button->titleLabel()->setLineHeight(20);
    return button;
}

}  // namespace

VLPrivacyView::VLPrivacyView(QWidget* baseWindow) : VLMaskPrompt(baseWindow)
{
    // The qualified call runs QWidget's own hide, not any VLMaskPrompt override, so the overlay
    // starts hidden before anything is built.
    QWidget::hide();
    setObjectName(QStringLiteral("VLPrivacyView"));
    setBackgroundColor(ui::palette::mask());
    // With no base window, the width falls back to the panel's 517.
    resize(baseWindow ? baseWindow->width() : kPanelWidth, kMaskHeight);
    setUI();
}

QString VLPrivacyView::warmTips()
{
    // Joined with newlines into one string for the word-wrapped tip label.
    return QStringList{
        QStringLiteral("感谢您对Velmo的支持！"),
        QStringLiteral("我们依据新的监管要求更新了Velmo的\"隐私政策\"，特向您说明如下"),
        QStringLiteral("1.为向您提供网络加速的基本功能，我们会使用必要的信息；"),
        QStringLiteral("2.基于您的授权我们可能会获取您的地理位置等信息，您有权利拒绝或取消授权；"),
        QStringLiteral("3.未经您的同意，我们不会从第三方处获取、共享或者提供您的信息；"),
    }
        .join(u'\n');
}

QRectF VLPrivacyView::panelFrame() const
{
    // Uses real division, so an odd leftover gives a half point: at width 800, x = (800 − 517) / 2
    // = 141.5, where setUI's pin floors the same value to 141.
    return QRectF((width() - kPanelWidth) / 2.0, (height() - kPanelHeight) / 2.0, kPanelWidth, kPanelHeight);
}

void VLPrivacyView::setUI()
{
    auto* panel = new ui::LayerView(this);
    panel->setObjectName(QStringLiteral("bgView"));
    ui::pin(panel, [](const QRect& r) {
        return QRect(int(std::floor((r.width() - kPanelWidth) / 2.0)), int(std::floor((r.height() - kPanelHeight) / 2.0)),
                     kPanelWidth, kPanelHeight);
    });
    // Gradient coordinates count upwards from the panel's bottom-left corner.
    panel->setGradient(ui::palette::boxTop(), ui::palette::boxBottom(), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
    panel->setCornerRadius(16);
    panel->setBorder(1, ui::palette::boxBorder());
    m_bgView = panel;

    m_titleLabel = new VLCustomLabel(panel);
    m_titleLabel->setBackgroundColor(Qt::transparent);
    m_titleLabel->setFont(ui::semiboldFont(17));
    m_titleLabel->setTextColor(ui::white(0.95));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setText(QStringLiteral("温馨提示"));
    m_titleLabel->setLineHeight(kTitleHeight);
    const QPointer<VLCustomLabel> title = m_titleLabel;
    // Centred across the panel by its own text width, kInset below the panel's top.
    ui::pin(m_titleLabel, [title](const QRect& r) {
        const int w = title->sizeHint().width();
        return QRect((r.width() - w) / 2, kInset, w, kTitleHeight);
    });

    // The buttons and links carry names a test driver finds them by.
    m_leftBtn = makeButton(panel, ui::palette::secondary(), QStringLiteral("不同意"));
    m_leftBtn->setObjectName(QStringLiteral("leftBtn"));
    // Both buttons sit kInset above the bottom (y = 344 − 24 − 40 = 280); on the 517-wide panel
    // the left one spans 24–252 and the right one 265–493.
    ui::pin(m_leftBtn, [](const QRect& r) {
        return QRect(kInset, r.height() - kInset - kButtonHeight, kButtonWidth, kButtonHeight);
    });
    connect(m_leftBtn, &VLCustomButton::clicked, this, &VLPrivacyView::leftBtnClick);

    m_rightBtn = makeButton(panel, ui::palette::primary(), QStringLiteral("同意"));
    m_rightBtn->setObjectName(QStringLiteral("rightBtn"));
    ui::pin(m_rightBtn, [](const QRect& r) {
        return QRect(r.width() - kInset - kButtonWidth, r.height() - kInset - kButtonHeight, kButtonWidth, kButtonHeight);
    });
    connect(m_rightBtn, &VLCustomButton::clicked, this, &VLPrivacyView::rightBtnClick);

    // The content area must exist before setContentWarmTips, which places its parts inside it.
    creatContentView();
    setContentWarmTips();
}

void VLPrivacyView::creatContentView()
{
    m_contentView = new QWidget(m_bgView);
    m_contentView->setObjectName(QStringLiteral("contentView"));
    m_contentView->setAttribute(Qt::WA_TranslucentBackground);
    // Starts below the title and a 16-point gap, at y = 24 + 24 + 16 = 64.
    ui::pin(m_contentView, [](const QRect& r) {
        return QRect(kInset, kInset + kTitleHeight + kContentGap, r.width() - 2 * kInset, kContentHeight);
    });
}

void VLPrivacyView::setContentWarmTips()
{
    QWidget* content = m_contentView;
    // Every part is placed once from this width; a later width change neither rewraps the tip nor
    // moves the link line.
    const int width = content->width();

    m_tipLabel = makeTextLabel(content, warmTips());
    m_tipLabel->setWordWrap(true);
    // The tip is as tall as its wrapped text needs at this width, and the link line starts right
    // under it.
    const int tipHeight = m_tipLabel->heightForWidth(width);
    m_tipLabel->setGeometry(0, 0, width, tipHeight);

    // One line of text runs, the two links among them, then the line's end below its start.
    int x = 0;
    const int y = tipHeight;
    // Each call puts a part right of the previous one and advances x by its width; drop lowers
    // that part below the line top.
    const auto place = [&x, y](QWidget* part, int partWidth, int drop) {
        part->setGeometry(x, y + drop, partWidth, kLineHeight);
        x += partWidth;
    };
    m_otherLabel = makeTextLabel(content, QStringLiteral("您可阅读"));
    place(m_otherLabel, m_otherLabel->sizeHint().width(), 0);
    m_privacyLabel = makeLink(content, QStringLiteral("《隐私政策》"));
    m_privacyLabel->setObjectName(QStringLiteral("privacyLabel"));
    place(m_privacyLabel, kLinkWidth, kLinkDrop);
    connect(m_privacyLabel, &VLCustomButton::clicked, this, &VLPrivacyView::privacyClick);
    auto* andLabel = makeTextLabel(content, QStringLiteral("和"));
    place(andLabel, andLabel->sizeHint().width(), 0);
    m_serviceLabel = makeLink(content, QStringLiteral("《服务协议》"));
    m_serviceLabel->setObjectName(QStringLiteral("serviceLabel"));
    place(m_serviceLabel, kLinkWidth, kLinkDrop);
    connect(m_serviceLabel, &VLCustomButton::clicked, this, &VLPrivacyView::serviceClick);
    auto* lineEnd = makeTextLabel(content, QStringLiteral("了解详细信息。如您同"));
    place(lineEnd, lineEnd->sizeHint().width(), 0);

    auto* nextLine = makeTextLabel(content, QStringLiteral("意，请点击“同意”接受我们的服务。"));
    // The sentence carries on from the left edge, one line height lower.
    nextLine->setGeometry(0, y + kLineHeight, nextLine->sizeHint().width(), kLineHeight);
}

void VLPrivacyView::privacyClick()
{
    // Both links append a page name to the address from VLAboutView::websiteAddress.
    CoreHooks::shared().skipInAppWithUrl(VLAboutView::websiteAddress() + QStringLiteral("/privacypolicy.html"));
}

void VLPrivacyView::serviceClick()
{
    CoreHooks::shared().skipInAppWithUrl(VLAboutView::websiteAddress() + QStringLiteral("/termsofservices.html"));
}
