// The connect road: the gates from a connect request to the tunnel library's connect call, and
// the user's disconnect. The status handling is in ConnectRoad+Status.cpp.
#include "connection/ConnectRoad.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "VIZAZA/VIZAZA.h"
#include "analytics/AnalyticsViewModel.h"
#include "connection/AutoLineChoice.h"
#include "connection/ConnectView.h"
#include "connection/ConnectionHooks.h"
#include "connection/LineViewModel.h"
#include "connection/PingManager.h"
#include "connection/RuleManager.h"
#include "connection/SystemExtensionManager.h"
#include "connection/VLExtensionSetView.h"
#include "core/CoreHooks.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/store/CacheManager.h"
#include "core/store/WIShareData.h"
#include "core/util/CCLanguageManager.h"
#include "platform/Settings.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLLoaddingView.h"

// Runs one connect attempt from the button click to the tunnel library's connect call, and runs
// the user's disconnect. openVPN starts a single deadline and calls runRoad. runRoad chains
// extension loading, the extension status check and the sign-in/binding check through callbacks
// wrapped by inAttempt. continueOpenVpn then checks the line, the sign-in and the VIP area, and
// may run an automatic line choice. checkRulesAndPermissions then leads to connectWithAuthority,
// which collects DNS and authority data and calls the tunnel. The shared state is m_attempt, which
// runRoad, attemptTimedOut and closeVPN increment to silence older callbacks; m_life, which guards
// closures against a destroyed road; and the flags that attemptEnded resets together.
const QString ConnectRoad::kRegionBlockName = QStringLiteral("当前地区无法使用Velmo");
const QString ConnectRoad::kVipGroupName = QStringLiteral("vandrel_vip");
const QString ConnectRoad::kSuperVipGroupName = QStringLiteral("vandrel_svip");
const QString ConnectRoad::kDefaultProvider = QStringLiteral("TOBREL");
const QString ConnectRoad::kDefaultDnsType = QStringLiteral("normaldns");
const QString ConnectRoad::kChooseLineTitle = QStringLiteral("请先选择线路");
const QString ConnectRoad::kAppRuleFailedTitle = QStringLiteral("获取应用模式规则失败，已为你切换到全局模式");
const QString ConnectRoad::kLineExpiredTitle = QStringLiteral("线路信息已失效，尝试更新信息");
const QString ConnectRoad::kUpdateTitle = QStringLiteral("更新");
const QString ConnectRoad::kLoginInvalidTitle = QStringLiteral("登录信息失效，请退出登录的Velmo号后重新进行登录");
const QString ConnectRoad::kVpnRefusedTitle = QStringLiteral("需要允许建立VPN才能开启Velmo服务呦~");
const QString ConnectRoad::kNetworkFailedTitle = QStringLiteral("网络异常 请稍后重试");
const QString ConnectRoad::kServiceBusyTitle = QStringLiteral("服务器正在赶来 请稍后重试");
const QString ConnectRoad::kNoUsableLineTitle = QStringLiteral("该线路信息已失效，请重新测速或更换其它线路");
const QString ConnectRoad::kServiceTitle = QStringLiteral("联系客服");
const QString ConnectRoad::kManualDisconnect = QStringLiteral("手动断开");
const QString ConnectRoad::kHomePageTitle = QStringLiteral("首页");
const QString ConnectRoad::kLinePageTitle = QStringLiteral("线路页");
const QString ConnectRoad::kStartConnectVPN = QStringLiteral("StartConnectVPN");
const QString ConnectRoad::kEndConnectVPN = QStringLiteral("EndConnectVPN");
const QString ConnectRoad::kMenuNotification = QStringLiteral("MenuNotification");
const QString ConnectRoad::kSkipViewAction = QStringLiteral("SkipViewAction");
// Passed unchanged to the tunnel's connectVpn as its closeVpnOnCodes argument.
const QList<qint32> ConnectRoad::kCloseVpnOnCodes = {3031, 3032, 3033, 3034, 3035, 3036, 3042};

