#pragma once
// The app's two-button alert, laid over the window of the view it is given (a page inside the
// window gives the window): a dimmed strip 570 points high with a rounded box in its middle. Used
// once: it deletes itself after dismissal.
#include "ui/VLMaskPrompt.h"

class VLCustomButton;
class VLCustomLabel;

class VLCustomAlert : public VLMaskPrompt {
    Q_OBJECT
public:
    // Pass "" for a part you do not want; the right button is always there.
    VLCustomAlert(const QString& title, const QString& message, const QString& leftText, const QString& rightText,
                  QWidget* baseWindow);
    // The close-VPN tip with its do-not-ask-again check box.
    static VLCustomAlert* initWithCloseVpnTipAlert(QWidget* baseWindow);

    void checkClick();
    bool isCheck() const { return m_isCheck; }

    // A box of the given size centred in the alert, with the box gradient, corners and border.
    ui::LayerView* creatMainViewWithWidth(double width, double height);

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

    static constexpr int kBoxWidth = 340;

private:
    struct CloseVpnTip {};
    VLCustomAlert(CloseVpnTip, QWidget* baseWindow);
    void setUI();
    void setCloseVpnTipContent();
    void setupMask();
    VLCustomButton* makeButton(const QColor& background, const QString& text);
    VLCustomLabel* makeTitleLabel(const QString& text);

    ui::LayerView* m_bgView = nullptr;
    QString m_title, m_msg, m_leftStr, m_rightStr;
    VLCustomButton* m_checkBtn = nullptr;
    VLCustomButton* m_leftBtn = nullptr;
    VLCustomButton* m_rightBtn = nullptr;
    VLCustomLabel* m_titleLabel = nullptr;
    VLCustomLabel* m_messageLabel = nullptr;
    VLCustomLabel* m_checkLabel = nullptr;
    bool m_isCheck = false;
};
