// The tunnel library's reports on the home page: the app-wide tunnel state, the connect button,
// alerts, events and the menu's check mark; the completed disconnect and the restarts after a
// line or routing-mode change; the status queries of the page's build and of its showing.
#include "connection/ConnectRoad.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "analytics/AnalyticsViewModel.h"
#include "connection/AutoLineChoice.h"
#include "connection/ConnectView.h"
#include "connection/LineViewModel.h"
#include "connection/SpeedTestManager.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/store/WIShareData.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

namespace {

using Code = AnalyticsViewModel::PropertyCode;
// Code 11 adds nothing; it stays in the lists as the events have always carried it.
constexpr int kNoProperty = 11;

const QList<int> kStartProperties{Code::kSmartMode, kNoProperty,     Code::kLine,
                                  Code::kPort,      Code::kLineName, Code::kIsAuto};
const QList<int> kEndProperties{Code::kSmartMode, kNoProperty, Code::kLine, Code::kPort, Code::kLineName};

}  // namespace

// ---- Delegate calls: any thread, handled on the main thread --------------------------------------

void ConnectRoad::onMain(std::function<void()> fn)
{
    platform::dispatchMain([life = std::weak_ptr<bool>(m_life), fn = std::move(fn)] {
        if (life.lock())
            fn();
    });
}

void ConnectRoad::ineVpnStatusChanged(qint32 code, const QString& message)
{
    onMain([this, code, message] { vpnStatusChanged(code, message); });
}

void ConnectRoad::ineVpnStartError(qint32 code, const QString& message)
{
    onMain([this, code, message] { vpnStartError(code, message); });
}

void ConnectRoad::ineProxyServerStatusChanged(qint32 code, const QString& message)
{
    onMain([this, code, message] { proxyServerStatusChanged(code, message); });
}

void ConnectRoad::askStatus(std::function<void(qint32)> fn)
{
    if (!m_tunnel.getVPNStatus)
        return;
    // The answer may come on any thread.
    m_tunnel.getVPNStatus([life = std::weak_ptr<bool>(m_life), fn = std::move(fn)](qint32 status) {
        platform::dispatchMain([life, fn, status] {
            if (life.lock())
                fn(status);
        });
    });
}

// ---- Reports -------------------------------------------------------------------------------------

void ConnectRoad::vpnStatusChanged(qint32 code, const QString&)
{
    StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
    switch (code) {
    case kStatusStarting:
        if (m_connectView)
            m_connectView->showConnectingState();
        m_isConnecting = true;
        attemptProgressed();
        return;
    case kStatusStarted: {
        setVpnOpened(true);
        attemptEnded();
        if (m_connectView)
            m_connectView->showConnectedStateWithTransition(true);

        const LinePtr line = m_lineVM.currentLine();
        if (!(line && line->autoSelect)) {
            const LinePtr direct = status.isSmart() == StatusViewModel::kModeGame ? m_lineVM.currentGameLine() : line;
            if (direct && direct->cnName.contains(AutoLineChoice::kDirectName))
                SpeedTestManager::sharedManager().recordSpeedVideoRecord(SpeedTestManager::kTypeDirectLine, direct);
        }
        endStartTimer(1, QStringLiteral(""), kStatusStarted);
        m_isChangeLine = false;

        const LineList measured = downloadArr();
        if (!measured.isEmpty()) {
            m_lineVM.savePingCache(m_lineVM.matchPingArray(measured));
            if ((line && line->autoSelect) || (!line && m_lineVM.currentGroup()))
                AnalyticsViewModel::sharedBaseViewModel().recordLinePingCacheWithArray(variantList(measured), 1);
        }
        ClientManagerViewModel::sharedBaseViewModel().setConnectedTime();
        return;
    }
    case kStatusStopped:
        disConnectVpnAction(kStatusStopped);
        return;
    default:
        return;
    }
}

void ConnectRoad::vpnStartError(qint32 code, const QString& message)
{
    // Only a start of this attempt failed; the same code also answers a stop that found no tunnel.
    const bool startFailed = m_connectCalled;
    attemptEnded();
    m_lineVM.removeAutoSelectInfo();
    if (m_connectView)
        m_connectView->stopAnimation();
    if (code == kErrorVpnRefused)
        showErrorTip(kVpnRefusedTitle);
    else if (startFailed)
        showDisConnectAlert(connectionFailedText(code));
    endStartTimer(0, message, code);
    m_isChangeLine = false;
}