// Wraps the shared VIZAZA instance in std::function members, so the second constructor can take a
// different tunnel; connectVpn always passes nullptr as the library's last argument.
ConnectRoad::Tunnel ConnectRoad::tunnelFacade()
{
    Tunnel tunnel;
    tunnel.connectVpn = [](const QVariantList& lines, const QString& provide, const QList<qint32>& closeVpnOnCodes,
                           const QString& dnsServer, const QString& dnsType, bool directFlowOnWifi, bool udpOverTcp,
                           bool dnsOverTcp, bool smartMode, qint32 expireSeconds) {
        VIZAZA::sharedVIZAZA().connectVpn(lines, provide, closeVpnOnCodes, dnsServer, dnsType, directFlowOnWifi,
                                          udpOverTcp, dnsOverTcp, smartMode, expireSeconds, nullptr);
    };
    tunnel.disconnect = [] { VIZAZA::sharedVIZAZA().disconnect(); };
    tunnel.getVPNStatus = [](std::function<void(qint32)> block) {
        VIZAZA::sharedVIZAZA().getVPNStatus(std::move(block));
    };
    tunnel.setIneDelegate = [](INEDelegate* delegate) { VIZAZA::sharedVIZAZA().setIneDelegate(delegate); };
    return tunnel;
}

// Adapts the extension manager to plain bool answers: loadSystemExtension drops the manager's
// second callback argument and forwards only success. showGuide shows the guide view and then runs
// its check.
ConnectRoad::Extension ConnectRoad::systemExtensions()
{
    Extension extension;
    extension.loadSystemExtension = [](std::function<void(bool)> answer) {
        SystemExtensionManager::sharedManager().loadSystemExtensionWithIdentifier(
            SystemExtensionManager::kTunnelExtensionIdentifier,
            [answer = std::move(answer)](bool success, const auto&) { answer(success); });
    };
    extension.checkExtensionStatus = [](std::function<void(bool)> answer) {
        SystemExtensionManager::sharedManager().checkExtensionStatus(SystemExtensionManager::kTunnelExtensionIdentifier,
                                                                     std::move(answer));
    };
    extension.showGuide = [] {
        VLExtensionSetView& guide = VLExtensionSetView::shareInstance();
        guide.show();
        guide.loadCheck();
    };
    return extension;
}

// Delegates to the full constructor with the shared line view model, no injected choice, and the
// library-backed tunnel and extension facades.
ConnectRoad::ConnectRoad(ConnectView* connectView, QWidget* alertView, QObject* parent)
    : ConnectRoad(connectView, alertView, LineViewModel::sharedBaseViewModel(), nullptr, tunnelFacade(),
                  systemExtensions(), parent)
{
}

ConnectRoad::ConnectRoad(ConnectView* connectView, QWidget* alertView, LineViewModel& lineVM, AutoLineChoice* choice,
                         Tunnel tunnel, Extension extension, QObject* parent)
    : QObject(parent),
      m_connectView(connectView),
      m_alertView(alertView),
      m_lineVM(lineVM),
      m_choice(choice),
      m_tunnel(std::move(tunnel)),
      m_extension(std::move(extension)),
      m_deadline(this)
{
    // Without an injected choice the road builds and owns one, so m_choice is non-null afterwards;
    // resultCallBack and downloadArr dereference it without a check.
    if (!m_choice) {
        m_ownChoice = std::make_unique<AutoLineChoice>(m_lineVM, m_lineVM.shareData(), PingManager::sharedManager(),
                                                       AutoLineChoice::networkAgent(), AutoLineChoice::randomDraw());
        m_choice = m_ownChoice.get();
    }
    // Registering at construction lets tunnel status reports reach this road before any click.
    setAsIneDelegate();
}

