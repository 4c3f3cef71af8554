/*
 * Runs the prompt-box queue and the in-app link router. Boxes are queued by code in m_array, and
 * the front entry is the box in progress. m_isCurrentShow keeps a second box from starting, and
 * each box's answer calls clickAfterShowBox, which drops the front and tries the next. A box that
 * cannot be shown is skipped at once. Links either open in the browser or post a page name through
 * the notification centre, while the sign-in and service pages are handled on their own. The
 * forced re-login notice keeps its own flag, so only one such alert is up at a time.
 */
#include "prompts/SkipBoxManager.h"

#include "VIZAZA/VIZAZA.h"
#include "analytics/AnalyticsViewModel.h"
#include "app/AppHooks.h"
#include "connection/LineViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/util/CCLanguageManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlOpener.h"
#include "prompts/PromptsHooks.h"
#include "ui/VLAboutView.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLLoaddingView.h"

#include <QVariantMap>
#include <QWidget>

namespace {

// These are the titles under which popups and clicks are recorded in analytics; kLogin is the link
// that opens sign-in.
const QString kActivateTitle = QStringLiteral("激活赠送");
const QString kVipGuideTitle = QStringLiteral("会员引导");
const QString kNewCardsTitle = QStringLiteral("新到卡券");
const QString kNewUserTitle = QStringLiteral("新人奖励");
const QString kUseNow = QStringLiteral("立即使用");
const QString kOther = QStringLiteral("其他");
const QString kLogin = QStringLiteral("//login");

// kNewUserRewardType is the reward type queried for new users. The award values are passed to the
// reward view as its award type.
constexpr int kNewUserRewardType = 1;
constexpr quint32 kNewUserAward = 1;
constexpr quint32 kNewCardsAward = 2;

// Tested in this order; the first marker found anywhere in the link decides, so a service link
// such as "velmo://myVip?page=svip" opens its page.
enum class Page { Home, Message, Service, Lines, ProxyMode, Vip, Mine, Coupons, Login };
struct Marker {
    const char* text;
    Page page;
};
constexpr Marker kMarkers[] = {
    {"//home", Page::Home},   {"//myMessage", Page::Message}, {"//service", Page::Service},
    {"//lines", Page::Lines}, {"//proxyMode", Page::ProxyMode}, {"//myVip", Page::Vip},
    {"//mine", Page::Mine},   {"//myCoupons", Page::Coupons},   {"//login", Page::Login},
    {"//signup", Page::Login},
};

// True from the moment the re-login alert is shown until either of its buttons is pressed. While
// it is true, further offline notices are ignored.
bool g_offlineAlertShown = false;

QString localized(const QString& key) { return CCLanguageManager::shareInstance().localizedStringForKey(key); }

void postSkipView(const QVariantMap& dict)
{
    platform::NotificationCenter::defaultCenter().postNotification(SkipBoxManager::kSkipViewAction, dict);
}

void postPage(const QString& pageName) { postSkipView({{QStringLiteral("pageName"), pageName}}); }

// True for a signed-in user who is not a tourist. Coupons and card use require such a user; anyone
// else is sent to sign-in.
bool isFullAccount()
{
    UserViewModel& users = UserViewModel::sharedBaseViewModel();
    const std::shared_ptr<User> user = users.user();
    return users.isLogin() && user && !user->isTourist;
}

}  // namespace

// Name of the notification that carries every page switch the link router posts.
const QString SkipBoxManager::kSkipViewAction = QStringLiteral("SkipViewAction");

SkipBoxManager& SkipBoxManager::sharedManager()
{
    static SkipBoxManager manager;
    return manager;
}

SkipBoxManager::SkipBoxManager() : m_statusVM(&StatusViewModel::sharedBaseViewModel()) {}

// ---- The queue -----------------------------------------------------------------------------------

