// The line chooser panel offscreen: which areas a line list gives, the member area's tabs and
// group list, the marked current line and its opened group, state icons from the ping cache, the
// scrollable height, the error tip with its retry and ad slot 600.
#include "ChooserFixture.h"

#include "core/model/WISDLineGroup.h"
#include "lines/FFZoneView.h"
#include "lines/MEGroupCell.h"
#include "lines/MELineCell.h"
#include "lines/SpeedTestHooks.h"
#include "lines/VLLineToolView.h"
#include "lines/VLChooseLineActiveView.h"
#include "lines/VLLineView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"

#include <QDir>
#include <QFile>

using namespace choosertest;

// Uses the panel fixture unchanged; each case sets its own user and line list.
class LineChooserPanel : public PanelFixture {};

// Table-driven: the set of areas in the served list decides whether the free and member areas
// exist, where the member area starts, and which tabs it shows.
TEST_F(LineChooserPanel, AreasFollowTheKindsOfGroupsInTheList)
{
    users().setUser(makeUser(QStringLiteral("vandrel_vip")));
    struct Case {
        QSet<int> areas;
        bool free;
        bool member;
        int memberTop;
        QStringList titles;
        QSize segment;
    };
    // With a free area, the member area starts at 64 instead of 0. Two tabs give a 373 by 32
    // visible control; a single super-VIP tab gives a control of size 0 that is hidden; with no
    // member area there is no control at all.
    const Case cases[] = {
        {{2, 3}, false, true, 0, {VLLineView::kVipTitle, VLLineView::kSuperVipTitle}, {373, 32}},
        {{1, 2, 3}, true, true, 64, {VLLineView::kVipTitle, VLLineView::kSuperVipTitle}, {373, 32}},
        {{1}, true, false, 0, {}, {}},
        {{3}, false, true, 0, {VLLineView::kSuperVipTitle}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titles.join(u',').toStdString() + " free " + std::to_string(c.free));
        open(c.areas);
        EXPECT_EQ(panel->freeLineView() != nullptr, c.free);
        ASSERT_EQ(panel->vipLineView() != nullptr, c.member);
        // The document starts right under the toolbar; an area's fill shows there, the panel's
        // own fill where no area is.
        EXPECT_EQ(panel->mainScrollView()->geometry(), QRect(10, 60, 400, 486));
        // The sampled point is 2 pixels into the document, so it must show an area's fill in every
        // case.
        EXPECT_TRUE(uitest::near(pixel({210, 62}), area(), 4));
        if (!c.member) {
            EXPECT_EQ(panel->segmentControl(), nullptr);
            EXPECT_FALSE(panel->isAll()) << "nothing of the list before";
            EXPECT_TRUE(uitest::near(pixel({210, 60 + 56 + 30}), hud(), 4)) << "nothing below the free area";
            continue;
        }
        // memberTop is the member area's y inside the document.
        EXPECT_EQ(panel->vipLineView()->y(), c.memberTop);
        EXPECT_EQ(panel->segmentControl()->titleArray(), c.titles);
        EXPECT_EQ(panel->segmentControl()->size(), c.segment);
        EXPECT_EQ(panel->segmentControl()->isVisible(), c.segment.width() > 0);
        // isAll holds only when both the VIP and super-VIP tabs are present.
        EXPECT_EQ(panel->isAll(), c.titles.size() == 2);
    }
}

// With only super-VIP groups and no current line the list that is built is the empty VIP one.
TEST_F(LineChooserPanel, OnlySuperVipGroupsBuildTheEmptyVipListWithoutACurrentSuperVipChoice)
{
    users().setUser(makeUser(QStringLiteral("vandrel_svip")));
    open({3});
    EXPECT_NE(panel->leftView(), nullptr);
    EXPECT_TRUE(panel->groupRows().isEmpty());
    // No current line and no VIP groups: the left (VIP) view is still built, just with no rows.
    EXPECT_EQ(panel->leftView()->y(), 60) << "60 below the member area's top without the tabs";
}

