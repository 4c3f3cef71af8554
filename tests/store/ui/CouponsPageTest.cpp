// The coupons page against the in-process stand-in service.
#include "../StoreFixture.h"
#include "StoreUiSupport.h"

#include "platform/Timer.h"
#include "store/coupons/VLCardView.h"
#include "store/service/CardViewModel.h"
#include "ui/UiStyle.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScrollBar>
#include <QTest>

namespace {

// Fixture for the coupons page. SetUp builds a CardViewModel over the user service and the store,
// but the VLCardView is only made in open(), so a test can sign in and seed coupons before the
// first list request goes out.
class CouponsPage : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        cards = std::make_unique<CardViewModel>(users(), *store);
        // lastTriggerOffset() returns a static reference that lives longer than any one page, so
        // it is reset to 0 here; otherwise a test would start from whatever value the previous
        // test's page left there.
        VLCardView::lastTriggerOffset() = 0;
    }
    void TearDown() override
    {
        // The page is destroyed before the view model, because the page was built from cards.get()
        // and would otherwise hold a dangling pointer.
        page.reset();
        cards.reset();
        StoreFixture::TearDown();
    }
    // Seeds coupons through the service's dev route with a plain HTTP GET, bypassing the store
    // client. The account is percent-encoded so '@' or '+' reach the query intact. Every seeded
    // coupon has fee 8, which the row test later reads back as the "￥8" price.
    void holdCoupons(const QString& account, int count)
    {
        QNetworkAccessManager web;
        std::unique_ptr<QNetworkReply> reply(web.get(QNetworkRequest(
            QUrl(service.baseUrl() + "/dev/coupons/discount?account=" + QUrl::toPercentEncoding(account) +
                 "&count=" + QString::number(count) + "&fee=8"))));
        // Any answer other than HTTP 200 fails the test here, before the page is opened on coupons
        // that may be missing.
        ASSERT_TRUE(testsupport::waitUntil([&] { return reply->isFinished(); }));
        ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    }
    void open()
    {
        page = std::make_unique<VLCardView>(cards.get());
        page->resize(400, 560);
        page->show();
    }
    // True once the page holds exactly this many rows. It is used with 20 and 40 (whole pages) and
    // with the final remainder of 45.
    bool loaded(int rows) { return page->cells().size() == rows; }
    // Waits until the content overflows (maximum above 0) before jumping to the bottom. On a bar
    // whose maximum is still 0, setValue stays at 0 and the bottom is never reached.
    void scrollToBottom()
    {
        QScrollBar* bar = page->scrollView()->verticalScrollBar();
        ASSERT_TRUE(testsupport::waitUntil([&] { return bar->maximum() > 0; }));
        bar->setValue(bar->maximum());
    }

    std::unique_ptr<CardViewModel> cards;
    std::unique_ptr<VLCardView> page;
};

}  // namespace

// Traces 45 coupons in pages of 20: 20 rows, then 40, then 45, which is three list requests in
// all. After each load the scroll watcher stays disarmed for exactly one second of test time: at
// 999 ms it is still off, at 1000 ms it is on. Once all 45 are in, further scrolling sends
// nothing.
TEST_F(CouponsPage, PagesThroughFortyFiveCouponsAndStops)
{
    signIn("page@example.org");
    holdCoupons("page@example.org", 45);
    // The fake clock exists before open(), so every timer the page starts runs on test time.
    platform::FakeClock clock;
    open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(20); }));
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("45"));

    scrollToBottom();
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(40); }));
    EXPECT_FALSE(page->isWatcherArmed());
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(page->isWatcherArmed());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(page->isWatcherArmed());

    scrollToBottom();
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(45); }));
    clock.advance(std::chrono::seconds(1));
    // The requests are counted after the one-second re-arm, so any extra request from the last
    // scroll would already have been counted.
    const qsizetype sent = requestsTo(QStringLiteral("/v4/coupon/list.do")).size();
    EXPECT_EQ(sent, 3);
    scrollToBottom();
    // Going back to the top and down again checks that the end of the list is remembered, not just
    // the last scroll position.
    page->scrollView()->verticalScrollBar()->setValue(0);
    scrollToBottom();
    EXPECT_EQ(requestsTo(QStringLiteral("/v4/coupon/list.do")).size(), sent);
}

