#pragma once
// The connect button of the home page: one animation whose frame ranges stand for its states, a
// state text under it, clicks taken only in some states, and a slight zoom under the pointer. It
// decides nothing about the tunnel: the home page moves it from state to state.
#include "ui/ClickGesture.h"
#include "ui/LottieView.h"
#include "ui/VLCustomLabel.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

class WIShareData;

class ConnectView : public QWidget {
    Q_OBJECT
public:
    enum State : unsigned {
        kIdle = 0,
        kConnecting = 1,
        kConnectedTransition = 2,
        kConnected = 3,
        kDisconnected = 5,
        kStarting = 6,
    };
    static constexpr double kHoverFactor = 0.94;
    static constexpr double kHoverSeconds = 0.3;

    // The connected-loop count lives in shareData (the encrypted store), so it survives a restart.
    explicit ConnectView(QWidget* parent = nullptr);
    ConnectView(WIShareData& shareData, QWidget* parent = nullptr);

    // State operations (the home page's).
    void showStartState();
    void showConnectingState();
    void showConnectedStateWithTransition(bool transition);
    // Only stops taking clicks.
    void showDisConnectingState();
    void showDisConnectedState();
    // Idle, clickable, the animation stopped on its first frame.
    void stopAnimation();

    qint32 numCount() const;
    void setNumCount(qint32 count);
    void setClickView(std::function<void()> block) { m_clickView = std::move(block); }
    // Runs when the connected loop begins while the count is 0: once per connection.
    void setAnimationCompleteHandler(std::function<void()> block) { m_animationCompleteHandler = std::move(block); }
    void clickAction();
    // Plays the current state's range unless one is playing; its end plays the next.
    void showStateAnimation();

    void openMouseOverflowEvent();
    void mouseEntered();
    void mouseExited();
    // The animation's bounds shrink to factor of its frame, so its drawing grows by 1/factor.
    void animateScaleUp(double factor, double duration);
    void animateScaleDown(double duration);

    unsigned state() const { return m_state; }
    bool isClickable() const { return m_click != nullptr; }
    bool isScaled() const { return m_isScaled; }
    // The animation's bounds over its frame: 1 at rest, down to the hover factor.
    double boundsFactor() const { return m_boundsFactor; }
    ui::LottieView* animationView() const { return m_animationView; }
    QWidget* btmView() const { return m_btmView; }
    VLCustomLabel* tipLabel() const { return m_tipLabel; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void attachClick();
    void removeClick();
    void setTip(const QString& text);
    // Plays a range; its end runs next only when the range played to its end.
    void playRange(size_t from, size_t to, std::function<void()> next);
    void animateBounds(double to, double duration, bool easeOut);
    void layoutAnimation();

    WIShareData& m_shareData;
    unsigned m_state = kIdle;
    std::function<void()> m_clickView;
    std::function<void()> m_animationCompleteHandler;
    QPointer<ui::LottieView> m_animationView;
    QPointer<QWidget> m_btmView;
    QPointer<ui::ClickGesture> m_click;
    QPointer<VLCustomLabel> m_tipLabel;
    QPointer<QVariantAnimation> m_scaleAnimation;
    bool m_isScaled = false;
    bool m_hasOriginalBounds = false;
    double m_boundsFactor = 1.0;
};
