// Orders: making one, the pay-order pass-through, the order pages and their flags.
#include "StoreFixture.h"

namespace {

using devservice::Reply;

// Builds an order map with orderStatus 1 and adds "goods" only when lines are given, so
// orderDict(4) yields an order with no goods key at all.
QVariantMap orderDict(qint64 id, const QVariantList& goods = {})
{
    QVariantMap order{{"orderId", id}, {"orderStatus", 1}};
    if (!goods.isEmpty())
        order.insert("goods", goods);
    return order;
}

// One order line with count 1. The VIP test expects a line with present set to true to be left out
// of realGoodsCount.
QVariantMap lineDict(const QString& name, qint64 categoryId, bool present)
{
    return {{"name", name}, {"categoryId", categoryId}, {"present", present}, {"count", 1}};
}

// Collects orderId in list order, so a whole page can be compared against an expected id list.
QList<qint64> idsOf(const VLGdViewModel::OrderList& orders)
{
    QList<qint64> ids;
    for (const auto& order : orders)
        ids << order->orderId;
    return ids;
}

// Pages of the order list, driven by replies queued per test instead of the service's own order
// data.
class OrderPagesTest : public StoreFixture {
protected:
    // The order list is scripted; a request without a token would carry no paging.
    void SetUp() override
    {
        StoreFixture::SetUp();
        auto user = std::make_shared<User>();
        user->userId = 7;
        user->token = "tk";
        // The user is set straight into the shared user view model, so no login request is sent.
        users().setUser(user);
    }
    // The order list answers the next scripted reply for each request.
    void script(QList<Reply> replies)
    {
        // The handler shares ownership of the queue, so the queue outlives this call and is
        // drained one reply per request.
        auto queue = std::make_shared<QList<Reply>>(std::move(replies));
        service.route(kOrderListPath, [queue](const devservice::Request&) {
            // An extra, unscripted request gets an error reply, so it shows up as a failed outcome
            // instead of a hang.
            return queue->isEmpty() ? Reply::error(-9, "no reply scripted") : queue->takeFirst();
        });
    }
    // Passing an invalid QVariant leaves out the "page" field, which is how the cases without a
    // page record are made.
    static Reply page(const QVariantList& orders, const QVariant& pageRecord)
    {
        QVariantMap fields{{"orders", orders}};
        if (pageRecord.isValid())
            fields.insert("page", pageRecord);
        return Reply::ok(fields);
    }
    static QVariantMap pageRecord(int current, int pageSize, int count)
    {
        // total is count / pageSize rounded up. For example, pageRecord(2, 10, 15) gives (15 + 9)
        // / 10 = 2, so page 2 is the last one; pageRecord(1, 10, 15) is page 1 of 2.
        return {{"current", current}, {"pageSize", pageSize}, {"count", count}, {"total", (count + pageSize - 1) / pageSize}};
    }
    // Asks for the first page and blocks until its completion has been called once.
    Outcome first()
    {
        Outcome o;
        store->getFirstPageOrdersCompletetion(o.ordersCompletion());
        wait(o);
        return o;
    }
    Outcome more()
    {
        Outcome o;
        store->getMoreOrdersCompletetion(o.ordersCompletion());
        wait(o);
        return o;
    }
    // Returns the "page" field of every order-list request in the order they were sent, and also
    // checks that each one asked for 10 per page.
    QList<int> pagesAsked() const
    {
        QList<int> pages;
        for (const QVariantMap& body : requestsTo(kOrderListPath)) {
            EXPECT_EQ(body.value("pageSize").toInt(), 10);
            pages << body.value("page").toInt();
        }
        return pages;
    }
};

// n consecutive order ids starting at from, so orders(11, 5) gives ids 11 to 15.
QVariantList orders(qint64 from, int n)
{
    QVariantList list;
    for (int i = 0; i < n; ++i)
        list << orderDict(from + i);
    return list;
}

TEST_F(OrderPagesTest, TheLastPageIsToldFromTheReplysPageRecord)
{
    // Each case scripts a single reply and asks for a first page. Five orders on page 2 of 2 is
    // the last page. Page 1 of 2 is not. A reply with no page record, or an error, also counts as
    // the last page.
    const struct Case {
        const char* what;
        Reply reply;
        bool isLastPage;
    } cases[] = {
        {"second of 15 with 5", page(orders(1, 5), pageRecord(2, 10, 15)), true},
        {"first of 15 with 10", page(orders(1, 10), pageRecord(1, 10, 15)), false},
        {"no page record", page(orders(1, 10), QVariant()), true},
        {"refused", Reply::error(-1, "忙"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The route is scripted again for each case, so every case gets exactly one reply.
        script({c.reply});
        EXPECT_EQ(first().isLastPage, c.isLastPage);
    }
}

TEST_F(OrderPagesTest, LaterPagesAppendAndAFirstPageStartsAgain)
{
    // The first page gives ids 1 to 10 of 15. The second gives ids 11 to 15 on page 2 of 2. The
    // third reply is a fresh first page with ids 21 and 22.
    script({page(orders(1, 10), pageRecord(1, 10, 15)), page(orders(11, 5), pageRecord(2, 10, 15)),
            page(orders(21, 2), pageRecord(1, 10, 2))});
    first();
    EXPECT_EQ(store->orderArray().size(), 10);
    const Outcome second = more();
    EXPECT_TRUE(second.isLastPage);
    EXPECT_EQ(store->orderArray().size(), 15);
    EXPECT_EQ(store->orderArray().last()->orderId, 15);
    // A new first page replaces the collected orders instead of appending to them, and it asks for
    // page 1 again.
    first();
    EXPECT_EQ(idsOf(store->orderArray()), (QList<qint64>{21, 22}));
    EXPECT_EQ(pagesAsked(), (QList<int>{1, 2, 1}));
}

TEST_F(OrderPagesTest, AFailedFurtherPageIsAskedAgain)
{
    // 25 orders at 10 per page make 3 pages. The second reply refuses the request for page 2.
    script({page(orders(1, 10), pageRecord(1, 10, 25)), Reply::error(-1, "忙"),
            page(orders(11, 10), pageRecord(2, 10, 25)), page(orders(21, 5), pageRecord(3, 10, 25))});
    first();
    const Outcome refused = more();
    EXPECT_EQ(refused.status, -1);
    EXPECT_EQ(store->orderArray().size(), 10);
    // After the refusal the stored page record still says page 1, so the next further page asks
    // for page 2 again.
    EXPECT_EQ(store->pageDict().value(VLGdViewModel::kOrderPageKey)->current, 1);
    more();
    more();
    // The pages asked are 1, 2 (refused), 2 and 3, which collect 10 + 10 + 5 = 25 orders.
    EXPECT_EQ(pagesAsked(), (QList<int>{1, 2, 2, 3}));
    EXPECT_EQ(store->orderArray().size(), 25);
}

TEST_F(OrderPagesTest, WithoutAStoredPageFurtherPagesStartAtTheFirst)
{
    script({page(orders(1, 3), QVariant()), page(orders(4, 3), QVariant())});
    // With no first page loaded and no stored page record, a further page asks for page 1.
    more();
    // No page record: the page asked for is kept, so the next one moves on.
    more();
    EXPECT_EQ(pagesAsked(), (QList<int>{1, 2}));
    EXPECT_EQ(store->orderArray().size(), 6);
}

TEST_F(OrderPagesTest, OrdersKnowWhetherTheyHoldVipPlansAndHowManyLinesArePaid)
{
    loadCategories();
    const qint64 vip = devservice::kVipCategoryId;
    const qint64 svip = devservice::kSvipCategoryId;
    // Order 1 has a VIP plan line and a present line: it is flagged VIP with 1 counted line. Order
    // 2 has two SVIP lines: VIP with 2. Order 3 has one line of category 900: not VIP, 1. Order 4
    // has no goods: not VIP, 0.
    script({page({orderDict(1, {lineDict("VIP月卡", vip, false), lineDict("礼品", 900, true)}),
                  orderDict(2, {lineDict("SVIP月卡", svip, false), lineDict("SVIP季卡", svip, false)}),
                  orderDict(3, {lineDict("杯子", 900, false)}), orderDict(4)},
                 pageRecord(1, 10, 4))});
    first();
    const auto& got = store->orderArray();
    ASSERT_EQ(got.size(), 4);
    EXPECT_TRUE(got[0]->isVipGoodsOrder);
    EXPECT_EQ(got[0]->realGoodsCount, 1);
    EXPECT_TRUE(got[1]->isVipGoodsOrder);
    EXPECT_EQ(got[1]->realGoodsCount, 2);
    EXPECT_FALSE(got[2]->isVipGoodsOrder);
    EXPECT_EQ(got[2]->realGoodsCount, 1);
    EXPECT_FALSE(got[3]->isVipGoodsOrder);
    EXPECT_EQ(got[3]->realGoodsCount, 0);
}

class MakeOrderTest : public StoreFixture {};

TEST_F(MakeOrderTest, NoLinesNoRequest)
{
    Outcome o;
    // An empty line list is refused before any request.
    store->buyGoodsWithSalesPromotion(false, 0, 0, 0, "", {}, "VIP月卡", o.completion());
    // calls is checked without waiting, so the completion must have run synchronously, with status
    // 0 and a null message.
    ASSERT_EQ(o.calls, 1);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.msg.isNull());
    EXPECT_FALSE(store->currentOrder());
    EXPECT_TRUE(requestsTo(kOrderPath).isEmpty());
}

TEST_F(MakeOrderTest, AnAcceptedOrderIsKeptWithTheCallersSubject)
{
    // The order request carries the signed-in user's id and token, checked below.
    signIn("maker@example.org");
    auto line = std::make_shared<VLMakeOrderGdsInfo>();
    line->goodsId = 1011;
    line->categoryId = devservice::kVipCategoryId;
    line->count = 1;
    line->propIds = "10111";
    line->propertyIds = {qint64(10111)};
    Outcome o;
    // The caller's subject is kept on the stored order as given, not rebuilt from the lines.
    store->buyGoodsWithSalesPromotion(false, 0, 0, 0, "", {line}, "我的订单", o.completion());
    wait(o);
    // Status 1 is what these tests treat as accepted. The service's message is printed if it is
    // not.
    ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
    const auto order = store->currentOrder();
    ASSERT_TRUE(order);
    EXPECT_GT(order->orderId, 0);
    EXPECT_EQ(order->subject, "我的订单");
    EXPECT_EQ(order->salePrice, "25.00");

    const QList<QVariantMap> sent = requestsTo(kOrderPath);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value("userId").toLongLong(), users().user()->userId);
    EXPECT_EQ(sent[0].value("token").toString(), users().user()->token);
    // Only the first goods entry of the request body is inspected, for the line's goodsId and its
    // propertyIds.
    const QVariantMap goods = sent[0].value("goods").toList().value(0).toMap();
    EXPECT_EQ(goods.value("goodsId").toLongLong(), 1011);
    EXPECT_EQ(goods.value("propertyIds").toList().value(0).toLongLong(), 10111);

    // The pay-order request names it; a refused one hands back no fields.
    store->pyOrderWithOrderId(order->orderId, order->orderCode, "WEIXIN_QR_CODE", order->subject, "",
                              o.fieldsCompletion());
    // Outcome counts calls over its whole life, so reusing o means waiting for the running total,
    // here 2.
    wait(o, 2);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.fields.toMap().value("payData").toString().contains(order->orderCode));
    // A wrong order code is refused and leaves the fields invalid.
    store->pyOrderWithOrderId(order->orderId, "wrong code", "WEIXIN_QR_CODE", order->subject, "", o.fieldsCompletion());
    wait(o, 3);
    EXPECT_LT(o.status, 1);
    EXPECT_FALSE(o.fields.isValid());

