// The VIP page against the in-process stand-in service, through its real widgets.
#include "../StoreFixture.h"
#include "StoreUiSupport.h"

#include "core/model/VipGroupInfo.h"
#include "platform/Timer.h"
#include "store/notices/VLSubscribeDetailsView.h"
#include "store/service/CardViewModel.h"
#include "store/vip/VLGdItem.h"
#include "store/vip/VLVIPView.h"
#include "ui/CCNetTipView.h"
#include "ui/ImageCache.h"
#include "ui/LayerView.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"
#include "ui/VLLoaddingView.h"

#include <QApplication>
#include <QBuffer>
#include <algorithm>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <ctime>

namespace {

// The coupon selection path; tests route it to fixed answers and inspect the requests sent to it.
const QString kCashSelectPath = QStringLiteral("/v4/mall/coupons/cash/select.do");

// Builds one goods entry in the service's JSON shape, with a single SKU whose id is goodsId times
// 10 and whose propIds is goodsId as text. For example, goodsId 2000 gives SKU id 20000 and
// propIds "2000". The name and description are derived from the code.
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

// Builds a type-2 cash coupon for category 101, limited to the given goods ids. It expires
// 86400000 ms, one day, from now, so it is still valid while the test runs.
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

// Labels may hold rich text, so the text is passed through QTextDocument and compared as plain
// characters.
QString plain(const QLabel* label)
{
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// Builds the card view model from the fixture's users and store, then a 640 by 620 host with the
// page covering it. The page receives raw pointers to both.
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
        // The host goes first so that the page, its child, is deleted while the cards and the
        // store it points at still exist.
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
    // Linear search over the tiles currently in the strip. Tiles without goods info are skipped,
    // and the result is null when no tile matches.
    VLGdItem* tileOf(qint64 goodsId) const
    {
        for (VLGdItem* tile : page->btnArray())
            if (tile->gdInfo && tile->gdInfo->goodsId == goodsId)
                return tile;
        return nullptr;
    }
    // A wait on this ends only once tiles exist and the shared loading mask has been taken down.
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
        // Coupon 1 takes off 10 and fits 1012 and 1013. Coupon 2 takes off 5 and fits 1011 and
        // 1012. Coupon 3 takes off 300 and fits 1013 only.
        return devservice::Reply::ok(
            QVariantMap{{"coupons", QVariantList{couponJson(1, 10, {1012, 1013}), couponJson(2, 5, {1011, 1012}), couponJson(3, 300, {1013})}}});
    });
    page->showVipView(0);
    // Coupons arrive after the plans, so the wait also requires tile 1012 to carry its cash card.
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded() && tileOf(1012) && tileOf(1012)->gdInfo->cashCard; }));

    EXPECT_TRUE(page->segmentControl()->isVisible());
    // With the segment control showing, the content starts 43 down; in the SVIP-only test the
    // control hides and the content starts at 0.
    EXPECT_EQ(page->cotentView()->geometry().top(), 43);
    EXPECT_EQ(page->userIdLabel()->text(), QStringLiteral("Velmo号：%1").arg(users().user()->userId));

    // 68.00 takes the 10 coupon, 25.00 the only one that fits it.
    EXPECT_EQ(tileOf(1012)->plainPriceText(), QStringLiteral("¥58"));
    // Plan 1012 costs 68: coupon 1 beats coupon 2, so 68 - 10 = 58. Plan 1011 costs 25 and only
    // coupon 2 fits it, so 25 - 5 = 20.
    EXPECT_EQ(tileOf(1012)->preferentialLabel()->text(), QStringLiteral("券已减¥10"));
    EXPECT_EQ(tileOf(1011)->plainPriceText(), QStringLiteral("¥20"));
    EXPECT_EQ(tileOf(1011)->preferentialLabel()->text(), QStringLiteral("券已减¥5"));
    // A coupon worth more than the 198.00 plan takes it to nothing, on the tile and in the pay
    // area alike, never to a negative price; the strip tells what it took.
    VLGdItem* year = tileOf(1013);
    // The year plan is the one selected once loading ends.
    EXPECT_EQ(page->currentSelectItem(), year);
    // 198 - 300 would be negative, so the price stops at 0. The strip reports the 198 actually
    // taken, not the coupon's 300.
    EXPECT_EQ(year->plainPriceText(), QStringLiteral("¥0"));
    EXPECT_FALSE(year->gdDescBgView()->isHidden());
    EXPECT_EQ(year->preferentialLabel()->text(), QStringLiteral("券已减¥198"));
    EXPECT_EQ(plain(page->payPriceLabel()), QStringLiteral("¥0"));

    // One line per plan, VIP then SVIP, each its first SKU's properties and a count of 1.
    const QList<QVariantMap> asked = requestsTo(kCashSelectPath);
    // The goods parameter may arrive as a JSON string rather than a list, so it is parsed first
    // when it is a string.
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
    // Sorted because only the set of eight plans across both families matters, not the order of
    // the lines.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<qint64>{1011, 1012, 1013, 1021, 1022, 1023, 1031, 1041}));

    // The pay area follows the selection; the pay button hands the choice over as it stands.
    VLGdItem* quarter = tileOf(1012);
    // clickAction selects the tile as a click would, and the pay price and description follow it.
    quarter->clickAction();
    EXPECT_EQ(page->currentSelectItem(), quarter);
    EXPECT_EQ(plain(page->payPriceLabel()), QStringLiteral("¥58"));
    EXPECT_EQ(page->gdDescLabel()->text(), quarter->gdInfo->desc);
    std::vector<VLVIPView::PayRequest> paid;
    page->setPayHandler([&](const VLVIPView::PayRequest& r) { paid.push_back(r); });
    // The first pay runs with the agreement unticked; the second runs after choosing 1031 and
    // ticking it. Both reach the handler, which shows the checkbox does not block payment. The
    // first request carries the 10 coupon that won on 1012.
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

    // The other tab rebuilds the strip from the SVIP plans; the shown tab again changes nothing.
    page->segmentControl()->buttonAt(1)->clicked();
    // Switching to tab 1 rebuilds the strip from the SVIP plans and resets the agreement to
    // unticked. Clicking the same tab again leaves the very same tile pointers, so nothing was
    // rebuilt.
    EXPECT_EQ(page->selectIndex(), 1);
    const QList<VLGdItem*> svipTiles = page->btnArray();
    ASSERT_EQ(svipTiles.size(), 4);
    for (VLGdItem* tile : svipTiles)
        EXPECT_TRUE(tile->gdInfo->goodsCode.startsWith(QLatin1String("svip"))) << tile->gdInfo->goodsCode.toStdString();
    EXPECT_FALSE(page->isAgreement());
    page->segmentControl()->buttonAt(1)->clicked();
    EXPECT_EQ(page->btnArray(), svipTiles);
}

