// The message centre and the detail page, offscreen through the real widgets, over a message
// service that talks to the stand-in service.
#include "MessageTestSupport.h"

#include "app/AppTestSupport.h"
#include "core/account/AccountFixture.h"
#include "core/store/StoreTestSupport.h"
#include "devservice/AnswerPlans.h"
#include "prompts/VLMessageDetailView.h"
#include "prompts/VLMessageView.h"
#include "ui/VLLoaddingView.h"

#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>

namespace {

using namespace messagetest;

// Builds one row for seeding the cache. An empty createTime falls back to a fixed timestamp in the
// service's form, and read defaults to 0, unread.
std::shared_ptr<MessageInfo> message(qint32 id, const QString& title, const QString& createTime = {},
                                     const QString& url = {}, qint32 read = 0)
{
    auto m = std::make_shared<MessageInfo>();
    m->messageId = id;
    m->title = title;
    m->createTime = createTime.isEmpty() ? QStringLiteral("2024-05-20 10:00:00") : createTime;
    m->url = url;
    m->read = read;
    return m;
}

// Each test gets a new store file, cache and view model, and the window is shown at 700 by 546 so
// the page laid into it has that size.
class MessageViewTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        messages = std::make_unique<VLMessageViewModel>(store, vm());
        // The trigger offset is static on VLMessageView, so a value left over from an earlier test
        // would change whether scrolling loads a page.
        VLMessageView::setLastTriggerOffset(0);
        window.resize(700, 546);
        window.show();
    }
    void TearDown() override
    {
        // The page goes before the account fixture tears down, while the view model it refers to
        // and the service still exist.
        page.reset();
        AccountFixture::TearDown();
    }

    VLMessageView& open()
    {
        // Each call builds a new page over the same view model. The read callback fails the test
        // on any unsuccessful mark and counts the successful ones in notified.
        page = std::make_unique<VLMessageView>(*messages, &window);
        page->setGeometry(0, 0, 700, 546);
        page->show();
        page->setNotifyReadMsg([this](bool ok) {
            EXPECT_TRUE(ok);
            ++notified;
        });
        return *page;
    }
    int rows() const
    {
        // Counts rows on the tab being shown: the personal table when isSelectAbord is true,
        // otherwise the system table. -1 means that table does not exist yet.
        VLMessageTableView* table = page->isSelectAbord() ? page->personTableView() : page->systemTableView();
        return table ? table->numberOfRows() : -1;
    }
    bool waitForRows(int n)
    {
        // Captures by reference, so each poll reads the page that is current at that moment.
        return testsupport::waitUntil([&] { return rows() == n; });
    }
    // Counts logged queries whose body asks for pageNumber; each match adds a bool, worth 0 or 1.
    qsizetype pageRequests(int pageNumber)
    {
        qsizetype n = 0;
        for (const QVariantMap& body : loggedRequests(data.path(), kQueryPath))
            n += body.value("page").toInt() == pageNumber;
        return n;
    }

    StoreFile file;
    CacheManager store{file.open()};
    std::unique_ptr<VLMessageViewModel> messages;
    QWidget window;
    std::unique_ptr<VLMessageView> page;
    int notified = 0;
};