    // A refused order leaves the kept one.
    auto unknown = std::make_shared<VLMakeOrderGdsInfo>();
    unknown->goodsId = 424242;
    unknown->count = 1;
    // This goods id is expected to be unknown to the service, so the order is refused.
    store->buyGoodsWithSalesPromotion(false, 0, 0, 0, "", {unknown}, "x", o.completion());
    wait(o, 4);
    EXPECT_LT(o.status, 1);
    // The same pointer as before, so a refused order does not replace or clear the kept one.
    EXPECT_EQ(store->currentOrder(), order);
}

TEST_F(MakeOrderTest, TheCurrentOrderIsACopyOfWhatItWasGiven)
{
    auto mine = std::make_shared<OrderInfo>();
    mine->orderId = 7;
    mine->subject = "A*1";
    // setCurrentOrder keeps its own copy, so the later edits to mine do not reach it and the
    // stored pointer differs from mine.
    store->setCurrentOrder(mine);
    mine->subject = "changed";
    mine->orderId = 8;
    ASSERT_TRUE(store->currentOrder());
    EXPECT_NE(store->currentOrder(), mine);
    EXPECT_EQ(store->currentOrder()->subject, "A*1");
    EXPECT_EQ(store->currentOrder()->orderId, 7);
    // Passing nullptr clears the current order.
    store->setCurrentOrder(nullptr);
    EXPECT_FALSE(store->currentOrder());
}

