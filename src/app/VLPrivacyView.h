#pragma once
// The privacy-consent overlay: a dimmed strip over the main window with a panel that explains
// the policy, links to the privacy policy and the terms, and the buttons "不同意" and "同意".
// It is laid over the window it is given, whichever window is active. Used once: it deletes
// itself after dismissal.
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLMaskPrompt.h"

#include <QPointer>
#include <QRectF>
#include <functional>

class VLPrivacyView : public VLMaskPrompt {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 517;
    static constexpr int kPanelHeight = 344;
    static constexpr int kButtonWidth = 228;
    static constexpr int kButtonHeight = 40;
    static constexpr int kInset = 24;

    // baseWindow: the main window, whose content the overlay covers.
    explicit VLPrivacyView(QWidget* baseWindow);

    // Open the privacy policy or the terms through the in-app link router; the overlay stays.
    void privacyClick();
    void serviceClick();

    // The explanation above the link line.
    static QString warmTips();
    // The panel's frame in the overlay, centred exactly (the widget sits on whole points).
    QRectF panelFrame() const;

    QWidget* bgView() const { return m_bgView; }
    VLCustomLabel* titleLabel() const { return m_titleLabel; }
    QWidget* contentView() const { return m_contentView; }
    VLCustomLabel* tipLabel() const { return m_tipLabel; }
    VLCustomLabel* otherLabel() const { return m_otherLabel; }
    VLCustomButton* privacyLabel() const { return m_privacyLabel; }
    VLCustomButton* serviceLabel() const { return m_serviceLabel; }
    VLCustomButton* leftBtn() const { return m_leftBtn; }
    VLCustomButton* rightBtn() const { return m_rightBtn; }

private:
    void setUI();
    void creatContentView();
    void setContentWarmTips();

    QPointer<QWidget> m_bgView;
    QPointer<VLCustomLabel> m_titleLabel;
    QPointer<QWidget> m_contentView;
    QPointer<VLCustomLabel> m_tipLabel;
    QPointer<VLCustomLabel> m_otherLabel;
    QPointer<VLCustomButton> m_privacyLabel;
    QPointer<VLCustomButton> m_serviceLabel;
    QPointer<VLCustomButton> m_leftBtn;
    QPointer<VLCustomButton> m_rightBtn;
};