TEST_F(MessageViewTest, TheFirstTabIsPersonalOnlyWithNoSystemAndSomePersonalUnread)
{
    struct Case {
        qint32 system, personal;
        bool personalTab;
    };
    // The personal tab opens first only for 0 system and 3 personal unread. Both counts at zero,
    // or any system unread, keep the system tab at index 0.
    for (const Case& c : {Case{0, 3, true}, Case{1, 3, false}, Case{0, 0, false}, Case{2, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.system << "/" << c.personal);
        messages->setUnReadMessageCount(c.system);
        messages->setUnReadPersonMessageCount(c.personal);
        open();
        EXPECT_EQ(page->isSelectAbord(), c.personalTab);
        EXPECT_EQ(page->segmentControl()->selectIndex(), c.personalTab ? 1 : 0);
        // The page is dropped each round so the next open reads the new counts when it is built.
        page.reset();
    }
}

TEST_F(MessageViewTest, BadgesWidenPastNineAndCapAtNinetyNine)
{
    open();
    struct Case {
        qint32 count;
        int width;
        const char* text;
    };
    // Worked values: one digit gives a badge 20 wide, two digits 31, and any count above 99 shows
    // "99+" at the same 31.
    for (const Case& c : {Case{9, 20, "9"}, Case{10, 31, "10"}, Case{99, 31, "99"}, Case{100, 31, "99+"}}) {
        messages->setUnReadMessageCount(c.count);
        messages->setUnReadPersonMessageCount(c.count);
        page->updateUnRead();
        for (VLCustomLabel* badge : {page->leftUnReadLb(), page->rightUnReadLb()}) {
            EXPECT_TRUE(badge->isVisible());
            EXPECT_EQ(badge->width(), c.width);
            EXPECT_EQ(badge->text(), QString::fromLatin1(c.text));
        }
    }
    // Only the system count drops to 0, so only the left badge hides; the right badge still shows
    // the personal count of 100 from the last case.
    messages->setUnReadMessageCount(0);
    page->updateUnRead();
    EXPECT_FALSE(page->leftUnReadLb()->isVisible());
    EXPECT_TRUE(page->rightUnReadLb()->isVisible());
}

TEST_F(MessageViewTest, CachedRowsShowAtOnceWithoutTheOverlayAndLongTitlesStopAtFortyPoints)
{
    const QString longTitle = QString(120, QChar(0x6D88));  // far more than three lines at 460 points
    store.setMessageListArray({message(90, longTitle), message(91, QStringLiteral("短标题"))}, CacheManager::kSystemMsgKey);
    open();
    EXPECT_EQ(rows(), 2) << "the cached rows show before the first page arrives";
    // With cached rows on hand, no loading mask is put up.
    EXPECT_EQ(VLLoaddingView::shareInstance().maskView(), nullptr);
    // 113 is the height the long title's row is held to; the short title's row is lower.
    EXPECT_EQ(page->tableViewHeightOfRow(0), 113);
    EXPECT_LT(page->tableViewHeightOfRow(1), 113);
    EXPECT_EQ(page->systemTableView()->cellAtRow(0)->height(), 113);
    // Rows fill the list's one 304-point column, not the 584-point list.
    EXPECT_EQ(page->systemTableView()->width(), 700 - 2 * 58);
    for (int row = 0; row < 2; ++row) {
        const QRect cell = page->systemTableView()->cellAtRow(row)->geometry();
        EXPECT_EQ(cell.left(), 0);
        EXPECT_EQ(cell.width(), 304);
        EXPECT_EQ(page->systemTableView()->cellAtRow(row)->bgView()->width(), 304);
    }

    // The first page replaces them and is cached in turn.
    ASSERT_TRUE(waitForRows(3));
    EXPECT_EQ(page->systemTableView()->cellAtRow(2)->width(), 304);
    // The cache now holds the fetched ids 3, 2, 1 instead of the seeded 90 and 91.
    EXPECT_EQ(idsOf(std::make_shared<VLMessageViewModel::MessageList>(store.getMessageListForKey(CacheManager::kSystemMsgKey))),
              QList<qint32>({3, 2, 1}));
}

TEST_F(MessageViewTest, ScrollingToTheEndLoadsTheNextPageOnceUntilTheOffsetIsCleared)
{
    // 22 messages at 10 per page make pages of 10, 10 and 2.
    addMessages(*service, systemMessages().withCount(22));
    open();
    ASSERT_TRUE(waitForRows(10));
    QScrollBar* bar = page->mainScrollView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    // Replies to further pages are held back, so the list stays at its end.
    ASSERT_TRUE(devservice::setAnswerPlan(data.path(), kQueryPath, {{"holdMs", 600000}}));
    // The wheel scrolls the list although its scroller is not shown; short of the end, nothing loads.
    QWidget* viewport = page->mainScrollView()->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    // A vertical angle delta of -120 is one wheel notch downward.
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
    EXPECT_GT(bar->value(), 0);
    EXPECT_LT(bar->value(), bar->maximum());
    EXPECT_EQ(pageRequests(2), 0);
    bar->setValue(bar->maximum());
    // Reaching the maximum sends exactly one page-2 request. The held reply keeps the list at its
    // end.
    ASSERT_TRUE(testsupport::waitUntil([&] { return pageRequests(2) == 1; }));
    for (const QVariantMap& sent : loggedRequests(data.path(), kQueryPath))
        if (sent.value("page").toInt() == 2) {
            // The page-2 request asks for 10 items of type 1, the system tab.
            EXPECT_EQ(sent.value("pageSize").toInt(), 10);
            EXPECT_EQ(sent.value("type").toInt(), 1);
        }

    // This notification sends nothing while the request is outstanding, and the stored trigger
    // offset reads 0 afterwards.
    page->boundsDidChangeNotification();
    EXPECT_EQ(VLMessageView::lastTriggerOffset(), 0);
    // A marker request sent after it: once the service has it, a page request would be there too.
    WINetworkClient::sharedWINetworkClient().queryMessageUserId(0, {}, 77, 10, 1, [](auto&&...) {});
    // Once page 77 is logged, a second page-2 request sent before it would already be in the log.
    ASSERT_TRUE(testsupport::waitUntil([&] { return pageRequests(77) == 1; }));
    EXPECT_EQ(pageRequests(2), 1);

    // A second notification, now with the offset at 0, sends page 2 again.
    page->boundsDidChangeNotification();
    ASSERT_TRUE(testsupport::waitUntil([&] { return pageRequests(2) == 2; }));
    // The held replies never arrive, so the table keeps its 10 rows.
    EXPECT_EQ(rows(), 10);
    devservice::setAnswerPlan(data.path(), kQueryPath, {});
}

TEST_F(MessageViewTest, ARowClickMarksItReadOnceAndOpensItsAddressOrElseItsDetail)
{
    QStringList routed;
    // Routing is recorded here instead of being performed.
    CoreHooks::shared().skipInAppWithUrl = [&](const QString& url) { routed << url; };
    open();
    ASSERT_TRUE(waitForRows(3));
    // Waits up to 5 seconds for the system badge to show 3, the first page's unread count.
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->leftUnReadLb()->text() == u"3"; }, std::chrono::seconds(5)))
        << page->leftUnReadLb()->text().toStdString() << " " << messages->unReadMessageCount();

    FFMessageCell* first = page->systemTableView()->cellAtRow(0);
    // The first click marks the row read. The count drops by one, the red dot turns transparent
    // and the title dims to about 35% alpha.
    QTest::mouseClick(first->cellBtnClick(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return notified == 1; }));
    EXPECT_EQ(messages->unReadMessageCount(), 2);
    EXPECT_EQ(page->leftUnReadLb()->text(), "2");
    FFMessageCell* marked = page->systemTableView()->cellAtRow(0);
    EXPECT_EQ(marked->redView()->backgroundColor().alpha(), 0);
    EXPECT_NEAR(marked->titleLb()->textColor().alphaF(), 0.35, 0.01);
    // A message without an address opens the detail page and hides the list.
    ASSERT_NE(page->detailVC(), nullptr);
    EXPECT_FALSE(page->mainScrollView()->isVisible());
    EXPECT_EQ(page->detailVC()->msgTitleLabel()->text(), "新线路上线");

    QTest::mouseClick(page->detailVC()->backBtn(), Qt::LeftButton);
    EXPECT_TRUE(page->mainScrollView()->isVisible());
    // The same row again: no second mark.
    QTest::mouseClick(page->systemTableView()->cellAtRow(0)->cellBtnClick(), Qt::LeftButton);
    EXPECT_EQ(messages->unReadMessageCount(), 2);
    EXPECT_EQ(notified, 1);
    ASSERT_NE(page->detailVC(), nullptr) << "a read message still opens";
    QTest::mouseClick(page->detailVC()->backBtn(), Qt::LeftButton);

    // A message with an address turns read and opens its address instead of a detail page.
    QTest::mouseClick(page->systemTableView()->cellAtRow(1)->cellBtnClick(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return notified == 2 && !routed.isEmpty(); }));
    EXPECT_EQ(messages->unReadMessageCount(), 1);
    EXPECT_TRUE(page->detailVC() == nullptr || !page->detailVC()->isVisible());
    EXPECT_TRUE(page->mainScrollView()->isVisible());
    // Row 1's address goes to skipInAppWithUrl unchanged, and no detail page opens for it.
    EXPECT_EQ(routed, QStringList{"//myVip"});

    // Switching tabs closes an open detail page.
    QTest::mouseClick(page->systemTableView()->cellAtRow(2)->cellBtnClick(), Qt::LeftButton);
    ASSERT_NE(page->detailVC(), nullptr);
    // Button 1 is the personal tab.
    page->segmentControl()->selectAction(page->segmentControl()->buttonAt(1));
    EXPECT_EQ(page->detailVC(), nullptr);
    EXPECT_TRUE(page->isSelectAbord());
}

