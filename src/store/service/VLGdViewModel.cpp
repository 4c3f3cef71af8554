/*
 * Implements the store service's requests. Each method sends one call through client(), and its
 * reply lambda parses the fields, updates the held categories, plan lists, orders, page record or
 * subscription state, and then reports to the caller's completion. Categories must be loaded
 * first, because getGdListWithCategory files a plan list by matching its category id against the
 * four held categories. Every reply that touches members first checks a weak handle to m_life, but
 * the completion runs either way. installHooks lets core's slots reach the shared instance's order
 * and subscription calls.
 */
#include "store/service/VLGdViewModel.h"

#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/store/CacheManager.h"

#include <algorithm>

// Key under which the last accepted order page is kept in m_pageDict; getMoreOrdersCompletetion
// reads it back to step to the next page.
const QString VLGdViewModel::kOrderPageKey = QStringLiteral("OrderPage");

namespace {

// Name of the root category whose id becomes the parent for the sub-category request.
const QString kVandrelVipRoot = QStringLiteral("VandrelVIP");
// Names of the four sub-categories that applyCategories sorts into their members, all matched
// without regard to case.
const QString kVipName = QStringLiteral("vip");
const QString kVipSubscriptionName = QStringLiteral("VIP_SUBSCRIPTION");
const QString kSvipName = QStringLiteral("svip");
const QString kSvipSubscriptionName = QStringLiteral("SVIP_SUBSCRIPTION");

// Calls the completion only when it holds a target, so every method here accepts an empty
// std::function.
template <class Fn, class... Args>
void finish(const Fn& completion, Args&&... args)
{
    if (completion)
        completion(std::forward<Args>(args)...);
}

// An absent message becomes the null QString, which callers can tell from an empty one with
// isNull().
QString msgOf(const std::optional<QString>& msg)
{
    return msg.value_or(QString());
}

// A null name never matches; otherwise case is ignored, so "vip", "VIP" and "Vip" all match
// kVipName.
bool sameName(const QString& name, const QString& wanted)
{
    return !name.isNull() && name.compare(wanted, Qt::CaseInsensitive) == 0;
}

// A missing category gives id 0, so comparing against an unloaded category matches only a reply or
// line whose category id is also 0.
qint64 idOf(const VLGdViewModel::CategoryPtr& category)
{
    return category ? category->categoryId : 0;
}

// Reads the "orders" array from the reply's field map; a reply without it passes an invalid
// QVariant to the parser.
VLGdViewModel::OrderList ordersOf(const QVariant& fields)
{
    return OrderInfo::dictArrayToInfoArrayWithDictArray(fields.toMap().value(QStringLiteral("orders")));
}

// Read at each call from the shared client manager, so a change there applies to the next category
// load or subscription query.
bool subscriptionsOn()
{
    return ClientManagerViewModel::sharedBaseViewModel().clientInfo()->isOpenSubscription();
}

}  // namespace

// The shared instance is built over the shared account service.
VLGdViewModel::VLGdViewModel() : VLGdViewModel(UserViewModel::sharedBaseViewModel()) {}

VLGdViewModel::VLGdViewModel(UserViewModel& userVM) : m_userVM(&userVM) {}

// The lambdas look up the shared instance when core calls them, not at install time, so a test
// instance is never reached through these slots.
void VLGdViewModel::installHooks()
{
    CoreHooks& hooks = CoreHooks::shared();
    hooks.getFirstPageOrders = [](CoreHooks::OrdersCompletion completion) {
        sharedBaseViewModel().getFirstPageOrdersCompletetion(std::move(completion));
    };
    hooks.orderArray = [] { return sharedBaseViewModel().orderArray(); };
    hooks.querySubscription = [](CoreHooks::StatusCompletion completion) {
        sharedBaseViewModel().querySubscriptionCompletetion(std::move(completion));
    };
}

// The user is read at each call, so a request made with no user sends id 0 and an empty token.
qint64 VLGdViewModel::userId() const
{
    const std::shared_ptr<User> user = m_userVM->user();
    return user ? user->userId : 0;
}

QString VLGdViewModel::token() const
{
    const std::shared_ptr<User> user = m_userVM->user();
    return user ? user->token : QString();
}

void VLGdViewModel::setCurrentOrder(const std::shared_ptr<const OrderInfo>& order)
{
    // A null order clears the current order; otherwise the record's copy() result is cast back to
    // OrderInfo and that copy is held.
    m_currentOrder = order ? std::static_pointer_cast<OrderInfo>(order->copy()) : nullptr;
}