// With 150 coupons the count label is capped at "99+". An account with none shows the empty view
// and hides the list.
TEST_F(CouponsPage, CountAboveNinetyNineAndAnEmptyList)
{
    signIn("lots@example.org");
    holdCoupons("lots@example.org", 150);
    open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(20); }));
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("99+"));
    // The first page is destroyed before the second sign-in, so the new page loads only for the
    // new account.
    page.reset();

    signIn("none@example.org");
    holdCoupons("none@example.org", 0);
    open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !page->noCardView()->isHidden(); }));
    EXPECT_TRUE(page->scrollView()->isHidden());
    EXPECT_TRUE(page->cells().isEmpty());
}

// An error answer with status 0 to the first list request shows the network tip, and neither the
// list nor the empty view.
TEST_F(CouponsPage, FirstLoadFailuresShowTheNetworkTip)
{
    signIn("tip@example.org");
    service.route(QStringLiteral("/v4/coupon/list.do"),
                  [](const devservice::Request&) { return devservice::Reply::error(0, QStringLiteral("refused")); });
    open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !page->netTipView()->isHidden(); }));
    EXPECT_TRUE(page->scrollView()->isHidden());
    EXPECT_TRUE(page->noCardView()->isHidden());
}

TEST_F(CouponsPage, RowTextsAndAGiveRemovesTheRowButKeepsTheCount)
{
    signIn("rows@example.org");
    holdCoupons("rows@example.org", 3);
    open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(3); }));
    VLCardCell* first = page->cells().first();
    // On the Mine page's content area the rows are 624 wide: the ticket fills each of them, behind
    // the use button at the right as behind the price at the left.
    page->resize(720, 570);
    // Layout follows the resize asynchronously, so the test waits for the row to reach 720 - 96 =
    // 624.
    ASSERT_TRUE(testsupport::waitUntil([&] { return first->width() == 720 - 96; }));
    QWidget* ticket = first->findChild<QWidget*>(QStringLiteral("bgView"));
    ASSERT_NE(ticket, nullptr);
    EXPECT_EQ(ticket->geometry(), QRect(0, 0, first->width(), VLCardCell::kHeight - 16));
    const QImage row = storeui::shot(first);
    // Samples the ticket's colour 20 px in, at 400 px, and 12 px from the row's right edge. Each
    // sample must be within 6 of the expected colour, which shows the ticket spans the full width.
    for (const int x : {20, 400, first->width() - 12})
        EXPECT_TRUE(storeui::near(row.pixelColor(x, 100), QColor(42, 26, 16), 6)) << "x " << x;
    EXPECT_EQ(first->priceText(), QStringLiteral("￥8"));
    EXPECT_EQ(first->priceStr(), QStringLiteral("￥"));
    // The give button shows its icon 8 in from its right edge, clear of its title.
    const QImage give = storeui::shot(first).copy(first->sendBtn()->geometry());
    // Counts the pixels in columns [from, to) of the give button whose red channel is above 120,
    // and treats them as ink.
    const auto inkIn = [&](int from, int to) {
        int n = 0;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < give.height(); ++y)
                n += give.pixelColor(x, y).red() > 120;
        return n;
    };
    // The button is 78 wide, so the icon occupies x 56 to 70: it ends 8 in from the edge and is 14
    // wide. The 4 columns from 52 to 56 must hold no ink.
    EXPECT_GT(inkIn(78 - 8 - 14, 78 - 8), 10) << "the icon";
    EXPECT_GT(inkIn(0, 50), 10) << "the title";
    EXPECT_EQ(inkIn(78 - 8 - 14 - 4, 78 - 8 - 14), 0) << "a gap between them";

    // A hand-built coupon of type 3 with a duration of 30 and a unit string. It shows duration
    // plus unit as its price and its start and expiry as dotted dates joined by a hyphen, and it
    // has no give button.
    auto exchange = std::make_shared<VLCardInfo>();
    exchange->couponType = 3;
    exchange->props = std::make_shared<VLCardProperty>();
    exchange->props->duration = 30;
    exchange->props->unitStr = QStringLiteral("天");
    exchange->startTime = QDateTime(QDate(2024, 3, 1), QTime(0, 0)).toMSecsSinceEpoch();
    exchange->expireTime = QDateTime(QDate(2024, 3, 31), QTime(0, 0)).toMSecsSinceEpoch();
    VLCardCell cell(*cards);
    cell.setContentInfo(exchange);
    EXPECT_EQ(cell.priceText(), QStringLiteral("30天"));
    EXPECT_EQ(cell.timeLabel()->text(), QStringLiteral("2024.03.01-2024.03.31"));
    EXPECT_TRUE(cell.sendBtn()->isHidden());

    // A successful give removes the first row and drops the coupon from notUseDiscountArr, while
    // the count label still reads 3.
    const auto given = page->cardArr().first();
    page->giveCardSuccess(QVariant::fromValue(ModelPtr(given)));
    EXPECT_EQ(page->cells().size(), 2);
    EXPECT_FALSE(cards->notUseDiscountArr().contains(given));
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("3"));
}

