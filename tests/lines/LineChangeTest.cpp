// The line change, driven by clicks on the real panel: the confirmation while a connection runs,
// the sign-in and membership gates, the out-of-date tip, and what a choice stores and sends.
#include "ChooserFixture.h"

#include "core/model/WISDLineGroup.h"
#include "lines/FFZoneView.h"
#include "lines/MEGroupCell.h"
#include "lines/MELineCell.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

using namespace choosertest;

// Fixture that drives the real panel with clicks and records everything that leaves it: link
// requests, the line choices handed to the panel's selection block, and the payloads of the posts
// named SkipViewAction and RemoveViewAction.
class LineChange : public PanelFixture {
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        // After the environment, which empties the core slots; events reach the queue the test reads.
        AnalyticsViewModel::installHooks();
        // Link requests are collected in links instead of being followed; the sign-in case expects
        // exactly "//login" here, and every other case expects none.
        CoreHooks::shared().skipInAppWithUrl = [this](const QString& url) { links << url; };
        // Each choice the panel hands on is kept with its reconnect flag, so tests can count the
        // entries and check that a choice is handed on only once.
        panel->setDidSelectLine([this](const LinePtr& line, bool reconnect) { chosen.append({line, reconnect}); });
    }
    void TearDown() override
    {
        // Any alert still under the window is deleted before the base fixture tears down; several
        // cases end with an alert shown.
        for (VLCustomAlert* alert : window.widget.findChildren<VLCustomAlert*>())
            delete alert;
        PanelFixture::TearDown();
    }

    // The point is given in w's coordinates and mapped into the window, so the press reaches w
    // through the window's normal event delivery; settling afterwards lets layout and posted
    // events finish before the test asserts.
    void press(QWidget* w, QPoint at)
    {
        uitest::pressInWindow(&window.widget, w->mapTo(&window.widget, at));
        uitest::settle();
    }
    // The left part of a header row: the ad carousel may cover its right part.
    void pressHeader(FFZoneView* zone) { press(zone->selectBtn(), QPoint(80, 28)); }
    // Opens the tab and the group and answers its rows.
    QList<MELineCell*> openGroup(bool superVip, qint32 groupId)
    {
        // The tab buttons exist only when both member tabs are shown: index 1 is the super-VIP tab
        // and index 0 the VIP tab.
        if (panel->isAll())
            press(panel->segmentControl()->buttonAt(superVip ? 1 : 0), QPoint(40, 16));
        for (MEGroupCell* row : panel->groupRows())
            if (row->groupId() == groupId) {
                // A group with no rows is collapsed, so its top is pressed to open it; a group
                // that already shows rows is not pressed again.
                if (row->rows().isEmpty())
                    press(row->topContainer(), QPoint(100, 10));
                return row->rows();
            }
        // ADD_FAILURE marks the test as failed but returns an empty list, so the caller's
        // ASSERT_GE on the row count ends that case.
        ADD_FAILURE() << "no group " << groupId;
        return {};
    }
    // The keys of the opened groups joined with commas, for example "201" after that group is
    // opened, or "-2" after the member area's automatic choice.
    QString opened() const { return LineViewModel::sharedBaseViewModel().openedGroupDict().keys().join(','); }

    struct Choice {
        LinePtr line;
        bool reconnect;
    };
    // skips receive the VIP page requests (pageName, selectIndex, showTip); removes receive one
    // entry per completed change, so a change counts as one chosen entry plus one remove post.
    QStringList links;
    QList<Choice> chosen;
    Posts skips{QStringLiteral("SkipViewAction")};
    Posts removes{QStringLiteral("RemoveViewAction")};
};

TEST_F(LineChange, ASignedOutUserWhoIsConnectedConfirmsFirstAndIsThenSentToSignIn)
{
    // With no user set, the panel treats the person as signed out.
    users().setUser(nullptr);
    status().setVpnOpened(true);
    open({1, 2, 3});
    pressHeader(panel->freeLineView());
    const QList<VLCustomAlert*> alerts = alertsIn(&window.widget);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(links.isEmpty());
    EXPECT_EQ(env.events(QStringLiteral("AlertPopup")).size(), 1);
    // The right button confirms the change; only after that is the sign-in link requested, and no
    // line is chosen.
    press(alerts.first()->rightButton(), alerts.first()->rightButton()->rect().center());
    EXPECT_EQ(links, QStringList{QStringLiteral("//login")});
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_TRUE(removes.objects.isEmpty());
}

