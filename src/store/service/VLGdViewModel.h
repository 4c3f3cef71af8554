#pragma once
// The store service: the VIP categories and their plan lists (kept in memory and in the app
// cache), orders and their payment, the user's order pages and the auto-renew subscription. Main
// thread only; every request carries the signed-in user's id and token of the moment.
#include "core/account/BaseViewModel.h"
#include "core/model/OrderInfo.h"
#include "core/model/PageInfo.h"
#include "core/model/VLGdInfo.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

class UserViewModel;

class VLGdViewModel : public ViewModel<VLGdViewModel> {
public:
    // msg: the null text when the reply had none.
    using Completion = std::function<void(bool success, int status, const QString& msg)>;
    using OrdersCompletion = std::function<void(bool success, int status, const QString& msg, bool isLastPage)>;
    using FieldsCompletion = std::function<void(bool success, int status, const QString& msg, const QVariant& fields)>;
    using OrderCompletion =
        std::function<void(bool success, int status, const QString& msg, std::shared_ptr<OrderInfo> order)>;
    using CategoryPtr = std::shared_ptr<VLGdCategoryInfo>;
    using PlanList = QList<std::shared_ptr<IAPGdsInfo>>;
    using OrderList = QList<std::shared_ptr<OrderInfo>>;

    static const QString kOrderPageKey;  // "OrderPage"
    static constexpr qint32 kCategoryPageSize = 100;
    static constexpr qint32 kPlanPageSize = 100;
    static constexpr qint32 kOrderPageSize = 10;

    // A service of its own over the given account service (tests); the app uses the shared one.
    explicit VLGdViewModel(UserViewModel& userVM);
    // Once at start-up: core's store slots answer from the shared instance.
    static void installHooks();

    UserViewModel& userVM() const { return *m_userVM; }
    const QHash<QString, std::shared_ptr<PageInfo>>& pageDict() const { return m_pageDict; }

    const PlanList& vipGoodsArray() const { return m_vipGoodsArray; }
    const PlanList& sVipGoodsArray() const { return m_sVipGoodsArray; }
    CategoryPtr vipCategory() const { return m_vipCategory; }
    CategoryPtr vipSubScriptionCategory() const { return m_vipSubScriptionCategory; }
    CategoryPtr sVipCategory() const { return m_sVipCategory; }
    CategoryPtr sVipSubScriptionCategory() const { return m_sVipSubScriptionCategory; }
    std::shared_ptr<OrderInfo> currentOrder() const { return m_currentOrder; }
    // Keeps a copy, so later changes to the caller's record do not reach it.
    void setCurrentOrder(const std::shared_ptr<const OrderInfo>& order);
    std::shared_ptr<VLGdInfo> currentGoods() const { return m_currentGoods; }
    const OrderList& orderArray() const { return m_orderArray; }
    const QList<std::shared_ptr<CurrencyInfo>>& currencyArr() const { return m_currencyArr; }
    std::shared_ptr<SubscriptionInfo> subscriptionInfo() const { return m_subscriptionInfo; }

    // The root category "VandrelVIP" and its four sub-categories.
    void getVIPGdsCategoryCompletetion(Completion completion);
    // The plans of one of the four categories into their list and the cache; no category
    // completes at once with (NO, 0, "").
    void getGdListWithCategory(const CategoryPtr& category, Completion completion);
    // Makes an order of the lines; an accepted one becomes currentOrder with the given subject.
    void buyGoodsWithSalesPromotion(bool salesPromotion, qint64 couponId, qint32 addressId, qint32 freightType,
                                    const QString& remark, const QList<std::shared_ptr<VLMakeOrderGdsInfo>>& goodsArray,
                                    const QString& subject, Completion completion);
    // Ids (int64) of the properties the SKU stands for, each once, in property order; empty for none.
    static QVariantList matchPropertyIdsWithPropertyArray(const QVariantList& properties,
                                                          const std::shared_ptr<const VLMallSku>& sku);
    // fields: the reply's fields when accepted, else invalid.
    void pyOrderWithOrderId(qint64 orderId, const QString& orderCode, const QString& pyType, const QString& subject,
                            const QString& extra, FieldsCompletion completion);
    void getFirstPageOrdersCompletetion(OrdersCompletion completion);
    void getMoreOrdersCompletetion(OrdersCompletion completion);
    void getOrdersWithPage(const std::shared_ptr<const PageInfo>& page, OrdersCompletion completion);
    // The subscription state, when subscriptions are switched on; else (NO, 0, "") at once.
    void querySubscriptionCompletetion(Completion completion);

    // Pass-throughs that nothing in the app calls.
    void verifyPayDataWithUserId(qint64 userId, const QString& token, qint64 orderId, const QString& orderCode,
                                 const QString& payPlatform, const QVariantMap& verifyDict, FieldsCompletion completion);
    void queryOrderStatusWithUserId(qint64 userId, const QString& token, qint64 orderId, OrderCompletion completion);
    void getOrderDetailWithOrderId(qint64 orderId, Completion completion);
    void cancelOrderWithOrderId(qint64 orderId, const QString& reason, const QString& note, FieldsCompletion completion);
    void getCurrencyWithPlatforms(const QVariant& platforms, Completion completion);

    // Subscription plans into a held list: as many plans leave its front as there are code
    // matches between the two (never more than it holds), then the new plans go first.
    static void mergeSubscriptionPlans(PlanList& held, const PlanList& subscriptionPlans);
    // Keeps the plans that can be paid by QR code or Alipay subscription.
    static PlanList payablePlans(const PlanList& plans);

private:
    friend class ViewModel<VLGdViewModel>;
    VLGdViewModel();

    qint64 userId() const;
    QString token() const;
    void setOrderFlags(OrderInfo& order) const;
    void applyCategories(const QList<CategoryPtr>& categories);
    // Replies that arrive after this service is gone only reach the caller's completion.
    std::weak_ptr<void> alive() const { return m_life; }

    std::shared_ptr<void> m_life = std::make_shared<int>(0);

    UserViewModel* m_userVM;
    QHash<QString, std::shared_ptr<PageInfo>> m_pageDict;
    PlanList m_vipGoodsArray;
    PlanList m_sVipGoodsArray;
    CategoryPtr m_vipCategory;
    CategoryPtr m_vipSubScriptionCategory;
    CategoryPtr m_sVipCategory;
    CategoryPtr m_sVipSubScriptionCategory;
    std::shared_ptr<OrderInfo> m_currentOrder;
    std::shared_ptr<VLGdInfo> m_currentGoods;
    OrderList m_orderArray;
    QList<std::shared_ptr<CurrencyInfo>> m_currencyArr;
    std::shared_ptr<SubscriptionInfo> m_subscriptionInfo;
};