ConnectRoad::~ConnectRoad() = default;

const std::function<void()>& ConnectRoad::resultCallBack() const { return m_choice->resultCallBack(); }

const LineList& ConnectRoad::downloadArr() const { return m_choice->downloadArr(); }

// Wraps a step so it runs only while the road lives (m_life still locks) and m_attempt still
// equals the value captured here. For example, a step wrapped at attempt 4 is dropped once
// closeVPN raises the counter to 5. type_identity_t blocks deduction from the lambda, so callers
// name Args explicitly.
template <class... Args>
std::function<void(Args...)> ConnectRoad::inAttempt(std::type_identity_t<std::function<void(Args...)>> step)
{
    return [this, life = std::weak_ptr<bool>(m_life), attempt = m_attempt, step = std::move(step)](Args... args) {
        if (!life.lock() || attempt != m_attempt)
            return;
        step(args...);
    };
}

// Leaves m_attempt unchanged, so pending steps of this attempt can still run; callers that must
// silence them, such as attemptTimedOut and closeVPN, increment the counter themselves.
void ConnectRoad::stopAttempt()
{
    attemptEnded();
    if (m_connectView)
        m_connectView->stopAnimation();
}

void ConnectRoad::stopAttemptWithTip(const QString& text)
{
    stopAttempt();
    showErrorTip(text);
}

// Stopping the deadline here also keeps attemptProgressed from restarting it later, since that
// method restarts only an active deadline.
void ConnectRoad::attemptEnded()
{
    m_isConnecting = false;
    m_connectCalled = false;
    m_awaitingTunnel = false;
    m_deadline.stop();
}

// The period is read from settings on every start, so each restart uses the current configured
// value.
void ConnectRoad::startDeadline()
{
    m_deadline.startOnce(std::chrono::milliseconds(platform::settings::number(platform::settings::Key::ConnectDeadlineMs)),
                         [this] { attemptTimedOut(); });
}

// Only an active deadline is restarted, so progress reported after the attempt ended does not
// revive the timer.
void ConnectRoad::attemptProgressed()
{
    // The deadline catches an attempt that stands still: a slow road (each request answering only
    // after its own time-out, at the cached address) is still moving; a service that answers
    // nothing is not.
    if (m_deadline.isActive())
        startDeadline();
}

void ConnectRoad::choiceEnded()
{
    // Only a line server's answer moves the attempt on; a choice whose every measurement ran out
    // of time is no answer.
    for (const LinePtr& line : downloadArr())
        if (line && line->speed.toDouble() > 0) {
            attemptProgressed();
            return;
        }
}

void ConnectRoad::attemptTimedOut()
{
    // m_awaitingTunnel is set outside this file, in the status handling.
    if (m_awaitingTunnel) {
        // The proxy code already ended the attempt and said what it had to: the button alone
        // goes back, whatever the tunnel reported since ("starting" included).
        stopAttempt();
        return;
    }
    // A timer that fires after the attempt already ended does nothing.
    if (!m_isConnecting)
        return;
    // Whatever the attempt still waits for (a check, a choice, a request, the tunnel's start)
    // answers into nothing from here on.
    ++m_attempt;
    // Read before stopAttempt clears the flag; otherwise a tunnel already asked to connect would
    // never be disconnected.
    const bool connectCalled = m_connectCalled;
    stopAttempt();
    m_lineVM.removeAutoSelectInfo();
    if (connectCalled && m_tunnel.disconnect)
        m_tunnel.disconnect();
    showErrorTip(kNetworkFailedTitle);
}

// Posts the menu notification only on a real change, so repeated reports of the same state post
// nothing.
void ConnectRoad::setVpnOpened(bool opened)
{
    StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
    if (status.vpnOpened() == opened)
        return;
    status.setVpnOpened(opened);
    platform::NotificationCenter::defaultCenter().postNotification(kMenuNotification);
}