// Table-driven: each row gives a user and a click, and says which VIP page tab should be requested
// (if any), whether the out-of-date tip appears, and whether the line changes.
TEST_F(LineChange, MembershipDecidesBetweenTheVipPageTheOutOfDateTipAndTheChange)
{
    enum Click { FreeHeader, MemberHeader, VipLine, SuperVipLine };
    struct Case {
        const char* user;
        Click click;
        int expectedTab;      // -1: no VIP page
        bool tip;
        bool changed;
    };
    // A VIP user who clicks a super-VIP line is sent to tab 1, and a common user who clicks in the
    // member area is sent to tab 0. A super-VIP user who clicks a super-VIP line gets the
    // out-of-date tip. Free-area clicks, and a super-VIP user's click on a VIP line, change the
    // line.
    const Case cases[] = {
        {"vandrel_vip", SuperVipLine, 1, false, false},
        {"vandrel_svip", SuperVipLine, -1, true, false},
        {"vandrel_common", MemberHeader, 0, false, false},
        {"vandrel_common", VipLine, 0, false, false},
        {"vandrel_common", FreeHeader, -1, false, true},
        {"vandrel_guest", FreeHeader, -1, false, true},
        {"vandrel_svip", VipLine, -1, false, true},
    };
    for (const Case& c : cases) {
        // The trace labels every failure with the user and the click's enum value, because all
        // cases share one test.
        SCOPED_TRACE(std::string(c.user) + " click " + std::to_string(c.click));
        users().setUser(makeUser(QString::fromLatin1(c.user), false, 2));
        // The same fixture serves every row, so the current line, the recorded posts, the choices
        // and the queued analytics events are cleared before each case.
        LineViewModel::sharedBaseViewModel().setCurrentLine(nullptr);
        skips.objects.clear();
        removes.objects.clear();
        chosen.clear();
        env.analytics->sdk->messageQueue()->deleteAll();
        // The super-VIP groups say the line information is out of date (privilege 0).
        open({1, 2, 3}, [](QVariantMap& group) {
            if (group.value("parentId").toInt() == 3)
                group.insert("privilege", 0);
        });

        LinePtr clickedLine;
        switch (c.click) {
        case FreeHeader:
            pressHeader(panel->freeLineView());
            // Only the free header records the line it should pick: the free area's automatic
            // line. The checks at the end compare against it.
            clickedLine = LineViewModel::sharedBaseViewModel().cnNotVipAutoLine();
            break;
        case MemberHeader:
            pressHeader(panel->vipLineView());
            break;
        case VipLine:
        case SuperVipLine: {
            const bool superVip = c.click == SuperVipLine;
            const QList<MELineCell*> rows = openGroup(superVip, superVip ? 301 : 201);
            ASSERT_GE(rows.size(), 2);
            // The second row is pressed because the first row of an opened group is the group's
            // automatic choice.
            press(rows.at(1), QPoint(100, 20));
            break;
        }
        }

        if (c.expectedTab < 0) {
            EXPECT_TRUE(skips.objects.isEmpty());
        } else {
            ASSERT_EQ(skips.objects.size(), 1);
            EXPECT_EQ(skips.objects.first().toMap(),
                      (QVariantMap{{"pageName", "vip"}, {"selectIndex", c.expectedTab}, {"showTip", 1}}));
        }
        const QList<VLCustomAlert*> alerts = alertsIn(&window.widget);
        EXPECT_EQ(alerts.size(), c.tip ? 1 : 0);
        if (c.tip) {
            EXPECT_EQ(alerts.first()->msg(), QStringLiteral("线路信息已失效，尝试更新信息"));
            EXPECT_EQ(alerts.first()->rightStr(), QStringLiteral("更新"));
            EXPECT_EQ(env.events(QStringLiteral("LineNoAuth")).size(), 2) << "one per membership";
            // "更新" asks the service for the list again.
            const int before = env.requestsTo(QStringLiteral("/v4/zodoz/getLines.do"));
            // refreshes is emptied so that the wait below can only be satisfied by the refresh
            // this press causes.
            env.refreshes.clear();
            press(alerts.first()->rightButton(), alerts.first()->rightButton()->rect().center());
            EXPECT_TRUE(testsupport::waitUntil(
                [&] { return env.requestsTo(QStringLiteral("/v4/zodoz/getLines.do")) == before + 1; }));
            // The new list is in place before the next case puts its own.
            EXPECT_TRUE(testsupport::waitUntil([&] { return !env.refreshes.isEmpty(); }));
        }
        EXPECT_EQ(chosen.size(), c.changed ? 1 : 0);
        EXPECT_EQ(removes.objects.size(), c.changed ? 1 : 0);
        // clickedLine is set only for the free header, so just that case checks which line was
        // chosen and that it became current.
        if (c.changed && clickedLine) {
            EXPECT_EQ(chosen.first().line, clickedLine);
            EXPECT_EQ(LineViewModel::sharedBaseViewModel().currentLine(), clickedLine) << "no membership check";
        }
        // Every case runs with a user signed in, so none of them may request the sign-in link.
        EXPECT_TRUE(links.isEmpty());
    }
}

