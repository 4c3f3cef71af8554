// The routing-mode chooser offscreen: its rows and selection from the stored mode, the rule check
// while the tunnel is on and its fall-back to global mode, and when the home page's block runs.
#include "ChooserFixture.h"

#include "connection/RuleManager.h"
#include "core/model/WISDLineGroup.h"
#include "lines/VLSmartCell.h"
#include "lines/VLSmartModeView.h"
#include "ui/LottieView.h"

using namespace choosertest;

class SmartMode : public ::testing::Test {
protected:
    // SetUp order: environment, exposure check, analytics hooks, then a rule manager without a
    // bundled file installed into the shared view model.
    void SetUp() override
    {
        env.setUp();
        ASSERT_TRUE(window.exposed);
        AnalyticsViewModel::installHooks();
        // No bundled rule file: only a downloaded one lets app mode run.
        rules.setBundleReader([](const QString&) { return QString(); });
        LineViewModel::sharedBaseViewModel().setRuleManager(&rules);
    }
    void TearDown() override
    {
        // view is a QPointer, so it is null when no chooser was built and deleting it is then a
        // no-op.
        delete view;
        // Alerts are parented to the window, so they are removed here and do not carry over into
        // the next test.
        for (VLCustomAlert* alert : window.widget.findChildren<VLCustomAlert*>())
            delete alert;
        uitest::settle();
        // The shared view model outlives the test, so its rule manager, line and group are cleared
        // before the environment is torn down.
        LineViewModel& vm = LineViewModel::sharedBaseViewModel();
        vm.setRuleManager(nullptr);
        vm.setCurrentLine(nullptr);
        vm.setCurrentGroup(nullptr);
        env.tearDown();
    }

    // The chooser reads the stored mode once, when it is made.
    void build(qint32 storedMode)
    {
        // Because the mode is read only at construction, a test that needs another stored mode
        // deletes the view and builds again.
        status().setIsSmart(storedMode);
        view = new VLSmartModeView(&window.widget);
        view->setGeometry(0, 0, 420, 546);
        // The home page's block counts how many times it runs.
        view->setReopenedConnect([this] { ++reopened; });
        view->show();
        uitest::settle();
    }
    // Finds the row by its mode, not by its position. It returns null for a mode with no row, such
    // as 2.
    VLSmartCell* row(qint32 mode) const
    {
        for (VLSmartCell* cell : view->cells())
            if (cell->index() == mode)
                return cell;
        return nullptr;
    }
    void click(qint32 mode)
    {
        VLSmartCell* cell = row(mode);
        // Presses at (200, 38) in the cell's own coordinates, the middle of a 388 by 76 row,
        // mapped into window coordinates. The mode must have a row.
        uitest::pressInWindow(&window.widget, cell->mapTo(&window.widget, QPoint(200, 38)));
        uitest::settle();
    }
    static LinePtr lineWithRule(const QString& ruleName)
    {
        auto line = std::make_shared<WISDServerLineInfo>();
        line->host = QStringLiteral("127.0.0.60");
        line->port = 443;
        // The rule URL and the default rule URL are the same address, and the URL ends in the
        // rule's name.
        line->ruleUrl = QStringLiteral("http://127.0.0.1:9/rules/") + ruleName;
        line->defaultRuleUrl = line->ruleUrl;
        return line;
    }

    ConnectionEnvironment env;
    uitest::Window window{QSize(800, 570), ui::palette::background()};
    RuleManager rules{cache(), shareData()};
    QPointer<VLSmartModeView> view;
    int reopened = 0;
};

TEST_F(SmartMode, RowsAndSelectionFollowTheStoredMode)
{
    struct Case {
        qint32 stored;
        qint32 selected;  // -1: none
    };
    // A stored 0 selects the global row and a stored 1 selects the app row. A stored 2 selects
    // neither.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, -1}}) {
        SCOPED_TRACE(c.stored);
        // The previous chooser is deleted before the next one is built.
        delete view;
        build(c.stored);
        const QList<VLSmartCell*> cells = view->cells();
        ASSERT_EQ(cells.size(), 2);
        EXPECT_EQ(cells.at(0)->index(), 1);
        EXPECT_EQ(cells.at(0)->titleLabel()->text(), QStringLiteral("应用模式"));
        EXPECT_EQ(cells.at(1)->index(), 0);
        EXPECT_EQ(cells.at(1)->titleLabel()->text(), QStringLiteral("全局模式"));
        // The app row comes first at y 64 and the global row second at y 160. Each is 76 high with
        // a 20-point gap.
        EXPECT_EQ(cells.at(0)->geometry(), QRect(16, 64, 388, 76));
        EXPECT_EQ(cells.at(1)->geometry(), QRect(16, 160, 388, 76));
        EXPECT_TRUE(cells.at(0)->animationView()->isLoaded()) << "our own check animation";
        EXPECT_EQ(view->selectCell(), c.selected < 0 ? nullptr : row(c.selected));
        for (VLSmartCell* cell : cells)
            EXPECT_EQ(cell->isSelect(), cell->index() == c.selected);
    }
}