TEST_F(VipPage, GuestGetsNoCouponAndSendsNoCouponRequest)
{
    // A tourist user gets the tourist label and avatar. No coupon request is sent at all, so no
    // tile and no page holds a cash card.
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

    // A later showing draws the cached plans at once and asks the service for none.
    const qsizetype asked = requestsTo(kGoodsPath).size();
    // The goods request count from the first showing must not grow. Tiles are present and the mask
    // is gone at once, without waiting, which shows the cached plans were drawn.
    page->showVipView(0);
    EXPECT_FALSE(page->btnArray().isEmpty());
    EXPECT_FALSE(VLLoaddingView::shareInstance().maskView());
    EXPECT_EQ(requestsTo(kGoodsPath).size(), asked);
}

TEST_F(VipPage, LinksGoThroughTheRouterToTheWebSite)
{
    QStringList links;
    // Records routed URLs instead of opening them. With nobody signed in, the user click routes to
    // the login link. After signing in it adds nothing, so the list stays at three. The web host
    // override is cleared at the end.
    CoreHooks::shared().skipInAppWithUrl = [&](const QString& url) { links << url; };
    platform::settings::setOverride(QStringLiteral("hosts/web"), QStringLiteral("https://web.example/"));
    page->showVipView(0);
    page->doPrivileClick();
    page->skipVipUrlClick();
    page->userClickAction();  // nobody signed in
    EXPECT_EQ(links, (QStringList{QStringLiteral("https://web.example/applink/act/mobileVipIntroduce.html"),
                                  QStringLiteral("https://web.example/termsofservices.html"), QStringLiteral("//login")}));
    signIn("links@example.org");
    page->userClickAction();
    EXPECT_EQ(links.size(), 3);
    platform::settings::setOverride(QStringLiteral("hosts/web"), QVariant());
}

