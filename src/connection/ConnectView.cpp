/*
 * Drives the home page's connect button as a chain of animation frame ranges. A state set by the
 * page starts its range, and each range's end picks the next range from the state at that moment,
 * so a state set mid-range takes effect only when the range ends. Clicks come through a gesture on
 * the square bottom view; it is removed while connecting or disconnecting and restored when the
 * connected loop begins or the animation stops. A hover zoom changes the bounds factor and lays
 * the children out again on every step.
 */
#include "connection/ConnectView.h"

#include "core/account/StatusViewModel.h"
#include "core/store/WIShareData.h"
#include "ui/ClickGesture.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"

#include <QVariantAnimation>
#include <cmath>

namespace {

// Side of the square click area centred in the view; the tip label sits along its bottom edge.
constexpr int kBtmSide = 250;
constexpr QSize kTipSize(140, 22);
constexpr int kTipBottomGap = 5;

}  // namespace

ConnectView::ConnectView(QWidget* parent) : ConnectView(WIShareData::sharedWIShareData(), parent) {}

ConnectView::ConnectView(WIShareData& shareData, QWidget* parent) : QWidget(parent), m_shareData(shareData)
{
    setObjectName(QStringLiteral("ConnectView"));
    m_animationView = new ui::LottieView(QStringLiteral("start"), this);
    m_animationView->setObjectName(QStringLiteral("animationView"));
    m_animationView->setContentMode(ui::LottieView::ContentMode::AspectFit);

    m_btmView = new QWidget(this);
    m_btmView->setObjectName(QStringLiteral("btmView"));
    m_btmView->setCursor(Qt::PointingHandCursor);
    attachClick();

    m_tipLabel = new VLCustomLabel(m_btmView);
    m_tipLabel->setObjectName(QStringLiteral("tipLabel"));
    m_tipLabel->setAttribute(Qt::WA_TransparentForMouseEvents);  // its presses are the button's
    m_tipLabel->setTextColor(ui::rgb(223, 255, 249, 0.5));
    m_tipLabel->setBackgroundColor(Qt::transparent);
    m_tipLabel->setAlignment(Qt::AlignCenter);
    m_tipLabel->setFont(ui::regularFont(14));
    // With these sizes the label lies at x 55, y 223 inside the 250 square: (250 - 140) / 2 and
    // 250 - 5 - 22.
    m_tipLabel->setGeometry((kBtmSide - kTipSize.width()) / 2, kBtmSide - kTipBottomGap - kTipSize.height(),
                            kTipSize.width(), kTipSize.height());

    openMouseOverflowEvent();
    layoutAnimation();
}

qint32 ConnectView::numCount() const { return m_shareData.numCount(); }

void ConnectView::setNumCount(qint32 count) { m_shareData.setNumCount(count); }

void ConnectView::attachClick()
{
    // One gesture at a time: a call while one is attached does nothing, so every state that
    // restores clicks may call this freely.
    if (!m_click && m_btmView)
        m_click = new ui::ClickGesture(m_btmView, [this] { clickAction(); });
}

// Deleting the gesture clears the QPointer, which makes isClickable false and lets attachClick
// make a new one.
void ConnectView::removeClick() { delete m_click.data(); }

void ConnectView::setTip(const QString& text)
{
    if (m_tipLabel)
        m_tipLabel->setText(text);
}

void ConnectView::clickAction()
{
    if (m_clickView) {
        const auto block = m_clickView;  // the handler may replace it
        block();
    }
}

void ConnectView::showStartState()
{
    setTip(QStringLiteral("点击启动"));
    m_state = kStarting;
    showStateAnimation();
}

void ConnectView::showConnectingState()
{
    removeClick();
    setTip(QStringLiteral("正在启动"));
    m_state = kConnecting;
    showStateAnimation();
}

void ConnectView::showConnectedStateWithTransition(bool transition)
{
    setTip(QStringLiteral("启动成功"));
    m_state = transition ? kConnectedTransition : kConnected;
    showStateAnimation();
}

void ConnectView::showDisConnectingState() { removeClick(); }

void ConnectView::showDisConnectedState()
{
    setTip(QStringLiteral("正在断开..."));
    m_state = kDisconnected;
    showStateAnimation();
}

void ConnectView::stopAnimation()
{
    attachClick();
    setTip(QStringLiteral("点击启动"));
    m_state = kIdle;
    m_animationView->setProgress(0);  // stops, and the range cut short does nothing more
}

void ConnectView::playRange(size_t from, size_t to, std::function<void()> next)
{
    m_animationView->playFromFrame(from, to, false, [next = std::move(next)](bool finished) {
        if (finished)
            next();
    });
}