TEST_F(MessageViewTest, NoReplyShowsTheNetworkTipAndItsRetryLoadsTheList)
{
    // With no service to reach, the query gets no reply and the tip shows type 1. Type 2, checked
    // in the next test, is for a refusal.
    pointAtNothing();
    open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->netTipView()->isVisible(); }));
    EXPECT_EQ(page->netTipView()->type(), 1u);
    EXPECT_EQ(rows(), 0);

    startService();
    // isRefresh is set at once by the retry. The service was started just before, so the retry
    // loads the three rows.
    page->netTipView()->retryBtnClick();
    EXPECT_TRUE(page->isRefresh());
    ASSERT_TRUE(waitForRows(3));
    EXPECT_FALSE(page->netTipView()->isVisible());
}

TEST_F(MessageViewTest, AnAcceptedReplyWithoutMessagesEmptiesTheCacheAndARefusalShowsTheServerTip)
{
    // Any status above 0 counts as accepted here, also without a list.
    answer(kQueryPath, devservice::Reply{2, QString(), QVariantMap{}});
    store.setMessageListArray({message(90, QStringLiteral("旧消息"))}, CacheManager::kSystemMsgKey);
    open();
    // The cached row shows at once. The accepted empty reply then clears both the table and the
    // cache, and the no-message tip appears instead of the network tip.
    EXPECT_EQ(rows(), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->tipLabel() != nullptr; }));
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(store.getMessageListForKey(CacheManager::kSystemMsgKey).isEmpty());
    EXPECT_FALSE(page->netTipView()->isVisible());
    page.reset();

    // A negative status is a refusal, so the network tip shows with type 2.
    answer(kQueryPath, devservice::Reply::error(-3, QStringLiteral("拒绝")));
    open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->netTipView()->isVisible(); }));
    EXPECT_EQ(page->netTipView()->type(), 2u);
}

