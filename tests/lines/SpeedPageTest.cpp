// The speed-test page and its rows, offscreen through the real widgets: opening for members and
// everyone else, the start button against the tunnel status (with the retry after a disconnect on
// the fake clock), a row's connect, and what each row shows.
#include "LinesFixture.h"
#include "UiTestSupport.h"

#include "lines/VLLineSpeedCell.h"
#include "ui/LayerView.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QLabel>
#include <QTextDocument>
#include <thread>

using namespace linestest;
using namespace std::chrono_literals;

namespace {

class SpeedPageTest : public LinesFixture {
protected:
    // Pages and their alerts are children of host.
    void SetUp() override
    {
        LinesFixture::SetUp();
        host = std::make_unique<QWidget>();
        host->resize(VLLineSpeedView::kWidth, VLLineSpeedView::kHeight);
    }
    void TearDown() override
    {
        // host is destroyed before the base TearDown resets the view model, because each page
        // holds a raw pointer to it through its environment.
        host.reset();
        uitest::settle();
        LinesFixture::TearDown();
    }

    VLLineSpeedView* makePage()
    {
        page = new VLLineSpeedView(pageEnvironment(), host.get());
        // page is a QPointer, so it becomes null once the page deletes itself.
        page->setBtmCellClick([this] { ++backs; });
        page->setConnectClick([this](const LinePtr& l) { connected.append(l); });
        return page;
    }
    VLCustomAlert* alert(const QString& title) const
    {
        // Hidden alerts are skipped, so an alert that was already dismissed is not found again.
        for (VLCustomAlert* a : host->findChildren<VLCustomAlert*>())
            if (a->title() == title && !a->isHidden())
                return a;
        return nullptr;
    }
    // Lines of every area: free, VIP (one not for the automatic choice), super-VIP.
    LineList areaLines()
    {
        LineList lines = {line("10.1.0.1", kFreeGroup), line("10.1.0.2", kVipGroup), line("10.1.0.3", kVipGroup),
                          line("10.1.0.4", kSuperVipGroup)};
        lines[2]->allowAuto = 0;
        return load(lines);
    }

    std::unique_ptr<QWidget> host;
    QPointer<VLLineSpeedView> page;
    int backs = 0;
    LineList connected;
};

}  // namespace

TEST_F(SpeedPageTest, ANonMemberErasesTheStoredResultAndIsOfferedTheVipPage)
{
    // A stored result and an expiry a day ahead are seeded, so that the erase can be seen.
    cache().setTestSpeedResultList(variantList(LineList{line("10.9.0.1", kVipGroup)}));
    cache().setLastUpdateTestSpeedResultDate(CacheManager::expiryText(86400));
    areaLines();
    member = false;
    makePage();

    // value_or("absent") tells a missing key apart from the "[]" and "" values the page writes.
    EXPECT_EQ(cache().preference().getStringWithKey("TestSpeedResultList").value_or("absent"), "[]");
    EXPECT_EQ(cache().getLastUpdateTestSpeedResultDate().value_or("absent"), "");
    EXPECT_EQ(hostsOf(page->testArray()), QStringList({"10.1.0.2", "10.1.0.4"}));
    for (VLLineSpeedCell* cell : page->cells()) {
        EXPECT_EQ(cell->speedLabel()->text(), "- -");
        EXPECT_TRUE(cell->numLabel()->isHidden());
    }
    EXPECT_TRUE(page->startTestBtn()->isHidden());
    ASSERT_FALSE(page->bottomBtn()->isHidden());
    EXPECT_EQ(page->bottomBtn()->title(), VLLineSpeedView::kVipTitle);

    // For a non-member the start action asks no tunnel status.
    page->doStartTestSpeedAction();
    EXPECT_EQ(statusQueries, 0) << "the start button is not for non-members";

    emit page->bottomBtn()->clicked();
    EXPECT_EQ(backs, 1);
    // The page removes itself in a deferred delete, so it is gone only after the event loop runs.
    uitest::settle();
    EXPECT_FALSE(page) << "the page removed itself";
    const QList<Notice> skips = noticesNamed(VLLineSpeedView::kSkipViewAction);
    ASSERT_EQ(skips.size(), 1);
    EXPECT_EQ(skips[0].object.toMap(),
              QVariantMap({{"pageName", "vip"}, {"selectIndex", 0}, {"showTip", 1}}));
}

