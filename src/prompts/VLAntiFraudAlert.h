#pragma once
// The anti-fraud notice (box 8 of the prompt-box queue): an awareness card with a link to the
// service's anti-fraud page, which leaves the card open, and a button that closes it. It covers
// its window and swallows clicks and scrolling meant for what lies beneath.
#include "ui/VLMaskView.h"

#include <QPointer>
#include <functional>

#include "ui/LayerView.h"
#include "ui/VLCustomButtonCell.h"

class VLAntiFraudAlert : public VLMaskView {
    Q_OBJECT
public:
    using Handle = std::function<void()>;
    static constexpr int kPanelWidth = 340;
    static constexpr int kPanelHeight = 315;
    static const QString kTitle;       // "防诈宣传"
    static const QString kLearnTitle;  // "学习反诈知识"
    static const QString kCloseTitle;  // "我会注意防范"

    // Records the pop-up event.
    explicit VLAntiFraudAlert(QWidget* parent = nullptr);

    void setLeftHandle(Handle handle) { m_leftHandle = std::move(handle); }
    void setRightHandle(Handle handle) { m_rightHandle = std::move(handle); }
    void leftBtnClick();
    void rightBtnClick();
    void disMiss();
    // Covers the view, following its size.
    void showInView(QWidget* view);

    // https on the service's web host, path /warnofsc.html.
    static QString antiFraudPageUrl();

    ui::LayerView* bgView() const { return m_bgView; }
    VLCustomButtonCell* leftButton() const { return m_leftBtn; }
    VLCustomButtonCell* rightButton() const { return m_rightBtn; }

private:
    void setUI();

    Handle m_leftHandle;
    Handle m_rightHandle;
    QPointer<ui::LayerView> m_bgView;
    QPointer<VLCustomButtonCell> m_leftBtn;
    QPointer<VLCustomButtonCell> m_rightBtn;
    bool m_dismissed = false;
};

namespace prompts {

// Box 8: the notice over baseWindow; clickAfterShowBox runs once, when "我会注意防范" closes it
// (at once when there is no window to show it in).
void skipBoxAntiFraudView(QWidget* baseWindow, std::function<void()> clickAfterShowBox);

}  // namespace prompts