// ---- The home page's part ------------------------------------------------------------------------

void ConnectRoad::connectButtonClicked()
{
    // Records the home page as the source before toggling: an open VPN is closed, and a closed one
    // is opened.
    m_pageTitle = kHomePageTitle;
    if (StatusViewModel::sharedBaseViewModel().vpnOpened())
        closeVPN();
    else
        openVPN();
}

void ConnectRoad::setAsIneDelegate()
{
    if (m_tunnel.setIneDelegate)
        m_tunnel.setIneDelegate(this);
}

// The hooks keep closures that capture this; the m_life check turns them into no-ops once the road
// is gone.
void ConnectRoad::installChooserHandlers(QWidget* lineView, QWidget* smartModeView)
{
    ConnectionHooks& hooks = ConnectionHooks::shared();
    const std::weak_ptr<bool> life = m_life;
    hooks.setDidSelectLine(lineView, [this, life](const LinePtr& line, bool reconnect) {
        if (life.lock())
            didSelectLine(line, reconnect);
    });
    hooks.setReopenedConnect(smartModeView, [this, life] {
        if (life.lock())
            reopenedConnect();
    });
}

// ---- openVPN and continueOpenVpn -----------------------------------------------------------------

void ConnectRoad::openVPN()
{
    // Whatever window took the delegate role meanwhile, the tunnel this page starts reports here.
    setAsIneDelegate();
    // One deadline for the whole attempt, the road's own re-entries included.
    m_connectCalled = false;
    // Reset on each click, so connectWithAuthority may re-run the choice at most once per user
    // attempt.
    m_choiceRepeated = false;
    m_awaitingTunnel = false;
    startDeadline();
    runRoad();
}

// Each run, including re-entries after an automatic choice, raises m_attempt, so answers from the
// previous run's steps are dropped. The callbacks are declared in reverse because each captures
// the next: loadSystemExtension, then afterActivation, then checkExtensionStatus, then
// afterStatus, then querySafetyIsLogin, then afterBinding, then continueOpenVpn.
void ConnectRoad::runRoad()
{
    ++m_attempt;
    // The checks below may wait on the service: the button shows the attempt from the click on.
    m_isConnecting = true;
    // Re-entries find the button already in the connecting state and do not show it again.
    if (m_connectView && m_connectView->state() != ConnectView::kConnecting)
        m_connectView->showConnectingState();
    auto guide = [this] {
        stopAttempt();
        if (m_extension.showGuide)
            m_extension.showGuide();
    };
    // answered tells whether the service replied; only a reply counts as progress. When binding is
    // required, a signed-in tourist is sent to sign-up and anyone else to the phone-binding view.
    auto afterBinding = inAttempt<bool, bool>([this](bool mustBind, bool answered) {
        if (answered)
            attemptProgressed();
        if (!mustBind) {
            continueOpenVpn();
            return;
        }
        stopAttempt();
        UserViewModel& users = m_lineVM.userVM();
        const std::shared_ptr<User> user = users.user();
        if (users.isLogin() && user && user->isTourist)
            CoreHooks::shared().skipInAppWithUrl(QStringLiteral("//signup"));
        else
            ConnectionHooks::shared().showBindPhoneView();
    });
    // A disabled extension ends the attempt and shows the extension guide instead of going on.
    auto afterStatus = inAttempt<bool>([this, guide, afterBinding](bool enabled) {
        attemptProgressed();
        if (!enabled) {
            guide();
            return;
        }
        m_lineVM.userVM().querySafetyIsLogin(true, afterBinding);
    });
    auto afterActivation = inAttempt<bool>([this, guide, afterStatus](bool activated) {
        attemptProgressed();
        if (!activated) {
            guide();
            return;
        }
        m_extension.checkExtensionStatus(afterStatus);
    });
    m_extension.loadSystemExtension(afterActivation);
}