TEST_F(MessageViewTest, ThePersonalTabWithNobodySignedInShowsTheNoMessageTipWithoutARequest)
{
    // One personal unread and no system unread select the personal tab.
    messages->setUnReadPersonMessageCount(1);
    open();
    ASSERT_TRUE(page->isSelectAbord());
    // The tip is there as soon as the page opens, since no request is made.
    ASSERT_NE(page->tipLabel(), nullptr);
    EXPECT_FALSE(page->tipLabel()->text().isEmpty());
    // No logged query has type 3, the personal type.
    for (const QVariantMap& body : loggedRequests(data.path(), kQueryPath))
        EXPECT_NE(body.value("type").toInt(), 3);
}

// ---- Detail page --------------------------------------------------------------------------------

class MessageDetailTest : public ::testing::Test {
protected:
    // Reuses one detail view; each call replaces its message and shows it again at 540 by 400.
    VLMessageDetailView& show(const QString& content, const QString& createTime = QStringLiteral("2024-05-20 10:00:00"))
    {
        auto m = message(1, QStringLiteral("标题"), createTime);
        m->content = content;
        detail.setMessageInfo(m);
        detail.resize(540, 400);
        detail.show();
        return detail;
    }

    apptest::WorkspaceRecorder workspace;
    VLMessageDetailView detail;
};

