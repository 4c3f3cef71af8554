// The rate-the-app card's waiting rules and the ad audience tag.
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/OrderInfo.h"
#include "core/util/CCLanguageManager.h"
#include "core/util/DateStringMapper.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/UrlOpener.h"

#include <QCoreApplication>

namespace {

// Title passed with every pop-view record of the rate card, both when the card shows and when one
// of its buttons is pressed.
const QString kRateTitle = QStringLiteral("好评引导");
const QString kTimeFormat = QStringLiteral("yyyyMMddHHmmssSSS");
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");
// Values stored under kFavorableClickKey for the last choice; waitAfterChoice maps "1" to
// kGoodReviewWaitSeconds (60 days) and "2" to kClosedWaitSeconds (7 days).
const QString kGoodReview = QStringLiteral("1");
const QString kClosed = QStringLiteral("2");

// requestReview copies the opener under this lock and calls it after releasing it, so an opener
// may itself call setReviewPageOpener without deadlock.
std::mutex g_reviewOpenerMutex;
ClientManagerViewModel::UrlOpener g_reviewOpener;

// Gives the empty text when there is no date or it cannot be formatted; setConnectedTime reads the
// empty text as "no recorded day".
QString dayOf(const std::optional<QDateTime>& date)
{
    return DateStringMapper::dateToString(date, kDayFormat).value_or(QString());
}

// A missing or empty entry gives none without parsing; otherwise stringToDate decides, giving none
// for text it cannot read.
std::optional<QDateTime> storedTime(WICPreference& store, const QString& key)
{
    const std::optional<QString> text = store.getStringWithKey(key);
    if (!text || text->isEmpty())
        return std::nullopt;
    return DateStringMapper::stringToDate(*text, kTimeFormat);
}

// Negative when the stored time lies ahead of the clock, which keeps every "less than the wait"
// test true.
qint64 secondsSince(const QDateTime& then)
{
    return then.secsTo(platform::clock::now());
}

// Any other stored value, or none, waits 0 seconds.
qint64 waitAfterChoice(const std::optional<QString>& choice)
{
    if (choice == kGoodReview)
        return ClientManagerViewModel::kGoodReviewWaitSeconds;
    if (choice == kClosed)
        return ClientManagerViewModel::kClosedWaitSeconds;
    return 0;
}

void recordPopView(const QString& title, const std::optional<QString>& msg)
{
    CoreHooks::shared().recordAlertPopView(title, msg);
}

}  // namespace

const QString ClientManagerViewModel::kAgainLoadAdViewActionNotification = QStringLiteral("AgainLoadAdViewAction");

// Counts consecutive days with a connect. Example: a last connect yesterday with a count of 4
// gives 5; a last connect earlier today keeps 4; a last connect two days ago, or none recorded,
// restarts the count at 1.
void ClientManagerViewModel::setConnectedTime()
{
    WICPreference& store = m_cacheM->preference();
    const QDateTime now = platform::clock::now();
    const QString lastDay = dayOf(storedTime(store, CacheManager::kConnectedTimeKey));
    const QString today = dayOf(now);
    const QString yesterday = dayOf(now.addSecs(-86400));
    // A missing or non-numeric count reads as 0.
    qint64 count = store.getStringWithKey(CacheManager::kConnectDayNumKey).value_or(QString()).toLongLong();

    if (!lastDay.isEmpty() && lastDay == yesterday)
        count += 1;
    else if (lastDay.isEmpty() || lastDay != today)
        count = 1;

    // The time is rewritten on every call, so the next call compares against the day of this
    // connect.
    store.setString(QString::number(count), CacheManager::kConnectDayNumKey);
    store.setString(CacheManager::timeText(now), CacheManager::kConnectedTimeKey);
}

void ClientManagerViewModel::showTheRateAlertInViewController(QObject* viewController, bool isConnectVpn)
{
    WICPreference& store = m_cacheM->preference();
    const std::optional<QDateTime> last = storedTime(store, CacheManager::kLastFavorableCommentTimeKey);
    const qint64 wait = waitAfterChoice(store.getStringWithKey(CacheManager::kFavorableClickKey));
    // With no stored choice time there is no wait; a good review blocks the card for 5184000 s and
    // a close for 604800 s.
    if (last && secondsSince(*last) < wait)
        return;

    // Outside a connection the card goes straight to the yearly allowance check.
    if (!isConnectVpn) {
        showTheRateAlert(viewController);
        return;
    }
    const std::optional<QDateTime> connected = storedTime(store, CacheManager::kConnectedTimeKey);
    const qint64 dayNum = store.getStringWithKey(CacheManager::kConnectDayNumKey).value_or(QString()).toLongLong();
    // Shown when no connect is recorded, when 1800 s have passed since it, or when the day count
    // is 2, 5, 8 and so on; right after setConnectedTime only the day-count rule can pass.
    if (!connected || secondsSince(*connected) >= kConnectedWaitSeconds || (dayNum - 2) % 3 == 0)
        showTheRateAlert(viewController);
}