TEST_F(LineChooserPanel, GroupRowsShowNameAndDescriptionAndASpaceHidesTheDescription)
{
    users().setUser(makeUser(QStringLiteral("vandrel_vip")));
    // A description of a single space counts as no description, so the bottom label of that row is
    // hidden.
    open({2}, [](QVariantMap& group) {
        if (group.value("groupId").toInt() == 201)
            group.insert("groupDesc", " ");
    });
    const QList<MEGroupCell*> rows = panel->groupRows();
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows.at(0)->groupId(), 201);
    EXPECT_EQ(rows.at(0)->midTopLb()->text(), QStringLiteral("香港"));
    EXPECT_TRUE(rows.at(0)->midBtmLbHidden());
    EXPECT_FALSE(rows.at(0)->midBtmLb()->isVisible());
    EXPECT_FALSE(rows.at(1)->midBtmLbHidden());
    // In this list the second group's description text equals its name.
    EXPECT_EQ(rows.at(1)->midBtmLb()->text(), rows.at(1)->midTopLb()->text());
    EXPECT_EQ(rows.at(0)->midTopLb()->displayedLineHeight(), 20) << "VIP names get a line height of 20";
}

TEST_F(LineChooserPanel, TheCurrentLineIsMarkedItsGroupOpenedAndItsIconTakenFromThePingCache)
{
    users().setUser(makeUser(QStringLiteral("vandrel_svip")));
    applyList(linesOfAreas(env.service.baseUrl(), {1, 2, 3}));
    LineViewModel& vm = LineViewModel::sharedBaseViewModel();
    const GroupPtr group = vm.superVipGroup().at(1);
    const LineList groupLines = modelsOf<WISDServerLineInfo>(group->lines);
    ASSERT_GE(groupLines.size(), 2);
    const LinePtr current = groupLines.at(1);
    vm.setCurrentLine(current);
    // The cache holds measured copies: one level 2, one not measured (icon hidden).
    auto measured = std::make_shared<WISDServerLineInfo>(*current);
    measured->signal = 2;
    auto unmeasured = std::make_shared<WISDServerLineInfo>(*groupLines.at(0));
    unmeasured->signal = 0;
    // The panel takes its icons from these cached copies, matched by line id; the model's own
    // lines keep their signal values.
    ASSERT_TRUE(shareData().setPingLineResultArr({measured, unmeasured}));

    panel->loadAllLineView();
    uitest::settle();
    // The current line lies in a super-VIP group, so the super-VIP tab is selected and its right
    // view is built.
    EXPECT_EQ(panel->segmentControl()->selectIndex(), 1) << "the super-VIP tab";
    ASSERT_NE(panel->rightView(), nullptr);
    MEGroupCell* opened = nullptr;
    // The opened group is the one that has built rows; the panel opens the current line's group by
    // itself.
    for (MEGroupCell* row : panel->groupRows())
        if (!row->rows().isEmpty())
            opened = row;
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->groupId(), group->groupId);
    auto* selected = qobject_cast<MELineCell*>(panel->selectedCell());
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->midLb()->text(), current->cnName);
    EXPECT_TRUE(selected->isSelected());
    EXPECT_EQ(selected->midActiveView()->signalIV()->imageName(), QStringLiteral("line_icon_signal_2"));
    EXPECT_TRUE(selected->midActiveView()->signalIV()->isVisible());
    // rightCVDIct maps a line id to that row's state view.
    const auto icon = panel->rightCVDIct().value(groupLines.at(0)->lineId());
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->isVisible()) << "signal 0 hides the icon";
}