// ---- Categories and plans -----------------------------------------------------------------------

void VLGdViewModel::getVIPGdsCategoryCompletetion(Completion completion)
{
    // Captured by both nested lambdas, so a reply arriving after this service is destroyed leaves
    // its members alone.
    const std::weak_ptr<void> life = alive();
    WINetworkClient& api = client();
    // Parent 0 asks for the top-level categories.
    api.getGdsCategoryWithPage(1, kCategoryPageSize, 0, [this, life, &api, completion](
                                   bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
        // The first answer is read whatever its status: a refused one has no categories.
        const auto top = VLGdCategoryInfo::dictToInfoArrayWithFields(fields.toMap(), QStringLiteral("categorys"));
        if (top.isEmpty()) {
            finish(completion, success, status, msgOf(msg));
            return;
        }
        // If no top-level category is named like the root, parent stays 0 and the second request
        // asks for the top level again.
        qint64 parent = 0;
        for (const CategoryPtr& category : top) {
            if (sameName(category->name, kVandrelVipRoot)) {
                parent = category->categoryId;
                break;
            }
        }
        // The parent id is narrowed to 32 bits for the request.
        api.getGdsCategoryWithPage(1, kCategoryPageSize, qint32(parent), [this, life, completion](
                                       bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            // A refused second reply passes its own result through and leaves the held categories
            // as they were.
            if (status < 1) {
                finish(completion, success, status, msgOf(msg));
                return;
            }
            const auto subs = VLGdCategoryInfo::dictToInfoArrayWithFields(fields.toMap(), QStringLiteral("categorys"));
            // An accepted reply with no sub-categories completes with success true but status -1
            // and a fixed error text, so callers must read status, not success.
            if (subs.isEmpty()) {
                finish(completion, true, -1, QStringLiteral("服务器异常"));
                return;
            }
            // Categories are applied before the completion, so the caller can ask for plan lists
            // by category from inside it.
            if (!life.expired())
                applyCategories(subs);
            finish(completion, success, status, msgOf(msg));
        });
    });
}

void VLGdViewModel::applyCategories(const QList<CategoryPtr>& categories)
{
    // Read once for the whole list. With subscriptions off, the two subscription members keep
    // whatever they held before; they are not cleared.
    const bool subscriptions = subscriptionsOn();
    for (const CategoryPtr& category : categories) {
        const QString& name = category->name;
        // A later entry with the same name overwrites an earlier one; names matching none of the
        // four are ignored.
        if (sameName(name, kVipName)) {
            m_vipCategory = category;
        } else if (sameName(name, kVipSubscriptionName)) {
            if (subscriptions)
                m_vipSubScriptionCategory = category;
        } else if (sameName(name, kSvipName)) {
            m_sVipCategory = category;
        } else if (sameName(name, kSvipSubscriptionName)) {
            if (subscriptions)
                m_sVipSubScriptionCategory = category;
        }
    }
}

VLGdViewModel::PlanList VLGdViewModel::payablePlans(const PlanList& plans)
{
    // Substring matches, case-sensitive: a payPlatform of "ALI_QR_CODE,WEIXIN_QR_CODE" is kept,
    // while one holding only lowercase names is dropped.
    static const QString kMethods[] = {QStringLiteral("WEIXIN_QR_CODE"), QStringLiteral("ALI_QR_CODE"),
                                       QStringLiteral("ALI_SUBSCRIPTION")};
    PlanList kept;
    for (const auto& plan : plans) {
        // Null plans and plans with no payPlatform are dropped.
        if (!plan || plan->payPlatform.isNull())
            continue;
        if (std::any_of(std::begin(kMethods), std::end(kMethods),
                        [&](const QString& method) { return plan->payPlatform.contains(method); }))
            kept.append(plan);
    }
    return kept;
}

void VLGdViewModel::mergeSubscriptionPlans(PlanList& held, const PlanList& subscriptionPlans)
{
    // Counts every pair with the same non-null goodsCode. Example: held [A, B, C] and subscription
    // plans [B2, C2], whose codes equal those of B and C, give 2 matches; A and B leave the front,
    // and held becomes [B2, C2, C].
    qsizetype matches = 0;
    // Both lists are dereferenced without null checks; the callers here pass only lists built by
    // payablePlans, which drops null entries.
    for (const auto& plan : subscriptionPlans)
        for (const auto& old : std::as_const(held))
            matches += !plan->goodsCode.isNull() && plan->goodsCode == old->goodsCode;
    // Codes repeated within a list can count past its end: then the list just empties.
    held.remove(0, std::min(matches, held.size()));
    held = subscriptionPlans + held;
}