void ClientManagerViewModel::showTheRateAlert(QObject*)
{
    // Passing false checks the allowance without spending it; only the good-review button spends
    // one.
    if (!StatusViewModel::sharedBaseViewModel().isShowAppstoreScore(false))
        return;
    recordPopView(kRateTitle, std::nullopt);

    // The buttons fire later; a button pressed after this view model is gone does nothing.
    const std::weak_ptr<void> life = alive();
    // Records the choice and its time, so the next card waits kGoodReviewWaitSeconds, and counts
    // one review against the year's allowance.
    auto good = [this, life] {
        if (!life.lock())
            return;
        recordPopView(kRateTitle, CCLanguageManager::shareInstance().localizedStringForKey(QStringLiteral("FavorableCommentBtn")));
        requestReview();
        StatusViewModel::sharedBaseViewModel().isShowAppstoreScore(true);
        m_cacheM->preference().setString(kGoodReview, CacheManager::kFavorableClickKey);
        m_cacheM->preference().setString(CacheManager::timeText(platform::clock::now()),
                                         CacheManager::kLastFavorableCommentTimeKey);
    };
    // Stores no choice, so no wait starts; the service switch picks the in-app service page over
    // the support e-mail.
    auto complain = [this, life] {
        if (!life.lock())
            return;
        recordPopView(kRateTitle, CCLanguageManager::shareInstance().localizedStringForKey(QStringLiteral("PokingFunBtn")));
        if (clientInfo()->isOpenService())
            CoreHooks::shared().skipInAppWithUrl(QStringLiteral("//service"));
        else
            sendEmail();
    };
    // Starts the shorter kClosedWaitSeconds wait.
    auto close = [this, life] {
        if (!life.lock())
            return;
        m_cacheM->preference().setString(kClosed, CacheManager::kFavorableClickKey);
        m_cacheM->preference().setString(CacheManager::timeText(platform::clock::now()),
                                         CacheManager::kLastFavorableCommentTimeKey);
    };
    CoreHooks::shared().showEvaluationGuide(good, complain, close);
}

void ClientManagerViewModel::requestReview()
{
    // Trimmed, so a value of only spaces counts as none.
    const QString page = platform::settings::text(platform::settings::Key::ReviewPage).trimmed();
    if (page.isEmpty())
        return;
    const QUrl url(page);
    // Only a web page: a deployment value is still outside input.
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http"))
        return;
    // Copied under the lock and called outside it, as sendEmail does; the opener's answer is not
    // used.
    UrlOpener opener;
    {
        std::lock_guard lock(g_reviewOpenerMutex);
        opener = g_reviewOpener;
    }
    if (opener)
        opener(url);
    else
        platform::openURL(url);
}

void ClientManagerViewModel::setReviewPageOpener(UrlOpener opener)
{
    std::lock_guard lock(g_reviewOpenerMutex);
    g_reviewOpener = std::move(opener);
}

void ClientManagerViewModel::updateAdTag()
{
    // Every path ends here: the tag list is replaced with the one tag, and then the ad view is
    // told to reload.
    auto finish = [](const QString& tag) {
        StatusViewModel::sharedBaseViewModel().setTag(QStringList{tag});
        platform::NotificationCenter::defaultCenter().postNotification(kAgainLoadAdViewActionNotification);
    };
    if (!UserViewModel::sharedBaseViewModel().inTheVipTime()) {
        finish(QStringLiteral("FreeUser"));
        return;
    }
    // Whatever the order request's outcome, the orders already held decide.
    auto decide = [finish] {
        bool paid = false;
        // Null entries are skipped; any order whose status is 2 or 3 gives the tag "OrderVipUser".
        for (const auto& order : CoreHooks::shared().orderArray())
            paid = paid || (order && (order->orderStatus == 2 || order->orderStatus == 3));
        finish(paid ? QStringLiteral("OrderVipUser") : QStringLiteral("NoOrderVipUser"));
    };
    // With the hook set, the first page of orders is requested and the tag is decided once it
    // answers, whatever the outcome; without the hook, the orders already held decide at once.
    if (CoreHooks::shared().getFirstPageOrders)
        CoreHooks::shared().getFirstPageOrders([decide](bool, int, const QString&, bool) { decide(); });
    else
        decide();
}