TEST_F(MessageDetailTest, OnlyTheLastWebAddressIsALinkAndAClickOpensIt)
{
    // Of the two web addresses only the last becomes the link. Its start and length index into the
    // original body text.
    const QString body = QStringLiteral("先看 https://a.example/one 再看 http://b.example/two。谢谢");
    show(body);
    ASSERT_TRUE(detail.link().has_value());
    EXPECT_EQ(detail.link()->url, QUrl("http://b.example/two"));
    EXPECT_EQ(body.mid(detail.link()->start, detail.link()->length), "http://b.example/two");
    EXPECT_TRUE(detail.msgContentView()->textInteractionFlags() & Qt::LinksAccessibleByMouse);

    QTextDocument* document = detail.msgContentView()->document();
    // Moves one past position because a cursor's charFormat is that of the character just before
    // it.
    auto formatAt = [&](int position) {
        QTextCursor cursor(document);
        cursor.setPosition(position + 1);
        return cursor.charFormat();
    };
    EXPECT_FALSE(formatAt(body.indexOf("https://a")).isAnchor()) << "the first address stays plain text";
    const QTextCharFormat link = formatAt(detail.link()->start);
    EXPECT_TRUE(link.isAnchor());
    EXPECT_EQ(link.foreground().color(), QColor(0, 190, 153));

    QTextCursor at(document);
    // Three characters into the link, so the click lands inside it and not on its edge.
    at.setPosition(detail.link()->start + 3);
    const QPoint point = detail.msgContentView()->cursorRect(at).center();
    QTest::mouseClick(detail.msgContentView()->viewport(), Qt::LeftButton, {}, point);
    EXPECT_EQ(workspace.opened, QList<QUrl>({QUrl("http://b.example/two")}));
}

TEST_F(MessageDetailTest, AddressesThatAreNotWebAddressesStayPlainText)
{
    // A file address, a script address, text with no address and an address with no host all fail
    // to qualify.
    for (const QString& body : {QStringLiteral("打开 file:///etc/passwd 看看"), QStringLiteral("javascript:alert(1)"),
                                QStringLiteral("没有地址的正文"), QStringLiteral("http:// 空主机")}) {
        SCOPED_TRACE(body.toStdString());
        show(body);
        EXPECT_FALSE(detail.link().has_value());
        EXPECT_EQ(detail.msgContentView()->textInteractionFlags(), Qt::NoTextInteraction);
        // Even a direct anchorClicked with a file address must open nothing.
        emit detail.msgContentView()->anchorClicked(QUrl("file:///etc/passwd"));
    }
    EXPECT_TRUE(workspace.opened.isEmpty());
}

TEST_F(MessageDetailTest, TheTimeShowsOnlyForTheServiceForm)
{
    show(QStringLiteral("正文"));
    // The service's form is shown to the minute, with the seconds dropped.
    EXPECT_EQ(detail.msgTimeLabel()->text(), "2024-05-20 10:00");
    // Filled before it was laid out, the body still wraps at the width the page has.
    EXPECT_EQ(detail.msgContentView()->width(), detail.scrollView()->viewport()->width() - 2);
    EXPECT_GT(detail.msgContentView()->width(), 500);
    // Slashes, a date without a time, or free text all leave the label empty.
    for (const char* bad : {"2024/05/20 10:00:00", "2024-05-20", "昨天"}) {
        show(QStringLiteral("正文"), QString::fromUtf8(bad));
        EXPECT_EQ(detail.msgTimeLabel()->text(), "") << bad;
    }
}

}  // namespace