TEST_F(SpeedPageTest, AMemberSeesTheStoredResultForADayThenCandidates)
{
    areaLines();
    LineList stored = {line("10.9.0.1", kVipGroup), line("10.9.0.2", kVipGroup)};
    // The first stored row gets a rank, a speed and a result type. The second keeps its defaults.
    stored[0]->speedType = 2;
    stored[0]->topIndex = 1;
    stored[0]->speed = "42.00";
    cache().setTestSpeedResultList(variantList(stored));
    const QString expiry = CacheManager::expiryText(86400);
    cache().setLastUpdateTestSpeedResultDate(expiry);

    makePage();
    EXPECT_EQ(page->speedType(), VLLineSpeedView::kResult);
    EXPECT_EQ(hostsOf(page->testArray()), QStringList({"10.9.0.1", "10.9.0.2"}));
    EXPECT_EQ(page->startTestBtn()->title(), VLLineSpeedView::kRestartTitle);
    EXPECT_FALSE(page->cells()[0]->connectVpnBtn()->isHidden());
    EXPECT_EQ(agents->made, 0) << "nothing is measured";

    // One second past the expiry text the stored rows are gone.
    clock->advance(86401s);
    // The page reads the stored state only at construction, so it is built again after the clock
    // moves.
    delete page;
    makePage();
    EXPECT_EQ(page->speedType(), VLLineSpeedView::kReady);
    EXPECT_EQ(page->startTestBtn()->title(), VLLineSpeedView::kStartTitle);
    EXPECT_EQ(hostsOf(page->testArray()), QStringList({"10.1.0.2", "10.1.0.4"}));

    // An expiry without a stored list, and no ping cache: an empty table.
    cache().setTestSpeedResultList({});
    // An expiry taken after the clock has moved is a day ahead again.
    cache().setLastUpdateTestSpeedResultDate(CacheManager::expiryText(86400));
    shareData().setPingLineResultArr({});
    delete page;
    makePage();
    EXPECT_EQ(page->numberOfRows(), 0);
}

TEST_F(SpeedPageTest, AConnectedTunnelIsClosedAfterConfirmationAndTheStatusAskedAgainLater)
{
    areaLines();
    // With code 3022, the start action asks for the status once and shows a confirmation with a
    // check box. The start button stays enabled for now.
    tunnelCode = 3022;
    makePage();
    page->doStartTestSpeedAction();
    uitest::settle();
    EXPECT_EQ(statusQueries, 1);
    VLCustomAlert* confirm = host->findChildren<VLCustomAlert*>().value(0);
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(confirm->checkBtn()) << "the close-tunnel confirmation";
    EXPECT_FALSE(page->startTestBtn()->isDisable());

    // Ticking the box stores the change-line alert flag. Confirming posts one close notice with no
    // object.
    confirm->checkClick();
    confirm->rightBtnClick();
    EXPECT_TRUE(cache().getChangeLineAlert());
    const QList<Notice> closes = noticesNamed(VLLineSpeedView::kCloseSocksAction);
    ASSERT_EQ(closes.size(), 1);
    EXPECT_FALSE(closes[0].object.isValid());

    // The retry runs on the fake clock. 1299 ms is not enough, and 1 ms more gives exactly 1300 ms
    // and the second query.
    clock->advance(1299ms);
    EXPECT_EQ(statusQueries, 1);
    tunnelCode = 3024;
    clock->advance(1ms);
    EXPECT_EQ(statusQueries, 2);
    // The status is now stopped, so the button is disabled and the run's batch starts after the
    // event loop runs.
    EXPECT_TRUE(page->startTestBtn()->isDisable());
    uitest::settle();
    EXPECT_EQ(agents->started.size(), 1) << "stopped now: the run starts";

    // A page removed before the retry asks nothing.
    tunnelCode = 3022;
    uitest::settle();
    delete page;
    makePage();
    page->doStartTestSpeedAction();
    uitest::settle();
    const int queries = statusQueries;
    VLCustomAlert* again = nullptr;
    // Takes the last visible alert found under host.
    for (VLCustomAlert* a : host->findChildren<VLCustomAlert*>())
        if (!a->isHidden())
            again = a;
    ASSERT_TRUE(again);
    again->rightBtnClick();
    // The page is removed while the retry is still pending. Advancing past it brings no further
    // query.
    page->backAction();
    clock->advance(2s);
    uitest::settle();
    EXPECT_EQ(statusQueries, queries);
    EXPECT_FALSE(page);
}