void VLGdViewModel::getGdListWithCategory(const CategoryPtr& category, Completion completion)
{
    if (!category) {
        finish(completion, false, 0, QStringLiteral(""));
        return;
    }
    // The reply is filed by comparing this id with the held categories at reply time; if none
    // matches, the plans are dropped but the completion still runs.
    const qint64 categoryId = category->categoryId;
    const std::weak_ptr<void> life = alive();
    client().getGdsListWithPage(1, kPlanPageSize, categoryId, [this, life, categoryId, completion](
                                    bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
        if (status >= 1 && !life.expired()) {
            const PlanList kept =
                payablePlans(IAPGdsInfo::dictToInfoArrayWithFields(fields.toMap(), QStringLiteral("goods")));
            CacheManager& cache = CacheManager::sharedManager();
            // Plain lists are replaced, even by an empty one, while subscription plans are merged
            // into them only when non-empty. Load a plain list before its subscription list, or
            // the plain load overwrites the merge.
            if (categoryId == idOf(m_vipCategory)) {
                m_vipGoodsArray = kept;
                // Each change rewrites the whole list in the cache under its VIP or SVIP key.
                cache.saveVipList(m_vipGoodsArray, CacheManager::kVIPListKey);
            } else if (categoryId == idOf(m_vipSubScriptionCategory)) {
                if (!kept.isEmpty()) {
                    mergeSubscriptionPlans(m_vipGoodsArray, kept);
                    cache.saveVipList(m_vipGoodsArray, CacheManager::kVIPListKey);
                }
            } else if (categoryId == idOf(m_sVipCategory)) {
                m_sVipGoodsArray = kept;
                cache.saveVipList(m_sVipGoodsArray, CacheManager::kSVIPListKey);
            } else if (categoryId == idOf(m_sVipSubScriptionCategory)) {
                if (!kept.isEmpty()) {
                    mergeSubscriptionPlans(m_sVipGoodsArray, kept);
                    cache.saveVipList(m_sVipGoodsArray, CacheManager::kSVIPListKey);
                }
            }
        }
        finish(completion, success, status, msgOf(msg));
    });
}

// ---- Orders and payment -------------------------------------------------------------------------

void VLGdViewModel::buyGoodsWithSalesPromotion(bool salesPromotion, qint64 couponId, qint32 addressId,
                                               qint32 freightType, const QString& remark,
                                               const QList<std::shared_ptr<VLMakeOrderGdsInfo>>& goodsArray,
                                               const QString& subject, Completion completion)
{
    // Null lines are skipped; if none remain, the call completes with (false, 0, null text) and no
    // order is sent.
    QVariantList lines;
    for (const auto& line : goodsArray)
        if (line)
            lines.append(VLMakeOrderGdsInfo::infoToDictWithInfo(line.get()));
    if (lines.isEmpty()) {
        finish(completion, false, 0, QString());
        return;
    }
    const std::weak_ptr<void> life = alive();
    client().buyGoodsWithUserId(
        userId(), token(), salesPromotion, couponId, addressId, freightType, remark, lines,
        [this, life, subject, completion](bool success, int status, const std::optional<QString>& msg,
                                          const QVariant& fields) {
            // An accepted order replaces currentOrder through setCurrentOrder's copy and then
            // takes the caller's subject; a parse that yields null clears currentOrder.
            if (status > 0 && !life.expired()) {
                setCurrentOrder(OrderInfo::dictToInfoWithDict(fields));
                if (m_currentOrder)
                    m_currentOrder->subject = subject;
            }
            finish(completion, success, status, msgOf(msg));
        });
}

