// The line group row offscreen: its rows on expansion, which row is marked, the callbacks to the
// chooser and the state icons set from the ping cache.
#include "ConnectionEnvironment.h"

#include "core/model/WISDLineGroup.h"
#include "lines/MEGroupCell.h"
#include "ui/UiStyle.h"
#include "ui/UiTestSupport.h"

using namespace connectiontest;

namespace {

LinePtr makeLine(const QString& host, qint32 allowAuto, qint32 mode = 1)
{
    auto l = std::make_shared<WISDServerLineInfo>();
    l->host = host;
    l->port = 443;
    l->provider = QStringLiteral("TOBREL");
    l->cnName = QStringLiteral("线路 ") + host;
    l->groupId = 21;
    l->allowAuto = allowAuto;
    l->mode = mode;
    // As a line read from the service is identified.
    l->setLineId(QStringLiteral("%1:443:%2:21").arg(host, l->cnName));
    return l;
}

// An empty string when the view holds no image, so a check tells "no icon" apart from a wrong one.
QString imageOf(const ui::ImageView* view) { return view->hasImage() ? view->imageName() : QString(); }

}  // namespace

// Three lines in group 21, none allowing automatic choice until a test says so. The group object,
// also id 21, serves as the current group.
class GroupRow : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setUp();
        ASSERT_TRUE(window.exposed);
        lines = {makeLine("127.0.0.21", 0), makeLine("127.0.0.22", 0), makeLine("127.0.0.23", 0)};
        group = std::make_shared<WISDLineGroup>();
        group->groupId = 21;
    }
    void TearDown() override
    {
        LineViewModel::sharedBaseViewModel().setCurrentLine(nullptr);
        LineViewModel::sharedBaseViewModel().setCurrentGroup(nullptr);
        env.tearDown();
    }

    // Each call builds a new cell in the window, fed the fixture's lines. Its callbacks record
    // into found, expansions, shownDicts and hiddenDicts. The caller deletes it.
    MEGroupCell* cell()
    {
        auto* c = new MEGroupCell(&window.widget);
        c->setGroupId(21);
        c->setLines(lines);
        c->midTopLb()->setText(QStringLiteral("香港高级线路"));
        c->midBtmLb()->setText(QStringLiteral("低延迟"));
        // Collects the name of each row the cell reports as the selected one.
        c->setFindSelectLine([this](MELineCell* row) { found << row->midLb()->text(); });
        // Receives 1 when the cell expands and 0 when it collapses.
        c->setSelectViewBlock([this](int expanded) { expansions << expanded; });
        c->setShowActiveView([this](const MEGroupCell::ActiveViewDict& d) { shownDicts << d; });
        c->setHideActiveView([this](const MEGroupCell::ActiveViewDict& d) { hiddenDicts << d; });
        // Sized at build time, when the cell is collapsed.
        c->setGeometry(0, 0, 360, c->heightForWidth(360));
        c->show();
        return c;
    }
    // A click on the group's header, through the window.
    void clickHeader(MEGroupCell* c) { uitest::pressInWindow(&window.widget, c->mapTo(&window.widget, QPoint(100, 10))); }
    QStringList rowNames(MEGroupCell* c) const
    {
        QStringList names;
        for (MELineCell* row : c->rows())
            names << row->midLb()->text();
        return names;
    }
    QStringList marked(MEGroupCell* c) const
    {
        QStringList names;
        for (MELineCell* row : c->rows())
            if (row->isSelected())
                names << row->midLb()->text();
        return names;
    }

    ConnectionEnvironment env;
    uitest::Window window{QSize(420, 400), ui::rgb(15, 19, 31)};
    QList<LinePtr> lines;
    GroupPtr group;
    QStringList found;
    QList<int> expansions;
    QList<MEGroupCell::ActiveViewDict> shownDicts, hiddenDicts;
};

