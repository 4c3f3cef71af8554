/*
 * Tests for VLRewardView, the coupon pop-up. They check how the list is placed and sized for one
 * to three coupons, that the panel and the dimmed page paint over a bright host, what the use
 * button, the bottom button and presses on the dimmed area do, the validity line, price texts from
 * the coupon or from a price lookup, the title image for each award type, and the weight of two
 * font families. The fixture shows each pop-up in an 800×600 host and records close, selection and
 * in-app link callbacks in order.
 */
#include "core/CoreHooks.h"
#include "store/coupons/VLRewardView.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// One day in milliseconds.
constexpr qint64 kDay = 86400000;
// A fixed start keeps the expected date strings stable.
const qint64 kStart = QDateTime(QDate(2024, 3, 1), QTime(10, 0)).toMSecsSinceEpoch();

// Each coupon starts at kStart and by default lasts 30 days and has type 2. Its title is built
// from its id.
std::shared_ptr<VLCardInfo> coupon(qint32 id, double fee, qint32 type = 2, qint64 length = 30 * kDay)
{
    auto card = std::make_shared<VLCardInfo>();
    card->cardId = id;
    card->title = QStringLiteral("优惠券%1").arg(id);
    card->couponType = type;
    card->startTime = kStart;
    card->expireTime = kStart + length;
    card->props = std::make_shared<VLCardProperty>();
    card->props->fee = fee;
    card->props->origin = QStringLiteral("A");
    card->props->dest = QStringLiteral("B");
    return card;
}

// With fee "-1" and an empty currency, each coupon keeps its own fee and is shown with "￥", as
// PriceComesFromTheCouponOrThePriceTable expects.
QVariantMap noTable(const QString&, const QString&)
{
    return {{QStringLiteral("fee"), QStringLiteral("-1")}, {QStringLiteral("currencyCode"), QString()}};
}

class RewardView : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.resize(800, 600);
        host.show();
        CoreHooks::shared().skipInAppWithUrl = [this](const QString& url) { events << "link " + url; };
    }
    void TearDown() override { CoreHooks::shared().skipInAppWithUrl = nullptr; }

    // The caller owns the returned view: tests delete it themselves or check that it left the
    // host.
    VLRewardView* show(const VLRewardView::CardList& cards, quint32 type = 2, VLRewardView::PriceLookup lookup = noTable)
    {
        auto* view = new VLRewardView(cards, type, std::move(lookup));
        view->setCloseClick([this] { events << "close"; });
        view->setCardDidSelected([this](int index, const VLRewardView::CardPtr& card) {
            events << QStringLiteral("selected %1 %2").arg(index).arg(card->cardId);
        });
        view->showInView(&host);
        return view;
    }

    QWidget host;
    QStringList events;
};

}  // namespace

TEST_F(RewardView, ListPositionAndHeightFollowTheCouponCount)
{
    const struct {
        int count, top, height;
    } cases[] = {{1, 79, 102}, {2, 94, 151}, {3, 94, 161}};
    for (const auto& c : cases) {
        VLRewardView::CardList cards;
        for (int i = 0; i < c.count; ++i)
            cards << coupon(i + 1, 10);
        auto* view = show(cards);
        EXPECT_EQ(view->midScrollView()->geometry(), QRect(0, c.top, 371, c.height)) << c.count;
        EXPECT_EQ(view->cells().size(), c.count);
        EXPECT_EQ(view->cells().first()->geometry(), QRect(20, 10, 330, 82));
        if (c.count == 1) {
            EXPECT_EQ(view->midBgView()->height(), 102);
        }
        // Each case deletes its pop-up, so the host never holds more than one.
        delete view;
    }
}

TEST_F(RewardView, TheCouponListLiesOnThePanelOverTheDimmedPage)
{
    // A bright page under the pop-up: nothing of it may show undimmed.
    QPalette bright = host.palette();
    bright.setColor(QPalette::Window, QColor(250, 250, 250));
    host.setPalette(bright);
    host.setAutoFillBackground(true);
    for (const int count : {1, 2, 3}) {
        VLRewardView::CardList cards;
        for (int i = 0; i < count; ++i)
            cards << coupon(i + 1, 10);
        auto* view = show(cards);
        // Layout and painting are allowed to settle before the host is grabbed.
        QApplication::processEvents();
        const QImage image = host.grab().toImage();
        // Panel and list are mapped into host coordinates, so pixels are read from the host's
        // image.
        const QPoint panel = view->contentView()->mapTo(&host, QPoint(0, 0));
        const QRect list = view->midScrollView()->geometry().translated(panel);
        // Beside the rows, between them and under the last one: the panel's dark brown.
        QList<QPoint> points{{list.left() + 6, list.top() + 40}, {list.right() - 6, list.top() + 40},
                             {list.center().x(), list.top() + 4}};
        // With one coupon the point sits under the row. Otherwise it sits in the gap after the
        // first row, at top margin 10 plus row height 82 plus 4.
        if (count == 1)
            points << QPoint(list.center().x(), list.bottom() - 2);
        else
            points << QPoint(list.center().x(), list.top() + 10 + 82 + 4);
        for (const QPoint& p : points)
            EXPECT_EQ(QColor(image.pixel(p)), QColor(0x1D, 0x0E, 0x07)) << count << " coupons at " << p.x() << "," << p.y();
        // The host's 250 grey shows as 75 outside the panel.
        EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(75, 75, 75)) << "the page is dimmed";
        delete view;
    }
}

