/*
 * Serves the store side of a local development service: the plan catalogue, orders and their
 * payment, coupons, user and system messages, and ad slots with generated banner images. All
 * changing data lives in one JSON object kept in a state file under the service's data directory.
 * Each signed-in handler first calls session(), which loads that object and seeds the user's
 * welcome set. The handler then edits a list inside the map and writes the whole object back with
 * save or saveRecord. Orders are marked paid in markPaid, which payVerify and the exported
 * payOrder behind the /dev/order/pay route both call. The /dev routes let a test set coupons,
 * messages and subscription status directly. Before records leave in a reply, withoutPrivateKeys
 * strips the bookkeeping keys.
 */
#include "StoreRoutes.h"

#include "Pictures.h"

#include "AccountRoutes.h"
#include "DevService.h"
#include "StateFiles.h"

#include "core/model/JsonMappers.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace devservice {

namespace {

// The name is relative to the data directory. readObjectFile and writeObjectFile read and write it
// whole on every load and save.
const QString kStateFile = QStringLiteral("store.json");
constexpr qint64 kFirstOrderId = 7000000000001;  // wider than 32 bits, as the service's are
// Milliseconds in one day. Coupon expiry, dev message and coupon lifetimes, and subscription
// periods are all built from it.
constexpr qint64 kDayMs = 86400000;
// Fifteen minutes, which is 900000 ms. New orders only report this value as orderLifeMillis; no
// code here expires an unpaid order when that time runs out.
constexpr qint64 kOrderLifeMs = 15 * 60 * 1000;
// Keys kept with orders and coupons that the service's replies leave out.
const QStringList kPrivateKeys{"userId", "couponId", "pollsLeft", "couponStatus", "announced", "days", "groupName"};

// ---- state --------------------------------------------------------------------------------------

QVariantMap loadState(const QString& dataDir)
{
    // A missing or fresh state file gives an empty map, so the three id counters are filled in
    // only when absent, and stored values carry on. Orders, coupons and messages each draw ids
    // from their own series, so an order id and a coupon id can never be confused by range.
    QVariantMap state = readObjectFile(dataDir, kStateFile);
    if (!state.contains("nextOrderId"))
        state.insert("nextOrderId", kFirstOrderId);
    if (!state.contains("nextCouponId"))
        state.insert("nextCouponId", 301);
    if (!state.contains("nextMessageId"))
        state.insert("nextMessageId", 1001);
    return state;
}

bool saveState(const QString& dataDir, const QVariantMap& state)
{
    return writeObjectFile(dataDir, kStateFile, state);
}

// The record is taken by value, so the caller's copy keeps its private keys. The strip also
// recurses into "goods" lines: an order's lines lose "days", which markPaid and subscriptionInfo
// still need from the stored copy.
QVariantMap withoutPrivateKeys(QVariantMap record)
{
    for (const QString& key : kPrivateKeys)
        record.remove(key);
    if (record.contains("goods")) {
        QVariantList lines = record.value("goods").toList();
        for (QVariant& line : lines)
            line = withoutPrivateKeys(line.toMap());
        record.insert("goods", lines);
    }
    return record;
}

// Strips private keys from each record of a list, keeping the order. Every list reply passes
// through here after paging.
QVariantList publicList(const QVariantList& records)
{
    QVariantList out;
    for (const QVariant& r : records)
        out.append(withoutPrivateKeys(r.toMap()));
    return out;
}

// Formats a yuan amount with two decimals, as the replies carry prices as strings: 19.9 becomes
// "19.90" and 5 becomes "5.00".
QString price(double yuan)
{
    return QString::number(yuan, 'f', 2);
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Error code -5 is what every signed-in handler returns when session() finds no valid user.
Reply signedOut()
{
    return Reply::error(-5, QStringLiteral("登录信息失效"));
}

// Error code -1 covers any failed state write or membership grant.
Reply unavailable()
{
    return Reply::error(-1, QStringLiteral("服务暂不可用"));
}

// A page size below 1 counts as 1, and total rounds up. For example, count 7 with pageSize 3 gives
// total (7+2)/3 = 3; count 0 gives total 0. current is echoed as sent, even 0.
QVariantMap pageFields(int current, int pageSize, qsizetype count)
{
    const int size = std::max(pageSize, 1);
    return {{"current", current}, {"pageSize", size}, {"count", count}, {"total", int((count + size - 1) / size)}};
}

// One page of a list; pages count from 1.
QVariantList pageOf(const QVariantList& all, int page, int pageSize)
{
    // Page and size are clamped to at least 1. For page 2 with size 3, first is 3, so mid returns
    // items 3 to 5. A first index past the end gives an empty list rather than an error.
    const qsizetype size = std::max(pageSize, 1);
    const qsizetype first = qsizetype(std::max(page, 1) - 1) * size;
    return first >= all.size() ? QVariantList() : all.mid(first, size);
}

// ---- catalogue ----------------------------------------------------------------------------------

struct Plan {
    // The id that orders, coupons and the price lookup in planWithId all match on. Derived ids are
    // goodsId*10+1 for the property and goodsId*10+2 for the sku.
    qint64 goodsId;
    qint64 categoryId;
    const char* goodsCode;
    const char* name;
    // The length of the membership one unit of the plan buys. markPaid multiplies it by the line
    // count.
    int days;
    double originalPrice;
    // The price orders are charged. originalPrice is only shown alongside it.
    double discountPrice;
    // A pipe-separated platform list, passed to the client as it stands.
    const char* payPlatform;
    // Hot plans get a single tag that goodsList turns into a corner picture.
    bool hot;
};

// Plans within a category are listed in array order, and that order sets their rank in goodsList.
// Category ids decide VIP versus SVIP time when an order is paid.
constexpr Plan kPlans[] = {
    {1011, kVipCategoryId, "vip_month", "VIP月卡", 30, 30, 25, "WEIXIN_QR_CODE|ALI_QR_CODE", false},
    {1012, kVipCategoryId, "vip_quarter", "VIP季卡", 90, 88, 68, "WEIXIN_QR_CODE|ALI_QR_CODE", true},
    {1013, kVipCategoryId, "vip_year", "VIP年卡", 365, 298, 198, "WEIXIN_QR_CODE|ALI_QR_CODE", false},
    {1021, kSvipCategoryId, "svip_month", "SVIP月卡", 30, 50, 45, "WEIXIN_QR_CODE|ALI_QR_CODE", false},
    {1022, kSvipCategoryId, "svip_quarter", "SVIP季卡", 90, 148, 118, "WEIXIN_QR_CODE|ALI_QR_CODE", true},
    {1023, kSvipCategoryId, "svip_year", "SVIP年卡", 365, 498, 398, "WEIXIN_QR_CODE|ALI_QR_CODE", false},
    {1031, kVipSubscriptionCategoryId, "vip_month_subscription", "VIP连续包月", 30, 25, 19.9, "ALI_SUBSCRIPTION", false},
    {1041, kSvipSubscriptionCategoryId, "svip_month_subscription", "SVIP连续包月", 30, 45, 39.9, "ALI_SUBSCRIPTION",
     false},
};

// A linear search over the small table. An unknown id gives nullptr, which orderLines turns into a
// rejected order.
const Plan* planWithId(qint64 goodsId)
{
    for (const Plan& p : kPlans)
        if (p.goodsId == goodsId)
            return &p;
    return nullptr;
}

// The subscription SVIP category counts as SVIP too, so paying for it grants SVIP time rather than
// VIP.
bool isSvipCategory(qint64 categoryId)
{
    return categoryId == kSvipCategoryId || categoryId == kSvipSubscriptionCategoryId;
}

// Any category outside the four known ones gets an empty name.
QString categoryName(qint64 categoryId)
{
    switch (categoryId) {
    case kVipCategoryId: return QStringLiteral("vip");
    case kSvipCategoryId: return QStringLiteral("svip");
    case kVipSubscriptionCategoryId: return QStringLiteral("VIP_SUBSCRIPTION");
    case kSvipSubscriptionCategoryId: return QStringLiteral("SVIP_SUBSCRIPTION");
    default: return QString();
    }
}

// Every category reports the VIP root as its root, the root and the gift category included, with
// no image and no sub-categories.
QVariantMap category(qint64 id, const QString& name, const QString& desc, qint64 parent)
{
    return {{"categoryId", id},   {"name", name},         {"imageUrl", QStringLiteral("")}, {"desc", desc},
            {"subCategoryArray", QVariantList()}, {"parentCategoryId", parent}, {"rootCategoryId", kVipRootCategoryId}};
}

QVariantMap planFields(const Plan& p, int rank)
{
    // For goodsId 1012, the property id is 10121 and the sku id below is 10122. makeOrder rebuilds
    // the same two ids for its lines.
    const qint64 propertyId = p.goodsId * 10 + 1;
    const QVariantMap property{{"id", propertyId},
                               {"propertyName", QStringLiteral("时长")},
                               {"propertyType", QStringLiteral("DURATION")},
                               {"propertyValue", QStringLiteral("%1天").arg(p.days)}};
    const QVariantMap sku{{"id", p.goodsId * 10 + 2},
                          {"propIds", QString::number(propertyId)},
                          {"inventory", 9999},
                          {"originalPrice", price(p.originalPrice)},
                          {"discountPrice", price(p.discountPrice)}};
    QVariantList tags;
    // Tag type 2 is the only kind produced here. A plan that is not hot gets an empty tag list.
    if (p.hot)
        tags.append(QVariantMap{{"id", p.goodsId}, {"title", QStringLiteral("热销")}, {"type", 2}});
    return {{"categoryId", p.categoryId},
            {"categoryName", categoryName(p.categoryId)},
            {"payPlatform", QString::fromUtf8(p.payPlatform)},
            {"goodsId", p.goodsId},
            {"goodsCode", QString::fromUtf8(p.goodsCode)},
            {"name", QString::fromUtf8(p.name)},
            {"desc", QStringLiteral("%1天会员").arg(p.days)},
            {"count", 9999},
            {"imageUrl", QStringLiteral("")},
            {"originalPrice", price(p.originalPrice)},
            {"discountPrice", price(p.discountPrice)},
            {"sale", true},
            {"virtual", true},
            {"rank", rank},
            {"rootCategoryId", kVipRootCategoryId},
            {"properties", QVariantList{property}},
            {"skues", QVariantList{sku}},
            {"tags", tags}};
}

// A missing parentCategoryId reads as 0 and lists the two top-level categories. The VIP root lists
// its four sub-categories. Any other parent gives an empty page.
Reply goodsCategories(const Request& request)
{
    QVariantList list;
    const qint64 parent = request.param("parentCategoryId").toLongLong();
    if (parent == 0) {
        list = {category(kVipRootCategoryId, QStringLiteral("VandrelVIP"), QStringLiteral("会员"), 0),
                category(900, QStringLiteral("Gift"), QStringLiteral("礼品"), 0)};
    } else if (parent == kVipRootCategoryId) {
        // Each sub-category's description is its name in upper case, so "vip" gets "VIP". The
        // subscription names are already upper case.
        for (qint64 id : {kVipCategoryId, kSvipCategoryId, kVipSubscriptionCategoryId, kSvipSubscriptionCategoryId})
            list.append(category(id, categoryName(id), categoryName(id).toUpper(), kVipRootCategoryId));
    }
    // pageFields is given the raw page number while pageOf clamps it, so page 0 returns the first
    // page but reports current 0.
    const int pageSize = request.param("pageSize").toInt();
    return Reply::ok(QVariantMap{{"categorys", pageOf(list, request.param("page").toInt(), pageSize)},
                                 {"page", pageFields(request.param("page").toInt(), pageSize, list.size())}});
}

// An unknown or missing categoryId matches no plan and gives an empty list with count 0.
Reply goodsList(const Request& request)
{
    const qint64 categoryId = request.param("categoryId").toLongLong();
    QVariantList list;
    // Rank counts from 1 within the requested category, so the first VIP plan and the first SVIP
    // plan both get rank 1.
    int rank = 0;
    for (const Plan& p : kPlans) {
        if (p.categoryId != categoryId)
            continue;
        QVariantMap plan = planFields(p, ++rank);
        // A tagged plan's corner shows the tag as a picture.
        QVariantList tags = plan.value("tags").toList();
        if (!tags.isEmpty()) {
            QVariantMap tag = tags.first().toMap();
            // The picture address is built from the service's own base URL, so the client fetches
            // it from this service.
            tag.insert("titleImageUrl", request.service.baseUrl() + QStringLiteral("/img/plan/hot.png"));
            tags[0] = tag;
            plan.insert("tags", tags);
        }
        list.append(plan);
    }
    const int pageSize = request.param("pageSize").toInt();
    return Reply::ok(QVariantMap{{"goods", pageOf(list, request.param("page").toInt(), pageSize)},
                                 {"page", pageFields(request.param("page").toInt(), pageSize, list.size())}});
}

// ---- coupons ------------------------------------------------------------------------------------
// Coupon states: 0 not used, 1 used, 2 expired. Types: 2 discount, 3 exchange.

QVariantMap newCoupon(QVariantMap& state, qint32 userId, const QString& title, int couponType, const QVariantMap& props,
                      int source, const QString& sourceName)
{
    // Takes the next coupon id and advances the counter in the same state map. The caller must
    // save that map, or the id is reused later.
    const qint64 id = state.value("nextCouponId").toLongLong();
    state.insert("nextCouponId", id + 1);
    // New coupons start unused, giftable and not yet announced, and are valid for 30 days from
    // now.
    return {{"id", id},
            {"title", title},
            {"giftable", 1},
            {"expireTime", nowMs() + 30 * kDayMs},
            {"startTime", nowMs()},
            {"source", source},
            {"sourceName", sourceName},
            {"props", props},
            {"couponType", couponType},
            {"userId", userId},
            {"couponStatus", 0},
            {"announced", false}};
}

QVariantMap discountProps(double fee, double reachedPrice)
{
    // The range covers only the plain VIP and SVIP categories, so these coupons never fit a
    // subscription plan.
    const QVariantList range{QVariantMap{{"categoryId", kVipCategoryId}, {"goods", QVariantList()}},
                             QVariantMap{{"categoryId", kSvipCategoryId}, {"goods", QVariantList()}}};
    // fee is the amount taken off, and reachedPrice is the smallest order amount the coupon
    // applies to.
    return {{"fee", fee},
            {"desc", QStringLiteral("满%1元可用").arg(reachedPrice)},
            {"reachedPrice", reachedPrice},
            {"usableRange", range},
            {"type", QStringLiteral("DISCOUNT")}};
}

void addMessage(QVariantMap& state, qint32 userId, const QString& title, const QString& content, const QString& url)
{
    // Takes the next message id from the shared counter and appends to the single list of all
    // users' messages, tagged with the user id.
    QVariantList messages = state.value("messages").toList();
    const qint64 id = state.value("nextMessageId").toLongLong();
    state.insert("nextMessageId", id + 1);
    messages.append(QVariantMap{{"messageId", id},
                                {"userId", userId},
                                {"read", 0},
                                {"title", title},
                                {"content", content},
                                {"url", url},
                                {"createTime", QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss")}});
    state.insert("messages", messages);
}

// Every account starts with a welcome set: two discount coupons and a one-day VIP exchange coupon.
void seedUser(QVariantMap& state, qint32 userId)
{
    // The seededUsers list makes seeding happen once per user id. A repeat call returns before any
    // coupon ids are drawn.
    QVariantList seeded = state.value("seededUsers").toList();
    if (seeded.contains(userId))
        return;
    seeded.append(userId);
    state.insert("seededUsers", seeded);
    QVariantList coupons = state.value("coupons").toList();
    const QString welcome = QStringLiteral("新用户奖励");
    // The first seeded user gets coupon ids 301, 302 and 303 in this order. Their source 1 is the
    // reward type queryReward looks for.
    coupons.append(newCoupon(state, userId, QStringLiteral("5元代金券"), 2, discountProps(5, 20), 1, welcome));
    coupons.append(newCoupon(state, userId, QStringLiteral("10元代金券"), 2, discountProps(10, 60), 1, welcome));
    coupons.append(newCoupon(state, userId, QStringLiteral("1天VIP体验券"), 3,
                             {{"duration", 1},
                              {"unit", QStringLiteral("DAY")},
                              {"origin", QStringLiteral("")},
                              {"dest", QStringLiteral("vip_month")},
                              {"type", QStringLiteral("EXCHANGE")},
                              {"desc", QStringLiteral("兑换1天VIP")}},
                             1, welcome));
    state.insert("coupons", coupons);
    // The welcome message takes the next message id after the coupons, for example 1001 on a fresh
    // state.
    addMessage(state, userId, QStringLiteral("欢迎使用"), QStringLiteral("新用户礼包已放入您的卡券"), QStringLiteral(""));
}

// The signed-in user of a store request with the state loaded; none when the session is not valid.
struct Session {
    // Zero is never a valid value here, because session() returns nothing for user id 0.
    qint32 userId = 0;
    QVariantMap state;

    // Writes the whole state, including whatever seeding session() did.
    bool save(const Request& request) const { return saveState(request.service.dataDir(), state); }

    // Puts a changed record back at its place in the list under key, and saves the state.
    bool saveRecord(const Request& request, const char* key, QVariantList& list, qsizetype at,
                    const QVariantMap& record)
    {
        // at must be a valid index into list, as found by couponOf or orderOf on that same list.
        // list is the caller's copy, so it is stored back under key before saving.
        list[at] = record;
        state.insert(key, list);
        return save(request);
    }
};

// Every call reloads the state file, so two Sessions never share edits. Each handler must save its
// own before returning.
std::optional<Session> session(const Request& request)
{
    const qint32 userId = signedInUserId(request);
    if (userId == 0)
        return std::nullopt;
    Session s{userId, loadState(request.service.dataDir())};
    // Seeding happens on every session, even for read-only routes. That is why couponList,
    // orderList and the other readers still save: the welcome set would otherwise be rebuilt, with
    // fresh ids, on each request.
    seedUser(s.state, userId);
    return s;
}

// The user's own coupon with the id, or -1.
qsizetype couponOf(const QVariantList& coupons, qint32 userId, qint64 couponId)
{
    // Matches on both id and owner, so a coupon id belonging to another user is reported as
    // missing.
    return indexWhere(coupons, [&](const QVariantMap& c) {
        return c.value("id").toLongLong() == couponId && c.value("userId").toInt() == userId;
    });
}

// Only unused discount coupons (type 2, status 0) qualify, and only when the amount reaches
// reachedPrice and the category is in usableRange.
bool usableFor(const QVariantMap& coupon, qint64 categoryId, double amount)
{
    const QVariantMap props = coupon.value("props").toMap();
    // For example, the 10-off coupon with reachedPrice 60 fails for a 25.00 VIP month but passes
    // for a 68.00 VIP quarter.
    if (coupon.value("couponType").toInt() != 2 || coupon.value("couponStatus").toInt() != 0
        || props.value("reachedPrice").toDouble() > amount)
        return false;
    for (const QVariant& range : props.value("usableRange").toList())
        if (range.toMap().value("categoryId").toLongLong() == categoryId)
            return true;
    return false;
}

// Status and type must both match exactly. A missing parameter reads as 0, so a call without
// couponType matches no coupon, since coupon types are 2 or 3.
Reply couponList(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    const int status = request.param("couponStatus").toInt();
    const int type = request.param("couponType").toInt();
    QVariantList mine;
    for (const QVariant& c : s->state.value("coupons").toList()) {
        const QVariantMap m = c.toMap();
        if (m.value("userId").toInt() == s->userId && m.value("couponStatus").toInt() == status
            && m.value("couponType").toInt() == type)
            mine.append(m);
    }
    // The list is read-only, but the save keeps any welcome set seeded by this request.
    if (!s->save(request))
        return unavailable();
    const int page = request.param("page").toInt();
    const int pageSize = request.param("pageSize").toInt();
    return Reply::ok(QVariantMap{{"coupons", publicList(pageOf(mine, page, pageSize))},
                                 {"total", mine.size()},
                                 {"page", pageFields(page, pageSize, mine.size())}});
}

Reply couponGift(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    QVariantList coupons = s->state.value("coupons").toList();
    const qsizetype at = couponOf(coupons, s->userId, request.param("couponId").toLongLong());
    if (at < 0)
        return Reply::error(-1, QStringLiteral("卡券不存在"));
    QVariantMap coupon = coupons.at(at).toMap();
    // Used or expired coupons, and any with giftable 0, stay with their owner.
    if (coupon.value("couponStatus").toInt() != 0 || coupon.value("giftable").toInt() == 0)
        return Reply::error(-1, QStringLiteral("该卡券不可赠送"));
    // The receiver is looked up from the "give" parameter. An unknown receiver gives error code
    // -3, unlike the other failures here.
    const qint32 receiver = receiverUserId(request.service.dataDir(), request.param("give").toString());
    if (receiver == 0)
        return Reply::error(-3, QStringLiteral("受赠账号不存在"));
    if (receiver == s->userId)
        return Reply::error(-1, QStringLiteral("不能赠送给自己"));
    // Ownership moves by rewriting userId, and the coupon keeps its id. Source 2 with announced
    // false makes queryReward with rewardType 2 report it once to the receiver.
    coupon.insert("userId", receiver);
    coupon.insert("source", 2);
    coupon.insert("sourceName", QStringLiteral("好友赠送"));
    coupon.insert("announced", false);
    return s->saveRecord(request, "coupons", coupons, at, coupon) ? Reply::ok() : unavailable();
}

// SVIP time and VIP time go to separate member groups.
bool grantPlanTime(const QString& dataDir, qint32 userId, bool svip, qint64 seconds)
{
    return grantMembership(dataDir, userId, svip ? "vandrel_svip" : "vandrel_vip", svip ? kSvipGroupId : kVipGroupId,
                           seconds);
}

// The unit is matched case-insensitively, and anything other than minute or hour counts as days.
// For example, duration 2 with unit "hour" gives 7200, and duration 1 with unit "DAY" gives 86400.
qint64 durationSeconds(const QVariantMap& props)
{
    const QString unit = props.value("unit").toString().toUpper();
    // A fractional duration is cut toward zero, so 1.5 days counts as 1 day.
    const qint64 duration = qint64(props.value("duration").toDouble());
    if (unit == QLatin1String("MINUTE"))
        return duration * 60;
    if (unit == QLatin1String("HOUR"))
        return duration * 3600;
    return duration * 86400;
}

// Exchange coupons turn into membership time; discount coupons are used with an order.
Reply couponConsume(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    QVariantList coupons = s->state.value("coupons").toList();
    const qsizetype at = couponOf(coupons, s->userId, request.param("couponId").toLongLong());
    if (at < 0)
        return Reply::error(-1, QStringLiteral("卡券不存在"));
    QVariantMap coupon = coupons.at(at).toMap();
    if (coupon.value("couponStatus").toInt() != 0)
        return Reply::error(-1, QStringLiteral("卡券已使用"));
    if (coupon.value("couponType").toInt() != 3)
        return Reply::error(-1, QStringLiteral("该卡券只能在下单时使用"));
    const QVariantMap props = coupon.value("props").toMap();
    // A dest starting with "svip" grants SVIP time. Any other dest, such as the welcome coupon's
    // "vip_month", grants VIP time.
    const bool svip = props.value("dest").toString().startsWith(QLatin1String("svip"));
    // Time is granted before the coupon is marked used. A failed grant leaves the coupon unused
    // and returns -1.
    if (!grantPlanTime(request.service.dataDir(), s->userId, svip, durationSeconds(props)))
        return unavailable();
    coupon.insert("couponStatus", 1);
    return s->saveRecord(request, "coupons", coupons, at, coupon) ? Reply::ok() : unavailable();
}

// Goods lines as the client sends them: goodsId, count (and property ids the stand-in ignores).
struct Line {
    // plan points into kPlans, so it stays valid for the whole run.
    const Plan* plan;
    int count;
};

std::optional<QList<Line>> orderLines(const QVariant& goods)
{
    // The goods parameter must arrive as a JSON array. An object or a string is refused outright.
    if (goods.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<Line> lines;
    for (const QVariant& g : goods.toList()) {
        const QVariantMap m = g.toMap();
        const Plan* plan = planWithId(m.value("goodsId").toLongLong());
        // A line without count orders one unit. Any line with an unknown goodsId, or a count
        // outside 1 to 99, rejects the whole order.
        const int count = m.value("count", 1).toInt();
        if (!plan || count < 1 || count > 99)
            return std::nullopt;
        lines.append({plan, count});
    }
    if (lines.isEmpty())
        return std::nullopt;
    return lines;
}

// Adds up discountPrice times count. For example, two VIP months (25) and one VIP quarter (68)
// total 118.
double total(const QList<Line>& lines)
{
    double sum = 0;
    for (const Line& l : lines)
        sum += l.plan->discountPrice * l.count;
    return sum;
}

Reply cashSelect(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    const auto lines = orderLines(request.param("goods"));
    if (!lines)
        return Reply::error(-1, QStringLiteral("商品不存在"));
    // Each goods line is a plan of its own (the VIP page asks for all its plans at once): a coupon
    // comes back when it fits one of them, its ranges listing the goods it fits.
    QVariantList usable;
    // Coupons of any type or status are looked at, but usableFor lets only unused discount coupons
    // produce goods, so the others are dropped by the fits check.
    for (const QVariant& c : s->state.value("coupons").toList()) {
        QVariantMap m = c.toMap();
        if (m.value("userId").toInt() != s->userId)
            continue;
        QVariantMap props = m.value("props").toMap();
        QVariantList ranges;
        bool fits = false;
        for (const QVariant& r : props.value("usableRange").toList()) {
            QVariantMap range = r.toMap();
            QVariantList goods;
            // Each line is judged on its own amount, not the sum. With the 10-off coupon
            // (reachedPrice 60) and the three VIP plans, the VIP range lists goods 1012 and 1013,
            // and the SVIP range stays empty.
            for (const Line& l : *lines)
                if (l.plan->categoryId == range.value("categoryId").toLongLong()
                    && usableFor(m, l.plan->categoryId, l.plan->discountPrice * l.count))
                    goods.append(QVariantMap{{"goodsId", l.plan->goodsId}});
            // A coupon is returned if any one of its ranges gained goods. Empty ranges are still
            // sent, with an empty goods list.
            fits = fits || !goods.isEmpty();
            range.insert("goods", goods);
            ranges.append(range);
        }
        if (!fits)
            continue;
        props.insert("usableRange", ranges);
        m.insert("props", props);
        usable.append(m);
    }
    // This save only keeps seeding, because the coupons listed here are altered copies that are
    // never stored.
    s->save(request);
    return Reply::ok(QVariantMap{{"coupons", publicList(usable)}});
}

// Reward type 1: the new-user coupons, each announced once.
Reply queryReward(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    const int rewardType = request.param("rewardType").toInt();
    QVariantList coupons = s->state.value("coupons").toList();
    QVariantList fresh;
    for (qsizetype i = 0; i < coupons.size(); ++i) {
        QVariantMap m = coupons.at(i).toMap();
        // The source doubles as the reward type: 1 for the welcome set, 2 for gifts and 3 for
        // dev-issued coupons. Each coupon is reported only on the first query after it appears.
        if (m.value("userId").toInt() == s->userId && m.value("source").toInt() == rewardType
            && !m.value("announced").toBool()) {
            m.insert("announced", true);
            coupons[i] = m;
            fresh.append(m);
        }
    }
    // The announced flags are stored before replying, so a failed save returns -1 and the same
    // coupons are offered again next time.
    s->state.insert("coupons", coupons);
    if (!s->save(request))
        return unavailable();
    return Reply::ok(QVariantMap{{"coupons", publicList(fresh)}});
}

// ---- orders -------------------------------------------------------------------------------------

// Paid: the plans extend the buyer's membership, and a used coupon is spent.
bool markPaid(const QString& dataDir, QVariantMap& state, QVariantMap& order)
{
    // Works on an order taken from state, which the caller still has to put back and save. order
    // and state are both changed in place.
    const qint32 userId = order.value("userId").toInt();
    for (const QVariant& g : order.value("goods").toList()) {
        const QVariantMap line = g.toMap();
        const bool svip = isSvipCategory(line.value("categoryId").toLongLong());
        // The stored "days" of each line is used. A VIP quarter line with count 2 grants
        // 90*86400*2 = 15552000 seconds. A count below 1 counts as 1.
        const qint64 seconds = line.value("days").toLongLong() * 86400 * std::max(1, line.value("count").toInt());
        if (!grantPlanTime(dataDir, userId, svip, seconds))
            return false;
    }
    order.insert("orderStatus", kOrderPaid);
    order.insert("orderStatusInfo", QStringLiteral("已支付"));
    order.insert("updateTime", nowMs());
    // The coupon is found by id alone, whoever holds it now. An id that no longer exists is
    // skipped without failing the payment.
    if (const qint64 couponId = order.value("couponId").toLongLong(); couponId > 0) {
        QVariantList coupons = state.value("coupons").toList();
        const qsizetype at = indexWhere(coupons, [&](const QVariantMap& c) { return c.value("id").toLongLong() == couponId; });
        if (at >= 0) {
            QVariantMap coupon = coupons.at(at).toMap();
            coupon.insert("couponStatus", 1);
            coupons[at] = coupon;
            state.insert("coupons", coupons);
        }
    }
    // The payment message goes to the buyer and links to the membership page.
    addMessage(state, userId, QStringLiteral("支付成功"),
               QStringLiteral("订单%1已支付，会员时长已到账").arg(order.value("orderCode").toString()),
               QStringLiteral("//myVip"));
    return true;
}

// Matches on both order id and owner, so users only reach their own orders.
qsizetype orderOf(const QVariantList& orders, qint32 userId, qint64 orderId)
{
    return indexWhere(orders, [&](const QVariantMap& o) {
        return o.value("orderId").toLongLong() == orderId && o.value("userId").toInt() == userId;
    });
}

Reply makeOrder(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    const auto lines = orderLines(request.param("goods"));
    if (!lines)
        return Reply::error(-1, QStringLiteral("商品不存在"));
    // The sum is checked for the coupon before any id is taken, so a refused coupon leaves
    // nextOrderId unchanged.
    double sum = total(*lines);
    double fee = 0;
    const qint64 couponId = request.param("couponId").toLongLong();
    if (couponId > 0) {
        const QVariantList coupons = s->state.value("coupons").toList();
        const qsizetype at = couponOf(coupons, s->userId, couponId);
        // The category tested is the first line's, while the amount is the whole sum. A 60-minimum
        // coupon therefore fits a VIP month line plus a 68 quarter line, because the sum 93
        // passes.
        if (at < 0 || !usableFor(coupons.at(at).toMap(), lines->first().plan->categoryId, sum))
            return Reply::error(-1, QStringLiteral("优惠券不可用"));
        fee = coupons.at(at).toMap().value("props").toMap().value("fee").toDouble();
    }
    // The coupon fee is taken off the sum, with a floor of 0.01. For example, 68 with a 10 fee
    // gives 58.00, and 25 with a 30 fee gives 0.01.
    const double salePrice = std::max(0.01, sum - fee);
    // The id is taken from state and advanced here. It only persists with the save further down.
    const qint64 orderId = s->state.value("nextOrderId").toLongLong();
    s->state.insert("nextOrderId", orderId + 1);
    QVariantList goods;
    int quantity = 0;
    for (const Line& l : *lines) {
        quantity += l.count;
        goods.append(QVariantMap{{"categoryId", l.plan->categoryId},
                                 {"categoryName", categoryName(l.plan->categoryId)},
                                 {"goodsId", l.plan->goodsId},
                                 {"goodsCode", QString::fromUtf8(l.plan->goodsCode)},
                                 {"name", QString::fromUtf8(l.plan->name)},
                                 {"count", l.count},
                                 {"originalPrice", price(l.plan->originalPrice)},
                                 {"discountPrice", price(l.plan->discountPrice)},
                                 {"salePrice", price(l.plan->discountPrice * l.count)},
                                 {"skuId", l.plan->goodsId * 10 + 2},
                                 {"propIds", QString::number(l.plan->goodsId * 10 + 1)},
                                 {"present", false},
                                 {"days", l.plan->days}});
    }
    const qint64 now = nowMs();
    // The code is "VO", then the local time to the second, then orderId modulo 100000 without
    // padding. Order 7000000000001 gets a code ending in "1".
    const QVariantMap order{{"orderId", orderId},
                            {"orderCode", QStringLiteral("VO%1%2").arg(QDateTime::currentDateTime().toString("yyyyMMddHHmmss")).arg(orderId % 100000)},
                            {"orderStatus", kOrderUnpaid},
                            {"orderStatusInfo", QStringLiteral("待支付")},
                            {"orderLifeMillis", kOrderLifeMs},
                            {"salePrice", price(salePrice)},
                            {"discountPrice", price(fee)},
                            {"preferential", price(fee)},
                            {"brokage", price(0)},
                            {"makeTime", now},
                            {"creatTime", now},
                            {"updateTime", now},
                            {"goods", goods},
                            {"count", quantity},
                            {"payPlatform", QStringLiteral("")},
                            {"remark", request.param("remark").toString()},
                            {"userId", s->userId},
                            {"couponId", couponId}};
    QVariantList orders = s->state.value("orders").toList();
    orders.append(order);
    s->state.insert("orders", orders);
    if (!s->save(request))
        return unavailable();
    // The coupon and user ids are stripped from the reply, but they stay in the stored order so
    // that markPaid and orderOf can use them.
    return Reply::ok(withoutPrivateKeys(order));
}

// Starts the payment: the pay data is the address that, opened, pays the order. Nothing else
// pays it: polling the orders only reads them.
Reply payOrderRoute(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    QVariantList orders = s->state.value("orders").toList();
    const qsizetype at = orderOf(orders, s->userId, request.param("orderId").toLongLong());
    // The orderCode must match the stored one as well as the id. A wrong code reads as a missing
    // order.
    if (at < 0 || orders.at(at).toMap().value("orderCode") != request.param("orderCode"))
        return Reply::error(-1, QStringLiteral("订单不存在"));
    QVariantMap order = orders.at(at).toMap();
    if (order.value("orderStatus").toInt() != kOrderUnpaid)
        return Reply::error(-1, QStringLiteral("订单状态不允许支付"));
    const QString platform = request.param("payPlatform").toString();
    if (platform.isEmpty())
        return Reply::error(-1, QStringLiteral("请选择支付方式"));
    // The chosen platform is recorded on the order. subscriptionInfo reports it later as the
    // renewal platform.
    order.insert("payPlatform", platform);
    if (!s->saveRecord(request, "orders", orders, at, order))
        return unavailable();
    // payData points at this service's /dev/order/pay route with the order code, and opening it
    // runs payOrder.
    return Reply::ok(QVariantMap{{"payPlatform", platform},
                                 {"orderId", order.value("orderId")},
                                 {"salePrice", order.value("salePrice")},
                                 {"brokage", price(0)},
                                 {"exchangeRate", QStringLiteral("1")},
                                 {"currencyName", QStringLiteral("CNY")},
                                 {"payData", QStringLiteral("%1/dev/order/pay?orderCode=%2")
                                                 .arg(request.service.baseUrl(), order.value("orderCode").toString())}});
}

Reply payVerify(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    const QVariant verifyData = request.param("verifyData");
    // Any present, non-null verifyData is accepted, whatever its content.
    if (!verifyData.isValid() || json::isNull(verifyData))
        return Reply::error(-1, QStringLiteral("支付凭证无效"));
    QVariantList orders = s->state.value("orders").toList();
    const qsizetype at = orderOf(orders, s->userId, request.param("orderId").toLongLong());
    if (at < 0)
        return Reply::error(-1, QStringLiteral("订单不存在"));
    QVariantMap order = orders.at(at).toMap();
    // Only an unpaid order is paid here. An order already paid or cancelled is saved unchanged and
    // its current status returned, so repeating the call grants no more time.
    if (order.value("orderStatus").toInt() == kOrderUnpaid && !markPaid(request.service.dataDir(), s->state, order))
        return unavailable();
    if (!s->saveRecord(request, "orders", orders, at, order))
        return unavailable();
    return Reply::ok(QVariantMap{{"orderId", order.value("orderId")}, {"orderStatus", order.value("orderStatus")}});
}

Reply orderList(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    QVariantList mine;
    for (const QVariant& o : s->state.value("orders").toList())
        if (o.toMap().value("userId").toInt() == s->userId)
            mine.prepend(o);  // newest first
    // Saved only to keep seeding. The order list itself is unchanged.
    if (!s->save(request))
        return unavailable();
    const int page = request.param("page").toInt();
    const int pageSize = request.param("pageSize").toInt();
    return Reply::ok(QVariantMap{{"orders", publicList(pageOf(mine, page, pageSize))},
                                 {"page", pageFields(page, pageSize, mine.size())}});
}

Reply orderDetail(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    const QVariantList orders = s->state.value("orders").toList();
    const qsizetype at = orderOf(orders, s->userId, request.param("orderId").toLongLong());
    // The save comes before the missing-order check, so a new user's welcome set is kept even when
    // the lookup fails.
    if (!s->save(request))
        return unavailable();
    if (at < 0)
        return Reply::error(-1, QStringLiteral("订单不存在"));
    return Reply::ok(withoutPrivateKeys(orders.at(at).toMap()));
}

Reply orderCancel(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    QVariantList orders = s->state.value("orders").toList();
    const qsizetype at = orderOf(orders, s->userId, request.param("orderId").toLongLong());
    if (at < 0)
        return Reply::error(-1, QStringLiteral("订单不存在"));
    QVariantMap order = orders.at(at).toMap();
    if (order.value("orderStatus").toInt() != kOrderUnpaid)
        return Reply::error(-1, QStringLiteral("订单无法取消"));
    // Only unpaid orders reach this point. A paid order cannot be cancelled, and a cancelled one
    // cannot be paid, because both payment paths require kOrderUnpaid.
    order.insert("orderStatus", kOrderCancelled);
    order.insert("orderStatusInfo", QStringLiteral("已取消"));
    order.insert("updateTime", nowMs());
    return s->saveRecord(request, "orders", orders, at, order) ? Reply::ok() : unavailable();
}

Reply currency(const Request&)
{
    // Every platform reports a ratio of 1 to the yuan.
    auto entry = [](const char* platform, const char* note) {
        return QVariantMap{{"ratio", QStringLiteral("1")},
                           {"extra", QStringLiteral("")},
                           {"payPlatform", QString::fromUtf8(platform)},
                           {"note", QString::fromUtf8(note)},
                           {"cnname", QStringLiteral("人民币")}};
    };
    return Reply::ok(QVariantMap{{"payMetadata", QVariantList{entry("WEIXIN_QR_CODE", "微信支付"),
                                                              entry("ALI_QR_CODE", "支付宝"),
                                                              entry("ALI_SUBSCRIPTION", "支付宝自动续费")}}});
}

// Running while the last paid subscription plan's period lasts.
Reply subscriptionInfo(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    QVariantMap info{{"hasAppleSubscribed", false}, {"status", QStringLiteral("UNSUBSCRIBED")}};
    // Orders are scanned in stored order, and each subscription line overwrites info, so the last
    // paid subscription line wins.
    for (const QVariant& o : s->state.value("orders").toList()) {
        const QVariantMap order = o.toMap();
        if (order.value("userId").toInt() != s->userId || order.value("orderStatus").toInt() != kOrderPaid)
            continue;
        for (const QVariant& g : order.value("goods").toList()) {
            const QVariantMap line = g.toMap();
            const QString code = line.value("goodsCode").toString();
            if (!code.contains(QLatin1String("subscription")))
                continue;
            // The period runs from the order's last update, which for a paid order is its payment
            // time. For example, a 30-day plan paid now expires 30*86400000 ms later.
            const qint64 expire = order.value("updateTime").toLongLong() + line.value("days").toLongLong() * kDayMs;
            info = {{"hasAppleSubscribed", false},
                    {"status", expire > nowMs() ? QStringLiteral("EFFECTIVE") : QStringLiteral("EXPIRED")},
                    {"productCode", code},
                    {"platform", order.value("payPlatform")},
                    {"renewalAmount", line.value("discountPrice")},
                    {"expireTime", expire},
                    {"nextPeriodProduct", code}};
        }
    }
    // A status set through the dev route stands in for the renewal platform's state.
    const QString forced = s->state.value("subscriptionStatus").toMap().value(QString::number(s->userId)).toString();
    // A forced status overrides the computed one. With no paid subscription, the fields for a VIP
    // monthly plan are filled in, with an expiry one day from now.
    if (!forced.isEmpty()) {
        info.insert("status", forced);
        if (!info.contains("productCode")) {
            info.insert("productCode", QStringLiteral("vip_month_subscription"));
            info.insert("platform", QStringLiteral("ALI_SUBSCRIPTION"));
            info.insert("expireTime", nowMs() + kDayMs);
            info.insert("nextPeriodProduct", QStringLiteral("vip_month_subscription"));
        }
    }
    // The result of this save is not consulted. It only keeps the seeding done by session().
    s->save(request);
    return Reply::ok(info);
}

HttpResponse payDevRoute(const Request& request)
{
    const QString dataDir = request.service.dataDir();
    qint64 orderId = request.http.query.queryItemValue(QStringLiteral("orderId")).toLongLong();
    const QString code = request.http.query.queryItemValue(QStringLiteral("orderCode"), QUrl::FullyDecoded);
    // A non-zero orderId wins. The code is only looked up when orderId is missing or 0, and an
    // unknown code leaves orderId 0, which payOrder refuses.
    if (orderId == 0 && !code.isEmpty()) {
        const QVariantList orders = loadState(dataDir).value("orders").toList();
        const qsizetype at = indexWhere(orders, [&](const QVariantMap& o) { return o.value("orderCode") == code; });
        if (at >= 0)
            orderId = orders.at(at).toMap().value("orderId").toLongLong();
    }
    HttpResponse response;
    // The payment runs without a signed-in session, for any user's order. Status 404 covers a
    // missing order and one that is not unpaid.
    const bool ok = payOrder(dataDir, orderId);
    response.status = ok ? 200 : 404;
    response.body = ok ? "paid\n" : "no unpaid order\n";
    return response;
}

// /dev/subscription/status?account=A&status=S (an empty S clears it)
HttpResponse subscriptionStatusDevRoute(const Request& request)
{
    // The account name is resolved to a user id inside setSubscriptionStatus. An unknown account
    // gives 404.
    const QUrlQuery& query = request.http.query;
    const bool ok = setSubscriptionStatus(request.service.dataDir(),
                                          query.queryItemValue(QStringLiteral("account"), QUrl::FullyDecoded),
                                          query.queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded));
    HttpResponse response;
    response.status = ok ? 200 : 404;
    response.body = ok ? "set\n" : "no such account\n";
    return response;
}

// /dev/coupons/discount?account=A&count=N[&fee=F][&days=D][&categoryId=C]
HttpResponse discountCouponsDevRoute(const Request& request)
{
    const QUrlQuery& query = request.http.query;
    // A missing or non-numeric value falls back to the given default, so fee defaults to 5, days
    // to 30, and categoryId to 0, which keeps both member categories.
    auto number = [&](const char* key, double fallback) {
        bool ok = false;
        const double value = query.queryItemValue(QString::fromLatin1(key)).toDouble(&ok);
        return ok ? value : fallback;
    };
    HttpResponse response;
    // A missing count becomes -1, and that fails the range check with 404 before any state is
    // touched.
    const double count = number("count", -1);
    // The count is bounded by kMaxDevCoupons both here and again inside setDiscountCoupons.
    const bool ok = count >= 0 && count <= kMaxDevCoupons
                    && setDiscountCoupons(request.service.dataDir(),
                                          query.queryItemValue(QStringLiteral("account"), QUrl::FullyDecoded), int(count),
                                          number("fee", 5), int(number("days", 30)), qint64(number("categoryId", 0)));
    response.status = ok ? 200 : 404;
    response.body = ok ? "set\n" : "no such account, or a count outside 0 to 1000\n";
    return response;
}

// ---- messages -----------------------------------------------------------------------------------
// Type 1: system messages, the same for everybody; type 3: the user's own.

QVariantList systemMessages()
{
    // The built-in system messages are fixed and always unread. They have ids 1 to 3 and carry no
    // userId.
    auto message = [](int id, const char* title, const char* content, const char* url, const char* time) {
        return QVariantMap{{"messageId", id},
                           {"read", 0},
                           {"title", QString::fromUtf8(title)},
                           {"content", QString::fromUtf8(content)},
                           {"url", QString::fromUtf8(url)},
                           {"createTime", QString::fromUtf8(time)}};
    };
    return {message(3, "新线路上线", "新加坡与英国线路已开放，欢迎体验", "", "2024-05-20 10:00:00"),
            message(2, "会员限时优惠", "VIP季卡限时68元", "//myVip", "2024-05-10 09:30:00"),
            message(1, "服务维护通知", "5月1日凌晨2点至4点进行例行维护", "", "2024-04-28 18:00:00")};
}

Reply messageQuery(const Request& request)
{
    const int type = request.param("type").toInt();
    const int page = request.param("page").toInt();
    const int pageSize = request.param("pageSize").toInt();
    QVariantList list;
    // Type 1 ignores the session entirely, so system messages are listed without signing in.
    if (type == 1) {
        // Added ones first: newest first, like the service's own.
        for (const QVariant& m : loadState(request.service.dataDir()).value("systemMessages").toList())
            list.prepend(m);
        // The built-in three follow the added ones, already in newest-first order.
        list.append(systemMessages());
    } else if (request.params.contains("userId")) {
        auto s = session(request);
        if (!s)
            return signedOut();
        for (const QVariant& m : s->state.value("messages").toList())
            if (m.toMap().value("userId").toInt() == s->userId)
                list.prepend(m);
        s->save(request);
    }
    return Reply::ok(QVariantMap{{"list", publicList(pageOf(list, page, pageSize))},
                                 {"page", pageFields(page, pageSize, list.size())}});
}

Reply messageRead(const Request& request)
{
    auto s = session(request);
    if (!s)
        return signedOut();
    // Ids that are not the user's, or that match no message, are skipped. Messages already read
    // stay read.
    const QVariantList ids = request.param("messageIds").toList();
    QVariantList messages = s->state.value("messages").toList();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        QVariantMap m = messages.at(i).toMap();
        if (m.value("userId").toInt() != s->userId)
            continue;
        for (const QVariant& id : ids)
            if (id.toLongLong() == m.value("messageId").toLongLong())
                m.insert("read", 1);
        messages[i] = m;
    }
    s->state.insert("messages", messages);
    return s->save(request) ? Reply::ok() : unavailable();
}

// /dev/message/add?type=1|3[&userId=U][&count=N][&read=R][&title=T][&content=C][&url=L]: adds N
// messages (numbered titles when N > 1) to the system list or to user U's own, so that a test can
// hold more than one page of them.
HttpResponse addMessageDevRoute(const Request& request)
{
    const QUrlQuery& query = request.http.query;
    const int type = query.queryItemValue(QStringLiteral("type")).toInt();
    const qint32 userId = query.queryItemValue(QStringLiteral("userId")).toInt();
    // A missing count means one message. Any given count is clamped to 0 to 1000, and count 0 adds
    // nothing but still saves.
    const int count = std::clamp(query.hasQueryItem(QStringLiteral("count"))
                                     ? query.queryItemValue(QStringLiteral("count")).toInt()
                                     : 1,
                                 0, 1000);
    // Missing reads as 0, unread. The value is stored as given, so other values pass through
    // unchanged.
    const int read = query.queryItemValue(QStringLiteral("read")).toInt();
    const QString title = query.hasQueryItem(QStringLiteral("title"))
                              ? query.queryItemValue(QStringLiteral("title"), QUrl::FullyDecoded)
                              : QStringLiteral("测试消息");
    const QString content = query.queryItemValue(QStringLiteral("content"), QUrl::FullyDecoded);
    const QString url = query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
    HttpResponse response;
    // Status 400 is returned before the state is loaded.
    if ((type != 1 && type != 3) || (type == 3 && userId <= 0)) {
        response.status = 400;
        response.body = "type 1, or type 3 with a userId\n";
        return response;
    }
    const QString dataDir = request.service.dataDir();
    QVariantMap state = loadState(dataDir);
    QVariantList added;
    for (int i = 0; i < count; ++i) {
        const QString shown = count > 1 ? QStringLiteral("%1 %2").arg(title).arg(i + 1) : title;
        // The message is added through addMessage so it uses the shared id counter. The last entry
        // is then taken back to apply the requested read flag.
        if (type == 3) {
            addMessage(state, userId, shown, content, url);
            QVariantList mine = state.value("messages").toList();
            QVariantMap last = mine.takeLast().toMap();
            last.insert("read", read);
            mine.append(last);
            state.insert("messages", mine);
            added.append(last.value("messageId"));
            continue;
        }
        // System messages draw ids from the same nextMessageId counter as users' messages, so ids
        // stay unique across both lists.
        const qint64 id = state.value("nextMessageId").toLongLong();
        state.insert("nextMessageId", id + 1);
        QVariantList system = state.value("systemMessages").toList();
        system.append(QVariantMap{{"messageId", id},
                                  {"read", read},
                                  {"title", shown},
                                  {"content", content},
                                  {"url", url},
                                  {"createTime", QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss")}});
        state.insert("systemMessages", system);
        added.append(id);
    }
    // Everything is saved in one write, so a failed save adds none of the messages.
    if (!saveState(dataDir, state)) {
        response.status = 500;
        response.body = "state not saved\n";
        return response;
    }
    // The reply lists the new message ids in the order they were added, as compact JSON.
    response.body = json::write(QVariantMap{{"messageIds", added}}, false) + '\n';
    response.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    return response;
}

// ---- ads ----------------------------------------------------------------------------------------

QVariantMap adContent(const QString& baseUrl, const QString& code, const QString& name, const QString& url,
                      const QString& desc, int chance, int allowClose, int rank)
{
    // The icon and image addresses point at this service's /img/ad/ route, under the content code
    // with "-icon.png" or ".png" added.
    return {{"code", code},
            {"name", name},
            {"url", url},
            {"iconUrl", QStringLiteral("%1/img/ad/%2-icon.png").arg(baseUrl, code)},
            {"imgUrls", QVariantList{QStringLiteral("%1/img/ad/%2.png").arg(baseUrl, code)}},
            {"desc", desc},
            {"properties", QStringLiteral("")},
            {"chance", chance},
            {"allowClose", allowClose},
            {"rank", rank}};
}

// Free users see offers to upgrade; members see news and the super-VIP offer.
std::optional<QVariantMap> adSlot(const QString& id, bool freeUser, const QString& baseUrl)
{
    // Both the text and the link of the offer depend on whether the user is free.
    const QString offer = freeUser ? QStringLiteral("升级VIP，畅享高速线路") : QStringLiteral("升级SVIP，解锁全部线路");
    const QString offerUrl = freeUser ? QStringLiteral("//myVip?page=vip") : QStringLiteral("//myVip?page=svip");
    auto slot = [&](quint64 type, const QString& name, double width, double height, const QVariantList& info) {
        return QVariantMap{{"position", id}, {"type", type}, {"name", name}, {"width", width}, {"height", height},
                           {"info", info}};
    };
    // These three positions share one two-item carousel, with chances 60 and 40 and ranks 1 and 2.
    // The content codes include the position, as in "600-offer".
    if (id == u"600" || id == u"1500" || id == u"2000")
        return slot(1, QStringLiteral("轮播%1").arg(id), 320, 80,
                    {adContent(baseUrl, id + QStringLiteral("-offer"), offer, offerUrl, offer, 60, 0, 1),
                     adContent(baseUrl, id + QStringLiteral("-news"), QStringLiteral("新线路上线"),
                               QStringLiteral("https://velmo.example/news"), QStringLiteral("新加坡与英国线路已开放"),
                               40, 0, 2)});
    if (id == u"2100")
        return slot(4, QStringLiteral("激活插屏"), 400, 300,
                    {adContent(baseUrl, QStringLiteral("2100-welcome"), QStringLiteral("欢迎回来"), offerUrl, offer,
                               100, 1, 1)});
    if (id == u"4700")
        return slot(7, QStringLiteral("首页滚动文字"), 300, 20,
                    {adContent(baseUrl, QStringLiteral("4700-tip"), QStringLiteral("公告"), offerUrl, offer, 100, 0, 1)});
    // An unknown position gives no slot, and adDetail leaves it out of the reply.
    return std::nullopt;
}

Reply adDetail(const Request& request)
{
    bool freeUser = true;
    // The user counts as free only if every tag is "FreeUser". An empty or missing tag list also
    // counts as free.
    for (const QVariant& tag : request.param("tag").toList())
        if (tag.toString() != u"FreeUser")
            freeUser = false;
    QVariantList found;
    for (const QVariant& position : request.param("position").toList())
        if (auto slot = adSlot(position.toString(), freeUser, request.service.baseUrl()))
            found.append(*slot);
    return Reply::ok(QVariantMap{{"ad", found}});
}

// A banner of each ad content with its caption, on a colour taken from its address.
HttpResponse adImage(const Request& request)
{
    // The colour comes from the first three bytes of the MD5 hash of the full path, so the same
    // address always gets the same colour.
    const QByteArray digest = QCryptographicHash::hash(request.path().toUtf8(), QCryptographicHash::Md5);
    // The caption is the last path segment with ".png" removed. For example,
    // "/img/ad/600-offer-icon.png" gives "600-offer-icon".
    QString code = request.path().mid(request.path().lastIndexOf(u'/') + 1);
    code.chop(code.endsWith(QLatin1String(".png")) ? 4 : 0);
    HttpResponse response;
    response.body = pictures::png(pictures::ad(code, QColor(quint8(digest.at(0)), quint8(digest.at(1)), quint8(digest.at(2)))));
    response.headers.append({QByteArray("Content-Type"), QByteArray("image/png")});
    return response;
}

}  // namespace

bool payOrder(const QString& dataDir, qint64 orderId)
{
    QVariantMap state = loadState(dataDir);
    QVariantList orders = state.value("orders").toList();
    const qsizetype at = indexWhere(orders, [&](const QVariantMap& o) { return o.value("orderId").toLongLong() == orderId; });
    // orderId 0 is refused even if some order had that id. An order that is already paid or
    // cancelled is refused too, so time is never granted twice. The lookup ignores the owner.
    if (orderId == 0 || at < 0 || orders.at(at).toMap().value("orderStatus").toInt() != kOrderUnpaid)
        return false;
    QVariantMap order = orders.at(at).toMap();
    if (!markPaid(dataDir, state, order))
        return false;
    orders[at] = order;
    state.insert("orders", orders);
    return saveState(dataDir, state);
}

bool setSubscriptionStatus(const QString& dataDir, const QString& account, const QString& status)
{
    // The status is keyed by user id as a decimal string, which is how subscriptionInfo reads it
    // back. An empty status removes the key.
    const qint32 userId = accountUserId(dataDir, account);
    if (userId == 0)
        return false;
    QVariantMap state = loadState(dataDir);
    QVariantMap forced = state.value("subscriptionStatus").toMap();
    if (status.isEmpty())
        forced.remove(QString::number(userId));
    else
        forced.insert(QString::number(userId), status);
    state.insert("subscriptionStatus", forced);
    return saveState(dataDir, state);
}

bool setDiscountCoupons(const QString& dataDir, const QString& account, int count, double fee, int days,
                        qint64 categoryId)
{
    const qint32 userId = accountUserId(dataDir, account);
    if (userId == 0 || count < 0 || count > kMaxDevCoupons)
        return false;
    QVariantMap state = loadState(dataDir);
    seedUser(state, userId);  // so that the welcome set does not join them later
    QVariantList coupons;
    // Drops only this user's unused discount coupons. Used or expired ones, exchange coupons, and
    // other users' coupons are all kept.
    for (const QVariant& c : state.value("coupons").toList()) {
        const QVariantMap m = c.toMap();
        if (m.value("userId").toInt() != userId || m.value("couponType").toInt() != 2
            || m.value("couponStatus").toInt() != 0)
            coupons.append(c);
    }
    // reachedPrice 0 makes these coupons fit an order of any amount. A non-zero categoryId narrows
    // the range to that single category.
    QVariantMap props = discountProps(fee, 0);
    if (categoryId != 0)
        props.insert("usableRange", QVariantList{QVariantMap{{"categoryId", categoryId}, {"goods", QVariantList()}}});
    for (int i = 0; i < count; ++i) {
        QVariantMap coupon = newCoupon(state, userId, QStringLiteral("%1元代金券").arg(fee), 2, props, 3,
                                       QStringLiteral("活动发放"));
        // Each coupon's 30-day expiry from newCoupon is replaced by the requested number of days.
        // A days value of 0 makes them expire now.
        coupon.insert("expireTime", nowMs() + days * kDayMs);
        coupons.append(coupon);
    }
    state.insert("coupons", coupons);
    return saveState(dataDir, state);
}

// route handlers get parsed parameters and return a Reply, while rawRoute handlers read the HTTP
// request themselves and build an HttpResponse. Those raw routes are the dev routes and the ad
// images.
void registerStoreRoutes(DevService& service)
{
    service.route(QStringLiteral("/v4/mall/goodsCategory/list.do"), goodsCategories);
    service.route(QStringLiteral("/v4/mall/goods/list.do"), goodsList);
    service.route(QStringLiteral("/v4/mall/order.do"), makeOrder);
    service.route(QStringLiteral("/v4/pay/payOrder.do"), payOrderRoute);
    service.route(QStringLiteral("/v4/pay/payVerify.do"), payVerify);
    service.route(QStringLiteral("/v4/pay/currency.do"), currency);
    service.route(QStringLiteral("/v4/mall/order/list.do"), orderList);
    service.route(QStringLiteral("/v4/mall/order/detail.do"), orderDetail);
    service.route(QStringLiteral("/v4/mall/order/cancel.do"), orderCancel);
    service.route(QStringLiteral("/v4/mall/order/subscription/info.do"), subscriptionInfo);
    service.route(QStringLiteral("/v4/coupon/list.do"), couponList);
    service.route(QStringLiteral("/v4/coupon/gift.do"), couponGift);
    service.route(QStringLiteral("/v4/coupon/consume.do"), couponConsume);
    service.route(QStringLiteral("/v4/mall/coupons/cash/select.do"), cashSelect);
    service.route(QStringLiteral("/v4/reward/queryReward.do"), queryReward);
    service.route(QStringLiteral("/v4/message/query.do"), messageQuery);
    service.route(QStringLiteral("/v4/message/updateStatus.do"), messageRead);
    service.rawRoute(QStringLiteral("/dev/message/add"), addMessageDevRoute);
    service.route(QStringLiteral("/v4/ad/adDetail.do"), adDetail);
    service.rawRoute(QStringLiteral("/img/ad/"), adImage);
    service.rawRoute(QStringLiteral("/dev/order/pay"), payDevRoute);
    service.rawRoute(QStringLiteral("/dev/coupons/discount"), discountCouponsDevRoute);
    service.rawRoute(QStringLiteral("/dev/subscription/status"), subscriptionStatusDevRoute);
}

}  // namespace devservice