TEST_F(GroupRow, AutomaticChoiceRowExactlyWhenSomeLineAllowsIt)
{
    const struct Case {
        const char* what;
        QList<qint32> allowAuto;
        bool autoRow;
    } cases[] = {
        {"no line allows it", {0, 0, 0}, false},
        {"one line with 2 is enough", {0, 2, 0}, true},
        {"every line with 1", {1, 1, 1}, true},
    };
    for (const Case& c : cases) {
        // Lines take allowAuto by index from the case.
        for (qsizetype i = 0; i < lines.size(); ++i)
            lines[i]->allowAuto = c.allowAuto.at(i);
        MEGroupCell* g = cell();
        // btnClick toggles the expansion directly, without a click; here it opens the rows.
        g->btnClick();
        QStringList expected{QStringLiteral("线路 127.0.0.21"), QStringLiteral("线路 127.0.0.22"), QStringLiteral("线路 127.0.0.23")};
        if (c.autoRow)
            expected.prepend(MEGroupCell::kAutoChoiceName);
        EXPECT_EQ(rowNames(g), expected) << c.what;
        // The cell does not resize itself, but reports its expanded height: with an automatic row,
        // four rows give header height + 160.
        EXPECT_EQ(g->height(), g->headerHeight()) << "the chooser resizes it";
        EXPECT_EQ(g->heightForWidth(360), g->headerHeight() + 40 * int(expected.size())) << c.what;
        const QList<MELineCell*> rows = g->rows();
        if (c.autoRow) {
            // The automatic row has its own icon and no state icon, and is named for
            // accessibility.
            EXPECT_EQ(imageOf(rows.first()->leftIV()), QStringLiteral("vip_autoline")) << c.what;
            EXPECT_FALSE(rows.first()->midActiveView()->isVisibleTo(rows.first())) << c.what;
            EXPECT_EQ(rows.first()->accessibleName(), MEGroupCell::kAutoChoiceName) << c.what;
        }
        // The last row is always a line row; the cell is not marked SVIP, so it shows the VIP
        // icon.
        EXPECT_EQ(imageOf(rows.last()->leftIV()), QStringLiteral("line_vip_icon")) << c.what;
        EXPECT_TRUE(rows.last()->midActiveView()->isVisibleTo(rows.last())) << c.what;
        // One state icon per row, the automatic row included: 4 with it, 3 without.
        EXPECT_EQ(g->activeViewDict().size(), 3 + (c.autoRow ? 1 : 0)) << c.what;
        // Deleted so the next case builds a fresh cell from the edited lines.
        delete g;
    }
}

TEST_F(GroupRow, MarksTheCurrentLineOrTheGroupsFirstRowButNothingInGameMode)
{
    LineViewModel& vm = LineViewModel::sharedBaseViewModel();
    const struct Case {
        const char* what;
        bool allowAuto;
        bool currentLine, currentGroup;
        qint32 mode;
        QStringList marked;
    } cases[] = {
        {"the current line", false, true, false, StatusViewModel::kModeGlobal, {"线路 127.0.0.22"}},
        {"the current group, automatic choice", true, false, true, StatusViewModel::kModeApp, {MEGroupCell::kAutoChoiceName}},
        {"the current group, no automatic choice", false, false, true, StatusViewModel::kModeGlobal, {"线路 127.0.0.21"}},
        {"game mode", true, true, true, StatusViewModel::kModeGame, {}},
    };
    for (const Case& c : cases) {
        lines[1]->allowAuto = c.allowAuto ? 1 : 0;
        // The current line is a new object with the same host, so the row is matched by the line's
        // content, not by pointer.
        vm.setCurrentLine(c.currentLine ? makeLine("127.0.0.22", lines[1]->allowAuto) : nullptr);
        vm.setCurrentGroup(c.currentGroup ? group : nullptr);
        // Game mode must mark nothing, even with both a current line and a current group set.
        status().setIsSmart(c.mode);
        found.clear();
        MEGroupCell* g = cell();
        g->btnClick();
        EXPECT_EQ(marked(g), c.marked) << c.what;
        // Each marked row is also reported through the find-select callback, in the same order.
        EXPECT_EQ(found, c.marked) << c.what;
        delete g;
    }
}

// A mode 0 line hides its left icon but keeps its name at x = 50. With the cell marked SVIP, the
// next row shows the SVIP icon.
TEST_F(GroupRow, LineWithMode0ShowsNoMarkButKeepsItsNameInPlace)
{
    lines[0]->mode = 0;
    MEGroupCell* g = cell();
    g->setIsSVIP(true);
    g->btnClick();
    const QList<MELineCell*> rows = g->rows();
    EXPECT_FALSE(rows.at(0)->leftIV()->isVisibleTo(rows.at(0)));
    EXPECT_EQ(rows.at(0)->midLb()->x(), 50);
    EXPECT_EQ(imageOf(rows.at(1)->leftIV()), QStringLiteral("line_svip_icon"));
    EXPECT_TRUE(rows.at(1)->leftIV()->isVisibleTo(rows.at(1)));
}