TEST_F(SpeedPageTest, StartIsRefusedWhileConnectingAndOnlyMarkedDuringARun)
{
    areaLines();
    makePage();
    // While the page is connecting, the start action asks nothing. It shows an alert and records
    // its words once.
    page->setIsConnecting(true);
    page->doStartTestSpeedAction();
    EXPECT_EQ(statusQueries, 0);
    ASSERT_TRUE(alert(VLLineSpeedView::kDisconnectFirst));
    EXPECT_EQ(alertWords, QStringList({VLLineSpeedView::kDisconnectFirst}));
    EXPECT_FALSE(page->startTestBtn()->isDisable());
    // The start button is disabled only after the alert's right button is pressed.
    alert(VLLineSpeedView::kDisconnectFirst)->rightBtnClick();
    EXPECT_TRUE(page->startTestBtn()->isDisable());

    page->setIsConnecting(false);
    // continueTest starts a run with one batch. Starting again during the run only changes the
    // state and makes no second batch.
    page->continueTest();
    ASSERT_EQ(page->speedType(), VLLineSpeedView::kRunning);
    page->doStartTestSpeedAction();
    EXPECT_EQ(page->speedType(), VLLineSpeedView::kPressedWhileRunning);
    EXPECT_EQ(agents->started.size(), 1);
    // Answering both candidates ends the run in the result state.
    agents->answer("10.1.0.2", 443, 30);
    agents->answer("10.1.0.4", 443, 40);
    EXPECT_EQ(page->speedType(), VLLineSpeedView::kResult);
}

TEST_F(SpeedPageTest, ARowConnectsOnlyWithAKnownGroupAndOutsideGameMode)
{
    const LineList lines = areaLines();
    makePage();

    // A line whose group is gone.
    LinePtr stale = line("10.9.9.9", 999);
    page->connectRow(stale);
    EXPECT_TRUE(alert(VLLineSpeedView::kLineGone));
    EXPECT_EQ(alertWords, QStringList({VLLineSpeedView::kLineGone}));

    // Game mode with the tunnel on: "切换模式" disconnects, hands the delegate role to the home page
    // (which then hears the stop), opens the mode chooser.
    status().setIsSmart(2);
    status().setVpnOpened(true);
    page->connectRow(lines[1]);
    VLCustomAlert* game = alert(VLLineSpeedView::kGameMode);
    ASSERT_TRUE(game);
    EXPECT_EQ(game->rightStr(), VLLineSpeedView::kSwitchMode);
    // Pressing the switch button disconnects once and posts one delegate notice and one skip
    // notice to proxyMode. No line is handed to connect.
    game->rightBtnClick();
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(noticesNamed(StatusViewModel::kIneDelegateReturnedNotification).size(), 1);
    const QList<Notice> skips = noticesNamed(VLLineSpeedView::kSkipViewAction);
    ASSERT_EQ(skips.size(), 1);
    EXPECT_EQ(skips[0].object.toMap(), QVariantMap({{"pageName", "proxyMode"}}));
    EXPECT_TRUE(connected.isEmpty());

    // In app mode the connect block receives the very same line pointer.
    status().setIsSmart(1);
    page->connectRow(lines[1]);
    ASSERT_EQ(connected.size(), 1);
    EXPECT_EQ(connected[0], lines[1]);
}

// ---- Rows ------------------------------------------------------------------------------------