TEST_F(VipPage, ALongDescriptionWrapsAtAnyCharacterAndEndsInAnEllipsis)
{
    const QString longDesc = QStringLiteral("开通即享全部专属线路与多端同时在线，到期自动续费可随时取消，详情请阅读会员服务协议");
    // Only the SVIP category gets a plan, carrying the long description, and showVipView(1) opens
    // that tab.
    service.route(kGoodsPath, [longDesc](const devservice::Request& request) {
        QVariantList goods;
        if (request.param("categoryId").toLongLong() == devservice::kSvipCategoryId) {
            QVariantMap plan = planJson(2000, devservice::kSvipCategoryId, QStringLiteral("svip.0"), "30.00", 1);
            plan["desc"] = longDesc;
            goods << plan;
        }
        return devservice::Reply::ok(
            QVariantMap{{"goods", goods}, {"page", QVariantMap{{"current", 1}, {"pageSize", 100}, {"count", goods.size()}, {"total", 1}}}});
    });
    page->showVipView(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(); }));
    VLCustomLabel* desc = page->gdDescLabel();
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->text(), longDesc);
    // The label is fixed at 141 by 17, a single line, so the text must be elided to fit.
    EXPECT_EQ(desc->size(), QSize(141, 17));

    // The one line the label holds starts with the text's first characters and ends in an
    // ellipsis: the last few inked columns hold only its dots, low and short.
    const QImage image = storeui::shot(host.get()).copy(QRect(desc->mapTo(host.get(), QPoint(0, 0)), desc->size()));
    // The host's screenshot is cropped to the label's rectangle, mapped into host coordinates. A
    // pixel with a blue channel below 215 counts as ink.
    const auto ink = [&](int x, int y) { return qBlue(image.pixel(x, y)) < 215; };
    // Starting right at -1 and left at the width means a label with no ink leaves right negative,
    // which the next assertion reports.
    int right = -1, left = image.width();
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (ink(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, 0) << "the description shows";
    // A blank column on each side shows the text is not clipped at either edge.
    EXPECT_LT(right, image.width() - 1) << "nothing is cut at the right edge";
    EXPECT_GT(left, 0) << "nothing is cut at the left edge";
    int top = image.height(), bottom = -1;
    // Looks at the six rightmost inked columns only. If they hold just the ellipsis dots, their
    // ink spans at most 3 rows, whereas a full character would be taller.
    for (int x = right - 5; x <= right; ++x)
        for (int y = 0; y < image.height(); ++y)
            if (ink(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_LE(bottom - top, 3) << "the line ends in an ellipsis";
}

TEST_F(VipPage, OnlySvipPlansOpenTheSvipTabAndTheStripScrolls)
{
    // With four SVIP plans and no VIP plans, the page opens tab 1 and hides the segment control,
    // so the content starts at 0 and the first tile is selected.
    onlySvipPlans(4);
    page->showVipView(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(); }));
    EXPECT_EQ(page->selectIndex(), 1);
    EXPECT_FALSE(page->segmentControl()->isVisible());
    EXPECT_EQ(page->cotentView()->geometry().top(), 0);
    ASSERT_EQ(page->btnArray().size(), 4);
    EXPECT_EQ(page->btnArray().first(), page->currentSelectItem());

    // At the start of the strip, only the right arrow shows.
    EXPECT_TRUE(page->rightMoveBtn()->isVisible());
    EXPECT_FALSE(page->leftMoveBtn()->isVisible());
    QScrollBar* bar = page->gdScrollView()->horizontalScrollBar();
    // The steps below need a scroll range reaching at least 102.
    ASSERT_GE(bar->maximum(), 102);
    // The right arrow goes once the last tile comes within 100 of the panel, in the active window.
    QApplication::setActiveWindow(host.get());
    // Arrow visibility is checked only once the host is truly the active window, so the test waits
    // for it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return host->isActiveWindow(); }));
    const struct {
        int x;
        bool leftShown;
        bool rightShown;
    } steps[] = {{101, false, true}, {102, true, true}, {bar->maximum(), true, false}, {0, false, true}};
    for (const auto& step : steps) {
        bar->setValue(step.x);
        EXPECT_EQ(page->leftMoveBtn()->isVisible(), step.leftShown) << step.x;
        EXPECT_EQ(page->rightMoveBtn()->isVisible(), step.rightShown) << step.x;
    }
    // The arrows jump three tiles' worth from where the strip stands.
    page->moveRightClick();
    // From 0, one right click moves 423, capped at the maximum. A left click from there brings the
    // strip back to 0.
    EXPECT_EQ(bar->value(), std::min(423, bar->maximum()));
    page->moveLeftClick();
    EXPECT_EQ(bar->value(), 0);

    // The arrows light up under the pointer and go back when it leaves.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    // Synthetic enter and leave events are sent straight to the arrow, and its image swaps and
    // then swaps back.
    QCoreApplication::sendEvent(page->rightMoveBtn(), &enter);
    EXPECT_EQ(page->rightMoveBtn()->imageName(), QStringLiteral("right_selectRow_icon"));
    QCoreApplication::sendEvent(page->rightMoveBtn(), &leave);
    EXPECT_EQ(page->rightMoveBtn()->imageName(), QStringLiteral("right_row_icon"));
}