void SkipBoxManager::enqueue(quint32 code)
{
    // The code is queued before the attempt. showBoxWithType shows it only when no other box is in
    // progress; otherwise it waits its turn behind the front.
    m_array.append(QString::number(code));
    showBoxWithType(code);
}

void SkipBoxManager::next()
{
    // The flag is cleared first, so the following showBoxWithType is not blocked by the box just
    // answered.
    m_isCurrentShow = false;
    if (m_array.isEmpty())
        return;
    // The front entry is the answered box. With an empty queue the call only clears the flag.
    m_array.removeFirst();
    if (!m_array.isEmpty())
        showBoxWithType(m_array.first().toUInt());
}

void SkipBoxManager::showBoxWithType(quint32 code)
{
    if (m_isCurrentShow)
        return;
    bool shown = false;
    // Set before the box is built, so an answer given while the box is being shown already counts;
    // next() clears it.
    m_isCurrentShow = true;
    switch (code) {
    case kVersionBox:
        shown = mainWindow() && PromptsHooks::shared().showVersionBox(mainWindow());
        break;
    case kNotShowedCardsBox: {
        const CardList cards = AppHooks::shared().notShowedCards();
        // An empty card list counts as not shown, so the queue moves on.
        shown = !cards.isEmpty() && showAwardViewWithCardArray(cards, kNewCardsAward);
        break;
    }
    case kActivateAdBox: {
        QWidget* window = mainWindow();
        // Shows the interstitial stored by queueActivateAd, stretched over the whole main window
        // and raised above its other children. With no interstitial stored or no window, the box
        // is skipped.
        if (m_tmpShowInView && window) {
            recordPopup(kActivateTitle);
            m_tmpShowInView->setParent(window);
            m_tmpShowInView->setGeometry(window->rect());
            m_tmpShowInView->show();
            m_tmpShowInView->raise();
            shown = true;
        }
        break;
    }
    case kVipGuideBox:
        shown = startShowVip();
        break;
    case kNewUserCardBox:
        shown = skipShowNewUserCard();
        break;
    case kAntiFraudBox:
        shown = mainWindow() && PromptsHooks::shared().skipBoxAntiFraudView(mainWindow());
        break;
    default:
        break;
    }
    // A box that cannot be shown leaves at once and the one behind it is tried. A box may already
    // have been answered while it was being shown; then the queue has moved on by itself.
    if (!shown && m_isCurrentShow)
        next();
}

bool SkipBoxManager::showVipGuideBox()
{
    // During VIP time the connection counter is reset and no guide is shown.
    if (UserViewModel::sharedBaseViewModel().inTheVipTime()) {
        statusVM().clearConnectSuccessCount();
        return false;
    }
    // The C++ remainder of a negative left side is zero or negative. Count 1 gives (1 - 4) % 3 =
    // 0, count 2 gives -2 and count 0 gives -1, so neither 0 nor 2 shows the guide.
    const qint32 count = statusVM().connectSuccessCount();
    // The very first connection on a first launch gets no guide.
    if (statusVM().isFirstToApp() && count == 1)
        return false;
    // 1, 4, 7, ...: every third request of the day, starting with the first.
    return (count - 4) % 3 == 0;
}

void SkipBoxManager::clickAfterShowBox() { next(); }

// ---- The boxes -----------------------------------------------------------------------------------

bool SkipBoxManager::startShowVip()
{
    QWidget* window = mainWindow();
    if (!window)
        return false;
    // The guide reports through two callbacks: upgrade opens the VIP page, and the other only
    // closes the guide. Both move the queue on. A null view means nothing was shown.
    QWidget* view = AppHooks::shared().showVipGuideView(
        window,
        [this] {
            clickAfterShowBox();
            recordClick(kVipGuideTitle, QStringLiteral("升级会员"));
            skipInAppWithUrl(QStringLiteral("//myVip"));
        },
        [this] {
            clickAfterShowBox();
            recordClick(kVipGuideTitle, kOther);
        });
    if (!view)
        return false;
    recordPopup(kVipGuideTitle);
    return true;
}

