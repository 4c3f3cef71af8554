#pragma once
// The home page's connect and disconnect flow: the chain of gates that turns a connect request
// into one connect call of the tunnel library, the user's disconnect, and the tunnel library's
// reports turned into the app-wide tunnel state, the connect button, alerts, events and the
// menu's check mark.
//
// The home page owns one road, gives it its connect button and the widget its alerts lie over,
// and forwards to it: the button's clicks, "ConnectSocksAction" (openVPN), "CloseSocksAction"
// (closeVPN), "HomeWillAppearName" (viewWillAppear), the status query of its build, and the two
// choosers' handlers (installChooserHandlers). The road calls back into the page for the mode
// item and the line item (setUpdateCurrentMode, setUpdateLineNameInfo).
//
// Main thread only. The road is the tunnel library's delegate; the library reports on any thread
// and each report is moved to the main thread before it touches anything.
#include "VIZAZA/INEDelegate.h"
#include "connection/LineGrouping.h"
#include "platform/Timer.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <type_traits>

class AutoLineChoice;
class ConnectView;
class LineViewModel;
class QWidget;

class ConnectRoad : public QObject, public INEDelegate {
    Q_OBJECT
public:
    // What the road asks of the tunnel library: the shared facade in the app, recorders in tests.
    // Status answers may arrive on any thread.
    struct Tunnel {
        std::function<void(const QVariantList& lines, const QString& provide, const QList<qint32>& closeVpnOnCodes,
                           const QString& dnsServer, const QString& dnsType, bool directFlowOnWifi, bool udpOverTcp,
                           bool dnsOverTcp, bool smartMode, qint32 expireSeconds)>
            connectVpn;
        std::function<void()> disconnect;
        std::function<void(std::function<void(qint32 status)>)> getVPNStatus;
        std::function<void(INEDelegate*)> setIneDelegate;
    };
    static Tunnel tunnelFacade();

    // The tunnel extension: activated, activated and enabled (answers on the main thread), and the
    // guide window that asks the user to allow it. Every member is set.
    struct Extension {
        std::function<void(std::function<void(bool activated)>)> loadSystemExtension;
        std::function<void(std::function<void(bool enabled)>)> checkExtensionStatus;
        std::function<void()> showGuide;
    };
    static Extension systemExtensions();

    // Texts and values of the road.
    static const QString kRegionBlockName;     // "当前地区无法使用Velmo"
    static const QString kVipGroupName;        // "vandrel_vip"
    static const QString kSuperVipGroupName;   // "vandrel_svip"
    static const QString kDefaultProvider;     // "TOBREL"
    static const QString kDefaultDnsType;      // "normaldns"
    static const QString kChooseLineTitle;     // "请先选择线路"
    static const QString kAppRuleFailedTitle;  // "获取应用模式规则失败，已为你切换到全局模式"
    static const QString kLineExpiredTitle;    // "线路信息已失效，尝试更新信息"
    static const QString kUpdateTitle;         // "更新"
    static const QString kLoginInvalidTitle;   // "登录信息失效，请退出登录的Velmo号后重新进行登录"
    static const QString kVpnRefusedTitle;     // "需要允许建立VPN才能开启Velmo服务呦~"
    static const QString kNetworkFailedTitle;  // "网络异常 请稍后重试"
    static const QString kServiceBusyTitle;    // "服务器正在赶来 请稍后重试"
    static const QString kNoUsableLineTitle;   // "该线路信息已失效，请重新测速或更换其它线路"
    static const QString kServiceTitle;        // "联系客服"
    static const QString kManualDisconnect;    // "手动断开"
    static const QString kHomePageTitle;       // "首页"
    static const QString kLinePageTitle;       // "线路页"
    static const QString kStartConnectVPN;     // event names
    static const QString kEndConnectVPN;
    static const QString kMenuNotification;    // "MenuNotification"
    static const QString kSkipViewAction;      // "SkipViewAction"
    static const QList<qint32> kCloseVpnOnCodes;
    // Authority requests of one attempt that may be accepted without leaving an authority.
    static constexpr int kMaxAuthorityRequests = 2;
    static constexpr int kDisconnectCheckMs = 1000;
    // An attempt that makes no progress for the deadline (settings: connection/connectDeadlineMs)
    // ends there, whatever it waits for; each answer of a step (a check, the service's reply, the
    // choice, the tunnel's report) starts the deadline again. An attempt ended by a proxy code
    // before the tunnel connected or stopped keeps the deadline for its button alone.

