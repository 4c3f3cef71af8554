/*
 * Builds the notice window for systems that are too old. windowDidLoad records the pop-up and lays
 * out the background, gradient, logo, tip and download button by fixed constants. The download
 * button records the press and opens downloadUrl. Closing the window is caught by this object's
 * event filter on the window, which records the close and terminates the app.
 */
#include "app/VLAppStoreView.h"

#include "analytics/AnalyticsViewModel.h"
#include "app/AppWorkspace.h"
#include "platform/Settings.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QEvent>
#include <QWidget>

namespace {

// Top-down layout: logo at 102 and 130 high, tip at 102+130+71=303 and 22 high, button at
// 303+22+40=365 and 44 high. The button ends at 409, inside kHeight 516.
constexpr int kLogoTop = 102;
constexpr int kLogoSize = 130;
constexpr int kTipGap = 71;
constexpr int kTipHeight = 22;
constexpr int kButtonGap = 40;
constexpr int kButtonWidth = 240;
constexpr int kButtonHeight = 44;

const QString kDownloadPath = QStringLiteral("/Zgx2/ecqkgiyt");

}  // namespace

const QString VLAppStoreView::kPageTitle = QStringLiteral("AppStore下载引导");

// Shared through sharedBox, so the app gets one notice window.
VLAppStoreView& VLAppStoreView::shareInstance() { return sharedBox<VLAppStoreView>(); }

VLAppStoreView::VLAppStoreView() : VLBaseWindow(QStringLiteral("VLAppStoreView")) {}

VLAppStoreView::~VLAppStoreView() = default;

QUrl VLAppStoreView::downloadUrl()
{
    // Trailing slashes are chopped so the host joins the path with a single slash; for example
    // "host//" becomes "host". An empty host yields a URL of just the path.
    QString host = platform::settings::text(platform::settings::Key::AppStoreLinkHost);
    while (host.endsWith(u'/'))
        host.chop(1);
    return QUrl(host + kDownloadPath);
}

void VLAppStoreView::windowDidLoad()
{
    VLBaseWindow::windowDidLoad();
    QWidget* content = window();
    content->setWindowTitle(QStringLiteral("Velmo"));
    // Installed on the top-level window, so its Close event reaches eventFilter.
    content->installEventFilter(this);

    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(kPageTitle, std::nullopt);

    m_bgView = new ui::LayerView(content);
    m_bgView->setObjectName(QStringLiteral("bgView"));
    // The background ignores its parent's rect and always spans kWidth by kHeight.
    ui::pin(m_bgView, [](const QRect&) { return QRect(0, 0, kWidth, kHeight); });

    auto* gradient = new ui::LayerView(m_bgView);
    gradient->setGradient(ui::rgb(18, 29, 34), ui::rgb(4, 58, 50), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
    ui::pinEdges(gradient);

    m_logo = new ui::ImageView(m_bgView);
    m_logo->setImage(QStringLiteral("appstore_logo"));
    ui::pin(m_logo, [](const QRect& r) { return QRect((r.width() - kLogoSize) / 2, kLogoTop, kLogoSize, kLogoSize); });

    m_tip = new VLCustomLabel(m_bgView);
    m_tip->setFont(ui::regularFont(16));
    m_tip->setTextColor(ui::palette::lightGrey());
    m_tip->setAlignment(Qt::AlignCenter);
    m_tip->setBackgroundColor(Qt::transparent);
    m_tip->setText(QStringLiteral("当前系统版本较低，推荐您下载AppStore版本"));
    const QPointer<VLCustomLabel> tip = m_tip;
    constexpr int tipTop = kLogoTop + kLogoSize + kTipGap;
    // Centred on the label's size hint each time layout runs, so the width follows the text.
    ui::pin(m_tip, [tip](const QRect& r) {
        const int w = tip->sizeHint().width();
        return QRect((r.width() - w) / 2, tipTop, w, kTipHeight);
    });

    m_download = new VLCustomButton(m_bgView);
    m_download->setObjectName(QStringLiteral("downloadButton"));
    m_download->setBackgroundColor(ui::palette::primary());
    m_download->setTextColor(ui::palette::buttonText());
    m_download->setTitleFont(ui::semiboldFont(15));
    m_download->setCornerRadius(8);
    m_download->setTitle(QStringLiteral("立即下载"));
    connect(m_download, &VLCustomButton::clicked, this, &VLAppStoreView::doDownloadAction);
    // Centred horizontally, 240 wide, 40 below the tip.
    ui::pin(m_download, [](const QRect& r) {
        return QRect((r.width() - kButtonWidth) / 2, tipTop + kTipHeight + kButtonGap, kButtonWidth, kButtonHeight);
    });

    // The title bar with the close button stays above the notice.
    if (navBarView())
        navBarView()->raise();
}

void VLAppStoreView::doDownloadAction()
{
    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(kPageTitle, QStringLiteral("立即下载"));
    app::openURL(downloadUrl());
}

void VLAppStoreView::closeWindowEvent()
{
    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(kPageTitle, QStringLiteral("关闭"));
    app::terminate();
}

bool VLAppStoreView::eventFilter(QObject* watched, QEvent* event)
{
    // The close is recorded and the app terminated, and the event still goes on to the base
    // filter.
    if (event->type() == QEvent::Close && watched == window())
        closeWindowEvent();
    return VLBaseWindow::eventFilter(watched, event);
}