void ConnectRoad::proxyServerStatusChanged(qint32 code, const QString& message)
{
    if (code == kProxyRemoteFailed || code == kProxyRemoteConnected)
        return;
    if (code == kProxyDropped) {
        setVpnOpened(false);
        if (m_connectView)
            m_connectView->stopAnimation();
    }
    // Every code here ends the attempt: a start error or a "starting" report that follows is no
    // failure of its own. A code that leaves the tunnel neither connected nor stopped keeps the
    // button's bound, counted from this report.
    const bool tunnelUndecided = code != kProxyDropped && m_deadline.isActive();
    attemptEnded();
    if (tunnelUndecided) {
        m_awaitingTunnel = true;
        startDeadline();
    }
    m_lineVM.removeAutoSelectInfo();

    const bool signedIn = m_lineVM.userVM().isLogin();
    switch (code) {
    case kProxyDropped:
        showErrorTip(localized(QStringLiteral("ReturnChannel")));
        break;
    case kProxyAuthError:
    case kProxyNetworkError:
        break;
    case kProxyTokenMissing:
    case kProxyTokenWrong:
    case kProxyTokenExpired:
    case kProxyNodeError:
        if (signedIn) {
            if (code == kProxyNodeError)
                showErrorTip(localized(QStringLiteral("CurrentLineRepair")));
            else
                showErrorTopViewAlert(localized(code == kProxyTokenMissing ? QStringLiteral("RefreshAndReconnect")
                                                : code == kProxyTokenWrong ? QStringLiteral("InvalidAndReconnect")
                                                                           : QStringLiteral("VIPExpired")));
            break;
        }
        [[fallthrough]];
    default:
        showDisConnectAlert(connectionFailedText(code));
        break;
    }
    recordEndConnect(message, code);
}

// ---- Alerts --------------------------------------------------------------------------------------

QString ConnectRoad::connectionFailedText(qint32 code) const
{
    // The table's format has one integer placeholder; it is filled here, never handed to a
    // formatting call, as the text comes from a resource file.
    QString text = localized(QStringLiteral("ConnectionFailed"));
    const qsizetype at = text.indexOf(QLatin1String("%d"));
    if (at >= 0)
        text.replace(at, 2, QString::number(code));
    return text;
}

void ConnectRoad::showDisConnectAlert(const QString& text)
{
    showAlert(text, localized(QStringLiteral("Close")), kServiceTitle,
              [] { CoreHooks::shared().skipInAppWithUrl(QStringLiteral("//service")); });
    AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(text);
}

void ConnectRoad::showErrorTopViewAlert(const QString& text)
{
    m_lineVM.removeAuthInfo();
    if (m_tunnel.disconnect)
        m_tunnel.disconnect();
    showErrorTip(text);
    afterDoDisConnectAction();
    m_lineVM.userVM().refreshUser(nullptr);
}

void ConnectRoad::showPraiseInDisconnectSuccess()
{
    ClientManagerViewModel::sharedBaseViewModel().showTheRateAlertInViewController(m_alertView, true);
}

// ---- Disconnect ----------------------------------------------------------------------------------

void ConnectRoad::afterDoDisConnectAction()
{
    platform::dispatchAfter(kDisconnectCheckMs, [this, life = std::weak_ptr<bool>(m_life)] {
        if (!life.lock())
            return;
        askStatus([this](qint32 status) {
            if (status == kStatusStopped)
                disConnectVpnAction(kStatusStopped);
        });
    });
}

void ConnectRoad::disConnectVpnAction(qint32 code)
{
    StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
    if (!status.vpnOpened()) {
        // The tunnel never reached connected, or the disconnect is already complete. A restart
        // asked of a tunnel that was still starting goes on from here; otherwise, with no attempt
        // running, only the button goes back to its start state (a disconnect animation already
        // ends there by itself). After an attempt's proxy code the stop is what the button
        // waited for, a "starting" report since or not.
        if (m_awaitingTunnel)
            attemptEnded();
        if (m_isConnecting)
            return;
        if (m_isSmartOpenVpn) {
            m_isSmartOpenVpn = false;
            if (m_connectView)
                m_connectView->stopAnimation();
            openVPN();
            return;
        }
        if (m_connectView && m_connectView->state() != ConnectView::kDisconnected)
            m_connectView->stopAnimation();
        return;
    }
    if (m_connectView)
        m_connectView->showDisConnectedState();
    attemptEnded();
    setVpnOpened(false);
    if (m_isChangeLine || m_isSmartOpenVpn) {
        m_isSmartOpenVpn = false;
        if (m_connectView)
            m_connectView->stopAnimation();
        openVPN();
    }
    m_lineVM.removeAutoSelectInfo();
    showPraiseInDisconnectSuccess();
    recordEndConnect(kManualDisconnect, code);
}