bool SkipBoxManager::showAwardViewWithCardArray(const CardList& cards, quint32 awardType)
{
    QWidget* window = mainWindow();
    if (!window)
        return false;
    QWidget* view = AppHooks::shared().showRewardView(
        window, cards, int(awardType),
        [this](int, const CardPtr& card) {
            recordClick(kNewCardsTitle, kUseNow);
            useCoupon(card);
            clickAfterShowBox();
        },
        [this] {
            recordClick(kNewCardsTitle, kOther);
            clickAfterShowBox();
        });
    if (!view)
        return false;
    recordPopup(kNewCardsTitle);
    return true;
}

bool SkipBoxManager::skipShowNewUserCard()
{
    AppHooks& hooks = AppHooks::shared();
    const QPointer<QWidget> window = mainWindow();
    // Without the query slot or a window, the box is skipped at once.
    if (!window || !hooks.queryRewardWithRewardType)
        return false;
    // The answer moves the queue on exactly once, however often the query calls back.
    auto answered = std::make_shared<bool>(false);
    // The method answers true before the query replies. The box stays in progress until the
    // callback either shows the reward view or releases the queue.
    hooks.queryRewardWithRewardType(
        kNewUserRewardType, [this, window, answered](bool, int status, const QString&, const CardList& cards) {
            if (*answered)
                return;
            *answered = true;
            QWidget* view = nullptr;
            // A reward view needs a positive status, some cards and a window that still exists;
            // the QPointer is null if the window was destroyed while the query was pending.
            if (status > 0 && !cards.isEmpty() && window) {
                view = AppHooks::shared().showRewardView(
                    window, cards, int(kNewUserAward),
                    [this](int, const CardPtr& card) {
                        clickAfterShowBox();
                        recordClick(kNewUserTitle, kUseNow);
                        useCoupon(card);
                    },
                    [this] {
                        clickAfterShowBox();
                        recordClick(kNewUserTitle, kOther);
                    });
            }
            // With no view the queue is released here, because no view will ever call back.
            if (view)
                recordPopup(kNewUserTitle);
            else
                clickAfterShowBox();
        });
    return true;
}

void SkipBoxManager::useCoupon(const CardPtr& card)
{
    // Guests and tourists are sent to sign-in instead of to the card.
    if (isFullAccount())
        AppHooks::shared().skipVipWithCardInfo(card);
    else
        skipInAppWithUrl(kLogin);
}

// Only asks the owner to prepare the interstitial; it enters the queue later through
// queueActivateAd.
void SkipBoxManager::showActivateAd() { PromptsHooks::shared().prepareActivateAd(); }

void SkipBoxManager::queueActivateAd(QWidget* interstitial)
{
    if (!interstitial)
        return;
    // Stored until its kActivateAdBox entry reaches the front; a later call replaces it.
    m_tmpShowInView = interstitial;
    enqueue(kActivateAdBox);
}

void SkipBoxManager::activateAdClicked(const QString& name, const QString& url, int positionId)
{
    m_tmpShowInView = nullptr;
    recordClick(kActivateTitle, name);
    skipInAppWithUrlNamePosition(url, name, positionId);
    clickAfterShowBox();
}

void SkipBoxManager::activateAdClosed()
{
    m_tmpShowInView = nullptr;
    recordClick(kActivateTitle, kOther);
    clickAfterShowBox();
}

void SkipBoxManager::recordPopup(const QString& title) const
{
    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(title, std::nullopt);
}

void SkipBoxManager::recordClick(const QString& title, const QString& msg) const
{
    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(title, msg);
}

// ---- In-app links --------------------------------------------------------------------------------