TEST_F(SpeedPageTest, ARowShowsRankSignalAndConnectByItsLineAndThePageState)
{
    struct Case {
        qint32 topIndex;
        const char* speed;
        qint32 speedType;
        quint64 pageType;
        const char* number;  // "" for none
        const char* signal;  // "" for none
        const char* speedText;  // "" when the speed label is hidden
        bool connect;
    };
    // In these rows, ranks 1 to 3 show their number and rank 4 shows none. A speed of 20 or 30
    // shows signal_1 and 40 shows signal_2. A page type of 2 hides connect. Type 0 shows the speed
    // text "- -", and type 3 shows "TypeError".
    const Case cases[] = {
        {1, "20.00", 2, 5, "1", "line_icon_signal_1", "", true},
        {3, "30.00", 2, 5, "3", "line_icon_signal_1", "", true},
        {4, "40.00", 2, 5, "", "line_icon_signal_2", "", true},
        {2, "20.00", 2, 2, "2", "line_icon_signal_1", "", false},
        {2, "- -", 0, 5, "", "", "- -", false},
        {0, "0", 3, 5, "", "", "TypeError", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.topIndex << ' ' << c.speed << ' ' << c.speedType << ' ' << c.pageType);
        LinePtr l = line("10.2.0.1", kVipGroup);
        l->topIndex = c.topIndex;
        l->speed = c.speed;
        l->speedType = c.speedType;
        // Each cell gets a fixed 408 by 48 frame and is never shown.
        VLLineSpeedCell cell(QRect(0, 0, 408, 48), status(), *vm);
        cell.setContentInfo(l, c.pageType);
        EXPECT_EQ(cell.numLabel()->isHidden() ? QString() : cell.numLabel()->text(), c.number);
        EXPECT_EQ(cell.signalImgView()->isHidden() ? QString() : cell.signalImgView()->imageName(), c.signal);
        EXPECT_EQ(cell.speedLabel()->isHidden() ? QString() : cell.speedLabel()->text(), c.speedText);
        EXPECT_EQ(!cell.connectVpnBtn()->isHidden(), c.connect);
        // With the tunnel off and no current line, the title is always the plain connect title.
        EXPECT_EQ(cell.connectVpnBtn()->title(), VLLineSpeedCell::kConnectTitle);
    }

    // A long name is cut at its tail and stays on one line.
    LinePtr l = line("10.2.0.2", kVipGroup);
    // 60 copies of one wide character overflow the label. The text is cut with an ellipsis and
    // fits the label's width.
    l->cnName = QString(60, QChar(0x7EBF));
    VLLineSpeedCell cell(QRect(0, 0, 408, 48), status(), *vm);
    cell.setContentInfo(l, 1);
    EXPECT_TRUE(cell.lineNameLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_LE(cell.lineNameLabel()->fontMetrics().horizontalAdvance(cell.lineNameLabel()->text()),
              cell.lineNameLabel()->width());
}

TEST_F(SpeedPageTest, TheCurrentLineReadsConnectedInTheAccentColourAndStillConnects)
{
    const LineList lines = areaLines();
    vm->setCurrentLine(lines[1]);
    status().setVpnOpened(true);
    // ranked is a separate object from lines[1] with the same host and group. The cell still reads
    // it as the current line.
    LinePtr ranked = line("10.1.0.2", kVipGroup);  // a stored copy of the current line
    ranked->topIndex = 1;
    ranked->speed = "25.00";
    ranked->speedType = 2;

    QWidget window;
    window.resize(408, 48);
    window.setStyleSheet("background: #0F131F");
    auto* cell = new VLLineSpeedCell(QRect(0, 0, 408, 48), status(), *vm, &window);
    LinePtr handed;
    cell->setConnectClick([&](const LinePtr& l) { handed = l; });
    cell->setContentInfo(ranked, 5);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(cell->connectVpnBtn()->title(), VLLineSpeedCell::kConnectedTitle);

    // Some pixel of the title is the accent colour itself.
    const QImage shot = uitest::shot(&window);
    // The button's geometry is relative to bgView, so it is moved by bgView's position into window
    // coordinates.
    const QRect title = cell->connectVpnBtn()->geometry().translated(cell->bgView()->pos());
    bool accent = false;
    for (int y = title.top(); y <= title.bottom() && !accent; ++y)
        for (int x = title.left(); x <= title.right() && !accent; ++x)
            accent = uitest::near(shot.pixelColor(x, y), QColor(0x00, 0xD9, 0xAD), 12);
    EXPECT_TRUE(accent);

    // Clicking the button hands back the cell's own line, ranked, not lines[1].
    QTest::mouseClick(cell->connectVpnBtn(), Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_EQ(handed, ranked);
}

TEST_F(SpeedPageTest, AStatusAnsweredOnAnotherThreadIsHandledOnTheMainThreadWhileThePageLives)
{
    areaLines();
    VLLineSpeedView::Environment e = pageEnvironment();
    int madeOffMain = 0;
    // Wraps the fixture's factory, captured by value as made, to count agents made off the main
    // thread.
    e.makeAgent = [&, made = e.makeAgent] {
        madeOffMain += !platform::isMainThread();
        return made();
    };
    std::thread worker;
    // Each query starts a thread that answers 3024. The thread must be joined before the next
    // query reassigns worker, because assigning to a joinable std::thread terminates the program.
    e.getVPNStatus = [&](std::function<void(qint32)> block) { worker = std::thread([block] { block(3024); }); };

    page = new VLLineSpeedView(e, host.get());
    page->doStartTestSpeedAction();
    worker.join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return agents->started.size() == 1; }));
    // Zero agents made off the main thread means the answer was moved onto the main thread before
    // the agent was made.
    EXPECT_EQ(madeOffMain, 0);

    // The answer is on its way when the page goes: nothing runs.
    auto* second = new VLLineSpeedView(e, host.get());
    second->doStartTestSpeedAction();
    worker.join();
    // The second page is deleted after its answer has been sent but before the event loop handles
    // it. The settle then shows that no second batch starts.
    delete second;
    uitest::settle();
    EXPECT_EQ(agents->started.size(), 1);
}

