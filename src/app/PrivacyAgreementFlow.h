#pragma once
// Asking for privacy consent when none is stored: the overlay opens over the main window 0.8 s
// (app clock) after the set-up. Agreeing stores the consent and starts the start-up requests;
// refusing stores the refusal and shows an alert over the same window that leaves two ways on:
// quit, or agree after all. The overlay and the alert always go over the main window given
// here, never over whichever window happens to be active.
#include "app/VLPrivacyView.h"
#include "platform/Timer.h"
#include "ui/VLCustomAlert.h"

#include <QObject>
#include <QPointer>
#include <functional>

class PrivacyAgreementFlow : public QObject {
    Q_OBJECT
public:
    static const QString kPageTitle;  // "隐私政策及服务协议"
    static constexpr std::chrono::milliseconds kOpenDelay{800};

    // mainWindow: the main window controller's window. startRequest starts the start-up request
    // sequence; empty, the shared StartManager's.
    explicit PrivacyAgreementFlow(QWidget* mainWindow, std::function<void()> startRequest = {},
                                  QObject* parent = nullptr);
    ~PrivacyAgreementFlow() override;

    // The set-up found no stored consent: opens the overlay after kOpenDelay.
    void scheduleOpen();
    // Records the pop-up and lays the overlay over the main window; none without that window.
    VLPrivacyView* openprivacyAgreement();

    // The overlay while it is shown, and the refusal alert while it is shown.
    VLPrivacyView* privacyView() const { return m_privacyView; }
    VLCustomAlert* refusalAlert() const { return m_refusalAlert; }

private:
    void agree();
    void refuse();
    void startRequest();

    QPointer<QWidget> m_mainWindow;
    std::function<void()> m_startRequest;
    platform::Timer m_openTimer;
    QPointer<VLPrivacyView> m_privacyView;
    QPointer<VLCustomAlert> m_refusalAlert;
};