std::optional<QUrl> SkipBoxManager::webAddress(const QString& text)
{
    const QUrl url(text.trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString SkipBoxManager::webPageAddress(const QString& path)
{
    const QString site = VLAboutView::websiteAddress();
    const QUrl url(site);
    QString host = url.host();
    if (host.isEmpty())
        host = site.section(QStringLiteral("://"), -1);
    else if (url.port() != -1)
        host += u':' + QString::number(url.port());
    return QStringLiteral("https://") + host + path;
}

void SkipBoxManager::skipInAppWithUrl(const QString& url)
{
    const QString link = url.trimmed();
    if (link.isEmpty())
        return;
    // A link that names a web page belongs to the browser before any marker it holds; only a web
    // page with a host goes there: a file or custom-scheme address sent by the service must not
    // reach the desktop's handler, and opens nothing.
    if (const std::optional<QUrl> web = webAddress(link)) {
        platform::openURL(*web);
        return;
    }
    // Anything else that mentions http, such as a web address without a host, opens nothing and is
    // never matched against the markers.
    if (link.contains(QLatin1String("http")))
        return;
    for (const Marker& marker : kMarkers) {
        if (!link.contains(QLatin1String(marker.text)))
            continue;
        switch (marker.page) {
        case Page::Home:
            postPage(QStringLiteral("home"));
            break;
        case Page::Message:
            postPage(QStringLiteral("myMessage"));
            break;
        case Page::Service:
            // The service page is a web page on the app's site. The recursive call sends it to the
            // browser, or drops it when the site has no host.
            skipInAppWithUrl(webPageAddress(QStringLiteral("/chatlink.html")));
            break;
        case Page::Lines:
            postPage(QStringLiteral("lines"));
            break;
        case Page::ProxyMode:
            postPage(QStringLiteral("proxyMode"));
            break;
        case Page::Vip:
            // selectIndex is 1 for an svip link and 0 otherwise.
            postSkipView({{QStringLiteral("pageName"), QStringLiteral("vip")},
                          {QStringLiteral("selectIndex"), link.contains(QLatin1String("myVip?page=svip")) ? 1 : 0},
                          {QStringLiteral("showTip"), 0}});
            break;
        case Page::Mine:
            postPage(QStringLiteral("mine"));
            break;
        case Page::Coupons:
            // Coupons need a full account. Anyone else is routed through the login link, which
            // opens the sign-in window.
            if (isFullAccount())
                postPage(QStringLiteral("myCoupons"));
            else
                skipInAppWithUrl(kLogin);
            break;
        case Page::Login:
            PromptsHooks::shared().showLoginPopBox();
            break;
        }
        // Only the first matching marker acts; a link with no marker does nothing.
        return;
    }
}

void SkipBoxManager::skipInAppWithUrlNamePosition(const QString& url, const QString& name, int position)
{
    // A blank link neither navigates nor is recorded.
    if (url.trimmed().isEmpty())
        return;
    skipInAppWithUrl(url);
    // The event is recorded after navigation, and a null name is sent as an empty title.
    AnalyticsViewModel::sharedBaseViewModel().recordEventWithEventId(
        QStringLiteral("VandrelAd"), QVariantMap{{QStringLiteral("page_title"), name.isNull() ? QString("") : name},
                                                 {QStringLiteral("page_position"), QString::number(position)},
                                                 {QStringLiteral("page_url"), url}});
}

// ---- Tips and the forced re-login notice ---------------------------------------------------------

void SkipBoxManager::showErrorTip(const QString& text)
{
    auto* alert = new VLCustomAlert(text, QStringLiteral(""), QStringLiteral(""), localized(QStringLiteral("Ok")),
                                    sharedManager().mainWindow());
    alert->show();
}

bool SkipBoxManager::isOfflineAlertShown() { return g_offlineAlertShown; }

void SkipBoxManager::offlineAlertViewWithMessage(const QString& message)
{
    // While a notice is up, later offline reports are ignored entirely, including the sign-out
    // steps below.
    if (g_offlineAlertShown)
        return;
    // The report, the removal of stored auth and the disconnect happen even when no alert can be
    // shown.
    AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(message);
    LineViewModel::sharedBaseViewModel().removeAuthInfo();
    VIZAZA::sharedVIZAZA().disconnect();

    // Without a window there is nobody to ask: the next rejected reply tries again.
    const QPointer<QWidget> window = sharedManager().mainWindow();
    if (!window)
        return;
    auto* alert = new VLCustomAlert(QStringLiteral("下线通知"), message, localized(QStringLiteral("Close")),
                                    localized(QStringLiteral("Loginagain")), window);
    // Close resets the flag and replaces the user with a fresh tourist sign-in.
    alert->setLeftHandle([] {
        g_offlineAlertShown = false;
        UserViewModel& users = UserViewModel::sharedBaseViewModel();
        users.setUserToNil();
        users.doTouristLogin(nullptr);
    });
    // The window is held through a QPointer, so loginAgain gets null if the window is gone by
    // then.
    alert->setRightHandle([window] { loginAgain(window); });
    alert->show();
    g_offlineAlertShown = true;
}

void SkipBoxManager::loginAgain(const QPointer<QWidget>& window)
{
    g_offlineAlertShown = false;
    UserViewModel& users = UserViewModel::sharedBaseViewModel();
    const std::shared_ptr<User> user = users.user();
    // Returns before any sign-in when no session is active but the stored user still has a
    // password.
    if (!users.isLogin() && user && !user->password.isEmpty())
        return;

    VLLoaddingView& loading = VLLoaddingView::shareInstance();
    loading.showToastLoadingInView(window);
    const qint32 loginType = user ? user->loginType : 0;
    const bool isTourist = user && user->isTourist;

    // A tourist is replaced with a new tourist sign-in, and the loading toast closes when that
    // sign-in replies.
    if (isTourist) {
        users.setUserToNil();
        users.doTouristLogin([](bool, int, const QString&) { VLLoaddingView::shareInstance().dismissLoading(); });
        return;
    }
    // A phone-code sign-in is not replayed: the loading toast closes, the sign-in window opens and
    // the user is cleared.
    if (loginType == UserViewModel::kLoginTypePhoneCode) {
        loading.dismissLoading();
        sharedManager().skipInAppWithUrl(kLogin);
        users.setUserToNil();
        return;
    }

    QString account;
    QString password;
    QVariantMap extra;
    if (user && loginType == UserViewModel::kLoginTypeAccount) {
        account = user->account;
        password = user->password;
    } else if (user && loginType == UserViewModel::kLoginTypePhonePassword) {
        account = user->phone;
        password = user->phonePwd;
        const qsizetype hyphen = user->phone.indexOf(u'-');
        // The prefix is the text before the first hyphen: "12-345" gives "12", and a number
        // without a hyphen gives an empty prefix.
        extra = {{QStringLiteral("prefix"), hyphen < 0 ? QString("") : user->phone.left(hyphen)},
                 {QStringLiteral("verifyCode"), QStringLiteral("")}};
    }
    // A null password is turned into an empty string. Any other login type reaches the call with
    // an empty account and password.
    if (password.isNull())
        password = QStringLiteral("");
    users.userLoginWithAccountUnionIdExtraPasswordIsTouristLoginTypeNickNameCompletion(
        account, QStringLiteral(""), extra, password, isTourist, loginType, QStringLiteral(""),
        [](bool, int status, const QString& msg) {
            VLLoaddingView::shareInstance().dismissLoading();
            // Any accepted status counts: 119 is a sign-in that also earned the interstitial.
            if (status >= 1) {
                showErrorTip(QStringLiteral("登录成功"));
                return;
            }
            // On failure the server's message is shown when there is one, then the user is cleared
            // and the sign-in window opens.
            if (!msg.isEmpty())
                showErrorTip(msg);
            UserViewModel::sharedBaseViewModel().setUserToNil();
            sharedManager().skipInAppWithUrl(kLogin);
        });
}
