/*
 * Builds the download page: a centred picture, the headline, one tile per platform in a fixed
 * two-by-two grid, and a link row to the web site, laid out again on every resize. itemTable
 * supplies each tile's logo, name and address in order. A click on a tile sends its stored
 * address, and a click on the link row sends the site address, to CoreHooks' skipInAppWithUrl. In
 * each tile a full-size button sits under a logo and name that ignore the mouse, so the button
 * takes every click.
 */
#include "prompts/VLMoreDownloadView.h"

#include "core/CoreHooks.h"
#include "platform/SettingsTable.h"
#include "platform/Settings.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

namespace {

// Tile size, also used by layoutViews to space the grid rows and columns.
constexpr int kTileWidth = 187;
constexpr int kTileHeight = 52;

VLCustomLabel* makeLabel(QWidget* parent, const QFont& font, const QColor& colour, const QString& text)
{
    auto* label = new VLCustomLabel(parent);
    label->setFont(font);
    label->setTextColor(colour);
    label->setBackgroundColor(Qt::transparent);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

// ---- Tile ------------------------------------------------------------------------------------

VLDownloadItem::VLDownloadItem(QWidget* parent) : VLBaseView(parent)
{
    setIsAddEventArea(true);
    setCornerRadius(12);
    setBorder(0.5, ui::white(0.1));
    setUI();
}

void VLDownloadItem::setUI()
{
    m_clickBtn = new VLCustomButton(this);
    connect(m_clickBtn, &VLCustomButton::clicked, this, &VLDownloadItem::doClick);
    m_logoImageView = new ui::ImageView(m_clickBtn);
    // Clicks pass through the logo to its parent button.
    m_logoImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_nameLabel = makeLabel(m_clickBtn, ui::semiboldFont(14), ui::white(0.65), QString());
    m_nameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VLDownloadItem::resizeEvent(QResizeEvent* event)
{
    VLBaseView::resizeEvent(event);
    // The button covers the whole tile, so any point of the tile is clickable.
    m_clickBtn->setGeometry(rect());
    // For a 52-high tile the logo sits at y 14 and the name, at x 79, at y 17.
    m_logoImageView->setGeometry(45, (height() - 24) / 2, 24, 24);
    m_nameLabel->setGeometry(45 + 24 + 10, (height() - 18) / 2, 64, 18);
}

void VLDownloadItem::updateItemInfo(const QString& imageName, const QString& name, const QString& url)
{
    m_logoImageView->setImage(imageName);
    m_nameLabel->setText(name);
    m_skipUrl = url;
}

void VLDownloadItem::doClick() { CoreHooks::shared().skipInAppWithUrl(m_skipUrl); }

// ---- Page ------------------------------------------------------------------------------------

VLMoreDownloadView::VLMoreDownloadView(QWidget* parent) : ui::LayerView(parent)
{
    setBackgroundColor(Qt::transparent);
    setUI();
}

QString VLMoreDownloadView::websiteAddress()
{
    // Every trailing slash is removed, so "host//" becomes "host" and the appended paths start
    // with a single slash.
    QString address = platform::settings::text(platform::settings::Key::WebHost);
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

QList<QVariantMap> VLMoreDownloadView::itemTable()
{
    const QString web = websiteAddress();
    const auto entry = [](const QString& logo, const QString& name, const QString& url) {
        return QVariantMap{{QStringLiteral("logo"), logo}, {QStringLiteral("name"), name}, {QStringLiteral("url"), url}};
    };
    // The iOS tile takes its address straight from settings; the others join the site address and
    // a path. List order decides grid position.
    return {entry(QStringLiteral("appstore_logo"), QStringLiteral("iOS"),
                  platform::settings::text(platform::settings::Key::AppStorePage)),
            entry(QStringLiteral("anzhuo_logo"), QStringLiteral("Android"), web + QStringLiteral("/software/Android.html")),
            entry(QStringLiteral("window_logo"), QStringLiteral("Windows"), web + QStringLiteral("/software/Windows.html")),
            entry(QStringLiteral("TV_logo"), QStringLiteral("TV"), web + QStringLiteral("/software/TV.html"))};
}

void VLMoreDownloadView::setUI()
{
    m_topBgImgView = new ui::ImageView(this);
    m_topBgImgView->setImage(QStringLiteral("more_download"));
    m_bottomLabel = makeLabel(this, ui::semiboldFont(22), ui::white(0.95), kHeadline);

    // One tile per table entry, in table order.
    for (const QVariantMap& entry : itemTable()) {
        auto* item = new VLDownloadItem(this);
        item->updateItemInfo(entry.value(QStringLiteral("logo")).toString(), entry.value(QStringLiteral("name")).toString(),
                             entry.value(QStringLiteral("url")).toString());
        m_items.append(item);
    }

    m_bottomView = new QWidget(this);
    m_bottomView->setAttribute(Qt::WA_TranslucentBackground);
    auto* net = new ui::ImageView(m_bottomView);
    net->setImage(QStringLiteral("net_gray"));
    net->setGeometry(0, (24 - 16) / 2, 16, 16);
    auto* text = makeLabel(m_bottomView, ui::regularFont(14), ui::white(0.65), kWebsiteText);
    // The text is 30 high in a 24-high row, so it starts at y -3 and is vertically centred.
    text->setGeometry(16 + 3, (24 - 30) / 2, 135, 30);
    auto* arrow = new ui::ImageView(m_bottomView);
    arrow->setImage(QStringLiteral("arrow_white_right"));
    arrow->setGeometry(16 + 3 + 135, (24 - 10) / 2, 10, 10);
    auto* button = new VLCustomButton(m_bottomView);
    button->setGeometry(0, 0, 162, 24);
    // Raised above the icon, text and arrow so the button takes clicks anywhere on the row.
    button->raise();
    connect(button, &VLCustomButton::clicked, this, &VLMoreDownloadView::doClick);
    // Lays the page out once at its construction width; resizeEvent repeats it.
    layoutViews();
}

void VLMoreDownloadView::resizeEvent(QResizeEvent* event)
{
    ui::LayerView::resizeEvent(event);
    layoutViews();
}

void VLMoreDownloadView::layoutViews()
{
    const int w = width();
    m_topBgImgView->setGeometry((w - 100) / 2, 48, 100, 100);
    // With the picture at 48 and 100 high, the headline starts at 188; row 1 is then at 247, row 2
    // at 319 and column 2 at x 298.
    const int headlineTop = 48 + 100 + 40;
    m_bottomLabel->setGeometry(0, headlineTop, w, 31);
    const int row1 = headlineTop + 31 + 28;
    const int row2 = row1 + kTileHeight + 20;
    // The left column stays at x 91 whatever the width, so the grid is not centred as the picture
    // is.
    const int col2 = 91 + kTileWidth + 20;
    const QPoint origins[] = {{91, row1}, {col2, row1}, {91, row2}, {col2, row2}};
    // At most four tiles are placed; any more keep their default geometry.
    for (qsizetype i = 0; i < m_items.size() && i < 4; ++i)
        m_items[i]->setGeometry(QRect(origins[i], QSize(kTileWidth, kTileHeight)));
    // The link row starts 28 below row 2, at y 399, centred horizontally.
    m_bottomView->setGeometry((w - 162) / 2, row2 + kTileHeight + 28, 162, 24);
}

void VLMoreDownloadView::doClick() { CoreHooks::shared().skipInAppWithUrl(websiteAddress()); }