void ConnectView::showStateAnimation()
{
    // State setters may run at any time without restarting the animation; they only change
    // m_state, and the playing range's continuation reads it.
    if (m_animationView->isAnimationPlaying())
        return;  // the running range's end comes back here
    // Each end moves on only from its own state: a state set meanwhile plays as it is.
    switch (m_state) {
    case kStarting:
        playRange(0, 20, [this] {
            if (m_state == kStarting)
                m_state = kConnecting;
            showStateAnimation();
        });
        break;
    case kConnecting:
        // The connecting range repeats until the app-wide tunnel flag is on; a state still
        // kConnecting with the flag off replays frames 20 to 70.
        playRange(20, 70, [this] {
            if (m_state == kConnecting && StatusViewModel::sharedBaseViewModel().vpnOpened())
                m_state = kConnectedTransition;
            showStateAnimation();
        });
        break;
    case kConnectedTransition:
        playRange(71, 100, [this] {
            if (m_state == kConnectedTransition)
                m_state = kConnected;
            showStateAnimation();
        });
        break;
    case kConnected:
        // The first pass of the connected loop (count 0) restores clicks and runs the handler
        // once. Setting the count to 1 keeps later loops from repeating this, and each completed
        // loop then adds one.
        if (numCount() == 0) {
            attachClick();
            if (m_animationCompleteHandler) {
                const auto handler = m_animationCompleteHandler;
                handler();
            }
            setNumCount(1);
        }
        playRange(100, 149, [this] {
            if (m_state == kConnected)
                setNumCount(numCount() + 1);
            showStateAnimation();
        });
        break;
    case kDisconnected:
        // Disconnecting ends in idle only if the state did not change during these frames;
        // otherwise the newly set state is played.
        playRange(150, 170, [this] {
            if (m_state == kDisconnected)
                stopAnimation();
            else
                showStateAnimation();
        });
        break;
    default:
        m_animationView->setProgress(0);
        break;
    }
}

// ---- Hover zoom -------------------------------------------------------------------------------

void ConnectView::openMouseOverflowEvent()
{
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

void ConnectView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    mouseEntered();
}

void ConnectView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    mouseExited();
}

void ConnectView::mouseEntered()
{
    // Only the connected and idle states zoom in; leaving zooms back from any state once a zoom
    // has happened.
    if (m_state == kConnected || m_state == kIdle)
        animateScaleUp(kHoverFactor, kHoverSeconds);
}

void ConnectView::mouseExited() { animateScaleDown(kHoverSeconds); }

void ConnectView::animateScaleUp(double factor, double duration)
{
    // The bounds to come back to are always the laid-out frame, even when a zoom is under way.
    m_hasOriginalBounds = true;
    m_isScaled = true;
    animateBounds(factor, duration, true);
}

void ConnectView::animateScaleDown(double duration)
{
    // Before the first zoom in there is nothing to undo.
    if (!m_hasOriginalBounds)
        return;
    m_isScaled = false;
    animateBounds(1.0, duration, false);
}

void ConnectView::animateBounds(double to, double duration, bool easeOut)
{
    if (m_scaleAnimation)
        m_scaleAnimation->stop();
    auto* animation = new QVariantAnimation(this);
    // The new animation starts from the current factor, so a reversal mid-zoom goes on from there,
    // e.g. from 0.97 back to 1.0.
    animation->setStartValue(m_boundsFactor);
    animation->setEndValue(to);
    animation->setDuration(int(duration * 1000));
    animation->setEasingCurve(easeOut ? QEasingCurve::OutCubic : QEasingCurve::InOutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_boundsFactor = value.toDouble();
        layoutAnimation();
    });
    connect(animation, &QVariantAnimation::finished, this, [this, to] {
        m_boundsFactor = to;  // exactly, whatever the last step was
        layoutAnimation();
    });
    m_scaleAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ConnectView::layoutAnimation()
{
    const QRect frame = rect();
    // Smaller bounds in the same frame: the drawing grows about the centre.
    const int w = int(std::lround(frame.width() / m_boundsFactor));
    const int h = int(std::lround(frame.height() / m_boundsFactor));
    m_animationView->setGeometry(int(std::floor((frame.width() - w) / 2.0)), int(std::floor((frame.height() - h) / 2.0)), w, h);
    // The click square stays fixed and centred whatever the zoom, e.g. at 25 in a 300-wide frame.
    // Raising it keeps it above the animation view so that it gets the presses.
    m_btmView->setGeometry((frame.width() - kBtmSide) / 2, (frame.height() - kBtmSide) / 2, kBtmSide, kBtmSide);
    m_btmView->raise();
}

void ConnectView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutAnimation();
}
