/*
 * Wraps the card client's requests for the signed-in user. It caches two lists of unused coupons
 * (exchange and discount), their totals, and one paging record shared by both. Each reply callback
 * holds a weak handle to m_life, so a reply that arrives after the service is gone skips member
 * updates. A seen-coupon record of ids, plus a "Requested" marker once a full fetch has happened,
 * separates new coupons from known ones; the unseen check uses this record and queues the pop-up
 * through StoreHooks. Reward queries are delayed one second and add their discount coupons to the
 * same record.
 */
#include "store/service/CardViewModel.h"

#include "core/CoreHooks.h"
#include "core/account/UserViewModel.h"
#include "core/store/CacheManager.h"
#include "core/util/StringUtil.h"
#include "core/util/UIUtils.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "store/service/StoreHooks.h"
#include "store/service/VLGdViewModel.h"

// Marker in the seen-coupon record; until it is present, no coupon counts as unseen.
const QString CardViewModel::kRequestedKey = QStringLiteral("Requested");

namespace {

template <class Fn, class... Args>
void finish(const Fn& completion, Args&&... args)
{
    // Empty completions are skipped, so callers may pass none.
    if (completion)
        completion(std::forward<Args>(args)...);
}

QString msgOf(const std::optional<QString>& msg)
{
    return msg.value_or(QString());
}

bool isArray(const QVariant& value)
{
    // A coupon field counts as a list whether it arrived as a variant list or a string list.
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

// The reply's coupons; none when it has none (an empty or missing list included).
std::optional<CardViewModel::CardList> couponsOf(const QVariant& fields)
{
    // An empty result collapses to none, so callers cannot tell an empty list from a missing one.
    const auto cards = VLCardInfo::dictToInfoArrayWithFields(fields.toMap(), QStringLiteral("coupons"));
    if (cards.isEmpty())
        return std::nullopt;
    return cards;
}

// The reply's paging record, or none.
std::shared_ptr<PageInfo> pageOf(const QVariant& fields)
{
    return PageInfo::dictToInfoWithDict(fields.toMap().value(QStringLiteral("page")));
}

const QString kVipTab = QStringLiteral("//myVip?page=vip");
const QString kSvipTab = QStringLiteral("//myVip?page=svip");

}  // namespace

CardViewModel::CardViewModel()
    : CardViewModel(UserViewModel::sharedBaseViewModel(), VLGdViewModel::sharedBaseViewModel())
{
}

CardViewModel::CardViewModel(UserViewModel& userVM, VLGdViewModel& store) : m_userVM(&userVM), m_store(&store) {}

qint64 CardViewModel::userId() const
{
    const std::shared_ptr<User> user = m_userVM->user();
    // With no signed-in user, id 0 and an empty token are sent.
    return user ? user->userId : 0;
}

QString CardViewModel::token() const
{
    const std::shared_ptr<User> user = m_userVM->user();
    return user ? user->token : QString();
}

CardViewModel::CardList* CardViewModel::listFor(qint32 couponStatus, qint32 couponType)
{
    // Only unused coupons of the exchange or discount type have a stored list. Any other pair
    // yields null, which means nothing is cached and the count is 0.
    if (couponStatus != kNotUsedStatus)
        return nullptr;
    if (couponType == kExchangeType)
        return &m_notUseExchangeArr;
    if (couponType == kDiscountType)
        return &m_notUseDiscountArr;
    return nullptr;
}

// ---- Lists --------------------------------------------------------------------------------------

void CardViewModel::getCardWith(qint32 couponStatus, qint32 couponType, CountCompletion completion)
{
    const std::weak_ptr<void> life = alive();
    client().getMyCardListWithUserId(
        userId(), token(), couponStatus, couponType, 1, kPageSize,
        [this, life, couponStatus, couponType, completion](bool success, int status, const std::optional<QString>& msg,
                                                           const QVariant& fields) {
            // The service is gone: report the reply with count 0 and touch no member.
            if (life.expired()) {
                finish(completion, success, status, msgOf(msg), 0);
                return;
            }
            // Looked up before the status check, so on failure the reported count is the size of
            // the list as it stood, for example 20 after a good first page.
            CardList* list = listFor(couponStatus, couponType);
            if (success && status == 1) {
                if (couponStatus == kNotUsedStatus && couponType == kExchangeType) {
                    // Exchange totals come from the reply's "total"; discount totals come from the
                    // page record's count, and that record also replaces the shared paging record.
                    m_exchangeTotal = fields.toMap().value(QStringLiteral("total")).toLongLong();
                } else if (couponStatus == kNotUsedStatus && couponType == kDiscountType) {
                    if (const std::shared_ptr<PageInfo> page = pageOf(fields)) {
                        m_pageInfo = page;
                        m_disCountTotal = page->count;
                    }
                }
                // The list is replaced, not merged, so a reply without coupons empties it.
                if (list)
                    *list = couponsOf(fields).value_or(CardList());
            }
            finish(completion, success, status, msgOf(msg), list ? int(list->size()) : 0);
        });
}

void CardViewModel::getMoreCardWith(qint32 couponStatus, qint32 couponType, CountCompletion completion)
{
    const CardList* list = listFor(couponStatus, couponType);
    // When a completion is given, an unknown or empty list is refused at once with status 0 and
    // nothing is sent.
    if (completion && (!list || list->isEmpty())) {
        completion(false, 0, QString(), 0);
        return;
    }
    // The next page comes from the shared record: current page 2 asks for page 3, and no record
    // asks for page 1.
    const qint32 page = (m_pageInfo ? m_pageInfo->current : 0) + 1;
    const std::weak_ptr<void> life = alive();
    client().getMyCardListWithUserId(
        userId(), token(), couponStatus, couponType, page, kPageSize,
        [this, life, couponStatus, couponType, completion](bool success, int status, const std::optional<QString>& msg,
                                                           const QVariant& fields) {
            if (!success || status != 1 || life.expired()) {
                finish(completion, success, status, msgOf(msg), 0);
                return;
            }
            // Unlike the first-page request, both totals here come from "total".
            if (couponStatus == kNotUsedStatus) {
                const qint64 total = fields.toMap().value(QStringLiteral("total")).toLongLong();
                if (couponType == kExchangeType)
                    m_exchangeTotal = total;
                else if (couponType == kDiscountType)
                    m_disCountTotal = total;
            }
            if (const std::shared_ptr<PageInfo> replyPage = pageOf(fields))
                m_pageInfo = replyPage;
            const CardList added = couponsOf(fields).value_or(CardList());
            if (CardList* list = listFor(couponStatus, couponType))
                *list += added;
            // Discount coupons loaded here are recorded as seen and set the Requested marker, so
            // they never show up as unseen later.
            if (couponStatus == kNotUsedStatus && couponType != kExchangeType)
                updateTmpCashCardIdDictWithExchangeCardArray(added, true);
            // The count covers only the newly added coupons, and is 0 when the reply had none.
            finish(completion, success, status, msgOf(msg), int(added.size()));
        });
}

// ---- Give, redeem, cash coupons -----------------------------------------------------------------

void CardViewModel::giveCardWithCardId(qint32 cardId, const QString& giveAccount, FieldsCompletion completion)
{
    // Account type is 4 for an email address and 0 otherwise.
    const qint32 accountType = UIUtils::isEmail(giveAccount) ? 4 : 0;
    client().giveCardWithUserId(userId(), token(), cardId, giveAccount, accountType,
                                [completion](bool success, int status, const std::optional<QString>& msg,
                                             const QVariant& fields) {
                                    finish(completion, success, status, msgOf(msg), fields);
                                });
}

void CardViewModel::useCardWithCardId(qint32 cardId, Completion completion)
{
    UserViewModel* users = m_userVM;
    // Captures the account service rather than this, so the callback does not depend on this
    // service.
    client().useCardWithUserId(userId(), token(), cardId,
                               [users, completion](bool success, int status, const std::optional<QString>& msg,
                                                   const QVariant&) {
                                   // A redeemed coupon may change the account, so the user is
                                   // refreshed; the completion does not wait for the refresh.
                                   if (status == 1 && users->isLogin())
                                       users->userRefreshCompletion(UserViewModel::Completion());
                                   finish(completion, success, status, msgOf(msg));
                               });
}

void CardViewModel::selectOrderCashCardWithSelectCashCardGoodsArray(
    const QList<std::shared_ptr<SelectCashCardGds>>& goods, CardsCompletion completion)
{
    QVariantList lines;
    for (const auto& line : goods)
        if (line)
            lines.append(SelectCashCardGds::infoToDictWithInfo(line.get()));
    // With nothing to send, return without calling the completion.
    if (lines.isEmpty())
        return;
    client().selectOrderCashCardWithUserId(
        userId(), token(), lines,
        [completion](bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            // Coupons are passed on only for status 1 or above with a coupon list; an empty list
            // still arrives as none.
            const bool listed = status >= 1 && isArray(fields.toMap().value(QStringLiteral("coupons")));
            finish(completion, success, status, msgOf(msg), listed ? couponsOf(fields) : std::nullopt);
        });
}

QVariantMap CardViewModel::matchingGdCode(const QString& gdCode, const QString& feeGdCode) const
{
    const QString codeA = StringUtil::changeGoodsCode(gdCode);
    const QString codeB = StringUtil::changeGoodsCode(feeGdCode);
    // A missing cached price table means an empty loop and the not-found result.
    const QVariantList table = CacheManager::sharedManager().getIpaInfo().value_or(QVariantList());
    QVariant priceA, priceB;
    bool foundA = false, foundB = false;
    QVariant currency;
    for (const QVariant& element : table) {
        // Stops once both codes are found; when the two codes are equal, one entry satisfies both.
        if (foundA && foundB)
            break;
        const QVariantMap entry = element.toMap();
        const QVariant code = entry.value(QStringLiteral("goodsCode"));
        // Entries whose goods code is not text are skipped.
        if (code.typeId() != QMetaType::QString)
            continue;
        if (code.toString() == codeA) {
            priceA = entry.value(QStringLiteral("numberPrice"));
            foundA = true;
            // Currency comes from the last matching entry, so it may be set even when only one
            // code is found.
            currency = entry.value(QStringLiteral("currencyCode"));
        }
        if (code.toString() == codeB) {
            priceB = entry.value(QStringLiteral("numberPrice"));
            foundB = true;
            currency = entry.value(QStringLiteral("currencyCode"));
        }
    }
    const QVariant noCurrency = QStringLiteral("");
    // Fee is price A minus price B to two decimals; for example, 30 and 12.5 give "17.50".
    // orgFreePrice keeps B's raw value.
    if (foundA && foundB)
        return {{QStringLiteral("fee"), QString::asprintf("%.2f", priceA.toDouble() - priceB.toDouble())},
                {QStringLiteral("orgFreePrice"), priceB},
                {QStringLiteral("currencyCode"), currency.isValid() ? currency : noCurrency}};
    return {{QStringLiteral("fee"), QStringLiteral("-1")},
            {QStringLiteral("orgFreePrice"), QStringLiteral("")},
            {QStringLiteral("currencyCode"), currency.isValid() ? currency : noCurrency}};
}

// ---- Unseen coupons and rewards -----------------------------------------------------------------

void CardViewModel::showNotShowedCards()
{
    // Uses award type 2 with no completion; the check does not use the type.
    showNotShowedCardsWithAwardType(2, nullptr);
}

void CardViewModel::showNotShowedCardsWithAwardType(quint32, std::function<void(bool found)> completion)
{
    const qint64 now = platform::clock::nowMSecs();
    // Within 20000 ms of the last check, returns at once without calling the completion. For
    // example, a last check at 100000 and now at 115000 gives 15000 < 20000, so the check is
    // skipped.
    if (m_reciveDate && now - *m_reciveDate < kUnseenCheckGuardMSecs)
        return;
    // Set before the request, so a failing check also starts the guard.
    m_reciveDate = now;
    const std::weak_ptr<void> life = alive();
    getNotShowedCardsCompletion([this, life, completion](bool, int, const QString&, const CardList& cards) {
        // Unseen coupons are kept for the pop-up and the pop-up is queued. found reports whether
        // any coupons were unseen, even if the service is gone.
        if (!cards.isEmpty() && !life.expired()) {
            m_notShowedCards = cards;
            StoreHooks::shared().enqueue(StoreHooks::kUnseenCouponsBox);
        }
        finish(completion, !cards.isEmpty());
    });
}

void CardViewModel::getNotShowedCardsCompletion(UnseenCompletion completion)
{
    const std::weak_ptr<void> life = alive();
    // Checks the first page of unused discount coupons.
    getCardsWithPageSize(kPageSize, [this, life, completion](bool, bool fetched, const QVariant&,
                                                             const std::optional<CardList>& cards) {
        CardList unseen;
        if (!life.expired()) {
            // Without the Requested marker nothing counts as unseen, so the first check only
            // records the fetched ids.
            if (cards && m_tmpCashCardIdDict && m_tmpCashCardIdDict->contains(kRequestedKey)) {
                for (const auto& card : *cards)
                    if (!m_tmpCashCardIdDict->contains(QString::number(card->cardId)))
                        unseen.append(card);
            }
            // Every fetched id, unseen ones included, is recorded as seen, so the next check does
            // not report them again.
            if (fetched)
                updateTmpCashCardIdDictWithExchangeCardArray(cards.value_or(CardList()), true);
        }
        // Always reported as success with status 1, whatever the fetch did.
        finish(completion, true, 1, QString(), unseen);
    });
}

void CardViewModel::getCardsWithPageSize(qint32 pageSize, FetchCompletion completion)
{
    const std::weak_ptr<void> life = alive();
    client().getMyCardListWithUserId(
        userId(), token(), kNotUsedStatus, kDiscountType, 1, pageSize,
        [this, life, completion](bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            Q_UNUSED(msg);
            bool fetched = false;
            std::optional<CardList> cards;
            if (success && status == 1) {
                // The paging record and discount total are updated only while the service lives; a
                // dead service's page record is still read from the reply but dropped.
                if (const std::shared_ptr<PageInfo> page = pageOf(fields); page && !life.expired()) {
                    m_pageInfo = page;
                    m_disCountTotal = page->count;
                }
                // fetched means the reply carried a coupon list, even an empty one, in which case
                // cards is none.
                if (isArray(fields.toMap().value(QStringLiteral("coupons")))) {
                    cards = couponsOf(fields);
                    fetched = true;
                }
            }
            finish(completion, false, fetched, QVariant(), cards);
        });
}

void CardViewModel::updateTmpCashCardIdDictWithExchangeCardArray(const CardList& cards, bool requested)
{
    // Merges into the existing record; ids become decimal text keys with value 1, and duplicates
    // simply overwrite.
    QVariantMap record = m_tmpCashCardIdDict.value_or(QVariantMap());
    // With requested false, an absent marker stays absent.
    if (requested && !record.contains(kRequestedKey))
        record.insert(kRequestedKey, 1);
    for (const auto& card : cards)
        if (card)
            record.insert(QString::number(card->cardId), 1);
    m_tmpCashCardIdDict = record;
}

void CardViewModel::queryRewardWithRewardType(qint32 rewardType, CardsCompletion completion)
{
    const std::weak_ptr<void> life = alive();
    platform::dispatchAfter(kRewardDelayMSecs, [this, life, rewardType, completion] {
        // If the service is gone when the delay ends, nothing is sent and the completion is never
        // called.
        if (life.expired())
            return;
        client().queryRewardWithUserId(
            userId(), token(), rewardType,
            [this, life, completion](bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
                // A status below 1 passes on no coupons.
                if (status < 1) {
                    finish(completion, success, status, msgOf(msg), std::nullopt);
                    return;
                }
                const std::optional<CardList> cards = couponsOf(fields);
                CardList discount;
                // Only discount-type reward coupons are recorded as seen, and they do not set the
                // Requested marker.
                for (const auto& card : cards.value_or(CardList()))
                    if (card->couponType == kDiscountType)
                        discount.append(card);
                if (!life.expired())
                    updateTmpCashCardIdDictWithExchangeCardArray(discount, false);
                finish(completion, success, status, msgOf(msg), cards);
            });
    });
}

// ---- Store tab ----------------------------------------------------------------------------------

void CardViewModel::skipVipWithCardInfo(const std::shared_ptr<const VLCardInfo>& card)
{
    // With no card, no props or no usable ranges, nothing is navigated.
    const auto ranges = card && card->props ? modelsOf<VLCardProUsableRange>(card->props->usableRange)
                                            : QList<std::shared_ptr<VLCardProUsableRange>>();
    if (ranges.isEmpty())
        return;
    const VLGdViewModel::CategoryPtr vip = m_store->vipCategory();
    const VLGdViewModel::CategoryPtr svip = m_store->sVipCategory();
    CoreHooks& hooks = CoreHooks::shared();
    // Without a super-VIP category the VIP tab opens, and without a VIP category the super-VIP tab
    // opens. With neither category, the VIP tab opens.
    if (!svip) {
        hooks.skipInAppWithUrl(kVipTab);
        return;
    }
    if (!vip) {
        hooks.skipInAppWithUrl(kSvipTab);
        return;
    }
    // The first range that names one of the two categories decides; none: the VIP tab, once.
    for (const auto& range : ranges) {
        // For example, with VIP id 5 and super-VIP id 6, ranges 9, 6, 5 open the super-VIP tab: 9
        // matches neither, and 6 is reached before 5.
        if (range->categoryId == vip->categoryId) {
            hooks.skipInAppWithUrl(kVipTab);
            return;
        }
        if (range->categoryId == svip->categoryId) {
            hooks.skipInAppWithUrl(kSvipTab);
            return;
        }
    }
    hooks.skipInAppWithUrl(kVipTab);
}