TEST_F(GroupRow, HeaderClicksToggleTheRowsAndReportEachChange)
{
    // One allowing line is enough for an automatic row, so four rows follow.
    lines[2]->allowAuto = 1;
    MEGroupCell* g = cell();
    EXPECT_EQ(imageOf(g->rightArrowIV()), QStringLiteral("group_arrow_right"));
    clickHeader(g);
    EXPECT_TRUE(g->rightArrow());
    EXPECT_EQ(imageOf(g->rightArrowIV()), QStringLiteral("group_arrow_down"));
    ASSERT_EQ(g->rows().size(), 4);
    ASSERT_EQ(shownDicts.size(), 1);
    EXPECT_EQ(shownDicts.first().keys().size(), 4);
    // Icons are keyed by line id. Because the automatic row is row 0, the second line's icon sits
    // in row 2.
    EXPECT_EQ(shownDicts.first().value(lines.at(1)->lineId()).data(), g->rows().at(2)->midActiveView());

    // The chooser lays the group out at its new height; the rows stack under the header.
    g->resize(360, g->heightForWidth(360));
    // The rows' container is inset 6 px on each side (348 of 360) and holds 4 rows of 40, so it is
    // 160 high. The fourth row is at y = 120.
    EXPECT_EQ(g->btmContainer()->geometry(), QRect(6, g->headerHeight(), 348, 160));
    EXPECT_EQ(g->rows().at(3)->geometry(), QRect(0, 120, 348, 40));

    // Line rows report their line; the automatic-choice row reports none.
    QList<std::pair<LinePtr, MELineCell*>> clicks;
    g->setBtmCellClick([&](const LinePtr& line, MELineCell* row) { clicks.append({line, row}); });
    // Row 0 is the automatic row; row 2 is the second line.
    for (const int i : {0, 2}) {
        const QPoint at = g->rows().at(i)->mapTo(&window.widget, QPoint(100, 20));
        uitest::pressInWindow(&window.widget, at);
    }
    ASSERT_EQ(clicks.size(), 2);
    // The automatic row reports no line but still passes its row.
    EXPECT_EQ(clicks.at(0).first, nullptr);
    EXPECT_EQ(clicks.at(0).second, g->rows().at(0));
    EXPECT_EQ(clicks.at(1).first, lines.at(1));

    clickHeader(g);
    EXPECT_FALSE(g->rightArrow());
    EXPECT_EQ(imageOf(g->rightArrowIV()), QStringLiteral("group_arrow_right"));
    EXPECT_TRUE(g->rows().isEmpty());
    // One report per toggle: opened, then closed.
    EXPECT_EQ(expansions, (QList<int>{1, 0}));
    ASSERT_EQ(hiddenDicts.size(), 1);
    EXPECT_EQ(hiddenDicts.first().keys(), shownDicts.first().keys());
    EXPECT_EQ(g->heightForWidth(360), g->headerHeight());
}

// With no lines, toggles are still reported, but no rows and no icon dictionaries are built, and
// the arrow ends pointing right.
TEST_F(GroupRow, EmptyGroupTogglesAndReportsButBuildsNothing)
{
    lines.clear();
    MEGroupCell* g = cell();
    g->btnClick();
    g->btnClick();
    EXPECT_EQ(expansions, (QList<int>{1, 0}));
    EXPECT_TRUE(shownDicts.isEmpty());
    EXPECT_TRUE(hiddenDicts.isEmpty());
    EXPECT_EQ(imageOf(g->rightArrowIV()), QStringLiteral("group_arrow_right"));
}

TEST_F(GroupRow, HeaderHeightFollowsTheTextsWithOrWithoutDescription)
{
    MEGroupCell* g = cell();
    const int name = g->midTopLb()->heightForWidth(g->midTopLb()->width());
    const int desc = g->midBtmLb()->heightForWidth(g->midBtmLb()->width());
    // With a description, 11 px above the name and below the description; without it, 18 px above
    // and below the name alone. The name starts at x = 46.
    EXPECT_EQ(g->headerHeight(), 11 + name + desc + 11);
    EXPECT_EQ(g->midTopLb()->y(), 11);
    g->setMidBtmLbHidden(true);
    EXPECT_EQ(g->headerHeight(), 18 + name + 18);
    EXPECT_EQ(g->midTopLb()->y(), 18);
    EXPECT_FALSE(g->midBtmLb()->isVisibleTo(g));
    EXPECT_EQ(g->midTopLb()->x(), 6 + 28 + 12);
}

// What the chooser does with the icons of an expansion: each shows its line's signal level from
// the ping cache, and a line being measured keeps its spinner.
TEST_F(GroupRow, StateIconsShowTheSignalOfThePingCache)
{
    // Only the first two lines are given signals before the cache is saved. The check expects the
    // first row at level 3, the second at level 0 although its line was saved with 4, and the
    // third still spinning with its signal icon hidden.
    lines[0]->signal = 3;
    lines[1]->signal = 4;
    LineViewModel::sharedBaseViewModel().savePingCache(lines);
    MEGroupCell* g = cell();
    // Replaces the recorder set in cell() with what the chooser does: each cached line that has an
    // icon in the dictionary gets its signal as the icon's type.
    g->setShowActiveView([](const MEGroupCell::ActiveViewDict& icons) {
        for (const LinePtr& line : shareData().pingLineResultArr().value_or(LineList()))
            if (VLChooseLineActiveView* icon = icons.value(line->lineId()))
                icon->setType(quint64(line->signal));
    });
    g->btnClick();
    const QList<MELineCell*> rows = g->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(imageOf(rows.at(0)->midActiveView()->signalIV()), QStringLiteral("line_icon_signal_3"));
    EXPECT_EQ(imageOf(rows.at(1)->midActiveView()->signalIV()), QStringLiteral("line_icon_signal_0"));
    EXPECT_TRUE(rows.at(2)->midActiveView()->activeView()->isAnimating());
    EXPECT_TRUE(rows.at(2)->midActiveView()->signalIV()->isHidden());
}
