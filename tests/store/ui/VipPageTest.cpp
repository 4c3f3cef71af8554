// The VIP page against the in-process stand-in service, through its real widgets.
#include "../StoreFixture.h"

#include "core/model/VipGroupInfo.h"
#include "platform/Timer.h"
#include "store/service/CardViewModel.h"
#include "store/vip/VLGdItem.h"
#include "store/vip/VLVIPView.h"
#include "ui/CCNetTipView.h"
#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"
#include "ui/VLLoaddingView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <ctime>

namespace {

const QString kCashSelectPath = QStringLiteral("/v4/mall/coupons/cash/select.do");

QVariantMap planJson(qint64 goodsId, qint64 categoryId, const QString& code, const QString& price, int rank)
{
    return {{"categoryId", categoryId},
            {"payPlatform", QStringLiteral("WEIXIN_QR_CODE|ALI_QR_CODE")},
            {"goodsId", goodsId},
            {"goodsCode", code},
            {"name", code},
            {"desc", QStringLiteral("%1 desc").arg(code)},
            {"rank", rank},
            {"skues", QVariantList{QVariantMap{{"id", goodsId * 10}, {"propIds", QString::number(goodsId)}, {"discountPrice", price}}}}};
}

QVariantMap couponJson(qint64 id, double fee, const QList<qint64>& goodsIds)
{
    QVariantList goods;
    for (qint64 g : goodsIds)
        goods << QVariantMap{{"goodsId", g}};
    return {{"id", id},
            {"title", QStringLiteral("券%1").arg(id)},
            {"couponType", 2},
            {"expireTime", QDateTime::currentMSecsSinceEpoch() + 86400000},
            {"props", QVariantMap{{"fee", fee}, {"usableRange", QVariantList{QVariantMap{{"categoryId", 101}, {"goods", goods}}}}}}};
}

QString plain(const QLabel* label)
{
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

class VipPage : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        cards = std::make_unique<CardViewModel>(users(), *store);
        host = std::make_unique<QWidget>();
        host->resize(640, 620);
        page = new VLVIPView(host.get(), store.get(), cards.get());
        page->setGeometry(0, 0, 640, 620);
        host->show();
    }
    void TearDown() override
    {
        host.reset();
        cards.reset();
        StoreFixture::TearDown();
    }
    // A catalogue of our own: the given SVIP plans and no VIP plans.
    void onlySvipPlans(int count)
    {
        service.route(kGoodsPath, [count](const devservice::Request& request) {
            QVariantList goods;
            if (request.param("categoryId").toLongLong() == devservice::kSvipCategoryId)
                for (int i = 0; i < count; ++i)
                    goods << planJson(2000 + i, devservice::kSvipCategoryId, QStringLiteral("svip.%1").arg(i), "30.00", count - i);
            return devservice::Reply::ok(QVariantMap{
                {"goods", goods}, {"page", QVariantMap{{"current", 1}, {"pageSize", 100}, {"count", goods.size()}, {"total", 1}}}});
        });
    }
    VLGdItem* tileOf(qint64 goodsId) const
    {
        for (VLGdItem* tile : page->btnArray())
            if (tile->gdInfo && tile->gdInfo->goodsId == goodsId)
                return tile;
        return nullptr;
    }
    bool loaded() const { return !page->btnArray().isEmpty() && !VLLoaddingView::shareInstance().maskView(); }

    std::unique_ptr<CardViewModel> cards;
    std::unique_ptr<QWidget> host;
    VLVIPView* page = nullptr;
};

}  // namespace