TEST_F(SpeedPageTest, ALineNameInItsToolTipReadsAsTheTextItIs)
{
    // What a tool tip shows: markup when the text looks like markup, else the text itself.
    const auto shown = [](const QString& tip) {
        QTextDocument doc;
        if (Qt::mightBeRichText(tip))
            doc.setHtml(tip);
        else
            doc.setPlainText(tip);
        return doc.toPlainText();
    };
    // The names cover tags, an image tag, an entity spelled out, and a double space. Each must
    // come back exactly as written, which means the tip is never read as markup.
    for (const QString& name : {QStringLiteral("<b>东京</b> 01"), QStringLiteral("<img src=\"http://x/y.png\">香港"),
                               QStringLiteral("新加坡 &amp; 伦敦"), QStringLiteral("直连  两个空格")}) {
        SCOPED_TRACE(name.toStdString());
        LinePtr l = line("10.1.0.9", kVipGroup);
        l->cnName = name;
        VLLineSpeedCell cell(QRect(0, 0, 408, 48), status(), *vm);
        cell.setContentInfo(l, 1);
        EXPECT_EQ(shown(cell.lineNameLabel()->toolTip()), name);
        // The label also draws its text as plain text.
        EXPECT_EQ(cell.lineNameLabel()->textFormat(), Qt::PlainText);
    }
}

TEST_F(SpeedPageTest, ThePageHidesThePageBehindItAndItsBottomBarKeepsTheRoundedCorners)
{
    // Behind the page: large white text on a mid-grey ground, as a home page would show.
    QWidget window;
    window.resize(VLLineSpeedView::kWidth + 40, VLLineSpeedView::kHeight + 40);
    window.setAutoFillBackground(true);
    QPalette ground = window.palette();
    ground.setColor(QPalette::Window, QColor(90, 90, 90));
    window.setPalette(ground);
    // Large white text on grey stands in for a home page behind the page.
    auto* text = new QLabel(QStringLiteral("应用模式 点击启动"), &window);
    QFont big = text->font();
    big.setPixelSize(40);
    text->setFont(big);
    text->setStyleSheet("color: white; background: transparent");
    text->setGeometry(20, 150, VLLineSpeedView::kWidth, 60);
    page = new VLLineSpeedView(pageEnvironment(), &window);
    page->move(20, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage shot = uitest::shot(&window);

    // No edge of a letter shows through: neighbouring pixels over the text differ by a few levels.
    int sharpest = 0;
    // The band lies inside the label's rows 150 to 210. Reading x + 1 compares each pixel with the
    // one to its right.
    for (int y = 160; y < 200; ++y)
        for (int x = 300; x < 420; ++x) {
            const QColor a = shot.pixelColor(x, y), b = shot.pixelColor(x + 1, y);
            sharpest = std::max({sharpest, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                 std::abs(a.blue() - b.blue())});
        }
    EXPECT_LE(sharpest, 3);

    // Outside the rounded bottom corners is the window, not the bottom bar.
    const QPoint corners[] = {{20 + 1, 20 + VLLineSpeedView::kHeight - 2},
                              {20 + VLLineSpeedView::kWidth - 2, 20 + VLLineSpeedView::kHeight - 2}};
    // The points 1 and 2 pixels inside the bottom corners must show the window's grey within 12
    // levels.
    for (const QPoint& p : corners)
        EXPECT_TRUE(uitest::near(shot.pixelColor(p), QColor(90, 90, 90), 12)) << p.x() << "," << p.y();
    // 4 pixels above the middle of the bottom edge, the bar's own colour shows.
    EXPECT_TRUE(uitest::near(shot.pixelColor(20 + VLLineSpeedView::kWidth / 2, 20 + VLLineSpeedView::kHeight - 4),
                             QColor(23, 33, 35)));
}