TEST_F(LineChange, AnAutomaticChoiceKeepsTheGroupALineKeepsTheLineAndEachChoiceIsHandedOnOnce)
{
    users().setUser(makeUser(QStringLiteral("vandrel_vip")));
    LineViewModel& vm = LineViewModel::sharedBaseViewModel();
    open({1, 2, 3});

    QList<MELineCell*> rows = openGroup(false, 201);
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows.first()->midLb()->text(), MEGroupCell::kAutoChoiceName);
    // Choosing the group's automatic row clears the current line, sets the current group to 201,
    // keeps that group opened, and hands on a null line without reconnect.
    press(rows.first(), QPoint(100, 20));
    EXPECT_EQ(vm.currentLine(), nullptr);
    ASSERT_NE(vm.currentGroup(), nullptr);
    EXPECT_EQ(vm.currentGroup()->groupId, 201);
    EXPECT_EQ(opened(), QStringLiteral("201"));
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().line, nullptr);
    EXPECT_FALSE(chosen.first().reconnect);
    EXPECT_EQ(removes.objects.size(), 1);

    // The home page reopens the panel: the group opens by itself.
    panel->loadAllLineView();
    uitest::settle();
    // The group is already open after the reload, so openGroup finds its rows and does not press
    // its top.
    rows = openGroup(false, 201);
    ASSERT_GE(rows.size(), 2);
    EXPECT_TRUE(rows.first()->isSelected()) << "the group's automatic choice is marked";
    const QString lineName = rows.at(1)->midLb()->text();
    press(rows.at(1), QPoint(100, 20));
    // Choosing a specific line clears the current group; the group stays recorded as opened.
    EXPECT_EQ(vm.currentGroup(), nullptr);
    ASSERT_NE(vm.currentLine(), nullptr);
    EXPECT_EQ(vm.currentLine()->cnName, lineName);
    EXPECT_EQ(opened(), QStringLiteral("201"));
    EXPECT_EQ(chosen.size(), 2);
    EXPECT_EQ(removes.objects.size(), 2);

    // The member area's automatic choice, for a member: no group stays open.
    panel->loadAllLineView();
    uitest::settle();
    // For a member, the member header picks the VIP automatic line; the opened key becomes "-2",
    // and no group stays open.
    pressHeader(panel->vipLineView());
    EXPECT_EQ(vm.currentLine(), vm.cnVipAutoLine());
    EXPECT_EQ(vm.currentGroup(), nullptr);
    EXPECT_EQ(opened(), QStringLiteral("-2"));
    EXPECT_EQ(chosen.size(), 3);
    EXPECT_EQ(removes.objects.size(), 3);
}

// While the home page is only connecting the panel asks too; the ticked box is stored before the
// click is recorded, and later clicks change the line at once, as a reconnect.
TEST_F(LineChange, TheTickedConfirmationIsStoredAndRecordedAndNotAskedAgain)
{
    users().setUser(makeUser(QStringLiteral("vandrel_vip")));
    open({1, 2, 3});
    // Without a connection open, the connecting flag alone makes the panel ask before it changes
    // the line.
    panel->setIsConnecting(true);

    pressHeader(panel->freeLineView());
    QList<VLCustomAlert*> alerts = alertsIn(&window.widget);
    ASSERT_EQ(alerts.size(), 1);
    VLCustomAlert* alert = alerts.first();
    // The left button cancels: nothing is chosen and the preference key stays unset.
    press(alert->leftButton(), alert->leftButton()->rect().center());
    EXPECT_TRUE(chosen.isEmpty()) << "cancelled";
    EXPECT_EQ(cache().preference().getStringWithKey(QStringLiteral("ChangeLineAlert")), std::nullopt);

    pressHeader(panel->freeLineView());
    alerts = alertsIn(&window.widget);
    ASSERT_EQ(alerts.size(), 1);
    alert = alerts.first();
    // Ticking the box before confirming is what stores "1" under ChangeLineAlert.
    alert->checkClick();
    ASSERT_TRUE(alert->isCheck());
    press(alert->rightButton(), alert->rightButton()->rect().center());
    EXPECT_EQ(cache().preference().getStringWithKey(QStringLiteral("ChangeLineAlert")), QStringLiteral("1"));
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_TRUE(chosen.first().reconnect);

    // Both alert clicks are recorded as events, and is_chosen follows the box: false for the
    // cancel, true for the ticked confirm.
    const QList<QJsonObject> clicks = env.events(QStringLiteral("AlertPopupClick"));
    ASSERT_EQ(clicks.size(), 2);
    EXPECT_FALSE(clicks.at(0).value("is_chosen").toBool());
    EXPECT_TRUE(clicks.at(1).value("is_chosen").toBool());
    EXPECT_EQ(clicks.at(1).value("page_title").toString(), QStringLiteral("切换线路"));

    panel->loadAllLineView();
    uitest::settle();
    // With the preference stored, no alert appears and the change is handed on at once as a
    // reconnect.
    pressHeader(panel->vipLineView());
    EXPECT_TRUE(alertsIn(&window.widget).isEmpty());
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_TRUE(chosen.at(1).reconnect);
}
