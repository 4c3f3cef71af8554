/*
 * Builds the guide window's content once it loads and polls the extension status until it reports
 * enabled. windowDidLoad lays out the background, picture, tip and button and arms the first
 * check. Each check waits a second and asks SystemExtensionManager; its answer either arms the
 * next check or, on YES, changes the button title and closes the window half a second later.
 * doClose stops polling, records the setting event with the status and posts the enter-app block
 * to the main thread; a close by any other means reaches doClose through the event filter.
 */
#include "connection/VLExtensionSetView.h"

#include "analytics/AnalyticsViewModel.h"
#include "connection/SystemExtensionManager.h"
#include "platform/Dispatch.h"
#include "platform/gui/ExtensionApprovalDialog.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QEvent>
#include <QLoggingCategory>
#include <QWidget>
#include <QWindow>

namespace {
Q_LOGGING_CATEGORY(lcGuide, "velmo.extension.guide")

constexpr int kImageTop = 78;
constexpr QSize kImageSize(600, 320);
constexpr int kTipGap = 60;
constexpr int kTipWidth = 600;
constexpr int kButtonGap = 32;
constexpr QSize kButtonSize(214, 44);
}  // namespace

const QString VLExtensionSetView::kPageTitle = QStringLiteral("系统设置");
const QString VLExtensionSetView::kSetTitle = QStringLiteral("去设置");
const QString VLExtensionSetView::kEnteringTitle = QStringLiteral("正在进入Velmo…");
const QString VLExtensionSetView::kSettingEvent = QStringLiteral("NetworkExtensionSetting");

VLExtensionSetView::VLExtensionSetView() : VLBaseWindow(QStringLiteral("VLExtensionSetView")) {}

VLExtensionSetView& VLExtensionSetView::shareInstance() { return sharedBox<VLExtensionSetView>(); }