void ConnectRoad::continueOpenVpn()
{
    // A count of 0 lets the next connected loop run the once-per-connection handler.
    if (m_connectView)
        m_connectView->setNumCount(0);
    m_isConnecting = true;
    if (m_connectView) {
        m_connectView->showStartState();
        m_connectView->showConnectingState();
    }

    const LinePtr line = m_lineVM.currentLine();
    const GroupPtr group = m_lineVM.currentGroup();
    // Neither a line nor a group is selected: the user is asked to pick one and the attempt ends.
    if (!line && !group) {
        showAlert(kChooseLineTitle, QStringLiteral(""), localized(QStringLiteral("Ok")));
        stopAttempt();
        AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(kChooseLineTitle);
        return;
    }
    UserViewModel& users = m_lineVM.userVM();
    if (!users.isLogin()) {
        CoreHooks::shared().skipInAppWithUrl(QStringLiteral("//login"));
        stopAttempt();
        return;
    }

    // area starts at 1, the only value that passes the area checks below without VIP handling.
    qint32 area = 1;
    bool isVip = false;
    // An auto-select line that has no host yet skips the area checks; its group is known only
    // after the choice below.
    if (!(line && line->autoSelect && line->host.isEmpty())) {
        qint32 privilege = 0;
        if (line) {
            // A line whose group is not found gets area 0, which leads to the out-of-date branch
            // further down.
            const GroupPtr own = m_lineVM.queryGroupPrivilegeWithLineGroupId(line->groupId);
            area = own ? own->parentId : 0;
            privilege = own ? own->privilege : 0;
        }
        // A selected group overrides whatever the line's own group gave.
        if (group) {
            area = group->parentId;
            privilege = group->privilege;
        }
        // Areas 2 and 3 need VIP time; area 3 compares the user's group name with the super-VIP
        // name, ignoring case. With privilege 0, a member gets the expired-line alert and anyone
        // else gets the VIP page. For example, area 3, a user group matching kSuperVipGroupName in
        // any case, and privilege 0 lead to showErrorTipWithCurrentLine.
        if (area == 2 || area == 3) {
            const bool superVip = area == 3;
            if (!users.inTheVipTime()) {
                pushVipPage(superVip);
                return;
            }
            const std::shared_ptr<User> user = users.user();
            const QString groupName = user ? user->groupName : QString();
            const bool member =
                groupName.compare(superVip ? kSuperVipGroupName : kVipGroupName, Qt::CaseInsensitive) == 0;
            if (privilege == 0) {
                if (member)
                    showErrorTipWithCurrentLine(line, group);
                else
                    pushVipPage(superVip);
                return;
            }
            // isVip becomes true only for area 2 or 3 with non-zero privilege.
            isVip = true;
        } else if (area != 1) {
            // The line's group is not in the list: the list is out of date.
            showErrorTipWithCurrentLine(line, group);
            return;
        }
    }

    if (line && line->autoSelect) {
        // An auto-select line in mode 1 requires VIP time.
        if (line->mode == 1 && !users.inTheVipTime()) {
            pushVipPage(false);
            return;
        }
        if (line->host.isEmpty()) {
            // A region-block entry among the VIP groups ends the attempt before any choice is
            // made.
            for (const GroupPtr& vip : m_lineVM.vipGroup())
                if (vip && vip->groupName == kRegionBlockName) {
                    stopAttemptWithTip(kRegionBlockName);
                    return;
                }
            startStartTimer();
            // A choice that keeps no line leaves the auto-select line without a host: running the
            // road again would only choose again, so the attempt stops there.
            const auto next = inAttempt<>([this] {
                choiceEnded();
                const LinePtr current = m_lineVM.currentLine();
                if (current && current->autoSelect && current->host.isEmpty())
                    stopAttemptWithTip(kNoUsableLineTitle);
                else
                    runRoad();
            });
            // The same step serves as both of the choice's callbacks, so success and failure both
            // lead to the host check.
            m_choice->pingServerLineToSelectLineWithArray({}, next, next);
            return;
        }
    }

    // The region-block name is matched on either the group's name or the line's display name.
    if ((group && group->groupName == kRegionBlockName) || (line && line->cnName == kRegionBlockName)) {
        stopAttemptWithTip(kRegionBlockName);
        return;
    }
    continueWithChoice(area, isVip, group, line);
}