// Collapsed groups fit: the document is the scroll view's height and the member area reaches
// its bottom. An opened group that overflows makes the document at least as tall as its content.
TEST_F(LineChooserPanel, TheDocumentFillsTheViewAndGrowsWithAnOpenedGroup)
{
    users().setUser(makeUser(QStringLiteral("vandrel_vip")));
    open({1, 2, 3});
    // mainBgView is the scrolled document and mainScrollView its viewport.
    QWidget* doc = panel->mainBgView();
    EXPECT_EQ(doc->height(), panel->mainScrollView()->height());
    EXPECT_EQ(panel->vipLineView()->geometry().bottom(), doc->geometry().bottom());

    MEGroupCell* big = nullptr;
    // The group with the most lines is chosen so that opening it is most likely to overflow the
    // viewport.
    for (MEGroupCell* row : panel->groupRows())
        if (!big || row->lines().size() > big->lines().size())
            big = row;
    ASSERT_NE(big, nullptr);
    uitest::pressInWindow(&window.widget, big->topContainer()->mapTo(&window.widget, QPoint(100, 10)));
    uitest::settle();
    ASSERT_FALSE(big->rows().isEmpty());
    // QRect::bottom() is top plus height minus 1, hence the +1; the extra 20 is the space the
    // document keeps below the member area's content.
    const int content = panel->vipLineView()->y() + panel->leftView()->geometry().bottom() + 1 + 20;
    EXPECT_GT(content, panel->mainScrollView()->height());
    EXPECT_GE(doc->height(), content);
    EXPECT_EQ(panel->vipLineView()->geometry().bottom(), doc->geometry().bottom());
    EXPECT_EQ(big->height(), big->heightForWidth(big->width())) << "the opened group is laid out at its full height";
}

TEST_F(LineChooserPanel, ARefusedLineListShowsTheServerErrorTipWhoseRetryRequestsAgain)
{
    users().setUser(makeUser(QStringLiteral("vandrel_common")));
    // The service is set to answer the line request with status -3; the request still completes
    // with success, and the panel must show this as a server error (type 2).
    env.writeData(QStringLiteral("lines-statuses"), "-3\n");
    Outcome load;
    LineViewModel::sharedBaseViewModel().getServerLineWithShouldRequest(true, nullptr, load.completion());
    ASSERT_TRUE(load.wait());
    ASSERT_TRUE(load.success);
    ASSERT_EQ(load.status, -3);
    panel->loadAllLineView();
    // The map carries the same status, msg and success that the load reported.
    panel->setIsShowNoServerLineView(true, {{"status", load.status}, {"msg", load.msg}, {"success", load.success}});
    EXPECT_TRUE(panel->netTipView()->isVisible());
    EXPECT_EQ(panel->netTipView()->type(), 2u) << "server error";
    EXPECT_FALSE(panel->mainScrollView()->isVisible());

    // Counts are taken before the retry, so exactly one new line request must follow the press.
    const int before = env.requestsTo(QStringLiteral("/v4/zodoz/getLines.do"));
    VLCustomButton* retry = panel->netTipView()->netTipBtn();
    uitest::pressInWindow(&window.widget, retry->mapTo(&window.widget, retry->rect().center()));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return env.requestsTo(QStringLiteral("/v4/zodoz/getLines.do")) == before + 1; }));

    // A transport failure (no reply decoded) is the no-network tip.
    panel->setIsShowNoServerLineView(true, {{"status", 0}, {"msg", "无网络"}, {"success", false}});
    EXPECT_EQ(panel->netTipView()->type(), 1u);
    EXPECT_TRUE(panel->netTipView()->isVisible());

    // Lines again: the list shows, the tip goes.
    panel->setIsShowNoServerLineView(false, {});
    EXPECT_FALSE(panel->netTipView()->isVisible());
    EXPECT_TRUE(panel->mainScrollView()->isVisible());
}

