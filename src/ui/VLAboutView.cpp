/*
 * Lays out the About page as a column of fixed vertical offsets below the logo, centred
 * horizontally through ui::pin so it stays centred when the page resizes. The website row is a
 * button holding a title label and an address label, placed side by side by their size hints. The
 * two link buttons share a row below, placed from the logo's edges. Each click handler reads the
 * configured address at click time, so a changed setting applies on the next click.
 */
#include "ui/VLAboutView.h"

#include "core/CoreHooks.h"
#include "core/account/StatusViewModel.h"
#include "platform/AppInfo.h"
#include "platform/Settings.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <algorithm>

namespace {

// The offsets chain downwards: the name starts at 120+80+13 = 213, the version at 213+27+2 = 242
// and ends at 259, the website row sits 63 lower at 322 and the links 101 lower at 360.
constexpr int kLogoTop = 120;
constexpr int kLogoSize = 80;
constexpr int kNameGap = 13;
constexpr int kNameHeight = 27;
constexpr int kVersionGap = 2;
constexpr int kVersionHeight = 17;
constexpr int kRowGap = 63;
constexpr int kRowWidth = 220;
constexpr int kRowHeight = 18;
constexpr int kLinkGap = 101;
// Links are set inward from the logo's edges: on a 400-wide page the logo spans 160 to 240, so the
// privacy link runs 128 to 199 and the service link 201 to 272.
constexpr int kLinkInset = 32;
constexpr int kLinkWidth = 71;
constexpr int kLinkHeight = 17;

// A lineHeight of 0 or below leaves the label's own line height. The label ignores the mouse, so a
// click on the website row's labels falls through to the button under them.
VLCustomLabel* makeLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& color, int lineHeight)
{
    auto* label = new VLCustomLabel(parent);
    label->setBackgroundColor(Qt::transparent);
    label->setFont(font);
    label->setTextColor(color);
    label->setText(text);
    if (lineHeight > 0)
        label->setLineHeight(lineHeight);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->show();
    return label;
}

// Horizontally centred in the parent, as wide as its text.
void pinCentred(VLCustomLabel* label, int top, int height)
{
    // The width is read from the size hint each time the filter applies, that is on parent
    // resizes, not when the label's text changes.
    ui::pin(label, [label, top, height](const QRect& r) {
        const int width = label->sizeHint().width();
        return QRect((r.width() - width) / 2, top, width, height);
    });
}

VLCustomButton* makeLink(QWidget* parent, const QString& title)
{
    auto* button = new VLCustomButton(parent);
    button->setBackgroundColor(Qt::transparent);
    button->setTitleFont(ui::regularFont(12));
    button->setTextColor(ui::palette::green());
    button->setTitle(title);
    button->show();
    return button;
}

}  // namespace

VLAboutView::VLAboutView(QWidget* parent) : ui::LayerView(parent)
{
    setBackgroundColor(Qt::transparent);
    setUI();
    StatusViewModel::sharedBaseViewModel().setIsSectondView(true);
}