TEST_F(VipPage, PrivilegesPictureShowsTheCachedCopyAtOnceAndTheServedOneWhenItDiffers)
{
    platform::settings::setOverride(QStringLiteral("hosts/web"), service.baseUrl());
    ui::ImageCache::shared().clearMemory();
    ui::ImageCache::shared().clearDisk();
    QColor served(200, 0, 0);
    int downloads = 0;
    // Counts downloads and serves a 20 by 20 PNG in the current served colour. The colour is
    // captured by reference, so changing it changes later replies.
    service.rawRoute(QStringLiteral("/client/VipIntroduceMAC.png"), [&](const devservice::Request&) {
        ++downloads;
        QImage picture(20, 20, QImage::Format_RGB32);
        picture.fill(served);
        devservice::HttpResponse reply;
        QBuffer buffer(&reply.body);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        reply.headers = {{"Content-Type", "image/png"}};
        return reply;
    });
    const auto shows = [&](const QColor& colour) {
        // A missing view or an undecoded image counts as not showing; otherwise pixel (1, 1)
        // decides.
        const QImage shown = page->rightPrivilegeIV() ? page->rightPrivilegeIV()->decodedImage() : QImage();
        return !shown.isNull() && shown.pixelColor(1, 1) == colour;
    };

    page->showVipView(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return shows(QColor(200, 0, 0)); }));
    // The second showing must draw the cached red copy at once and then replace it with blue. Two
    // downloads show the picture is fetched again even when a copy is cached.
    served = QColor(0, 0, 200);
    page->showVipView(0);
    EXPECT_TRUE(shows(QColor(200, 0, 0))) << "the cached copy at once";
    EXPECT_TRUE(testsupport::waitUntil([&] { return shows(QColor(0, 0, 200)); })) << "then the picture served now";
    EXPECT_EQ(downloads, 2);

    platform::settings::setOverride(QStringLiteral("hosts/web"), QVariant());
    ui::ImageCache::shared().clearMemory();
    ui::ImageCache::shared().clearDisk();
}

TEST_F(VipPage, TipLeavesFiveSecondsAfterTheContentShows)
{
    // The fake clock drives the timer, so the tip stays visible at 4999 ms and leaves exactly at
    // 5000 ms, clearing the page's flag. The tip is parented to the host, not the page.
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
    // Fixing the time zone and calling tzset makes the local-time text predictable. The previous
    // value is restored at the end.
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
    // This confirms the group's end time was built in the UTC+8 zone set above.
    EXPECT_EQ(svip->end, 1735660800);
    EXPECT_EQ(page->commenVipLabel()->text(), QStringLiteral("超级会员：2025.01.01 00:00"));
    EXPECT_EQ(page->vipIconImageView()->imageName(), QStringLiteral("line_svip_icon"));
    EXPECT_EQ(page->vipIconImageView()->size(), QSize(18, 18));

    // "RefershUserHead" redraws the header from the user then stored.
    auto other = std::make_shared<User>();
    // The second user's only group is the custom one. The header then shows the generic text,
    // hides the VIP icon and shows the custom view with its end time.
    other->userId = 6;
    other->token = QStringLiteral("t");
    other->groupName = QStringLiteral("vandrel_svip");
    auto custom = std::make_shared<VipGroupInfo>();
    custom->groupName = QStringLiteral("vandrel_con_team");
    custom->end = QDateTime(QDate(2025, 6, 1), QTime(8, 0)).toSecsSinceEpoch();
    other->vipGroups = {QVariant::fromValue(ModelPtr(custom))};
    users().setUser(other);
    // The checks run right after the notification without waiting, so the header must be redrawn
    // synchronously.
    platform::NotificationCenter::defaultCenter().postNotification(UserViewModel::kRefershUserHeadNotification);
    EXPECT_EQ(page->userIdLabel()->text(), QStringLiteral("Velmo号：6"));
    EXPECT_EQ(page->commenVipLabel()->text(), QStringLiteral("开通会员立享150+专属线路"));
    EXPECT_FALSE(page->vipIconImageView()->isVisible());
    EXPECT_TRUE(page->customVipView()->isVisible());
    EXPECT_EQ(page->customVipLabel()->text(), QStringLiteral("定制会员：2025.06.01 08:00"));
    // The custom label is wide enough for its whole text and still ends inside its view.
    EXPECT_GE(page->customVipLabel()->width(),
              QFontMetrics(page->customVipLabel()->font()).horizontalAdvance(page->customVipLabel()->text()));
    EXPECT_LE(page->customVipLabel()->geometry().right(), page->customVipView()->width());

    // With no TZ saved, it is unset rather than set to an empty value.
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
}

