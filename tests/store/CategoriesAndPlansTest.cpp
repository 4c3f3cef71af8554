// The VIP categories and the plan lists: which category is the root, which sub-category fills
// which field, which plans are kept, and how subscription plans join a level's list and its cache.
#include "StoreFixture.h"

namespace {

using devservice::Reply;

QVariantMap categoryDict(qint64 id, const QString& name)
{
    return {{"categoryId", id}, {"name", name}};
}

// An invalid QVariant leaves payPlatform out of the plan entirely, which is different from an
// empty string; the default lists two QR methods.
QVariantMap planDict(const QString& name, const QString& code, const QVariant& payPlatform = "WEIXIN_QR_CODE|ALI_QR_CODE")
{
    QVariantMap plan{{"goodsId", 1}, {"goodsCode", code}, {"name", name}};
    if (payPlatform.isValid())
        plan.insert("payPlatform", payPlatform);
    return plan;
}

QStringList namesOf(const VLGdViewModel::PlanList& plans)
{
    QStringList names;
    for (const auto& plan : plans)
        names << plan->name;
    return names;
}

class CategoriesTest : public StoreFixture {
protected:
    // The category endpoint answers `top` for parent 0 and `sub` for any other parent.
    void answerCategories(const QVariantList& top, const Reply& sub)
    {
        // Parent 0 gets the top level, wrapped under the key "categorys" that the model reads; any
        // other parent gets sub as given.
        service.route(kCategoryPath, [top, sub](const devservice::Request& r) {
            if (r.param("parentCategoryId").toLongLong() == 0)
                return Reply::ok(QVariantMap{{"categorys", top}});
            return sub;
        });
    }
    QList<qint64> parentsAsked() const
    {
        // The parents come back in the order the requests were logged.
        QList<qint64> parents;
        for (const QVariantMap& body : requestsTo(kCategoryPath))
            parents << body.value("parentCategoryId").toLongLong();
        return parents;
    }
};

TEST_F(CategoriesTest, TheRootOfTheStandInGivesTheFourCategories)
{
    loadCategories();
    const QList<QVariantMap> asked = requestsTo(kCategoryPath);
    // The first request asks for the top level (page 1 of 100, parent 0), and the second asks
    // under the VIP root found in it.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].value("page").toInt(), 1);
    EXPECT_EQ(asked[0].value("pageSize").toInt(), 100);
    EXPECT_EQ(asked[0].value("parentCategoryId").toInt(), 0);
    EXPECT_EQ(asked[1].value("parentCategoryId").toLongLong(), devservice::kVipRootCategoryId);
    ASSERT_TRUE(store->vipCategory() && store->sVipCategory());
    ASSERT_TRUE(store->vipSubScriptionCategory() && store->sVipSubScriptionCategory());
    EXPECT_EQ(store->vipCategory()->categoryId, devservice::kVipCategoryId);
    EXPECT_EQ(store->sVipCategory()->categoryId, devservice::kSvipCategoryId);
    EXPECT_EQ(store->vipSubScriptionCategory()->categoryId, devservice::kVipSubscriptionCategoryId);
    EXPECT_EQ(store->sVipSubScriptionCategory()->categoryId, devservice::kSvipSubscriptionCategoryId);
}

TEST_F(CategoriesTest, TheRootIsFoundInAnyLetterCaseAndParentZeroStandsInForNone)
{
    const QVariantList subs{categoryDict(11, "VIP"), categoryDict(12, "Svip")};
    const struct Case {
        const char* what;
        QVariantList top;
        qint64 parent;
    } cases[] = {
        {"root in other letters", {categoryDict(900, "Gift"), categoryDict(555, "VANDRELvip")}, 555},
        {"no root", {categoryDict(900, "Gift")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is deleted on each pass, so parentsAsked sees only this pass's two requests.
        QFile::remove(QDir(data.path()).filePath(devservice::DevService::kRequestLog));
        answerCategories(c.top, Reply::ok(QVariantMap{{"categorys", subs}}));
        loadCategories();
        EXPECT_EQ(parentsAsked(), (QList<qint64>{0, c.parent}));
        ASSERT_TRUE(store->vipCategory() && store->sVipCategory());
        EXPECT_EQ(store->vipCategory()->categoryId, 11);
        EXPECT_EQ(store->sVipCategory()->categoryId, 12);
    }
}

TEST_F(CategoriesTest, ASecondReplyWithoutSubCategoriesKeepsTheFields)
{
    loadCategories();
    answerCategories({categoryDict(100, "VandrelVIP")}, Reply::ok(QVariantMap{{"categorys", QVariantList()}}));
    Outcome o;
    store->getVIPGdsCategoryCompletetion(o.completion());
    wait(o);
    EXPECT_TRUE(o.success);
    // An empty sub-category list ends as a success with status −1 and "服务器异常", and the fields from
    // the earlier load stay set.
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.msg, "服务器异常");
    ASSERT_TRUE(store->vipCategory());
    EXPECT_EQ(store->vipCategory()->categoryId, devservice::kVipCategoryId);

    // A refused second reply ends with its own values and changes nothing either.
    answerCategories({categoryDict(100, "VandrelVIP")}, Reply::error(-3, "维护中"));
    store->getVIPGdsCategoryCompletetion(o.completion());
    wait(o, 2);
    EXPECT_EQ(o.status, -3);
    EXPECT_EQ(o.msg, "维护中");
    EXPECT_EQ(store->sVipSubScriptionCategory()->categoryId, devservice::kSvipSubscriptionCategoryId);
}

TEST_F(CategoriesTest, WithSubscriptionsOffTheSubscriptionCategoriesStayAbsent)
{
    setSubscriptions(false);
    loadCategories();
    EXPECT_TRUE(store->vipCategory());
    EXPECT_FALSE(store->vipSubScriptionCategory());
    EXPECT_FALSE(store->sVipSubScriptionCategory());

    Outcome o;
    store->getGdListWithCategory(store->vipSubScriptionCategory(), o.completion());
    // A null category completes before the call returns, with status 0 and an empty but non-null
    // message, and nothing is sent.
    ASSERT_EQ(o.calls, 1);  // at once
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.msg, "");
    EXPECT_FALSE(o.msg.isNull());
    EXPECT_TRUE(requestsTo(kGoodsPath).isEmpty());
}

class PlansTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // Categories load first so that load() and the tests have category pointers to pass.
        loadCategories();
    }
    // The plans endpoint answers these plans for the VIP and VIP subscription categories.
    void load(const QVariantList& plain, const QVariantList& subscription)
    {
        // Plain plans are fetched before subscription plans, because the subscription reply is
        // merged into the plain list already held.
        service.route(kGoodsPath, [plain, subscription](const devservice::Request& r) {
            const bool sub = r.param("categoryId").toLongLong() == devservice::kVipSubscriptionCategoryId;
            return Reply::ok(QVariantMap{{"goods", sub ? subscription : plain}});
        });
        for (const auto& category : {store->vipCategory(), store->vipSubScriptionCategory()}) {
            Outcome o;
            store->getGdListWithCategory(category, o.completion());
            wait(o);
            ASSERT_EQ(o.status, 1);
        }
    }
    QStringList cachedNames(const QString& key)
    {
        const auto cached = cache().getVipListForKey(key);
        // The "<nothing cached>" marker tells a missing cache entry apart from an empty list.
        return cached ? namesOf(*cached) : QStringList{"<nothing cached>"};
    }
};