TEST_F(LineChooserPanel, UsersOutsideVipTimeGetSlot600AsACarouselInTheMemberArea)
{
    users().setUser(makeUser(QStringLiteral("vandrel_common")));
    open({1, 2, 3});
    // The ad is fetched asynchronously, so the wait allows up to 30 seconds.
    ASSERT_TRUE(testsupport::waitUntil([&] { return panel->adView() != nullptr; }, std::chrono::seconds(30)));
    const QList<QVariantMap> asked = requestBodies(QStringLiteral("/v4/ad/adDetail.do"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().value("position").toList(), QVariantList{QStringLiteral("600")});
    FFZoneView* member = panel->vipLineView();
    EXPECT_EQ(panel->adView()->parentWidget(), member);
    // The carousel sits at the top of the member area, 250 by 60, 6 pixels from its right edge;
    // for a member area 400 wide that puts it at x 144.
    EXPECT_EQ(panel->adView()->geometry(), QRect(member->width() - 6 - 250, 0, 250, 60));
    // While the ad is shown, the area's right view and the header's right icon are hidden.
    EXPECT_FALSE(member->rightView()->isVisible());
    EXPECT_FALSE(member->selectBtn()->rightIV()->isVisible());
}

TEST_F(LineChooserPanel, NoAdWithoutAMemberAreaOrForAPaidMember)
{
    struct Case {
        const char* groupName;
        QSet<int> areas;
    };
    // A common user with only a free area, then a VIP user with all areas: neither case should ask
    // for an ad.
    for (const Case& c : {Case{"vandrel_common", {1}}, Case{"vandrel_vip", {1, 2, 3}}}) {
        SCOPED_TRACE(c.groupName);
        users().setUser(makeUser(QString::fromLatin1(c.groupName)));
        open(c.areas);
    }
    // Anything asked would have been logged before the service answered the next request.
    Outcome load;
    LineViewModel::sharedBaseViewModel().getServerLineWithShouldRequest(true, nullptr, load.completion());
    ASSERT_TRUE(load.wait());
    // The request log is read only after the extra line request has completed, so an ad request
    // from either case would already be there.
    EXPECT_TRUE(requestBodies(QStringLiteral("/v4/ad/adDetail.do")).isEmpty());
    EXPECT_EQ(panel->adView(), nullptr);
}

// The speed-test page and the signal test come through their slots: the page covers the whole
// panel, its back button shows the list again, its connect chooses the line as a reconnect; the
// signal test's levels reach the open rows' icons.
TEST_F(LineChooserPanel, SpeedPageAndSignalTestReachThePanelThroughTheirSlots)
{
    users().setUser(makeUser(QStringLiteral("vandrel_vip")));
    open({1, 2, 3});
    QList<std::pair<LinePtr, bool>> chosen;
    panel->setDidSelectLine([&](const LinePtr& line, bool reconnect) { chosen.append({line, reconnect}); });
    Posts removes(QStringLiteral("RemoveViewAction"));
    // Both speed-test slots are replaced with recorders, and they are reset at the end so that
    // later tests get default hooks.
    SpeedTestHooks& hooks = SpeedTestHooks::shared();
    QList<bool> connecting;
    std::function<void()> back;
    SpeedTestHooks::LineBlock connect;
    // Records the connecting flag, keeps the back and connect blocks for the test to call, and
    // returns a plain widget as the page.
    hooks.makeLineSpeedView = [&](bool isConnecting, std::function<void()> btm, SpeedTestHooks::LineBlock con) -> QWidget* {
        connecting << isConnecting;
        back = std::move(btm);
        connect = std::move(con);
        return new QWidget;
    };
    SpeedTestHooks::LineBlock showSignal;
    QObject* signalView = nullptr;
    hooks.updateNetDealy = [&](QObject* view, SpeedTestHooks::LineBlock show) {
        signalView = view;
        showSignal = std::move(show);
    };

    panel->setIsConnecting(true);
    VLCustomButton* start = panel->toolView()->startSpeedBtn();
    uitest::pressInWindow(&window.widget, start->mapTo(&window.widget, start->rect().center()));
    // The page is placed over the whole panel and the list is hidden beneath it.
    ASSERT_NE(panel->tmpSpeedView(), nullptr);
    EXPECT_EQ(connecting, QList<bool>{true});
    EXPECT_EQ(panel->tmpSpeedView()->parentWidget(), panel.data());
    EXPECT_EQ(panel->tmpSpeedView()->geometry(), panel->rect());
    EXPECT_FALSE(panel->mainScrollView()->isVisible());
    // The page takes itself away before its back block runs; it may linger until deleted.
    panel->tmpSpeedView()->hide();
    back();
    EXPECT_TRUE(panel->mainScrollView()->isVisible());
    // After a new line list arrives, the list must stay visible even though the hidden page may
    // still exist.
    panel->setIsShowNoServerLineView(false, {});
    EXPECT_TRUE(panel->mainScrollView()->isVisible()) << "a new line list shows the list, not the gone page";

    const LinePtr line = modelsOf<WISDServerLineInfo>(LineViewModel::sharedBaseViewModel().vipGroup().first()->lines).at(1);
    // The page's connect block sets the line as current, clears the current group, posts one
    // removal, and hands the line on as a reconnect.
    connect(line);
    EXPECT_EQ(LineViewModel::sharedBaseViewModel().currentLine(), line);
    EXPECT_EQ(LineViewModel::sharedBaseViewModel().currentGroup(), nullptr);
    EXPECT_EQ(removes.objects.size(), 1);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().first, line);
    EXPECT_TRUE(chosen.first().second) << "always a reconnect from the speed-test page";

    // The list opened on the new current line; a level the signal test reports shows at once.
    panel->loadAllLineView();
    // updateNetDealy passes the panel itself and a show block to the signal-test slot.
    panel->updateNetDealy();
    EXPECT_EQ(signalView, panel.data());
    ASSERT_TRUE(showSignal);
    const auto icon = panel->rightCVDIct().value(line->lineId());
    ASSERT_TRUE(icon);
    auto measured = std::make_shared<WISDServerLineInfo>(*line);
    measured->signal = 3;
    // Calling the block with a level-3 copy updates the open row's icon at once: it becomes
    // visible and shows the level-3 image.
    showSignal(measured);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->signalIV()->imageName(), QStringLiteral("line_icon_signal_3"));
    // Assigning a default-constructed SpeedTestHooks clears both recorders.
    SpeedTestHooks::shared() = SpeedTestHooks();
}