QString VLAboutView::websiteAddress()
{
    QString address = platform::settings::text(platform::settings::Key::WebHost);
    // Every trailing slash is removed, so "host//" becomes "host" and the handlers can append
    // paths that start with '/'.
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

void VLAboutView::setUI()
{
    // Tops are derived once from the constants; only the horizontal positions follow the page's
    // size.
    const int nameTop = kLogoTop + kLogoSize + kNameGap;
    const int versionTop = nameTop + kNameHeight + kVersionGap;
    const int versionBottom = versionTop + kVersionHeight;

    m_logo = new ui::ImageView(this);
    m_logo->setImage(QStringLiteral("about_logo"));
    m_logo->show();
    ui::pin(m_logo, [](const QRect& r) { return QRect((r.width() - kLogoSize) / 2, kLogoTop, kLogoSize, kLogoSize); });

    m_name = makeLabel(this, QStringLiteral("Velmo"), ui::semiboldFont(17), ui::rgb(227, 227, 227), 0);
    pinCentred(m_name, nameTop, kNameHeight);

    m_version = makeLabel(this, QStringLiteral("版本号 %1").arg(platform::app::shortVersion()), ui::regularFont(13),
                          ui::rgb(227, 227, 227, 0.75), 19);
    pinCentred(m_version, versionTop, kVersionHeight);

    m_website = new VLCustomButton(this);
    m_website->setBackgroundColor(Qt::transparent);
    m_website->show();
    connect(m_website, &VLCustomButton::clicked, this, &VLAboutView::centerBtnClick);
    m_websiteTitle = makeLabel(m_website, QStringLiteral("Velmo官网："), ui::regularFont(13), ui::palette::lightGrey(), 19);
    // The row shows the address its click opens.
    m_websiteAddress = makeLabel(m_website, websiteAddress(), ui::regularFont(13), ui::palette::primary(), 19);
    {
        // Weak pointers let the row treat a destroyed label as 0 wide.
        const QPointer<VLCustomLabel> title = m_websiteTitle;
        const QPointer<VLCustomLabel> address = m_websiteAddress;
        // A longer address widens the row around the centre line rather than being cut off.
        ui::pin(m_website, [versionBottom, title, address](const QRect& r) {
            const int content = (title ? title->sizeHint().width() : 0) + (address ? address->sizeHint().width() : 0);
            // For example, a 90-wide title and a 160-wide address give 250, above 220, so the row
            // is 250 wide and starts at 75 on a 400-wide page; shorter content keeps the 220
            // width.
            const int width = std::max(kRowWidth, content);
            return QRect((r.width() - width) / 2, versionBottom + kRowGap, width, kRowHeight);
        });
    }
    const QPointer<VLCustomLabel> title = m_websiteTitle;
    ui::pin(m_websiteTitle, [title](const QRect& r) {
        // The button is 18 high like the row, so the label's top works out to 0.
        return QRect(0, (r.height() - kRowHeight) / 2, title->sizeHint().width(), kRowHeight);
    });
    const QPointer<VLCustomLabel> address = m_websiteAddress;
    ui::pin(m_websiteAddress, [title, address](const QRect& r) {
        // The address starts where the title ends, so the two read as one line inside the button.
        const int left = title ? title->sizeHint().width() : 0;
        return QRect(left, (r.height() - kRowHeight) / 2, address->sizeHint().width(), kRowHeight);
    });

    m_privacy = makeLink(this, QStringLiteral("《隐私政策》"));
    connect(m_privacy, &VLCustomButton::clicked, this, &VLAboutView::privacyClick);
    ui::pin(m_privacy, [versionBottom](const QRect& r) {
        const int logoLeft = (r.width() - kLogoSize) / 2;
        return QRect(logoLeft - kLinkInset, versionBottom + kLinkGap, kLinkWidth, kLinkHeight);
    });
    m_service = makeLink(this, QStringLiteral("《服务协议》"));
    connect(m_service, &VLCustomButton::clicked, this, &VLAboutView::serviceClick);
    ui::pin(m_service, [versionBottom](const QRect& r) {
        const int logoRight = (r.width() - kLogoSize) / 2 + kLogoSize;
        return QRect(logoRight + kLinkInset - kLinkWidth, versionBottom + kLinkGap, kLinkWidth, kLinkHeight);
    });
}

void VLAboutView::centerBtnClick() { CoreHooks::shared().skipInAppWithUrl(websiteAddress()); }

void VLAboutView::privacyClick()
{
    // The root has no trailing slash, so exactly one '/' separates it from the page name.
    CoreHooks::shared().skipInAppWithUrl(websiteAddress() + QStringLiteral("/privacypolicy.html"));
}

void VLAboutView::serviceClick()
{
    CoreHooks::shared().skipInAppWithUrl(websiteAddress() + QStringLiteral("/termsofservices.html"));
}