TEST_F(PlansTest, PayablePlansAreKeptAndSubscriptionPlansReplaceTheFront)
{
    // A plan is kept when one of its "|"-separated payPlatform names is a QR method, and for
    // subscription plans ALI_SUBSCRIPTION is kept too. The kept subscriptions go in front, and
    // each one whose code matches a plain plan removes one plan from the front of the plain list:
    // A, B, C with S1 matching b gives S1, S2, B, C. The list and its cache entry must agree.
    const struct Case {
        const char* what;
        QVariantList plain;
        QVariantList subscription;
        QStringList expected;
    } cases[] = {
        {"a QR method among other names stays; other methods and none are dropped",
         {planDict("A", "a", "PAYPAL|ALI_QR_CODE|CARD"), planDict("B", "b", "PAYPAL"), planDict("C", "c", QVariant())},
         {planDict("S", "s", "ALI_SUBSCRIPTION"), planDict("T", "t", "AppStore")},
         {"S", "A"}},
        {"one match takes one plan off the front",
         {planDict("A", "a"), planDict("B", "b"), planDict("C", "c")},
         {planDict("S1", "b"), planDict("S2", "x")},
         {"S1", "S2", "B", "C"}},
        {"every plain plan matched", {planDict("A", "a"), planDict("B", "b")}, {planDict("S1", "a"), planDict("S2", "b")},
         {"S1", "S2"}},
        {"a repeated code never removes past the end", {planDict("A", "a"), planDict("B", "a")},
         {planDict("S1", "a"), planDict("S2", "a")}, {"S1", "S2"}},
        {"no subscription plan kept leaves the plain list", {planDict("A", "a")}, {planDict("S", "s", "PAYPAL")}, {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.plain, c.subscription);
        EXPECT_EQ(namesOf(store->vipGoodsArray()), c.expected);
        EXPECT_EQ(cachedNames(CacheManager::kVIPListKey), c.expected);
    }
}

TEST_F(PlansTest, MergingAgainReplacesTheEarlierCopies)
{
    load({planDict("A", "a"), planDict("B", "b")}, {planDict("S", "a")});
    // S matches A's code, so A goes off the front.
    ASSERT_EQ(namesOf(store->vipGoodsArray()), (QStringList{"S", "B"}));
    // Without a plain reload, the same plans again: S matches itself and leaves.
    Outcome o;
    store->getGdListWithCategory(store->vipSubScriptionCategory(), o.completion());
    wait(o);
    // The list now starts with S, so S matches itself; the old copy goes off the front and the new
    // S goes in its place, which leaves S, B again.
    EXPECT_EQ(namesOf(store->vipGoodsArray()), (QStringList{"S", "B"}));

    // A refused reply changes neither the list nor the cache.
    service.route(kGoodsPath, [](const devservice::Request&) { return Reply::error(-2, "失败"); });
    store->getGdListWithCategory(store->vipCategory(), o.completion());
    wait(o, 2);
    // A refused reply passes its status on and leaves the list and the cache as they were.
    EXPECT_EQ(o.status, -2);
    EXPECT_EQ(namesOf(store->vipGoodsArray()), (QStringList{"S", "B"}));
    EXPECT_EQ(cachedNames(CacheManager::kVIPListKey), (QStringList{"S", "B"}));
}

TEST_F(PlansTest, TheChainedLoadOfTheStandInFillsBothLevels)
{
    // In the callers' order, each started from the one before.
    const VLGdViewModel::CategoryPtr order[] = {store->vipCategory(), store->sVipCategory(),
                                                store->vipSubScriptionCategory(), store->sVipSubScriptionCategory()};
    for (const auto& category : order) {
        Outcome o;
        store->getGdListWithCategory(category, o.completion());
        wait(o);
        ASSERT_EQ(o.status, 1);
    }
    // In this order each level ends with four plans, the month subscription first, and each cache
    // entry equals its list.
    ASSERT_EQ(store->vipGoodsArray().size(), 4);
    ASSERT_EQ(store->sVipGoodsArray().size(), 4);
    EXPECT_EQ(store->vipGoodsArray().first()->goodsCode, "vip_month_subscription");
    EXPECT_EQ(store->sVipGoodsArray().first()->goodsCode, "svip_month_subscription");
    EXPECT_EQ(cachedNames(CacheManager::kVIPListKey), namesOf(store->vipGoodsArray()));
    EXPECT_EQ(cachedNames(CacheManager::kSVIPListKey), namesOf(store->sVipGoodsArray()));
}

}  // namespace