TEST_F(RewardView, UseButtonRemovesThePopUpAndReportsTheCouponWithoutClosing)
{
    const auto first = coupon(7, 10);
    QPointer<VLRewardView> view = show({first, coupon(8, 5)});
    // Using the first coupon reports index 0 and card 7 and logs no close. The QPointer allows for
    // the view being deleted.
    QTest::mouseClick(view->cells().first()->useBtn(), Qt::LeftButton);
    EXPECT_EQ(events, QStringList{QStringLiteral("selected 0 7")});
    EXPECT_TRUE(!view || view->parentWidget() != &host);
}

TEST_F(RewardView, TitleClosesFirstThenOpensTheCouponsPage)
{
    QPointer<VLRewardView> view = show({coupon(1, 10)}, 1);
    EXPECT_EQ(view->topIV()->imageName(), QStringLiteral("newPersonCard_img"));
    // Type 1 shows the new-person title image. The bottom button logs the close before the coupons
    // link.
    QTest::mouseClick(view->btmBtn(), Qt::LeftButton);
    EXPECT_EQ(events, (QStringList{QStringLiteral("close"), QStringLiteral("link //myCoupons")}));
    EXPECT_TRUE(!view || view->parentWidget() != &host);
}

TEST_F(RewardView, PressOnTheDimmedAreaChangesNothing)
{
    QPointer<VLRewardView> view = show({coupon(1, 10)});
    // Presses on the dimmed area and on the panel itself log nothing, and the pop-up stays on the
    // host, covering it.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(view->contentView(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(events.isEmpty());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->parentWidget(), &host);
    EXPECT_EQ(view->geometry(), host.rect());
}

TEST_F(RewardView, ValidityLineShowsBothDatesFromTwoDays)
{
    const struct {
        double days;
        const char* line;
    } cases[] = {{1.0, "2024.03.01"}, {1.9, "2024.03.01"}, {2.0, "2024.03.01-2024.03.03"}, {30, "2024.03.01-2024.03.31"}};
    for (const auto& c : cases)
        EXPECT_EQ(VLRewardView::dateLine(kStart, kStart + qint64(c.days * kDay)), QString::fromUtf8(c.line)) << c.days;
}

TEST_F(RewardView, PriceComesFromTheCouponOrThePriceTable)
{
    const auto withTable = [](const QString&, const QString&) {
        return QVariantMap{{QStringLiteral("fee"), QStringLiteral("12.00")}, {QStringLiteral("currencyCode"), QStringLiteral("$")}};
    };
    const auto half = coupon(1, 12.5);
    const auto whole = coupon(2, 30);
    const auto zero = coupon(3, 0);
    const auto exchange = coupon(4, 10, 3);
    auto* view = show({half, whole, zero, exchange});
    // A fee of 12.5 keeps its decimal and is enlarged in the rich-text label, 30 is shown without
    // decimals, and a fee of 0 gives no price line.
    EXPECT_EQ(view->cells()[0]->priceLine(), QStringLiteral("￥12.5"));
    EXPECT_TRUE(view->cells()[0]->priceLabel()->text().contains(QStringLiteral("font-size:30px\">12.5<")));
    EXPECT_EQ(view->cells()[1]->priceLine(), QStringLiteral("￥30"));
    EXPECT_TRUE(view->cells()[2]->priceLine().isEmpty());
    // An exchange coupon: name only, no price and no dates.
    EXPECT_TRUE(view->cells()[3]->priceLine().isEmpty());
    EXPECT_TRUE(view->cells()[3]->cardTimeLabel()->text().isEmpty());
    EXPECT_EQ(view->cells()[3]->cardNameLabel()->text(), QStringLiteral("优惠券4"));
    // The validity label is laid out with a 14-pixel line height.
    EXPECT_EQ(view->cells()[0]->cardTimeLabel()->displayedLineHeight(), 14);
    delete view;

    const auto rewritten = coupon(5, 40);
    // The table's 12.00 and "$" replace the coupon's 40, and the new fee is written back into the
    // coupon.
    view = show({rewritten}, 2, withTable);
    EXPECT_EQ(view->cells()[0]->priceLine(), QStringLiteral("$12"));
    EXPECT_DOUBLE_EQ(rewritten->props->fee, 12.0);
    delete view;
}

TEST_F(RewardView, OtherAwardTypesShowNoTitleImage)
{
    // Award type 5 leaves the title image empty.
    auto* view = show({coupon(1, 10)}, 5);
    EXPECT_FALSE(view->topIV()->hasImage());
    delete view;
}

TEST(RewardFonts, MediumFamilyHasMediumWeight)
{
    // The "Medium" family must map to QFont::Medium and the "Regular" family to QFont::Normal.
    EXPECT_EQ(ui::font(QStringLiteral("PingFangSC-Medium"), 12).weight(), QFont::Medium);
    EXPECT_EQ(ui::font(QStringLiteral("PingFangSC-Regular"), 12).weight(), QFont::Normal);
}