TEST(PropertyMatch, IdsOfThePropertiesTheSkuStandsForEachOnce)
{
    auto property = [](qint64 id) {
        auto p = std::make_shared<VLGdsProperty>();
        p->propertyId = id;
        // Each property is wrapped as a ModelPtr inside a QVariant, the form the property array
        // holds.
        return QVariant::fromValue(ModelPtr(p));
    };
    auto sku = std::make_shared<VLMallSku>();
    sku->propIds = "3|12|5";
    const QVariantList properties{property(5), property(1), property(12), property(5), property(123)};
    // propIds "3|12|5" against property ids 5, 1, 12, 5, 123 gives 5 then 12. The result follows
    // the property array's order, lists 5 only once, and skips 123 even though it contains the
    // digits 12 and 3.
    EXPECT_EQ(VLGdViewModel::matchPropertyIdsWithPropertyArray(properties, sku),
              (QVariantList{qint64(5), qint64(12)}));
    sku->propIds = "9";
    // An id matching no property, or a null sku, gives an empty list.
    EXPECT_TRUE(VLGdViewModel::matchPropertyIdsWithPropertyArray(properties, sku).isEmpty());
    EXPECT_TRUE(VLGdViewModel::matchPropertyIdsWithPropertyArray(properties, nullptr).isEmpty());
}

}  // namespace

