#pragma once
// An overlay prompt with two answers, laid over the window it is given: a dimmed strip 570 points
// high. Used once: it deletes itself after dismissal.
#include "ui/VLMaskView.h"

#include <QPointer>
#include <functional>

class VLMaskPrompt : public VLMaskView {
    Q_OBJECT
public:
    using Handle = std::function<void()>;

    static constexpr int kMaskHeight = 570;

    explicit VLMaskPrompt(QWidget* baseWindow);

    // Run after the button has dismissed the prompt.
    void setLeftHandle(Handle handle) { m_leftHandle = std::move(handle); }
    void setRightHandle(Handle handle) { m_rightHandle = std::move(handle); }

    // Lays the prompt over the base window, above its other views. Without a window nothing is
    // shown and the prompt is dropped.
    void show();
    void disMiss();
    void leftBtnClick();
    void rightBtnClick();

    QWidget* baseWindow() const { return m_baseWindow; }

private:
    QPointer<QWidget> m_baseWindow;
    Handle m_leftHandle;
    Handle m_rightHandle;
    bool m_dismissed = false;
};