// A current line of the free area fits no tab: no list until a tab is clicked.
TEST_F(LineChooserPanel, AFreeCurrentLineBuildsNoListUntilATabIsClicked)
{
    users().setUser(makeUser(QStringLiteral("vandrel_svip")));
    applyList(linesOfAreas(env.service.baseUrl(), {1, 2, 3}));
    LineViewModel& vm = LineViewModel::sharedBaseViewModel();
    const LinePtr freeLine = modelsOf<WISDServerLineInfo>(vm.freeGroup().first()->lines).first();
    ASSERT_EQ(freeLine->parentId, 1);
    vm.setCurrentLine(freeLine);
    panel->loadAllLineView();
    uitest::settle();
    EXPECT_EQ(panel->leftView(), nullptr);
    EXPECT_EQ(panel->rightView(), nullptr);
    // A free-area current line selects no tab (index -1), so neither the VIP list nor the
    // super-VIP list is built.
    EXPECT_EQ(panel->segmentControl()->selectIndex(), -1);

    // Tab 1 builds the super-VIP list, with one row for each super-VIP group.
    VLCustomButton* tab = panel->segmentControl()->buttonAt(1);
    uitest::pressInWindow(&window.widget, tab->mapTo(&window.widget, tab->rect().center()));
    uitest::settle();
    ASSERT_NE(panel->rightView(), nullptr);
    EXPECT_EQ(panel->groupRows().size(), vm.superVipGroup().size());
    EXPECT_TRUE(panel->groupRows().first()->isSVIP());
}