void ConnectRoad::continueWithChoice(qint32 area, bool isVip, const GroupPtr& group, const LinePtr& line)
{
    // A group without a line lets the choice pick among the group's lines. The connect then goes
    // on with a null line, provided the choice left VIP lines in the pool.
    if (group && !line) {
        const LineList lines = modelsOf<WISDServerLineInfo>(group->lines);
        if (lines.isEmpty()) {
            // A choice over no lines has nothing to choose from and would never answer.
            stopAttemptWithTip(kChooseLineTitle);
            return;
        }
        const auto next = inAttempt<>([this, area, isVip, group] {
            choiceEnded();
            if (m_lineVM.allVipLineList().isEmpty())
                stopAttemptWithTip(kNoUsableLineTitle);
            else
                checkRulesAndPermissions(area, isVip, group, nullptr);
        });
        m_choice->pingServerLineToSelectLineWithArray(lines, next, next);
        return;
    }
    // At this point line is non-null: continueOpenVpn already returned when both were null, and
    // the group-only case returned above. Game mode and auto-select lines skip the extra choice.
    if (StatusViewModel::sharedBaseViewModel().isSmart() == StatusViewModel::kModeGame || line->autoSelect) {
        checkRulesAndPermissions(area, isVip, group, line);
        return;
    }
    // An ordinary line connects by itself: a choice without candidates goes on all the same.
    const auto next = inAttempt<>([this, area, isVip, group, line] {
        choiceEnded();
        checkRulesAndPermissions(area, isVip, group, line);
    });
    m_choice->pingServerLineToSelectLineWithArray({}, next, next);
}

// ---- Rules, authority and the connect call -------------------------------------------------------

void ConnectRoad::checkRulesAndPermissions(qint32 area, bool isVip, const GroupPtr& group, const LinePtr& currentLine)
{
    // A group's rule check uses its first line; an empty group list gives a null rule line.
    const LinePtr ruleLine = group ? modelsOf<WISDServerLineInfo>(group->lines).value(0) : currentLine;
    StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
    const qint32 mode = status.isSmart();
    // In app mode with no stored rule, the user is alerted, the mode switches to global, and the
    // optional m_updateCurrentMode callback refreshes the view. The connect goes on either way.
    if (mode == StatusViewModel::kModeGlobal || mode == StatusViewModel::kModeApp) {
        const bool stored = m_lineVM.ruleManager().haveServerlineRuleWithLine(ruleLine, mode);
        if (!stored && mode == StatusViewModel::kModeApp) {
            showAlert(kAppRuleFailedTitle, QStringLiteral(""), localized(QStringLiteral("Ok")));
            status.setIsSmart(StatusViewModel::kModeGlobal);
            if (m_updateCurrentMode)
                m_updateCurrentMode();
            AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(kAppRuleFailedTitle);
        }
    }
    doConnectINE(area, isVip, group, currentLine);
}

void ConnectRoad::doConnectINE(qint32 area, bool isVip, const GroupPtr& group, const LinePtr& currentLine)
{
    // Every connect starts with zero authority requests made.
    connectWithAuthority(area, isVip, group, currentLine, 0);
}