TEST_F(SmartMode, WithTheTunnelOffAppModeIsStoredWithoutARuleCheck)
{
    build(StatusViewModel::kModeGlobal);
    // Neither a current line nor a group: a rule check would fail.
    click(StatusViewModel::kModeApp);
    // The mode is stored in the cache and also as the text "1" in the preference. There is no
    // alert, the selection moves, and the block runs once.
    EXPECT_EQ(cache().getIsSmartMode(), 1);
    EXPECT_EQ(cache().preference().getStringWithKey(QStringLiteral("isSmartMode")), QStringLiteral("1"));
    EXPECT_TRUE(alertsIn(&window.widget).isEmpty());
    EXPECT_EQ(view->selectCell(), row(1));
    EXPECT_FALSE(row(0)->isSelect());
    EXPECT_EQ(reopened, 1);
}

TEST_F(SmartMode, WithTheTunnelOnAndNoRuleAppModeFallsBackToGlobalMode)
{
    build(StatusViewModel::kModeGlobal);
    status().setVpnOpened(true);
    // The current line's rule file was never stored and there is no bundled one, so the rule check
    // fails.
    LineViewModel::sharedBaseViewModel().setCurrentLine(lineWithRule(QStringLiteral("missing.conf")));
    click(StatusViewModel::kModeApp);
    const QList<VLCustomAlert*> alerts = alertsIn(&window.widget);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first()->title(), QStringLiteral("获取应用模式规则失败，已为你切换到全局模式"));
    // The alert's text is recorded exactly once as an AlertWords event.
    const QList<QJsonObject> words = env.events(QStringLiteral("AlertWords"));
    ASSERT_EQ(words.size(), 1);
    EXPECT_EQ(words.first().value("msg").toString(), QStringLiteral("获取应用模式规则失败，已为你切换到全局模式"));
    EXPECT_EQ(cache().preference().getStringWithKey(QStringLiteral("isSmartMode")), QStringLiteral("0"));
    EXPECT_EQ(status().isSmart(), 0);
    EXPECT_EQ(view->selectCell(), row(0)) << "the global row stays selected";
    EXPECT_EQ(reopened, 1) << "the home page reconnects all the same";
}

// The group's first line has a rule; the current line beside it has none.
TEST_F(SmartMode, WithTheTunnelOnACurrentGroupIsCheckedThroughItsFirstLine)
{
    build(StatusViewModel::kModeGlobal);
    status().setVpnOpened(true);
    // The rule text is stored under the name the first line's URL ends with. The current line's
    // rule is still missing, yet the check passes.
    ASSERT_TRUE(shareData().addRuleFileStrWithRuleUrlStr(QStringLiteral("group-first.conf"),
                                                         QStringLiteral("[Rule]\r\nFINAL,DIRECT")));
    auto group = std::make_shared<WISDLineGroup>();
    group->groupId = 201;
    group->lines = {QVariant::fromValue(ModelPtr(lineWithRule(QStringLiteral("group-first.conf")))),
                    QVariant::fromValue(ModelPtr(lineWithRule(QStringLiteral("missing.conf"))))};
    LineViewModel& vm = LineViewModel::sharedBaseViewModel();
    vm.setCurrentLine(lineWithRule(QStringLiteral("missing.conf")));
    vm.setCurrentGroup(group);
    click(StatusViewModel::kModeApp);
    EXPECT_TRUE(alertsIn(&window.widget).isEmpty());
    EXPECT_EQ(status().isSmart(), 1);
    EXPECT_EQ(view->selectCell(), row(1));
    EXPECT_EQ(reopened, 1);
}

TEST_F(SmartMode, ClicksThatChangeNothingRunNoBlock)
{
    build(StatusViewModel::kModeGlobal);
    // A press on the already selected row runs no block.
    click(StatusViewModel::kModeGlobal);
    EXPECT_EQ(reopened, 0) << "the selected row";

    delete view;
    // With game mode stored, presses on either row change neither the stored mode nor the
    // selection.
    build(StatusViewModel::kModeGame);
    click(StatusViewModel::kModeApp);
    click(StatusViewModel::kModeGlobal);
    EXPECT_EQ(reopened, 0) << "game mode stored";
    EXPECT_EQ(status().isSmart(), 2);
    EXPECT_EQ(view->selectCell(), nullptr);
}
