// The left half of the sign-in window: a one-time QR code the phone app scans, polled every five
// seconds until the phone answers or the code expires.
#include "signin/VLLoginPopBox.h"

#include "core/account/UserViewModel.h"
#include "core/model/JsonMappers.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "prompts/SkipBoxManager.h"
#include "signin/QrcodeViewModel.h"
#include "signin/SigninHooks.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QLabel>

namespace {

// Layout in pixels: the scan area starts 30 below the 32-high logo, which gives 60 + 32 + 30 = 122
// from the top.
constexpr int kLogoTop = 60;
constexpr int kLogoLeft = 40;
constexpr QSize kLogoSize(222, 32);
constexpr int kScanTop = kLogoTop + 32 + 30;
constexpr int kQrLeft = 40;
constexpr int kQrSide = 160;
// The result is polled every 5 seconds. After a decided result, the outcome stays on screen 3000
// ms before refreshHomeUI closes the window.
constexpr std::chrono::seconds kPollPeriod(5);
constexpr int kResultDelayMs = 3000;

}  // namespace

QString VLLoginPopBox::qrcodeSource()
{
    // The page path with its tag placeholder is handed as it stands to webPageAddress, which
    // builds the full address.
    return SkipBoxManager::webPageAddress(QStringLiteral("/act/qrcodelogin.html?tag=${tag}"));
}

QImage VLLoginPopBox::stringToImage(const QString& text)
{
    // Qt's default Base64 decoding skips what lies outside the alphabet.
    const QByteArray data = QByteArray::fromBase64(text.toLatin1());
    // Input that decodes to nothing gives a null image without calling fromData.
    if (data.isEmpty())
        return {};
    return QImage::fromData(data);
}

void VLLoginPopBox::loadQrcodeView()
{
    auto* logo = new ui::ImageView(m_bgView);
    logo->setObjectName(QStringLiteral("login_logo"));
    logo->setImage(QStringLiteral("login_logo"));
    logo->setGeometry(QRect(QPoint(kLogoLeft, kLogoTop), kLogoSize));

    auto* scan = new QWidget(m_bgView);
    scan->setObjectName(QStringLiteral("scanCodeView"));
    scan->setAttribute(Qt::WA_TranslucentBackground);
    // The scan area is 400 wide, left of the divider at x 399, and runs from 122 down to 60 above
    // the window's bottom.
    scan->setGeometry(0, kScanTop, 400, kHeight - 60 - kScanTop);
    m_scanCodeView = scan;

    // The code is shown at 160 by 160. The spinner, the mask and any failure view are its
    // children, so they cover exactly the code.
    m_kuangImageView = new ui::ImageView(scan);
    m_kuangImageView->setObjectName(QStringLiteral("kuangImageView"));
    m_kuangImageView->setBackgroundColor(Qt::transparent);
    m_kuangImageView->setCornerRadius(5);
    m_kuangImageView->setGeometry(kQrLeft, 0, kQrSide, kQrSide);

    auto* guide = new ui::ImageView(scan);
    guide->setObjectName(QStringLiteral("scanlogin_guide"));
    guide->setImage(QStringLiteral("scanlogin_guide"));
    guide->setGeometry(kQrLeft + kQrSide + 20, 0, 132, 160);

    auto* tip = new QLabel(scan);
    tip->setObjectName(QStringLiteral("tipLabel"));
    tip->setTextFormat(Qt::RichText);
    tip->setFont(ui::systemFont(13));
    tip->setStyleSheet(QStringLiteral("background: transparent; color: rgba(255,255,255,217);"));
    tip->setText(QStringLiteral("打开<span style=\"color:#1CBA9B\">Velmo手机APP</span>扫描二维码登录"));
    tip->setGeometry(80, kQrSide + 37, 214, 20);

    m_refreshAnimationView = new ui::LottieView(QStringLiteral("loading_green"), m_kuangImageView);
    m_refreshAnimationView->setLoop(true);
    m_refreshAnimationView->setContentMode(ui::LottieView::ContentMode::AspectFit);
    // The 28-pixel spinner is centred: (160 - 28) / 2 = 66 on both axes.
    m_refreshAnimationView->setGeometry((kQrSide - 28) / 2, (kQrSide - 28) / 2, 28, 28);

    m_imgMaskView = new ui::LayerView(m_kuangImageView);
    m_imgMaskView->setObjectName(QStringLiteral("imgMaskView"));
    m_imgMaskView->setBackgroundColor(ui::rgb(15, 19, 31, 0.9));
    m_imgMaskView->setGeometry(0, 0, kQrSide, kQrSide);
    m_imgMaskView->hide();
    // The spinner was created before the mask, so it is raised again to be drawn above it.
    m_refreshAnimationView->raise();

    auto* vertical = new ui::LayerView(m_bgView);
    vertical->setBackgroundColor(ui::white(0.1));
    // A vertical divider between the two halves and a horizontal one 60 above the bottom.
    vertical->setGeometry(399, 40, 1, kHeight - 40 - 110);
    auto* horizontal = new ui::LayerView(m_bgView);
    horizontal->setBackgroundColor(ui::white(0.1));
    horizontal->setGeometry(0, kHeight - 60 - 1, kWidth, 1);

    // The first code is requested as soon as the panel is built.
    refreshQrcode();
}

