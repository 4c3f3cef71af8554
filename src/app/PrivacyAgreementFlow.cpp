/*
 * Runs the consent prompt. scheduleOpen arms the member timer, and after kOpenDelay
 * openprivacyAgreement lays a VLPrivacyView over the stored main window. The overlay's left handle
 * leads to refuse and its right handle to agree; both record the choice for analytics and store it
 * in CacheManager. A refusal shows a VLCustomAlert whose buttons either store the refusal and
 * terminate the app, or store consent and run startRequest. startRequest uses the injected
 * callback when one was given, else the shared StartManager.
 */
#include "app/PrivacyAgreementFlow.h"

#include "analytics/AnalyticsViewModel.h"
#include "app/AppWorkspace.h"
#include "app/StartManager.h"
#include "app/VLPrivacyView.h"
#include "core/store/CacheManager.h"
#include "ui/VLCustomAlert.h"

#include <QWidget>

const QString PrivacyAgreementFlow::kPageTitle = QStringLiteral("隐私政策及服务协议");

PrivacyAgreementFlow::PrivacyAgreementFlow(QWidget* mainWindow, std::function<void()> startRequest, QObject* parent)
    : QObject(parent), m_mainWindow(mainWindow), m_startRequest(std::move(startRequest)), m_openTimer(this)
{
}

PrivacyAgreementFlow::~PrivacyAgreementFlow() = default;

void PrivacyAgreementFlow::scheduleOpen()
{
    // The overlay opens from the timer's callback, not here, so the caller's own set-up finishes
    // first.
    m_openTimer.startOnce(kOpenDelay, [this] { openprivacyAgreement(); });
}

VLPrivacyView* PrivacyAgreementFlow::openprivacyAgreement()
{
    // m_mainWindow is a QPointer, so a window that was never given or is already destroyed both
    // end here: nothing is recorded or shown, and the caller gets null.
    if (!m_mainWindow)
        return nullptr;
    // Records the pop-up with no button; agree and refuse record the same title with the label of
    // the button pressed.
    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(kPageTitle, std::nullopt);
    auto* view = new VLPrivacyView(m_mainWindow);
    // The handles may outlive this flow, so they hold a guarded pointer and do nothing once it is
    // null.
    const QPointer<PrivacyAgreementFlow> self(this);
    view->setLeftHandle([self] {
        if (self)
            self->refuse();
    });
    view->setRightHandle([self] {
        if (self)
            self->agree();
    });
    view->show();
    // A QPointer, so privacyView() reads null once the overlay is destroyed.
    m_privacyView = view;
    return view;
}

void PrivacyAgreementFlow::agree()
{
    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(kPageTitle, QStringLiteral("同意"));
    CacheManager::sharedManager().setAgree(true);
    startRequest();
}

void PrivacyAgreementFlow::refuse()
{
    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(kPageTitle, QStringLiteral("不同意"));
    // The refusal is stored at once; the alert's agree button later overwrites it with true.
    CacheManager::sharedManager().setAgree(false);
    auto* alert = new VLCustomAlert(QStringLiteral("您需要同意本隐私政策及服务协议，才能继续使用Velmo"),
                                    QStringLiteral("若您不同意本隐私政策及服务协议，很遗憾我们将无法为您提供服务。"),
                                    QStringLiteral("退出APP"), QStringLiteral("同意"), m_mainWindow);
    // Names a test driver finds them by.
    alert->setObjectName(QStringLiteral("privacyRefusalAlert"));
    alert->leftButton()->setObjectName(QStringLiteral("leftBtn"));
    alert->rightButton()->setObjectName(QStringLiteral("rightBtn"));
    // Captures nothing from the flow, so quitting still works after the flow is destroyed.
    alert->setLeftHandle([] {
        CacheManager::sharedManager().setAgree(false);
        app::terminate();
    });
    const QPointer<PrivacyAgreementFlow> self(this);
    alert->setRightHandle([self] {
        // Consent is stored even when the flow is gone; only starting the requests needs the flow.
        CacheManager::sharedManager().setAgree(true);
        if (self)
            self->startRequest();
    });
    alert->show();
    m_refusalAlert = alert;
}

void PrivacyAgreementFlow::startRequest()
{
    // An empty callback falls back to the shared StartManager.
    if (m_startRequest)
        m_startRequest();
    else
        StartManager::sharedManager().startRequest();
}
