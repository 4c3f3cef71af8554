#pragma once
// The coupon service: the signed-in user's unused coupons page by page, giving and redeeming a
// coupon, the cash coupons that fit an order, price differences from the price table, the check
// for coupons the user has not seen (which queues the reward pop-up), reward coupons, and the
// store tab a coupon is meant for. Main thread only.
#include "core/account/BaseViewModel.h"
#include "core/model/PageInfo.h"
#include "core/model/VLCardInfo.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class UserViewModel;
class VLGdViewModel;

class CardViewModel : public ViewModel<CardViewModel> {
public:
    using CardList = QList<std::shared_ptr<VLCardInfo>>;
    // msg: the null text when the reply had none.
    using Completion = std::function<void(bool success, int status, const QString& msg)>;
    using CountCompletion = std::function<void(bool success, int status, const QString& msg, int count)>;
    using FieldsCompletion = std::function<void(bool success, int status, const QString& msg, const QVariant& fields)>;
    // cards: none when the reply had no coupons.
    using CardsCompletion =
        std::function<void(bool success, int status, const QString& msg, const std::optional<CardList>& cards)>;
    using UnseenCompletion = std::function<void(bool success, int status, const QString& msg, const CardList& cards)>;
    // The first flag is always NO and the object always none; fetched: the reply had a coupon list.
    using FetchCompletion =
        std::function<void(bool flag, bool fetched, const QVariant& object, const std::optional<CardList>& cards)>;

    static const QString kRequestedKey;  // "Requested"
    static constexpr qint32 kNotUsedStatus = 0;
    static constexpr qint32 kDiscountType = 2;
    static constexpr qint32 kExchangeType = 3;
    static constexpr qint32 kPageSize = 20;
    static constexpr qint64 kUnseenCheckGuardMSecs = 20000;
    static constexpr int kRewardDelayMSecs = 1000;

    // A service of its own over the given account and store services (tests).
    CardViewModel(UserViewModel& userVM, VLGdViewModel& store);

    UserViewModel& userVM() const { return *m_userVM; }
    const CardList& notUseExchangeArr() const { return m_notUseExchangeArr; }
    const CardList& notUseDiscountArr() const { return m_notUseDiscountArr; }
    // The coupons page takes a given coupon out itself.
    void setNotUseDiscountArr(const CardList& cards) { m_notUseDiscountArr = cards; }
    std::shared_ptr<PageInfo> pageInfo() const { return m_pageInfo; }
    qint64 exchangeTotal() const { return m_exchangeTotal; }
    qint64 disCountTotal() const { return m_disCountTotal; }
    const CardList& notShowedCards() const { return m_notShowedCards; }
    // Milliseconds since 1970 of the last unseen-coupon check; none before the first.
    std::optional<qint64> reciveDate() const { return m_reciveDate; }
    // The seen-coupon record: "Requested" and each seen coupon's id as decimal text, all 1.
    const std::optional<QVariantMap>& tmpCashCardIdDict() const { return m_tmpCashCardIdDict; }

    // First page of one list; count: the list's size after the reply.
    void getCardWith(qint32 couponStatus, qint32 couponType, CountCompletion completion);
    // The next page, appended; count: how many the reply added.
    void getMoreCardWith(qint32 couponStatus, qint32 couponType, CountCompletion completion);
    void giveCardWithCardId(qint32 cardId, const QString& giveAccount, FieldsCompletion completion);
    void useCardWithCardId(qint32 cardId, Completion completion);
    // No goods: nothing is sent and the completion is not called.
    void selectOrderCashCardWithSelectCashCardGoodsArray(const QList<std::shared_ptr<SelectCashCardGds>>& goods,
                                                         CardsCompletion completion);
    // {"currencyCode", "fee", "orgFreePrice"} from the App Store price table; "fee" "-1" unless
    // the table knows both codes.
    QVariantMap matchingGdCode(const QString& gdCode, const QString& feeGdCode) const;

    void showNotShowedCards();
    // At most one check in 20 seconds; found: there were unseen coupons.
    void showNotShowedCardsWithAwardType(quint32 awardType, std::function<void(bool found)> completion);
    void getNotShowedCardsCompletion(UnseenCompletion completion);
    void getCardsWithPageSize(qint32 pageSize, FetchCompletion completion);
    void updateTmpCashCardIdDictWithExchangeCardArray(const CardList& cards, bool requested);
    // Sent one second after the call.
    void queryRewardWithRewardType(qint32 rewardType, CardsCompletion completion);
    // Opens the VIP or super-VIP tab of the store through the in-app link router.
    void skipVipWithCardInfo(const std::shared_ptr<const VLCardInfo>& card);

private:
    friend class ViewModel<CardViewModel>;
    CardViewModel();

    qint64 userId() const;
    QString token() const;
    CardList* listFor(qint32 couponStatus, qint32 couponType);
    std::weak_ptr<void> alive() const { return m_life; }

    std::shared_ptr<void> m_life = std::make_shared<int>(0);

    CardList m_notUseExchangeArr;
    CardList m_notUseDiscountArr;
    std::shared_ptr<PageInfo> m_pageInfo;
    qint64 m_exchangeTotal = 0;
    qint64 m_disCountTotal = 0;
    CardList m_notShowedCards;
    UserViewModel* m_userVM;
    VLGdViewModel* m_store;
    std::optional<qint64> m_reciveDate;
    std::optional<QVariantMap> m_tmpCashCardIdDict;
};