void VLLoginPopBox::refreshQrcode()
{
    // The refresh button that asked for this lives in the failure view: it goes once its click is over.
    if (m_failView) {
        m_failView->hide();
        m_failView->deleteLater();
        m_failView = nullptr;
    }
    if (m_imgMaskView)
        m_imgMaskView->show();
    if (m_refreshAnimationView) {
        m_refreshAnimationView->show();
        m_refreshAnimationView->raise();
        m_refreshAnimationView->play();
    }
    // The old code's polling and expiry stop before a new one is asked for, so a stale code cannot
    // report a result or expire the new one.
    clearTimer();

    // Each request gets a number; a later refresh raises it, and older answers then find a
    // mismatch and are ignored.
    const quint64 request = ++m_qrcodeRequest;
    const QString data = WICDictJsonMapper::dictToJsonString(UserViewModel::sharedBaseViewModel().getUserLoginData());
    QPointer<VLLoginPopBox> self(this);
    QrcodeViewModel::sharedBaseViewModel().getQrcodeSource(
        qrcodeSource(), data,
        [self, request](bool, int status, const QString&, const QString& qrcode, const QString& expire) {
            // Only the latest request of the latest panel shows its code.
            if (!self || self->m_qrcodeRequest != request)
                return;
            // A status other than 1, or an empty code, shows the network failure view with its
            // refresh button.
            if (status != 1 || qrcode.isEmpty())
                return self->failureView(false);
            if (self->m_imgMaskView)
                self->m_imgMaskView->hide();
            // A stopped animation still draws its frame: it leaves with the mask.
            if (self->m_refreshAnimationView) {
                self->m_refreshAnimationView->stop();
                self->m_refreshAnimationView->hide();
            }
            self->m_tmpImg = stringToImage(qrcode);
            if (self->m_kuangImageView)
                self->m_kuangImageView->setDecodedImage(self->m_tmpImg);
            // clearTimer ran before the request, so both timers restart for each new code.
            if (!self->m_expireTimer.isActive()) {
                // expire is read in milliseconds and truncated to whole seconds; "90000" gives a
                // 90-second expiry.
                const auto interval = std::chrono::seconds(expire.toInt() / 1000);
                self->m_expireTimer.startRepeating(interval, [self] {
                    if (self)
                        self->queryExpire();
                });
            }
            if (!self->m_queryResultsTimer.isActive())
                self->m_queryResultsTimer.startRepeating(kPollPeriod, [self] {
                    if (self)
                        self->queryResult();
                });
        });
}

void VLLoginPopBox::queryResult()
{
    QPointer<VLLoginPopBox> self(this);
    UserViewModel::sharedBaseViewModel().queryLoginResultsCompletion([self](bool, int status, const QString&) {
        if (!self)
            return;
        // The expired status shows the failed result and 1 the success. Any other status returns
        // early, and polling goes on.
        if (status == UserViewModel::kQrcodeExpiredStatus) {
            self->showLoginResultView(false);
        } else if (status == 1) {
            UserViewModel::sharedBaseViewModel().querySafetyIsLogin(true, [](bool mustBindPhone) {
                if (mustBindPhone)
                    SigninHooks::shared().showBindPhoneView();
            });
            self->showLoginResultView(true);
        } else {
            return;
        }
        // Once a result is decided, both timers stop so the panel does not poll or expire again.
        self->clearTimer();
        // Bound to the window, not to the panel: a new opening does not cancel it.
        platform::dispatchAfter(kResultDelayMs, [self] {
            if (self)
                self->refreshHomeUI();
        });
    });
}

void VLLoginPopBox::queryExpire()
{
    clearTimer();
    failureView(true);
}