void ConnectRoad::connectWithAuthority(qint32 area, bool isVip, const GroupPtr& group, const LinePtr& currentLine,
                                       int authorityRequests)
{
    RuleManager& rules = m_lineVM.ruleManager();
    // The current rule is set on the library before the DNS settings are read.
    rules.setCurrentRuleForVIZAza();
    const QVariantMap dns = rules.getDnsInfo();
    QString dnsServer = dns.value(RuleManager::kDnsServerKey).toString();
    QString dnsType = dns.value(RuleManager::kDnsTypeKey).toString();
    // A missing over-TCP key means true. If either the server or the type is empty, both are
    // replaced by the defaults together.
    bool dnsOverTcp =
        dns.contains(RuleManager::kDnsOverTcpKey) ? dns.value(RuleManager::kDnsOverTcpKey).toBool() : true;
    if (dnsServer.isEmpty() || dnsType.isEmpty()) {
        dnsServer = platform::settings::text(platform::settings::Key::DefaultDnsServer);
        dnsType = kDefaultDnsType;
        dnsOverTcp = true;
    }

    const std::optional<QVariantMap> authority = m_lineVM.getAuthorityInfoWithCurrentLine(currentLine);
    QVariantList lines;
    // An auto-select line sends the free list for mode 0 and the VIP list otherwise; a group sends
    // the VIP list; a plain line sends its authority map alone.
    if (currentLine && currentLine->autoSelect)
        lines = currentLine->mode == 0 ? m_lineVM.getAllFreeLine() : m_lineVM.getAllVipLine();
    else if (group)
        lines = m_lineVM.getAllVipLine();
    else if (authority)
        lines = {*authority};

    // An empty or absent authority triggers a request. Status 1 retries with the count one higher;
    // any other status ends the attempt with the login-invalid tip if the request succeeded, or
    // the network tip if it failed.
    if (!authority || authority->isEmpty()) {
        if (m_connectView)
            m_connectView->showConnectingState();
        // The service may accept the request and still leave no authority: the road asks a
        // bounded number of times, then ends on the service's fault, not the user's sign-in.
        if (authorityRequests >= kMaxAuthorityRequests) {
            authorityFailed(kServiceBusyTitle);
            return;
        }
        m_lineVM.getAuthorityInfoCompletion(
            inAttempt<bool, int, const QString&>([=, this](bool success, int status, const QString&) {
                // A request that failed (its time-out, its retry at the cached address) is no
                // progress: only the service's answer is.
                if (success)
                    attemptProgressed();
                if (status == 1)
                    connectWithAuthority(area, isVip, group, currentLine, authorityRequests + 1);
                else
                    authorityFailed(success ? kLoginInvalidTitle : kNetworkFailedTitle);
            }));
        return;
    }

    if (lines.isEmpty()) {
        // A line list that arrived after the automatic choice (the sign-in's reload, say) replaced
        // the pool that the choice filled; the library would take the empty list in silence. The
        // choice runs again over the new list, once.
        m_lineVM.removeAutoSelectInfo();
        if (currentLine && currentLine->autoSelect && !m_choiceRepeated) {
            m_choiceRepeated = true;
            runRoad();
        } else {
            stopAttemptWithTip(kNoUsableLineTitle);
        }
        return;
    }

    // m_connectCalled is set before the call, so a time-out from here on also disconnects the
    // tunnel.
    startStartTimer();
    m_isConnecting = true;
    // The provider comes from the first entry's "provider" key; kDefaultProvider is used when that
    // is empty.
    QString provider = lines.value(0).toMap().value(QStringLiteral("provider")).toString();
    if (provider.isEmpty())
        provider = kDefaultProvider;
    // Caches exactly the list handed to the tunnel.
    CacheManager::sharedManager().setConnectLineList(lines);
    m_connectCalled = true;
    // The fixed arguments are directFlowOnWifi false, udpOverTcp true and smartMode true; the
    // expiry seconds come from the line speed check period.
    if (m_tunnel.connectVpn)
        m_tunnel.connectVpn(lines, provider, kCloseVpnOnCodes, dnsServer, dnsType, false, true, dnsOverTcp, true,
                            m_lineVM.shareData().lineSpeedCheckPeriod());
}