TEST_F(CouponsPage, DescriptionPanelFollowsItsRowAndScrollingClosesIt)
{
    signIn("desc@example.org");
    holdCoupons("desc@example.org", 25);
    open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded(20); }));
    EXPECT_EQ(page->titleLabel()->displayedLineHeight(), 24);
    EXPECT_EQ(page->countLabel()->displayedLineHeight(), 17);

    const QList<VLCardCell*> rows = page->cells();
    // The bottom edge of a row's description click area, mapped into page coordinates; this is
    // where the panel is expected to attach.
    const auto areaBottom = [&](VLCardCell* row) {
        return row->descClickView()->mapTo(page.get(), QPoint(0, row->descClickView()->height())).y();
    };
    QTest::mouseClick(rows[0]->descClickView(), Qt::LeftButton);
    ASSERT_TRUE(page->descView());
    EXPECT_TRUE(rows[0]->isDescShow());
    EXPECT_EQ(rows[0]->descLabel()->textColor(), ui::rgb(255, 207, 159));
    const QRect shown = page->descView()->geometry();
    // The panel is 200 wide at x 205 and starts right under the clicked area. Its height is the
    // text height plus 10, capped at 104.
    EXPECT_EQ(shown.left(), 205);
    EXPECT_EQ(shown.width(), 200);
    EXPECT_EQ(shown.top(), areaBottom(rows[0]));
    EXPECT_EQ(shown.height(), int(std::min(page->descView()->descHeight() + 10, 104.0)));

    // Another row takes the panel over; its own second click closes it.
    rows[1]->clickAction();
    EXPECT_EQ(page->currentDescCell(), rows[1]);
    EXPECT_EQ(page->descView()->geometry().top(), areaBottom(rows[1]));
    EXPECT_FALSE(rows[0]->isDescShow());
    rows[1]->clickAction();
    EXPECT_FALSE(page->descView());
    EXPECT_FALSE(page->currentDescCell());

    // A long text under the last row rises from the area instead of hanging below it.
    VLCardCell* last = rows.last();
    auto info = page->cardArr().last();
    // A 400-character description is long enough to make the panel taller than 60.
    info->props->desc = QString(400, QChar(0x5238));
    last->setContentInfo(info);
    last->clickAction();
    ASSERT_TRUE(page->descView());
    EXPECT_GT(page->descView()->height(), 60);
    // geometry().bottom() is inclusive, hence the + 1: the panel ends exactly at the area's bottom
    // edge instead of extending below it.
    EXPECT_EQ(page->descView()->geometry().bottom() + 1, areaBottom(last));

    QScrollBar* bar = page->scrollView()->verticalScrollBar();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bar->maximum() > 10; }));
    // A scroll of only 10 px closes the panel and returns the row's label to its dimmed colour.
    bar->setValue(10);
    EXPECT_FALSE(page->descView());
    EXPECT_FALSE(last->isDescShow());
    EXPECT_EQ(last->descLabel()->textColor(), ui::rgb(255, 237, 219, 0.65));
}