void VLExtensionSetView::windowDidLoad()
{
    VLBaseWindow::windowDidLoad();
    QWidget* content = window();
    // Only the guide's own window: other windows closing leave the guide alone.
    content->installEventFilter(this);

    // A backgroundView already among the content's direct children is reused; a new one is lowered
    // beneath every sibling so the views added later draw over it.
    m_bgView = content->findChild<QWidget*>(QStringLiteral("backgroundView"), Qt::FindDirectChildrenOnly);
    if (!m_bgView) {
        m_bgView = new QWidget(content);
        m_bgView->lower();
    }
    ui::pin(m_bgView, [](const QRect&) { return QRect(0, 0, 800, 640); });
    auto* gradient = new ui::LayerView(m_bgView);
    gradient->setObjectName(QStringLiteral("gradientView"));
    gradient->setGradient(ui::rgb(18, 29, 34), ui::rgb(4, 58, 50), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
    ui::pinEdges(gradient);

    m_bgImageView = new ui::ImageView(content);
    m_bgImageView->setObjectName(QStringLiteral("bgImageView"));
    m_bgImageView->setImage(QStringLiteral("img_set"));
    // Centred across: in content 800 wide the picture sits at x = (800 − 600) / 2 = 100 and y =
    // 78.
    ui::pin(m_bgImageView, [](const QRect& r) {
        return QRect((r.width() - kImageSize.width()) / 2, kImageTop, kImageSize.width(), kImageSize.height());
    });

    m_tipLabel = new VLCustomLabel(content);
    m_tipLabel->setObjectName(QStringLiteral("tipLabel"));
    m_tipLabel->setText(QStringLiteral("Velmo需要网络扩展权限为您提供加速服务，不会监控网络通信"));
    m_tipLabel->setTextColor(ui::white(0.95));
    m_tipLabel->setFont(ui::regularFont(16));
    m_tipLabel->setAlignment(Qt::AlignCenter);
    m_tipLabel->setBackgroundColor(Qt::transparent);
    // The tip starts 78 + 320 + 60 = 458 from the top.
    const int tipTop = kImageTop + kImageSize.height() + kTipGap;
    // Measured once, after the text and font are set, so the height fits this text at 600 wide;
    // the pin keeps that height.
    const int tipHeight = m_tipLabel->heightForWidth(kTipWidth);
    ui::pin(m_tipLabel, [tipTop, tipHeight](const QRect& r) {
        return QRect((r.width() - kTipWidth) / 2, tipTop, kTipWidth, tipHeight);
    });

    m_setBtn = new VLCustomButton(content);
    m_setBtn->setObjectName(QStringLiteral("setBtn"));
    m_setBtn->setTitle(kSetTitle);
    m_setBtn->setBackgroundColor(ui::palette::primary());
    m_setBtn->setTextColor(ui::palette::buttonText());
    m_setBtn->setTitleFont(ui::semiboldFont(15));
    m_setBtn->setCornerRadius(8);
    // The button follows the tip by 32 and is centred: (800 − 214) / 2 = 293 across.
    const int buttonTop = tipTop + tipHeight + kButtonGap;
    ui::pin(m_setBtn, [buttonTop](const QRect& r) {
        return QRect((r.width() - kButtonSize.width()) / 2, buttonTop, kButtonSize.width(), kButtonSize.height());
    });
    connect(m_setBtn, &VLCustomButton::clicked, this, &VLExtensionSetView::doSetAction);

    // The navigation bar is raised above the views just added, which would otherwise cover it.
    if (QWidget* bar = navBarView())
        bar->raise();
    doCheckAuth();
}

void VLExtensionSetView::loadCheck()
{
    // The pop-up is recorded with no button; doSetAction records the same page with the button's
    // title.
    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(kPageTitle, std::nullopt);
    if (m_setBtn)
        m_setBtn->setTitle(kSetTitle);
    doCheckAuth();
}

void VLExtensionSetView::doCheckAuth()
{
    m_checkTimer.startOnce(std::chrono::seconds(1), [this] {
        SystemExtensionManager::sharedManager().checkExtensionStatus(
            SystemExtensionManager::kTunnelExtensionIdentifier, [this](bool enabled) { checkAnswered(enabled); });
    });
}

void VLExtensionSetView::checkAnswered(bool enabled)
{
    // An answer also ends a check armed meanwhile: one pass follows another.
    m_checkTimer.stop();
    // A NO re-arms the wait, so checks run one second after each answer rather than once a second:
    // a tool that takes 0.3 s gives a check every 1.3 s.
    if (enabled) {
        if (m_setBtn)
            m_setBtn->setTitle(kEnteringTitle);
        // The half second shows the entering title before the window closes.
        platform::dispatchAfter(500, [this] { doClose(true); });
    } else {
        doCheckAuth();
    }
    qCInfo(lcGuide, "检查权限");
}

void VLExtensionSetView::doSetAction()
{
    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(kPageTitle, kSetTitle);
    placeOverGuide(platform::sysext::ExtensionApprovalDialog::open());
}

void VLExtensionSetView::placeOverGuide(QWidget* dialog)
{
    QWidget* guide = window();
    if (!dialog || !guide)
        return;
    // Owned by the guide, so that a window manager keeps it in front of the guide rather than
    // beneath it (it is shown without taking the focus). The owner is read when the window is
    // mapped, so a dialog already on screen is mapped once more.
    QWindow* own = dialog->windowHandle();
    QWindow* owner = guide->windowHandle();
    if (own && owner && own->transientParent() != owner) {
        own->setTransientParent(owner);
        // Only a visible dialog needs the hide and show; a hidden one picks up its owner when it
        // is next shown.
        if (dialog->isVisible()) {
            dialog->hide();
            dialog->show();
        }
    }
    // Centring keeps the frame's size: a 400 by 300 frame over a guide centred at (500, 400) moves
    // to (300, 250).
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(guide->frameGeometry().center());
    dialog->move(frame.topLeft());
    dialog->raise();
}

void VLExtensionSetView::doClose(bool success)
{
    // Stopping first keeps a check armed before the close from running after it.
    m_checkTimer.stop();
    if (success)
        close();  // its close event runs the close handling once with NO first
    AnalyticsViewModel::sharedBaseViewModel().recordEventWithEventId(kSettingEvent,
                                                                     QVariantMap{{"status", success ? 1 : 0}});
    // The block is captured by value, so a later setEnterAppBlock does not change the call already
    // queued.
    platform::dispatchMain([block = m_enterAppBlock] {
        if (block)
            block();
    });
}

void VLExtensionSetView::closeWindowEvent() { doClose(false); }

bool VLExtensionSetView::eventFilter(QObject* watched, QEvent* event)
{
    // Only close events of the guide's own window count; the event is still handed to the base
    // filter rather than consumed, so the window goes on closing.
    if (event->type() == QEvent::Close && watched == window())
        closeWindowEvent();
    return VLBaseWindow::eventFilter(watched, event);
}