void VLLoginPopBox::clearTimer()
{
    m_queryResultsTimer.stop();
    m_expireTimer.stop();
}

void VLLoginPopBox::showLoginResultView(bool success)
{
    if (!m_scanCodeView)
        return;
    // The scan area's direct children are deleted and replaced by a centred result image and
    // label. With a width of 400, the image sits at x 170.
    for (QWidget* child : m_scanCodeView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    const int width = m_scanCodeView->width();
    auto* image = new ui::ImageView(m_scanCodeView);
    image->setObjectName(QStringLiteral("resultImage"));
    image->setImage(success ? QStringLiteral("loginSuccess") : QStringLiteral("loginFailed"));
    image->setGeometry((width - 60) / 2, 58, 60, 60);
    image->show();
    auto* label = new VLCustomLabel(m_scanCodeView);
    label->setObjectName(QStringLiteral("resultLabel"));
    label->setText(success ? QStringLiteral("登录成功") : QStringLiteral("登录失败"));
    label->setTextColor(Qt::white);
    label->setFont(ui::systemFont(18));
    label->setAlignment(Qt::AlignCenter);
    label->setBackgroundColor(Qt::transparent);
    label->setGeometry((width - 80) / 2, 58 + 60 + 17, 80, 25);
    label->show();
}

void VLLoginPopBox::failureView(bool expired)
{
    // Without the code view and its mask there is nowhere to draw the failure, so nothing changes.
    if (!m_kuangImageView || !m_imgMaskView)
        return;
    m_kuangImageView->setBackgroundColor(Qt::white);
    if (m_refreshAnimationView) {
        m_refreshAnimationView->stop();
        m_refreshAnimationView->hide();
    }
    m_imgMaskView->show();
    // An earlier failure view is removed before the new one takes its place on the mask.
    if (m_failView) {
        m_failView->hide();
        m_failView->deleteLater();
    }

    auto* fail = new QWidget(m_imgMaskView);
    fail->setObjectName(QStringLiteral("failView"));
    fail->setGeometry(m_imgMaskView->rect());
    m_failView = fail;

    auto* label = new VLCustomLabel(fail);
    label->setObjectName(QStringLiteral("failLabel"));
    label->setTextColor(Qt::white);
    label->setFont(ui::systemFont(13));
    label->setAlignment(Qt::AlignCenter);
    label->setBackgroundColor(Qt::transparent);
    if (expired) {
        label->setText(QStringLiteral("二维码已失效"));
        label->setGeometry((kQrSide - 120) / 2, 54, 120, 21);
    } else {
        label->setText(QStringLiteral("当前网络质量不好请检测网络设置"));
        label->setWordWrap(true);  // two lines: it is far wider than its 130
        label->setGeometry((kQrSide - 130) / 2, 48, 130, 42);
    }

    auto* button = new VLCustomButton(fail);
    button->setObjectName(QStringLiteral("refreshButton"));
    button->setBackgroundColor(ui::rgb(28, 186, 155));
    button->setCornerRadius(2);
    // The button is centred: x = (160 - 111) / 2 = 24, and its bottom edge is 21 above the code's,
    // at y 103.
    button->setGeometry((kQrSide - 111) / 2, kQrSide - 21 - 36, 111, 36);
    QPointer<VLLoginPopBox> self(this);
    // The click calls refreshQrcode, which hides this failure view and deletes it with deleteLater
    // once the click is handled.
    connect(button, &VLCustomButton::clicked, this, [self] {
        if (self)
            self->refreshQrcode();
    });
    auto* icon = new ui::ImageView(button);
    icon->setImage(QStringLiteral("refresh_black"));
    icon->setGeometry(16, (36 - 16) / 2, 16, 16);
    auto* title = new VLCustomLabel(button);
    title->setText(QStringLiteral("点击刷新"));
    title->setFont(ui::systemFont(15));
    title->setTextColor(ui::rgb(14, 21, 26));
    title->setBackgroundColor(Qt::transparent);
    title->setGeometry(16 + 16 + 4, (36 - 18) / 2, 70, 18);
    fail->show();
    // Raising the mask puts the failure view above the code image.
    m_imgMaskView->raise();
}

void VLLoginPopBox::refreshHomeUI()
{
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    // The user head and line ad listeners refresh before the window closes.
    center.postNotification(UserViewModel::kRefershUserHeadNotification);
    center.postNotification(kChooseLineAdViewNotification);
    close();
}