TEST_F(VipPage, MemberSeesBothFamiliesWithTheBestCouponOnEachPlan)
{
    signIn("vip@example.org");
    // The stand-in's coupons name categories, not goods; these name the plans they fit.
    service.route(kCashSelectPath, [](const devservice::Request&) {
        return devservice::Reply::ok(
            QVariantMap{{"coupons", QVariantList{couponJson(1, 10, {1012, 1013}), couponJson(2, 5, {1011, 1012})}}});
    });
    page->showVipView(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded() && tileOf(1012) && tileOf(1012)->gdInfo->cashCard; }));

    EXPECT_TRUE(page->segmentControl()->isVisible());
    EXPECT_EQ(page->cotentView()->geometry().top(), 43);
    EXPECT_EQ(page->userIdLabel()->text(), QStringLiteral("Velmo号：%1").arg(users().user()->userId));

    // 68.00 takes the 10 coupon, 25.00 the only one that fits it.
    EXPECT_EQ(tileOf(1012)->plainPriceText(), QStringLiteral("¥58"));
    EXPECT_EQ(tileOf(1012)->preferentialLabel()->text(), QStringLiteral("券已减¥10"));
    EXPECT_EQ(tileOf(1011)->plainPriceText(), QStringLiteral("¥20"));
    EXPECT_EQ(tileOf(1011)->preferentialLabel()->text(), QStringLiteral("券已减¥5"));

    // One line per plan, VIP then SVIP, each its first SKU's properties and a count of 1.
    const QList<QVariantMap> asked = requestsTo(kCashSelectPath);
    ASSERT_FALSE(asked.isEmpty());
    QVariant goods = asked.first().value("goods");
    if (goods.typeId() == QMetaType::QString)
        goods = json::parse(goods.toString().toUtf8());
    QList<qint64> ids;
    for (const QVariant& line : goods.toList()) {
        ids << line.toMap().value("goodsId").toLongLong();
        EXPECT_EQ(line.toMap().value("count").toInt(), 1);
        EXPECT_EQ(line.toMap().value("propIds").toString(), QString::number(ids.last() * 10 + 1));
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<qint64>{1011, 1012, 1013, 1021, 1022, 1023, 1031, 1041}));

    // The pay area follows the selection; the pay button hands the choice over as it stands.
    VLGdItem* quarter = tileOf(1012);
    quarter->clickAction();
    EXPECT_EQ(page->currentSelectItem(), quarter);
    EXPECT_EQ(plain(page->payPriceLabel()), QStringLiteral("¥58"));
    EXPECT_EQ(page->gdDescLabel()->text(), quarter->gdInfo->desc);
    std::vector<VLVIPView::PayRequest> paid;
    page->setPayHandler([&](const VLVIPView::PayRequest& r) { paid.push_back(r); });
    page->payClickBtn()->clicked();
    tileOf(1031)->clickAction();
    page->agreementCheckBtn()->clicked();
    page->payClickBtn()->clicked();
    ASSERT_EQ(paid.size(), 2u);
    EXPECT_EQ(paid[0].page, page);
    EXPECT_EQ(paid[0].plan, quarter->gdInfo);
    ASSERT_TRUE(paid[0].coupon);
    EXPECT_DOUBLE_EQ(paid[0].coupon->props->fee, 10);
    EXPECT_FALSE(paid[0].isAgreement);
    EXPECT_EQ(paid[1].plan->goodsId, 1031);
    EXPECT_TRUE(paid[1].isAgreement);
    EXPECT_EQ(page->agreementCheckBtn()->imageName(), QStringLiteral("checked"));
}

TEST_F(VipPage, GuestGetsNoCouponAndSendsNoCouponRequest)
{
    auto guest = std::make_shared<User>();
    guest->userId = 77;
    guest->token = QStringLiteral("t");
    guest->isTourist = 1;
    users().setUser(guest);
    page->showVipView(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(); }));
    EXPECT_EQ(page->userIdLabel()->text(), QStringLiteral("游客ID：77"));
    EXPECT_EQ(page->useHeadView()->imageName(), QStringLiteral("tourists_profile"));
    for (VLGdItem* tile : page->btnArray())
        EXPECT_FALSE(tile->gdInfo->cashCard) << tile->gdInfo->goodsCode.toStdString();
    EXPECT_TRUE(requestsTo(kCashSelectPath).isEmpty());
    EXPECT_FALSE(page->cashCard());
}

TEST_F(VipPage, OnlySvipPlansOpenTheSvipTabAndTheStripScrolls)
{
    onlySvipPlans(4);
    page->showVipView(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(); }));
    EXPECT_EQ(page->selectIndex(), 1);
    EXPECT_FALSE(page->segmentControl()->isVisible());
    EXPECT_EQ(page->cotentView()->geometry().top(), 0);
    ASSERT_EQ(page->btnArray().size(), 4);
    EXPECT_EQ(page->btnArray().first(), page->currentSelectItem());

    EXPECT_TRUE(page->rightMoveBtn()->isVisible());
    EXPECT_FALSE(page->leftMoveBtn()->isVisible());
    QScrollBar* bar = page->gdScrollView()->horizontalScrollBar();
    ASSERT_GE(bar->maximum(), 102);
    const struct {
        int x;
        bool leftShown;
    } steps[] = {{101, false}, {102, true}, {0, false}};
    for (const auto& step : steps) {
        bar->setValue(step.x);
        EXPECT_EQ(page->leftMoveBtn()->isVisible(), step.leftShown) << step.x;
    }

    // The arrows light up under the pointer and go back when it leaves.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QCoreApplication::sendEvent(page->rightMoveBtn(), &enter);
    EXPECT_EQ(page->rightMoveBtn()->imageName(), QStringLiteral("right_selectRow_icon"));
    QCoreApplication::sendEvent(page->rightMoveBtn(), &leave);
    EXPECT_EQ(page->rightMoveBtn()->imageName(), QStringLiteral("right_row_icon"));
}