// ---- Status queries and restarts -----------------------------------------------------------------

void ConnectRoad::showRunningTunnel()
{
    setVpnOpened(true);
    attemptEnded();
    if (m_connectView)
        m_connectView->showConnectedStateWithTransition(false);
}

void ConnectRoad::queryTunnelStatus()
{
    askStatus([this](qint32 answer) {
        if (answer == kStatusStarted) {
            showRunningTunnel();
        } else if (answer == kStatusStopped) {
            SpeedTestManager::sharedManager().recordSpeedVideoRecord(SpeedTestManager::kTypeStartApp, nullptr);
            AnalyticsViewModel::sharedBaseViewModel().recordAutoChoseTest();
            setVpnOpened(false);
            if (m_connectView)
                m_connectView->stopAnimation();
        }
    });
}

void ConnectRoad::viewWillAppear()
{
    takeIneDelegateBack();
    if (m_updateLineNameInfo)
        m_updateLineNameInfo();
}

void ConnectRoad::takeIneDelegateBack()
{
    setAsIneDelegate();
    askStatus([this](qint32 answer) {
        if (answer == kStatusStarted) {
            showRunningTunnel();
        } else if (answer == kStatusStopped) {
            // A stop that another delegate heard (the sign-in's disconnect, say) is completed here,
            // so the button, the menu and the events follow the tunnel.
            if (StatusViewModel::sharedBaseViewModel().vpnOpened()) {
                disConnectVpnAction(kStatusStopped);
                return;
            }
            // An attempt that has not reached the tunnel yet (a check, a choice, an authority
            // request) keeps its button and its chosen line; it ends by itself.
            if (m_isConnecting)
                return;
            if (m_connectView)
                m_connectView->stopAnimation();
            m_lineVM.removeAutoSelectInfo();
        }
    });
}

void ConnectRoad::didSelectLine(const LinePtr&, bool reconnect)
{
    if (m_updateLineNameInfo)
        m_updateLineNameInfo();
    if (m_updateCurrentMode)
        m_updateCurrentMode();
    m_isReConnect = reconnect;
    m_isChangeLine = true;
    m_pageTitle = kLinePageTitle;
    setAsIneDelegate();
    if (StatusViewModel::sharedBaseViewModel().vpnOpened()) {
        if (m_tunnel.disconnect)
            m_tunnel.disconnect();
        afterDoDisConnectAction();
    } else {
        openVPN();
    }
}

void ConnectRoad::reopenedConnect()
{
    setAsIneDelegate();
    if (m_updateCurrentMode)
        m_updateCurrentMode();
    askStatus([this](qint32 answer) {
        if (answer != kStatusStarting && answer != kStatusStarted)
            return;
        if (m_tunnel.disconnect)
            m_tunnel.disconnect();
        m_isSmartOpenVpn = true;
        // A tunnel still starting is restarted when its stop is seen, not left connecting.
        if (answer == kStatusStarting)
            m_isConnecting = false;
        afterDoDisConnectAction();
        if (const LinePtr line = m_lineVM.currentLine(); line && line->autoSelect) {
            line->host = QString();
            m_lineVM.shareData().setCurrentLine(line);
        }
    });
}

// ---- Events --------------------------------------------------------------------------------------

void ConnectRoad::endStartTimer(int status, const QString& msg, qint32 code)
{
    AnalyticsViewModel& analytics = AnalyticsViewModel::sharedBaseViewModel();
    CorvantisAnalyticsSDK* sa = analytics.sa();
    if (!sa)
        return;
    const QVariantMap properties{{QStringLiteral("status"), status},
                                 {QStringLiteral("msg"), msg.isNull() ? QStringLiteral("") : msg},
                                 {QStringLiteral("is_change_line"), m_isChangeLine},
                                 {QStringLiteral("code"), quint32(code)},
                                 {QStringLiteral("page_title"), m_pageTitle}};
    sa->trackTimerEndWithProperties(kStartConnectVPN, analytics.getEventDictWithDesc(properties, kStartProperties));
}

void ConnectRoad::recordEndConnect(const QString& msg, qint32 code)
{
    AnalyticsViewModel::sharedBaseViewModel().recordEventWithEventIdDescPropertiesKeyArray(
        kEndConnectVPN,
        QVariantMap{{QStringLiteral("status"), 1},
                    {QStringLiteral("msg"), msg.isNull() ? QStringLiteral("") : msg},
                    {QStringLiteral("code"), quint32(code)}},
        kEndProperties);
}