    // Tunnel status answers and codes.
    enum : qint32 {
        kStatusStarting = 3021,
        kStatusStarted = 3022,
        kStatusStopped = 3024,
        kErrorVpnRefused = 3025,
        kProxyRemoteFailed = 3027,
        kProxyRemoteConnected = 3028,
        kProxyDropped = 3030,
        kProxyTokenMissing = 3031,
        kProxyTokenWrong = 3032,
        kProxyTrafficUsedUp = 3033,
        kProxyTokenExpired = 3034,
        kProxyNodeError = 3035,
        kProxyAuthError = 3043,
        kProxyNetworkError = 3077,
    };

    // Over the shared services, the shared tunnel facade and the app's extension gates.
    ConnectRoad(ConnectView* connectView, QWidget* alertView, QObject* parent = nullptr);
    // Over another line view model and automatic line choice (which must use the same line view
    // model; none makes one of the road's own) and the given tunnel and extension gates.
    ConnectRoad(ConnectView* connectView, QWidget* alertView, LineViewModel& lineVM, AutoLineChoice* choice,
                Tunnel tunnel, Extension extension, QObject* parent = nullptr);
    ~ConnectRoad() override;
    ConnectRoad(const ConnectRoad&) = delete;
    ConnectRoad& operator=(const ConnectRoad&) = delete;

    // ---- What the home page gives and forwards ---------------------------------------------------
    // The widget the road's alerts and its loading overlay lie over; also the page the rate prompt
    // is asked for.
    void setAlertView(QWidget* view) { m_alertView = view; }
    QWidget* alertView() const { return m_alertView; }
    ConnectView* connectView() const { return m_connectView; }
    // The page's mode item and line item, refreshed when the road changed what they show.
    void setUpdateCurrentMode(std::function<void()> fn) { m_updateCurrentMode = std::move(fn); }
    void setUpdateLineNameInfo(std::function<void()> fn) { m_updateLineNameInfo = std::move(fn); }
    // The connect button's click: page_title "首页", then closeVPN while the tunnel is on, else openVPN.
    void connectButtonClicked();
    // Makes the road the tunnel library's delegate again (the last registration wins); the road
    // registers itself when it is made.
    void setAsIneDelegate();
    // The status query of the page's build: the connected loop without its transition, or the
    // stopped state with the day's detection check and the automatic-choice records.
    void queryTunnelStatus();
    // "HomeWillAppearName": the delegate back, the tunnel status, the line item.
    void viewWillAppear();
    // The delegate role back from a window that no longer needs it, and the tunnel status read at
    // once: a stop the page did not hear completes the disconnect.
    void takeIneDelegateBack();
    // The line chooser's and the routing-mode chooser's handlers, installed through ConnectionHooks.
    void installChooserHandlers(QWidget* lineView, QWidget* smartModeView);
    // Restart after a line choice (the chosen line, none for a group; the chooser's reconnect flag).
    void didSelectLine(const LinePtr& line, bool reconnect);
    // Restart after a routing-mode change.
    void reopenedConnect();

    // ---- The connect road ------------------------------------------------------------------------
    void openVPN();
    void continueOpenVpn();
    void checkRulesAndPermissions(qint32 area, bool isVip, const GroupPtr& group, const LinePtr& currentLine);
    void doConnectINE(qint32 area, bool isVip, const GroupPtr& group, const LinePtr& currentLine);
    void pushVipPage(bool isSuperVip);
    void showErrorTipWithCurrentLine(const LinePtr& currentLine, const GroupPtr& currentGroup);
    void showErrorTip(const QString& text);
    void closeVPN();

    // ---- Status handling (main thread; the delegate calls below move here) -----------------------
    void vpnStatusChanged(qint32 code, const QString& message);
    void vpnStartError(qint32 code, const QString& message);
    void proxyServerStatusChanged(qint32 code, const QString& message);
    void disConnectVpnAction(qint32 code);
    void afterDoDisConnectAction();
    void showErrorTopViewAlert(const QString& text);
    void showDisConnectAlert(const QString& text);
    void showPraiseInDisconnectSuccess();