QVariantList VLGdViewModel::matchPropertyIdsWithPropertyArray(const QVariantList& properties,
                                                              const std::shared_ptr<const VLMallSku>& sku)
{
    QVariantList ids;
    // No SKU, or a SKU without propIds, gives an empty list.
    if (!sku || sku->propIds.isNull())
        return ids;
    // Ids are compared as decimal text. Example: "12|40" against properties with ids 40, 12, 40
    // gives [40, 12], in property order with the duplicate once. A piece "012" would not match id
    // 12.
    const QStringList pieces = sku->propIds.split(u'|');
    for (const auto& property : modelsOf<VLGdsProperty>(properties)) {
        const qint64 id = property->propertyId;
        if (pieces.contains(QString::number(id)) && !ids.contains(QVariant(id)))
            ids.append(QVariant(id));
    }
    return ids;
}

void VLGdViewModel::pyOrderWithOrderId(qint64 orderId, const QString& orderCode, const QString& pyType,
                                       const QString& subject, const QString& extra, FieldsCompletion completion)
{
    // Changes no state, so the reply needs no life check; fields reach the caller only for status
    // above 0.
    client().pyOrderWithUserId(userId(), token(), orderId, orderCode, pyType, subject, extra,
                               [completion](bool success, int status, const std::optional<QString>& msg,
                                            const QVariant& fields) {
                                   finish(completion, success, status, msgOf(msg), status > 0 ? fields : QVariant());
                               });
}

void VLGdViewModel::setOrderFlags(OrderInfo& order) const
{
    // With no categories loaded, both ids are 0, so any line whose categoryId is 0 marks the order
    // as VIP.
    const qint64 vip = idOf(m_vipCategory);
    const qint64 svip = idOf(m_sVipCategory);
    order.isVipGoodsOrder = false;
    order.realGoodsCount = 0;
    for (const auto& line : modelsOf<VLGdInfo>(order.goods)) {
        // The order is VIP if any line is in the VIP or SVIP category; realGoodsCount counts the
        // lines whose present flag is false.
        order.isVipGoodsOrder = order.isVipGoodsOrder || line->categoryId == vip || line->categoryId == svip;
        order.realGoodsCount += !line->present;
    }
}

void VLGdViewModel::getFirstPageOrdersCompletetion(OrdersCompletion completion)
{
    // Page 1 makes getOrdersWithPage replace orderArray instead of appending to it.
    auto page = std::make_shared<PageInfo>();
    page->current = 1;
    page->pageSize = kOrderPageSize;
    getOrdersWithPage(page, std::move(completion));
}

void VLGdViewModel::getMoreOrdersCompletetion(OrdersCompletion completion)
{
    // The stored page moves on only with an accepted reply, so a failed request is asked again.
    auto next = std::make_shared<PageInfo>();
    // The stored page is the server's page from the last accepted reply, or the page asked for
    // when the reply had none. It is copied, so the stored record stays unchanged until a reply is
    // accepted.
    if (const std::shared_ptr<PageInfo> stored = m_pageDict.value(kOrderPageKey)) {
        *next = *stored;
        next->current += 1;
    } else {
        next->current = 1;
        next->pageSize = kOrderPageSize;
    }
    getOrdersWithPage(next, std::move(completion));
}

void VLGdViewModel::getOrdersWithPage(const std::shared_ptr<const PageInfo>& page, OrdersCompletion completion)
{
    // A null page asks with a default PageInfo's current and pageSize.
    auto asked = std::make_shared<PageInfo>();
    if (page)
        *asked = *page;
    const std::weak_ptr<void> life = alive();
    client().getMallOrderListWithUserId(
        userId(), token(), asked->current, asked->pageSize,
        [this, life, asked, completion](bool success, int status, const std::optional<QString>& msg,
                                        const QVariant& fields) {
            // A refused reply reports isLastPage true and leaves orderArray and the stored page
            // untouched.
            if (status < 1) {
                finish(completion, success, status, msgOf(msg), true);
                return;
            }
            const OrderList orders = ordersOf(fields);
            const auto replyPage = PageInfo::dictToInfoWithDict(fields.toMap().value(QStringLiteral("page")));
            if (!life.expired()) {
                for (const auto& order : orders)
                    setOrderFlags(*order);
                // Any page other than 1 is appended, so asking for the same later page twice lists
                // its orders twice.
                if (asked->current != 1)
                    m_orderArray += orders;
                else
                    m_orderArray = orders;
                // Stored even when the reply had no page, so getMoreOrdersCompletetion can still
                // step on from what was asked.
                m_pageDict.insert(kOrderPageKey, replyPage ? replyPage : asked);
            }
            const qint64 current = replyPage ? replyPage->current : 0;
            const qint64 pageSize = replyPage ? replyPage->pageSize : 0;
            const qint64 count = replyPage ? replyPage->count : 0;
            // Example: page 2 of size 10 with 5 orders and count 15 gives 10 + 5 >= 15, the last
            // page. With no page in the reply, all three values are 0, so any reply counts as the
            // last page.
            const bool isLastPage = (current - 1) * pageSize + orders.size() >= count;
            finish(completion, success, status, msgOf(msg), isLastPage);
        });
}

