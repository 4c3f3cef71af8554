#pragma once
// The app's two-button alert, laid over the window it is given: a dimmed strip 570 points high
// with a rounded box in its middle. Used once: it deletes itself after dismissal.
#include "ui/VLMaskView.h"

#include <QPointer>
#include <functional>

class VLCustomButton;
class VLCustomLabel;

class VLCustomAlert : public VLMaskView {
    Q_OBJECT
public:
    using Handle = std::function<void()>;

    // Pass "" for a part you do not want; the right button is always there.
    VLCustomAlert(const QString& title, const QString& message, const QString& leftText, const QString& rightText,
                  QWidget* baseWindow);
    // The close-VPN tip with its do-not-ask-again check box.
    static VLCustomAlert* initWithCloseVpnTipAlert(QWidget* baseWindow);

    void setLeftHandle(Handle handle) { m_leftHandle = std::move(handle); }
    void setRightHandle(Handle handle) { m_rightHandle = std::move(handle); }

    // Lays the alert over the base window, above its other views. Without a window nothing is
    // shown and the alert is dropped.
    void show();
    void disMiss();
    void leftBtnClick();
    void rightBtnClick();
    void checkClick();
    bool isCheck() const { return m_isCheck; }

    // A box of the given size centred in the alert, with the box gradient, corners and border.
    ui::LayerView* creatMainViewWithWidth(double width, double height);

    QWidget* baseWindow() const { return m_baseWindow; }
    ui::LayerView* bgView() const { return m_bgView; }
    QString title() const { return m_title; }
    QString msg() const { return m_msg; }
    QString leftStr() const { return m_leftStr; }
    QString rightStr() const { return m_rightStr; }
    VLCustomButton* checkBtn() const { return m_checkBtn; }
    VLCustomButton* leftButton() const { return m_leftBtn; }
    VLCustomButton* rightButton() const { return m_rightBtn; }
    VLCustomLabel* titleLabel() const { return m_titleLabel; }
    VLCustomLabel* messageLabel() const { return m_messageLabel; }
    VLCustomLabel* checkLabel() const { return m_checkLabel; }

    static constexpr int kMaskHeight = 570;
    static constexpr int kBoxWidth = 340;

private:
    struct CloseVpnTip {};
    VLCustomAlert(CloseVpnTip, QWidget* baseWindow);
    void setUI();
    void setCloseVpnTipContent();
    void setupMask();
    VLCustomButton* makeButton(const QColor& background, const QString& text);
    VLCustomLabel* makeTitleLabel(const QString& text);

    QPointer<QWidget> m_baseWindow;
    ui::LayerView* m_bgView = nullptr;
    QString m_title, m_msg, m_leftStr, m_rightStr;
    VLCustomButton* m_checkBtn = nullptr;
    VLCustomButton* m_leftBtn = nullptr;
    VLCustomButton* m_rightBtn = nullptr;
    VLCustomLabel* m_titleLabel = nullptr;
    VLCustomLabel* m_messageLabel = nullptr;
    VLCustomLabel* m_checkLabel = nullptr;
    Handle m_leftHandle;
    Handle m_rightHandle;
    bool m_isCheck = false;
    bool m_dismissed = false;
};