    // INEDelegate: any thread.
    void ineVpnStatusChanged(qint32 code, const QString& message) override;
    void ineVpnStartError(qint32 code, const QString& message) override;
    void ineProxyServerStatusChanged(qint32 code, const QString& message) override;

    // ---- State -----------------------------------------------------------------------------------
    bool isConnecting() const { return m_isConnecting; }
    bool isChangeLine() const { return m_isChangeLine; }
    bool isSmartOpenVpn() const { return m_isSmartOpenVpn; }
    bool isReConnect() const { return m_isReConnect; }
    const QString& page_title() const { return m_pageTitle; }
    void setPage_title(const QString& title) { m_pageTitle = title; }
    // The continuation of the automatic line choice in progress.
    const std::function<void()>& resultCallBack() const;
    // The lines measured by the last automatic line choice.
    const LineList& downloadArr() const;
    AutoLineChoice& autoLineChoice() const { return *m_choice; }
    LineViewModel& lineVM() const { return m_lineVM; }

private:
    // The step as a completion of the running attempt: it does nothing once the road is gone or
    // the attempt was ended or replaced meanwhile.
    template <class... Args>
    std::function<void(Args...)> inAttempt(std::type_identity_t<std::function<void(Args...)>> step);
    // isConnecting NO and the button back in its start state.
    void stopAttempt();
    // Stops the attempt with an alert that is also recorded as "AlertWords".
    void stopAttemptWithTip(const QString& text);
    // isConnecting NO and the attempt's deadline cancelled; the button is left as it is.
    void attemptEnded();
    // The deadline came before the attempt ended, or before the tunnel connected or stopped after
    // the attempt's proxy code.
    void attemptTimedOut();
    void startDeadline();
    // A step of the running attempt answered: its deadline starts again.
    void attemptProgressed();
    // The automatic choice ended: progress when it measured a line.
    void choiceEnded();
    // Every change of the app-wide tunnel flag also refreshes the status menu.
    void setVpnOpened(bool opened);
    // A status query found the tunnel running: the connected loop, without its transition.
    void showRunningTunnel();
    void continueWithChoice(qint32 area, bool isVip, const GroupPtr& group, const LinePtr& line);
    void connectWithAuthority(qint32 area, bool isVip, const GroupPtr& group, const LinePtr& currentLine,
                              int authorityRequests);
    void authorityFailed(const QString& text);
    // The road from its first gate, within the running attempt and its deadline.
    void runRoad();
    void showAlert(const QString& title, const QString& leftText, const QString& rightText,
                   std::function<void()> rightHandle = {});
    QString localized(const QString& key) const;
    // The connection-failed alert's text for a code.
    QString connectionFailedText(qint32 code) const;
    void endStartTimer(int status, const QString& msg, qint32 code);
    void recordEndConnect(const QString& msg, qint32 code);
    void startStartTimer();
    // Runs fn on the main thread with a tunnel status answer.
    void askStatus(std::function<void(qint32)> fn);
    void onMain(std::function<void()> fn);

    QPointer<ConnectView> m_connectView;
    QPointer<QWidget> m_alertView;
    LineViewModel& m_lineVM;
    std::unique_ptr<AutoLineChoice> m_ownChoice;
    AutoLineChoice* m_choice;
    Tunnel m_tunnel;
    Extension m_extension;
    std::function<void()> m_updateCurrentMode;
    std::function<void()> m_updateLineNameInfo;

    bool m_isConnecting = false;
    bool m_isChangeLine = false;
    bool m_isSmartOpenVpn = false;
    bool m_isReConnect = false;
    QString m_pageTitle = QStringLiteral("");
    // The running attempt; a closeVPN or a new openVPN ends the steps still pending for the last.
    quint64 m_attempt = 0;
    platform::Timer m_deadline;
    // The running attempt has handed the tunnel library its connect call.
    bool m_connectCalled = false;
    // The running attempt has chosen its pool again after a new line list replaced it.
    bool m_choiceRepeated = false;
    // The attempt ended on a proxy code before the tunnel connected or stopped: nothing more is
    // shown for it, and only the button still waits for the tunnel, within the deadline.
    bool m_awaitingTunnel = false;
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};