// ---- Subscription -------------------------------------------------------------------------------

void VLGdViewModel::querySubscriptionCompletetion(Completion completion)
{
    if (!subscriptionsOn()) {
        finish(completion, false, 0, QStringLiteral(""));
        return;
    }
    const std::weak_ptr<void> life = alive();
    client().getUserOrderSubscriptionWithUserId(
        userId(), token(),
        [this, life, completion](bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            // Only an accepted reply replaces subscriptionInfo; a refused one keeps the previous
            // state.
            if (status > 0 && !life.expired())
                m_subscriptionInfo = SubscriptionInfo::dictToInfoWithDict(fields);
            finish(completion, success, status, msgOf(msg));
        });
}

// ---- Pass-throughs ------------------------------------------------------------------------------

void VLGdViewModel::verifyPayDataWithUserId(qint64 userId, const QString& token, qint64 orderId,
                                            const QString& orderCode, const QString& payPlatform,
                                            const QVariantMap& verifyDict, FieldsCompletion completion)
{
    // Uses the caller's user id and token rather than the current user's, and passes the fields
    // through whatever the status.
    client().pyVerifyWithUserId(userId, token, orderId, orderCode, payPlatform, verifyDict,
                                [completion](bool success, int status, const std::optional<QString>& msg,
                                             const QVariant& fields) {
                                    finish(completion, success, status, msgOf(msg), fields);
                                });
}

void VLGdViewModel::queryOrderStatusWithUserId(qint64 userId, const QString& token, qint64 orderId,
                                               OrderCompletion completion)
{
    // Touches no member; the order is parsed only for status 1 and above, otherwise the completion
    // gets null.
    client().getMallOrderDetailWithUserId(
        userId, token, orderId,
        [completion](bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            finish(completion, success, status, msgOf(msg),
                   status >= 1 ? OrderInfo::dictToInfoWithDict(fields) : std::shared_ptr<OrderInfo>());
        });
}

void VLGdViewModel::getOrderDetailWithOrderId(qint64 orderId, Completion completion)
{
    const std::weak_ptr<void> life = alive();
    // The reply is parsed whatever its status, and the result replaces currentOrder directly, even
    // when it is null; currentGoods becomes its first line, or null.
    client().getMallOrderDetailWithUserId(
        userId(), token(), orderId,
        [this, life, completion](bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            if (!life.expired()) {
                const std::shared_ptr<OrderInfo> order = OrderInfo::dictToInfoWithDict(fields);
                if (order)
                    setOrderFlags(*order);
                m_currentOrder = order;
                const auto lines = order ? modelsOf<VLGdInfo>(order->goods) : QList<std::shared_ptr<VLGdInfo>>();
                m_currentGoods = lines.isEmpty() ? nullptr : lines.first();
            }
            finish(completion, success, status, msgOf(msg));
        });
}

void VLGdViewModel::cancelOrderWithOrderId(qint64 orderId, const QString& reason, const QString& note,
                                           FieldsCompletion completion)
{
    // Passes the fields through whatever the status; no held order is updated.
    client().cancelMallOrderWithUserId(userId(), token(), orderId, reason, note,
                                       [completion](bool success, int status, const std::optional<QString>& msg,
                                                    const QVariant& fields) {
                                           finish(completion, success, status, msgOf(msg), fields);
                                       });
}

void VLGdViewModel::getCurrencyWithPlatforms(const QVariant& platforms, Completion completion)
{
    const std::weak_ptr<void> life = alive();
    client().getCurrencyWithpayPlatforms(
        platforms,
        [this, life, completion](bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            // Only status exactly 1 replaces currencyArr; other accepted statuses leave it as it
            // was.
            if (status == 1 && !life.expired())
                m_currencyArr = CurrencyInfo::dictToInfoArrayWithFields(fields.toMap(), QStringLiteral("payMetadata"));
            finish(completion, success, status, msgOf(msg));
        });
}