TEST_F(VipPage, TipLeavesFiveSecondsAfterTheContentShows)
{
    platform::FakeClock clock;
    page->setIsShowTipView(true);
    page->showVipView(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(); }));
    ASSERT_TRUE(page->topTipView());
    EXPECT_EQ(page->topTipView()->parentWidget(), host.get());
    EXPECT_TRUE(page->topTipView()->isVisible());
    EXPECT_EQ(page->topTipLabel()->text(), QStringLiteral("成为超级会员即可体验专享线路哦~"));
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_TRUE(page->topTipView()->isVisible());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(page->topTipView()->isVisible());
    EXPECT_FALSE(page->isShowTipView());
}

TEST_F(VipPage, HeaderShowsTheMembershipOfTheShownTabInLocalTime)
{
    const QByteArray savedTz = qgetenv("TZ");
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    auto user = std::make_shared<User>();
    user->userId = 5;
    user->token = QStringLiteral("t");
    user->groupName = QStringLiteral("vandrel_svip");
    auto svip = std::make_shared<VipGroupInfo>();
    svip->groupName = QStringLiteral("VANDREL_SVIP");
    svip->end = QDateTime(QDate(2025, 1, 1), QTime(0, 0)).toSecsSinceEpoch();
    user->vipGroups = {QVariant::fromValue(ModelPtr(svip))};
    // The page asks the service for the user again; it answers for nobody, so the stored user stays.
    users().setUser(user);
    onlySvipPlans(2);
    page->showVipView(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(); }));
    EXPECT_EQ(svip->end, 1735660800);
    EXPECT_EQ(page->commenVipLabel()->text(), QStringLiteral("超级会员：2025.01.01 00:00"));
    EXPECT_EQ(page->vipIconImageView()->imageName(), QStringLiteral("line_svip_icon"));
    EXPECT_EQ(page->vipIconImageView()->size(), QSize(18, 18));

    // "RefershUserHead" redraws the header from the user then stored.
    auto other = std::make_shared<User>();
    other->userId = 6;
    other->token = QStringLiteral("t");
    other->groupName = QStringLiteral("vandrel_svip");
    users().setUser(other);
    platform::NotificationCenter::defaultCenter().postNotification(UserViewModel::kRefershUserHeadNotification);
    EXPECT_EQ(page->userIdLabel()->text(), QStringLiteral("Velmo号：6"));
    EXPECT_EQ(page->commenVipLabel()->text(), QStringLiteral("开通会员立享150+专属线路"));
    EXPECT_FALSE(page->vipIconImageView()->isVisible());

    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
}

TEST_F(VipPage, UnreachableServiceShowsNoNetworkAndRetryLoadsThePlans)
{
    platform::settings::setOverride(QStringLiteral("hosts/api"), QStringLiteral("http://127.0.0.1:1"));
    page->showVipView(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->netTipView()->isVisible(); }));
    EXPECT_EQ(page->netTipView()->type(), 1u);
    EXPECT_TRUE(page->btnArray().isEmpty());

    platform::settings::setOverride(QStringLiteral("hosts/api"), service.baseUrl());
    page->netTipView()->retryBtnClick();
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(); }));
    EXPECT_FALSE(page->netTipView()->isVisible());
    EXPECT_EQ(page->btnArray().size(), 4);
}

TEST_F(VipPage, ShakeSwingsTheViewAndLeavesItWhereItWas)
{
    QWidget view(host.get());
    view.setGeometry(30, 40, 100, 20);
    view.show();
    page->shakeView(&view);
    int lowest = view.x(), highest = view.x();
    // A second shake while one runs starts over from the resting place.
    page->shakeView(&view);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        lowest = std::min(lowest, view.x());
        highest = std::max(highest, view.x());
        return !view.property("shakeAnimation").isValid();
    }));
    EXPECT_EQ(view.pos(), QPoint(30, 40));
    EXPECT_GE(lowest, 20);
    EXPECT_LE(highest, 40);
    EXPECT_LT(lowest, 30);
}