// Clears the auto-selection as well, so the next attempt chooses again.
void ConnectRoad::authorityFailed(const QString& text)
{
    stopAttempt();
    m_lineVM.removeAutoSelectInfo();
    showErrorTip(text);
}

// ---- Pages and alerts ----------------------------------------------------------------------------

void ConnectRoad::pushVipPage(bool isSuperVip)
{
    stopAttempt();
    // selectIndex is 1 for super VIP and 0 otherwise.
    platform::NotificationCenter::defaultCenter().postNotification(
        kSkipViewAction,
        QVariantMap{{QStringLiteral("pageName"), QStringLiteral("vip")},
                    {QStringLiteral("selectIndex"), isSuperVip ? 1 : 0},
                    {QStringLiteral("showTip"), 1}});
}

// The alert's update button re-requests the server line list with a loading toast in the alert
// view, dismissed on any answer; the m_life check skips this after destruction. The group's data
// is tracked when a group is set, otherwise the line's data.
void ConnectRoad::showErrorTipWithCurrentLine(const LinePtr& currentLine, const GroupPtr& currentGroup)
{
    const std::weak_ptr<bool> life = m_life;
    showAlert(kLineExpiredTitle, QStringLiteral(""), kUpdateTitle, [this, life] {
        if (!life.lock())
            return;
        VLLoaddingView& loading = VLLoaddingView::shareInstance();
        loading.setIsWhite(false);
        loading.showToastLoadingInView(m_alertView);
        m_lineVM.getServerLineWithShouldRequest(true, nullptr, [](bool, int, const QString&) {
            VLLoaddingView::shareInstance().dismissLoading();
        });
    });
    stopAttempt();
    AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(kLineExpiredTitle);
    UserViewModel& users = m_lineVM.userVM();
    if (currentGroup)
        users.trackUserGroupInfo(currentGroup->groupId, currentGroup->groupName, QStringLiteral(""));
    else if (currentLine)
        users.trackUserGroupInfo(currentLine->groupId, currentLine->cnName, currentLine->host);
}

void ConnectRoad::showErrorTip(const QString& text)
{
    showAlert(text, QStringLiteral(""), localized(QStringLiteral("Ok")));
    AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(text);
}

void ConnectRoad::showAlert(const QString& title, const QString& leftText, const QString& rightText,
                            std::function<void()> rightHandle)
{
    // The right-hand button gets a handler only when one is given.
    auto* alert = new VLCustomAlert(title, QStringLiteral(""), leftText, rightText, m_alertView);
    if (rightHandle)
        alert->setRightHandle(std::move(rightHandle));
    alert->show();
}

QString ConnectRoad::localized(const QString& key) const
{
    return CCLanguageManager::shareInstance().localizedStringForKey(key);
}

void ConnectRoad::startStartTimer()
{
    // The timer is started only when the analytics SDK instance exists.
    if (CorvantisAnalyticsSDK* sa = AnalyticsViewModel::sharedBaseViewModel().sa())
        sa->trackTimerStart(kStartConnectVPN);
}

// ---- closeVPN ------------------------------------------------------------------------------------

void ConnectRoad::closeVPN()
{
    setAsIneDelegate();
    // The attempt is ended before m_attempt rises, so any pending step, including one of a choice
    // already running, finds a stale counter and does nothing.
    m_isChangeLine = false;
    attemptEnded();
    // Steps of the attempt still waiting (an extension check, a choice, an authority request)
    // must not connect after the user asked to disconnect.
    ++m_attempt;
    // The tunnel is disconnected, the auto-selection cleared and the button shown as
    // disconnecting, and then afterDoDisConnectAction is called.
    if (m_tunnel.disconnect)
        m_tunnel.disconnect();
    m_lineVM.removeAutoSelectInfo();
    if (m_connectView)
        m_connectView->showDisConnectingState();
    afterDoDisConnectAction();
}