namespace {

class OrderPassThroughTest : public StoreFixture {};

TEST_F(OrderPassThroughTest, DetailStatusCancelVerifyAndCurrency)
{
    signIn("detail@example.org");
    // Categories are loaded before the detail is asked for, whose VIP flag is checked below.
    loadCategories();
    auto line = std::make_shared<VLMakeOrderGdsInfo>();
    line->goodsId = 1021;
    line->categoryId = devservice::kSvipCategoryId;
    line->count = 1;
    Outcome o;
    store->buyGoodsWithSalesPromotion(false, 0, 0, 0, "", {line}, "s", o.completion());
    wait(o);
    ASSERT_EQ(o.status, 1);
    const qint64 orderId = store->currentOrder()->orderId;

    // The detail replaces the current order (subject from its lines) and its first line.
    store->getOrderDetailWithOrderId(orderId, o.completion());
    wait(o, 2);
    ASSERT_TRUE(store->currentOrder() && store->currentGoods());
    // The subject comes from the detail's lines in the form name*count, here one line with count
    // 1.
    EXPECT_EQ(store->currentOrder()->subject, "SVIP月卡*1");
    EXPECT_TRUE(store->currentOrder()->isVipGoodsOrder);
    EXPECT_EQ(store->currentOrder()->realGoodsCount, 1);
    EXPECT_EQ(store->currentGoods()->goodsId, 1021);

    std::shared_ptr<OrderInfo> polled;
    int polls = 0;
    const auto user = users().user();
    // The lambdas capture by reference, so polled and polls live on this stack until the waits
    // below have seen each answer.
    auto poll = [&](qint64 id) {
        store->queryOrderStatusWithUserId(user->userId, user->token, id,
                                          [&](bool, int, const QString&, std::shared_ptr<OrderInfo> order) {
                                              ++polls;
                                              // Each answer overwrites polled, so a refused one
                                              // leaves it null, as the second poll expects.
                                              polled = std::move(order);
                                          });
    };
    poll(orderId);
    ASSERT_TRUE(testsupport::waitUntil([&] { return polls == 1; }));
    ASSERT_TRUE(polled);
    EXPECT_EQ(polled->orderId, orderId);
    // An order id the service does not know, giving a refused status answer.
    poll(orderId + 1000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return polls == 2; }));
    EXPECT_FALSE(polled) << "a refused status answer builds no order";

    store->cancelOrderWithOrderId(orderId, "r", "n", o.fieldsCompletion());
    wait(o, 3);
    EXPECT_EQ(o.status, 1);
    // verifyData is sent as a nested map in the request body.
    store->verifyPayDataWithUserId(user->userId, user->token, orderId, "code", "ALI_QR_CODE", {{"receipt", "r"}},
                                   o.fieldsCompletion());
    wait(o, 4);
    EXPECT_EQ(o.status, 1);
    // The order was cancelled just before, and the verify reply reports that status.
    EXPECT_EQ(o.fields.toMap().value("orderStatus").toInt(), devservice::kOrderCancelled);
    // verifyData must arrive in the request body as the same nested map that was passed in.
    EXPECT_EQ(requestsTo("/v4/pay/payVerify.do").value(0).value("verifyData"), QVariant(QVariantMap{{"receipt", "r"}}));

    // A refused detail clears both.
    store->getOrderDetailWithOrderId(orderId + 1000, o.completion());
    wait(o, 5);
    EXPECT_LT(o.status, 1);
    EXPECT_FALSE(store->currentOrder());
    EXPECT_FALSE(store->currentGoods());

    // Currencies are asked for two platforms. The first entry's payPlatform matches the first
    // platform asked for.
    store->getCurrencyWithPlatforms(QVariantList{"WEIXIN_QR_CODE", "ALI_QR_CODE"}, o.completion());
    wait(o, 6);
    ASSERT_EQ(store->currencyArr().size(), 3);
    EXPECT_EQ(store->currencyArr().first()->payPlatform, "WEIXIN_QR_CODE");
}

}  // namespace