TEST_F(VipPage, UnreachableServiceShowsNoNetworkAndRetryLoadsThePlans)
{
    // Port 1 on loopback is unreachable, so loading fails, the no-network tip of type 1 shows and
    // the strip stays empty.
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

TEST_F(VipPage, SubscriptionLinkOpensTheDetailsWithThePayMethodName)
{
    signIn("sub@example.org");
    // The service reports the pay method as the code ALI_SUBSCRIPTION. The details box opened by
    // subInfoAction is found as a child of the host.
    service.route(kSubscriptionPath, [](const devservice::Request&) {
        return devservice::Reply::ok(QVariantMap{{"status", QStringLiteral("EFFECTIVE")},
                                                 {"platform", QStringLiteral("ALI_SUBSCRIPTION")},
                                                 {"productCode", QStringLiteral("vip_month_subscription")},
                                                 {"expireTime", QDateTime::currentMSecsSinceEpoch() + 86400000}});
    });
    page->showVipView(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded() && page->subscribeView()->isVisible(); }));
    page->subInfoAction();
    auto* details = host->findChild<VLSubscribeDetailsView*>();
    ASSERT_TRUE(details);
    ASSERT_TRUE(details->managementLabel());
    // The service reports the method's code; the row names it from the pay-method table.
    EXPECT_EQ(details->managementLabel()->text(), QStringLiteral("支付宝自动续费"));
}

TEST_F(VipPage, TipsShowInTheAlertBoxAndAreRecorded)
{
    // The analytics queue exists before showTips, so the event recorded under AlertWords is
    // captured.
    storeui::Analytics analytics;
    const QString message = QStringLiteral("仅可订阅一种商品，请先取消原订阅后再来购买");
    page->showTips(message);
    VLCustomAlert* alert = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (alert = host->findChild<VLCustomAlert*>()) != nullptr; }));
    EXPECT_EQ(alert->msg(), message);
    // The alert carries the message with a single button text and no title.
    EXPECT_EQ(alert->rightStr(), QStringLiteral("知道了"));
    EXPECT_EQ(alert->title(), QString());
    EXPECT_EQ(analytics.messages("AlertWords"), QStringList{message});
}

TEST_F(VipPage, ShakeSwingsTheViewAndLeavesItWhereItWas)
{
    QWidget view(host.get());
    // The view rests at (30, 40).
    view.setGeometry(30, 40, 100, 20);
    view.show();
    page->shakeView(&view);
    // The range starts at the resting x so it always includes that position.
    int lowest = view.x(), highest = view.x();
    // A second shake while one runs starts over from the resting place.
    page->shakeView(&view);
    // Each poll widens the range. The wait ends when the shakeAnimation property becomes invalid.
    // The second shake started above must also end at rest.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        lowest = std::min(lowest, view.x());
        highest = std::max(highest, view.x());
        return !view.property("shakeAnimation").isValid();
    }));
    EXPECT_EQ(view.pos(), QPoint(30, 40));
    // x stays within 20 to 40, dips below 30 at least once and returns to exactly (30, 40).
    EXPECT_GE(lowest, 20);
    EXPECT_LE(highest, 40);
    EXPECT_LT(lowest, 30);
}

