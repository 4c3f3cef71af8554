// The home page offscreen, inside a stand-in of the main window's content (an 80-point left bar
// and the page beside it): layout, the sliding panels and the mask, the two cards' contents, the
// line-list notification, the ads, the VIP guide box and what the page forwards to its connect
// road. Panels and animations run on a FakeClock.
#include "AnimationClock.h"
#include "ConnectionEnvironment.h"
#include "RoadTestSupport.h"

#include "connection/ConnectView.h"
#include "connection/ConnectionHooks.h"
#include "connection/SpeedTestManager.h"
#include "connection/VLHomeItem.h"
#include "connection/VLHomeView.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/model/WIADPosition.h"
#include "ui/ImageCache.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/UiTestSupport.h"
#include "ui/VLCustomLabel.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace connectiontest;
using namespace std::chrono_literals;

namespace {

constexpr int kBarWidth = 80;
const QColor kBarColour = ui::rgb(60, 70, 90);

GroupPtr makeGroup(qint32 id, qint32 parentId, const QString& name)
{
    auto g = std::make_shared<WISDLineGroup>();
    g->groupId = id;
    g->parentId = parentId;
    g->groupName = name;
    g->privilege = 1;
    g->iconUrl = QStringLiteral("http://icons.example/group-%1.png").arg(id);
    return g;
}

LinePtr makeLine(const QString& host, qint32 groupId)
{
    auto l = std::make_shared<WISDServerLineInfo>();
    l->host = host;
    l->port = 443;
    l->provider = QStringLiteral("TOBREL");
    l->cnName = QStringLiteral("线路 ") + host;
    l->groupId = groupId;
    l->allowAuto = 1;
    return l;
}

// A picture of one colour in the image cache under the address, so that the card shows it at
// once and the test can tell which address it took.
void cacheIcon(const QString& address, const QColor& colour)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    ui::ImageCache::shared().storeImage(image, bytes, ui::ImageCache::cacheKeyForURL(QUrl(address)));
}

// The main window's left bar in the 800 by 570 window, and beside it the content widget the page
// fills.
QWidget* addMainWindowContent(QWidget* window, const QColor& barColour)
{
    auto* bar = new ui::LayerView(window);
    bar->setBackgroundColor(barColour);
    bar->setGeometry(0, 0, kBarWidth, 570);
    bar->show();
    auto* content = new QWidget(window);
    content->setGeometry(kBarWidth, 0, 800 - kBarWidth, 570);
    content->show();
    return content;
}

// The page's child widgets, lowest first.
QList<QWidget*> stacking(QWidget* page)
{
    QList<QWidget*> out;
    for (QObject* child : page->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            out.append(w);
    return out;
}

class HomePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setUp();
        ASSERT_TRUE(window.exposed);
        ConnectionHooks::shared() = ConnectionHooks();
        status().setIsShowErrorView(false);
        SpeedTestManager::sharedManager().setTaskRunner(
            [this](const QVariantList& tasks, std::function<void(const TaskTestResult&)>) { probeTasks.append(tasks); });
        SpeedTestManager::sharedManager().setSpeedRunner(
            [this](const QString& url, qint64, std::function<void(const TestSpeedResult&)>) { speedTests.append(url); });

        content = addMainWindowContent(&window.widget, kBarColour);
    }

    void TearDown() override
    {
        delete page;
        ConnectionHooks::shared() = ConnectionHooks();
        // The probe configuration requested by the page has been answered (and handed to the
        // recorder) before the probe library's own runner comes back.
        EXPECT_TRUE(testsupport::waitUntil([this] { return !probeTasks.isEmpty(); }));
        SpeedTestManager::sharedManager().setTaskRunner({});
        SpeedTestManager::sharedManager().setSpeedRunner({});
        status().setIsShowErrorView(false);
        env.tearDown();
    }

    // Over a recorded tunnel and scripted extension gates.
    void build()
    {
        page = new VLHomeView(
            [this](ConnectView* connectView, QWidget* alertView) {
                return new ConnectRoad(connectView, alertView, LineViewModel::sharedBaseViewModel(), nullptr,
                                       tunnel.tunnel(), extension.extension());
            },
            content);
        ui::pinEdges(page);
        page->show();
        uitest::settle();
    }

    QRect inWindow(QWidget* w) const { return QRect(w->mapTo(&window.widget, QPoint(0, 0)), w->size()); }
    void press(QWidget* w) { uitest::pressInWindow(&window.widget, inWindow(w).center()); }
    // A point of the page in window coordinates.
    QPoint at(QPoint pagePoint) const { return page->mapTo(&window.widget, pagePoint); }

    LineViewModel& lines() { return LineViewModel::sharedBaseViewModel(); }
    // No lines and no groups (clearing the list would bring the bundled one back).
    void emptyList()
    {
        lines().setServerLines({makeLine(QStringLiteral("10.0.9.9"), 999)});
        lines().sortGroups({});
        lines().setServerLines({});
    }

    ConnectionEnvironment env;
    platform::FakeClock clock;
    testsupport::AnimationClock animations{clock};
    uitest::Window window{QSize(800, 570), ui::palette::background()};
    QWidget* content = nullptr;
    QPointer<VLHomeView> page;
    QList<QVariantList> probeTasks;
    QStringList speedTests;
    roadtest::TunnelLog tunnel;
    roadtest::ExtensionLog extension;
};

TEST_F(HomePage, BuildingRecordsTheCachedPingsStartsTheProbesAndLaysOutThePage)
{
    status().clearUserDefaults();  // today's ping record not made yet
    LinePtr measured = makeLine(QStringLiteral("10.1.1.1"), 101);
    measured->pingTime = QStringLiteral("42");
    shareData().setPingLineResultArr({measured});
    build();

    const QList<QJsonObject> pings = env.events(QStringLiteral("LinePingCache"));
    ASSERT_EQ(pings.size(), 1);
    EXPECT_EQ(pings[0].value("sort").toString(), QStringLiteral("pingTime"));
    EXPECT_TRUE(pings[0].value("result").toString().contains(QStringLiteral("10.1.1.1")));
    ASSERT_TRUE(testsupport::waitUntil([this] { return !probeTasks.isEmpty(); })) << "probe tasks run on the reply";
    EXPECT_FALSE(probeTasks.first().isEmpty());

    // In the page's coordinates, at the main window's size and at another one.
    for (const QSize size : {QSize(720, 570), QSize(900, 640)}) {
        content->resize(size);
        const int w = size.width(), h = size.height();
        EXPECT_EQ(page->size(), size);
        EXPECT_EQ(page->modeItemBtn()->geometry(), QRect(w - 28 - 128, 32, 128, 42));
        EXPECT_EQ(page->connectView()->geometry(), QRect((w - 250) / 2, 120, 250, 250));
        EXPECT_EQ(page->lineItemBtn()->geometry(), QRect((w - 300) / 2, h - 55 - 80, 300, 80));
        EXPECT_EQ(page->bgAnimationView()->geometry(), QRect((w - 450) / 2, 0, 450, h - 100));
        EXPECT_EQ(page->maskView()->geometry(), QRect(-80, 0, w + 80, h));
        EXPECT_EQ(page->lineView()->geometry(), VLHomeView::kHiddenPanelFrame);
        EXPECT_EQ(page->smartModeView()->geometry(), VLHomeView::kHiddenPanelFrame);
    }
    content->resize(720, 570);

    EXPECT_EQ(page->bgAnimationView()->animationName(), QStringLiteral("vortex"));
    EXPECT_TRUE(page->bgAnimationView()->loop());
    EXPECT_TRUE(page->bgAnimationView()->isAnimationPlaying());
    EXPECT_EQ(page->bgAnimationView()->contentMode(), ui::LottieView::ContentMode::AspectFit);
    EXPECT_DOUBLE_EQ(page->bgAnimationView()->opacity(), 0.35);
    EXPECT_EQ(page->bgAnimationView()->graphicsEffect(), nullptr) << "faded once, by the view itself";
    EXPECT_FALSE(page->maskView()->isVisible());
    EXPECT_EQ(page->lineItemBtn()->topLabel()->text(), QStringLiteral("当前线路"));
    EXPECT_EQ(page->floatAdView(), nullptr);
    EXPECT_EQ(page->baseView(), nullptr);

    const QList<QWidget*> order = stacking(page);
    const QList<QWidget*> expected = {page->modeItemBtn(), page->bgAnimationView(), page->connectView(),
                                      page->lineItemBtn(), page->maskView(),       page->smartModeView(),
                                      page->lineView()};
    EXPECT_EQ(order, expected);

    // The animation lies over a corner of the mode card; the card still takes the press.
    int modeClicks = 0;
    page->modeItemBtn()->setBtnClick([&] { ++modeClicks; });
    const QRect overlap = page->modeItemBtn()->geometry() & page->bgAnimationView()->geometry();
    ASSERT_FALSE(overlap.isEmpty());
    uitest::pressInWindow(&window.widget, at(overlap.center()));
    EXPECT_EQ(modeClicks, 1);
}

// Both panels slide from (1220, 0) to (288, 12) in 0.3 s and back, under a mask that also dims
// the left bar; the cards stop following the pointer while a panel is open.
TEST_F(HomePage, PanelsSlideInOverTheMaskAndBack)
{
    enum class Open { LineCard, ModeCard };
    enum class Close { MaskInPage, MaskOverLeftBar, RemoveViewAction, MidwayByMask };
    struct Case {
        Open open;
        Close close;
    };
    const Case cases[] = {
        {Open::LineCard, Close::MaskInPage},        {Open::ModeCard, Close::MaskOverLeftBar},
        {Open::LineCard, Close::RemoveViewAction},  {Open::ModeCard, Close::MidwayByMask},
    };
    build();
    const QColor dimmedPage = uitest::over(ui::black(0.3), ui::palette::background());
    const QColor dimmedBar = uitest::over(ui::black(0.3), kBarColour);
    const QPoint pageSpot = at(QPoint(40, 300));  // nothing of the page there but the mask
    const QPoint barSpot(40, 300);

    for (const Case& c : cases) {
        const std::string what = std::to_string(int(c.open)) + "/" + std::to_string(int(c.close));
        const bool line = c.open == Open::LineCard;
        QWidget* panel = line ? page->lineView() : page->smartModeView();
        QWidget* other = line ? page->smartModeView() : page->lineView();
        press(line ? page->lineItemBtn() : page->modeItemBtn());

        EXPECT_TRUE(page->maskView()->isVisible()) << what;
        EXPECT_EQ(page->isShowLineView(), line) << what;
        EXPECT_FALSE(page->lineItemBtn()->isAddEventArea()) << what;
        EXPECT_FALSE(page->modeItemBtn()->isAddEventArea()) << what;
        animations.step(0ms);
        EXPECT_EQ(panel->geometry(), VLHomeView::kHiddenPanelFrame) << what;
        animations.step(150ms);
        EXPECT_LT(panel->x(), 1220 - 100) << what;
        EXPECT_GT(panel->x(), 288 + 100) << what;

        if (c.close == Close::MidwayByMask) {
            uitest::pressInWindow(&window.widget, pageSpot);
            animations.step(300ms);
            EXPECT_EQ(panel->geometry(), VLHomeView::kHiddenPanelFrame) << what;
            EXPECT_FALSE(page->maskView()->isVisible()) << what;
            continue;
        }
        animations.step(150ms);
        EXPECT_EQ(panel->geometry(), VLHomeView::kShownPanelFrame) << what;
        EXPECT_EQ(other->geometry(), VLHomeView::kHiddenPanelFrame) << what;

        const QImage open = uitest::shot(&window.widget);
        EXPECT_TRUE(uitest::near(open.pixelColor(pageSpot), dimmedPage)) << what;
        EXPECT_TRUE(uitest::near(open.pixelColor(barSpot), dimmedBar)) << what;

        switch (c.close) {
        case Close::MaskInPage:
            uitest::pressInWindow(&window.widget, pageSpot);
            break;
        case Close::MaskOverLeftBar:
            uitest::pressInWindow(&window.widget, barSpot);
            break;
        case Close::RemoveViewAction:
            platform::NotificationCenter::defaultCenter().postNotification(VLHomeView::kRemoveViewActionNotification);
            break;
        case Close::MidwayByMask:
            break;
        }
        EXPECT_FALSE(page->maskView()->isVisible()) << what;
        EXPECT_FALSE(page->isShowLineView()) << what;
        EXPECT_TRUE(page->lineItemBtn()->isAddEventArea()) << what;
        EXPECT_TRUE(page->modeItemBtn()->isAddEventArea()) << what;
        animations.step(300ms);
        EXPECT_EQ(panel->geometry(), VLHomeView::kHiddenPanelFrame) << what;
        const QImage closed = uitest::shot(&window.widget);
        EXPECT_TRUE(uitest::near(closed.pixelColor(pageSpot), ui::palette::background())) << what;
        EXPECT_TRUE(uitest::near(closed.pixelColor(barSpot), kBarColour)) << what;
    }
}

// Both panels may be slid in at once (an in-app link opens one while the other is open): the one
// asked for last lies over the other.
TEST_F(HomePage, ThePanelAskedForComesOverTheOther)
{
    build();
    const auto above = [&](QWidget* upper, QWidget* lower) {
        const QObjectList order = page->children();
        return order.indexOf(upper) > order.indexOf(lower);
    };
    page->openLineView();
    page->openSmartModeView();
    EXPECT_TRUE(above(page->smartModeView(), page->lineView()));
    page->openLineView();
    EXPECT_TRUE(above(page->lineView(), page->smartModeView()));
}

// The mask over the left bar goes with the page when another page is shown, and comes back.
TEST_F(HomePage, MaskOverTheLeftBarFollowsThePage)
{
    build();
    page->openSmartModeView();
    ASSERT_NE(page->maskOverhangView(), nullptr);
    EXPECT_EQ(inWindow(page->maskOverhangView()), QRect(0, 0, kBarWidth, 570));
    page->hide();
    EXPECT_FALSE(page->maskOverhangView()->isVisible());
    page->show();
    EXPECT_TRUE(page->maskOverhangView()->isVisible());
    page->closeView();
    EXPECT_FALSE(page->maskOverhangView()->isVisible());
    page->hide();
    page->show();
    EXPECT_FALSE(page->maskOverhangView()->isVisible());
}

TEST_F(HomePage, LineCardNamesTheLineGroupOrAutoSelectLine)
{
    const GroupList groups = {makeGroup(1, 0, QStringLiteral("免费")), makeGroup(2, 0, QStringLiteral("会员")),
                              makeGroup(101, 1, QStringLiteral("免费组")), makeGroup(201, 2, QStringLiteral("香港组"))};
    const LinePtr freeLine = makeLine(QStringLiteral("10.0.1.1"), 101);
    const LinePtr vipLine = makeLine(QStringLiteral("10.0.2.1"), 201);
    cacheIcon(groups[2]->iconUrl, Qt::red);
    cacheIcon(groups[3]->iconUrl, Qt::blue);
    lines().setServerLines({freeLine, vipLine});
    lines().sortGroups(groups);
    const GroupPtr vipGroup = lines().queryGroupPrivilegeWithLineGroupId(201);
    ASSERT_NE(vipGroup, nullptr);
    ASSERT_NE(lines().cnVipAutoLine(), nullptr);
    ASSERT_NE(lines().cnNotVipAutoLine(), nullptr);
    build();

    struct Case {
        const char* what;
        LinePtr line;
        GroupPtr group;
        QString image;  // an app image, or empty for a picture from an address
        QColor icon;    // the picture's colour
        QString text;
    };
    const Case cases[] = {
        {"VIP auto-select line", lines().cnVipAutoLine(), nullptr, "auto_line_icon", {}, QStringLiteral("自动选路")},
        {"free auto-select line", lines().cnNotVipAutoLine(), nullptr, "free_line_icon", {}, QStringLiteral("免费线路")},
        {"plain line", freeLine, nullptr, {}, Qt::red, QStringLiteral("线路 10.0.1.1")},
        {"group without line", nullptr, vipGroup, {}, Qt::blue, QStringLiteral("香港组")},
        {"group with a line of another group", freeLine, vipGroup, {}, Qt::blue, QStringLiteral("香港组")},
        {"neither", nullptr, nullptr, "default_line_icon", {}, QStringLiteral("请选择线路")},
    };
    VLHomeItem* card = page->lineItemBtn();
    for (const Case& c : cases) {
        lines().setCurrentLine(c.line);
        lines().setCurrentGroup(c.group);
        page->updateLineNameInfo();
        EXPECT_EQ(card->bottomLabel()->text(), c.text) << c.what;
        if (!c.image.isEmpty()) {
            EXPECT_EQ(card->leftImageView()->imageName(), c.image) << c.what;
            EXPECT_TRUE(card->leftImageView()->decodedImage().isNull()) << c.what;
        } else {
            const QImage shown = card->leftImageView()->decodedImage();
            ASSERT_FALSE(shown.isNull()) << c.what;
            EXPECT_EQ(shown.pixelColor(0, 0), c.icon) << c.what;
        }
    }

    // No lines at all: the default, whatever was chosen before.
    lines().setCurrentLine(freeLine);
    emptyList();
    page->updateLineNameInfo();
    EXPECT_EQ(card->leftImageView()->imageName(), QStringLiteral("default_line_icon"));
    EXPECT_TRUE(card->leftImageView()->decodedImage().isNull());
    EXPECT_EQ(card->bottomLabel()->text(), QStringLiteral("请选择线路"));
}

TEST_F(HomePage, ModeCardShowsGlobalOrAppModeAndKeepsItThroughGameMode)
{
    build();
    struct Case {
        QList<qint32> modes;
        const char* image;
        QString title;
    };
    const Case cases[] = {
        {{0}, "quanju_model_icon", QStringLiteral("全局模式")},
        {{1}, "home_mode_icon", QStringLiteral("应用模式")},
        {{0, 2}, "quanju_model_icon", QStringLiteral("全局模式")},
        {{1, 2}, "home_mode_icon", QStringLiteral("应用模式")},
    };
    for (const Case& c : cases) {
        for (const qint32 mode : c.modes) {
            status().setIsSmart(mode);
            page->updateCurrentMode();
        }
        EXPECT_EQ(page->modeItemBtn()->leftImageView()->imageName(), QString::fromLatin1(c.image)) << c.modes.last();
        EXPECT_EQ(page->modeItemBtn()->topLabel()->text(), c.title) << c.modes.last();
        EXPECT_FALSE(page->modeItemBtn()->rightImageView()->isVisible()) << "the mode card keeps its own look";
    }
}

// Every line reads unmeasured after a line-list notification until the cached results are put
// back; a line without a cached result stays unmeasured.
TEST_F(HomePage, LineListNotificationResetsMeasurementsThenMatchesTheCache)
{
    const GroupList groups = {makeGroup(2, 0, QStringLiteral("会员")), makeGroup(201, 2, QStringLiteral("香港组"))};
    LineList list;
    for (const char* host : {"10.0.2.1", "10.0.2.2", "10.0.2.3"}) {
        LinePtr l = makeLine(QString::fromLatin1(host), 201);
        l->pingTime = QStringLiteral("80");
        l->pingDelay = 80;
        l->newDelay = 90;
        l->signal = 3;
        l->speed = QStringLiteral("120");
        l->speedTime = QStringLiteral("2026");
        list.append(l);
    }
    lines().setServerLines(list);
    lines().sortGroups(groups);
    build();

    LinePtr cached = makeLine(QStringLiteral("10.0.2.2"), 201);
    cached->pingTime = QStringLiteral("12");
    cached->pingDelay = 12;
    cached->newDelay = 14;
    cached->signal = 4;
    cached->speed = QStringLiteral("300");
    cached->speedTime = QStringLiteral("25");
    LinePtr gone = makeLine(QStringLiteral("10.9.9.9"), 201);
    gone->pingTime = QStringLiteral("5");
    shareData().setPingLineResultArr({gone, cached});

    int shownLists = 0;
    ConnectionHooks::shared().setIsShowNoServerLineView = [&](QWidget* lineView, bool hide, const QVariantMap&) {
        EXPECT_EQ(lineView, page->lineView());
        EXPECT_FALSE(hide);
        ++shownLists;
    };
    const QVariantMap result{{"status", 1}, {"msg", ""}, {"success", true}};
    platform::NotificationCenter::defaultCenter().postNotification(LineViewModel::kRefershAllLineNotification, result);

    EXPECT_EQ(page->tmpResultDict(), result);
    EXPECT_EQ(shownLists, 1);
    for (const LinePtr& l : lines().serverLines()) {
        const bool hasCache = l->host == cached->host;
        const std::string host = l->host.toStdString();
        EXPECT_EQ(l->pingTime, hasCache ? QStringLiteral("12") : QStringLiteral("0")) << host;
        EXPECT_EQ(l->pingDelay, hasCache ? 12 : WISDServerLineInfo::kUnmeasuredPing) << host;
        EXPECT_EQ(l->newDelay, hasCache ? 14 : 0) << host;
        EXPECT_EQ(l->signal, hasCache ? 4 : 0) << host;
        EXPECT_EQ(l->speed, hasCache ? QStringLiteral("300") : QStringLiteral("0")) << host;
        EXPECT_EQ(l->speedTime, hasCache ? QStringLiteral("25") : QStringLiteral("0")) << host;
    }
}

// The chooser's empty state gets an empty result until a line-list notification brings one; an
// empty or failed list names no line on the card, also after a list that had lines.
TEST_F(HomePage, EmptyLineListHandsTheLoadResultToTheChooser)
{
    QList<std::pair<bool, QVariantMap>> calls;
    ConnectionHooks::shared().setIsShowNoServerLineView = [&](QWidget*, bool hide, const QVariantMap& dict) {
        calls.append({hide, dict});
    };
    emptyList();
    build();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls[0].first);
    EXPECT_TRUE(calls[0].second.isEmpty());
    EXPECT_EQ(page->lineItemBtn()->bottomLabel()->text(), QStringLiteral("请选择线路"));

    // A list with lines, then a failed load that left none.
    const GroupList groups = {makeGroup(2, 0, QStringLiteral("会员")), makeGroup(201, 2, QStringLiteral("香港组"))};
    lines().setServerLines({makeLine(QStringLiteral("10.0.2.1"), 201)});
    lines().sortGroups(groups);
    lines().setCurrentLine(lines().serverLines().first());
    page->updateLineNameInfo();
    ASSERT_NE(page->lineItemBtn()->bottomLabel()->text(), QStringLiteral("请选择线路"));
    emptyList();
    calls.clear();
    const QVariantMap failed{{"status", 0}, {"msg", "无网络"}, {"success", false}};
    platform::NotificationCenter::defaultCenter().postNotification(LineViewModel::kRefershAllLineNotification, failed);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls[0].first);
    EXPECT_EQ(calls[0].second, failed);
    EXPECT_EQ(page->lineItemBtn()->bottomLabel()->text(), QStringLiteral("请选择线路"));
    EXPECT_EQ(page->lineItemBtn()->leftImageView()->imageName(), QStringLiteral("default_line_icon"));

    calls.clear();
    page->updateLineNameInfo();
    EXPECT_TRUE(calls.isEmpty()) << "the notification's result stays";
}

// The line chooser is told the connect state, refreshed and, with the tunnel off, measured each
// time it opens; it is cleared when the panels close.
TEST_F(HomePage, LineChooserIsRefreshedOnOpenAndClearedOnClose)
{
    QStringList calls;
    ConnectionHooks& hooks = ConnectionHooks::shared();
    hooks.setIsConnecting = [&](QWidget*, bool connecting) { calls << QStringLiteral("connecting %1").arg(connecting); };
    hooks.loadAllLineView = [&](QWidget*) { calls << "load"; };
    hooks.updateNetDealy = [&](QWidget*) { calls << "measure"; };
    hooks.clearAllView = [&](QWidget*) { calls << "clear"; };
    build();

    page->openLineView();
    EXPECT_EQ(calls, QStringList({"connecting 0", "load", "measure"}));
    calls.clear();
    page->closeView();
    EXPECT_EQ(calls, QStringList({"clear"}));
    calls.clear();
    status().setVpnOpened(true);
    page->openLineView();
    EXPECT_EQ(calls, QStringList({"connecting 0", "load"}));
}

// Recorders for the ad slots: every load answers with one slot of two contents, unless failing.
struct AdRecorder {
    struct Load {
        quint64 type;
        QStringList ids;
    };
    QList<Load> loads;
    bool failLoad = false;
    bool failPick = false;
    QList<QPointer<QWidget>> strips, carousels, clickViews;
    QList<QPointer<QWidget>> loaded, unclickable, clickable;
    std::function<void(int)> carouselClick;

    ConnectionHooks::AdPositionPtr slot(quint64 type)
    {
        auto position = std::make_shared<WIADPosition>();
        position->positionId = type == 3 ? QStringLiteral("1500") : QStringLiteral("4700");
        for (int i = 0; i < 2; ++i) {
            auto content = std::make_shared<WIADContent>();
            content->url = QStringLiteral("//link-%1").arg(i);
            content->name = QStringLiteral("广告 %1").arg(i);
            content->positionId = position->positionId;
            position->info.append(QVariant::fromValue(ModelPtr(content)));
        }
        return position;
    }

    void install()
    {
        ConnectionHooks& hooks = ConnectionHooks::shared();
        hooks.loadADWithADType = [this](quint64 type, const QStringList& ids, ConnectionHooks::AdsCompletion done) {
            loads.append({type, ids});
            if (failLoad)
                done(QStringLiteral("failed"), {});
            else
                done(std::nullopt, {slot(type)});
        };
        hooks.selectAdContentFromADPosition = [this](const ConnectionHooks::AdPositionPtr& position,
                                                     ConnectionHooks::AdContentCompletion done) {
            if (failPick)
                done(QStringLiteral("closed before"), nullptr);
            else
                done(std::nullopt, modelsOf<WIADContent>(position->info).first());
        };
        hooks.initCarouseViewWithAdPosition = [this](const ConnectionHooks::AdPositionPtr&) -> QWidget* {
            carousels.append(new QWidget);
            return carousels.last();
        };
        hooks.setClickCom = [this](QWidget*, std::function<void(int)> click) { carouselClick = std::move(click); };
        hooks.makeAdScrollView = [this](const ConnectionHooks::AdContentPtr&,
                                        const ConnectionHooks::AdPositionPtr&) -> QWidget* {
            strips.append(new QWidget);
            return strips.last();
        };
        hooks.clickView = [this](QWidget* strip) -> QWidget* {
            clickViews.append(new QWidget(strip->parentWidget()));
            return clickViews.last();
        };
        hooks.loadAdView = [this](QWidget* strip) { loaded.append(strip); };
        hooks.removeClick = [this](QWidget* strip) { unclickable.append(strip); };
        hooks.addClick = [this](QWidget* strip) { clickable.append(strip); };
    }
};

TEST_F(HomePage, AdsAppearOnlyOnTheReloadActionAndReplaceTheFormerOnes)
{
    AdRecorder ads;
    ads.install();
    build();
    EXPECT_TRUE(ads.loads.isEmpty());
    EXPECT_EQ(page->floatAdView(), nullptr);
    EXPECT_EQ(page->baseView(), nullptr);

    auto& center = platform::NotificationCenter::defaultCenter();
    center.postNotification(ClientManagerViewModel::kAgainLoadAdViewActionNotification);
    ASSERT_EQ(ads.loads.size(), 2);
    EXPECT_EQ(ads.loads[0].type, 3u);
    EXPECT_EQ(ads.loads[0].ids, QStringList({"1500"}));
    EXPECT_EQ(ads.loads[1].type, 7u);
    EXPECT_EQ(ads.loads[1].ids, QStringList({"4700"}));

    ASSERT_EQ(ads.carousels.size(), 1);
    ASSERT_EQ(ads.strips.size(), 1);
    QWidget* carousel = ads.carousels[0];
    QWidget* strip = ads.strips[0];
    EXPECT_EQ(page->floatAdView(), carousel);
    EXPECT_EQ(page->baseView(), strip);
    EXPECT_EQ(carousel->geometry(), QRect(26, 32, 140, 42));
    EXPECT_EQ(strip->geometry(), QRect((720 - 271) / 2, 72, 271, 42));
    EXPECT_TRUE(carousel->isVisible());
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(ads.loaded, QList<QPointer<QWidget>>({strip}));
    const QList<QWidget*> order = stacking(page);
    EXPECT_EQ(order.first(), strip) << "the strip lies under everything";
    EXPECT_EQ(order.indexOf(carousel) + 1, order.indexOf(page->smartModeView()));
    EXPECT_GT(order.indexOf(carousel), order.indexOf(page->maskView()));

    // A failed load or pick keeps what is shown.
    for (const bool load : {true, false}) {
        ads.failLoad = load;
        ads.failPick = !load;
        center.postNotification(ClientManagerViewModel::kAgainLoadAdViewActionNotification);
        EXPECT_EQ(page->floatAdView(), carousel);
        EXPECT_EQ(page->baseView(), strip);
    }
    ads.failLoad = ads.failPick = false;

    center.postNotification(ClientManagerViewModel::kAgainLoadAdViewActionNotification);
    uitest::settle();
    ASSERT_EQ(ads.carousels.size(), 2);
    ASSERT_EQ(ads.strips.size(), 2);
    EXPECT_TRUE(ads.carousels[0].isNull());
    EXPECT_TRUE(ads.strips[0].isNull());
    EXPECT_TRUE(ads.clickViews[0].isNull()) << "the click view goes with its strip";
    EXPECT_FALSE(ads.clickViews[1].isNull());
    EXPECT_EQ(page->floatAdView(), ads.carousels[1]);
    EXPECT_EQ(page->baseView(), ads.strips[1]);
}

// A click on the carousel routes the link of the content at the shown index.
TEST_F(HomePage, CarouselClickRoutesTheShownContentsLink)
{
    AdRecorder ads;
    ads.install();
    build();
    page->loadAdAction();
    ASSERT_TRUE(ads.carouselClick);

    struct Routed {
        QString url, name;
        int position;
    };
    QList<Routed> routed;
    QStringList plain;
    CoreHooks::shared().skipInAppWithUrl = [&](const QString& url) { plain << url; };
    ads.carouselClick(1);
    ads.carouselClick(2);
    ads.carouselClick(-1);
    EXPECT_EQ(plain, QStringList({"//link-1"})) << "until the ad router is there, links go the plain way";

    ConnectionHooks::shared().skipInAppWithUrlNamePosition = [&](const QString& url, const QString& name, int position) {
        routed.append({url, name, position});
    };
    ads.carouselClick(0);
    ASSERT_EQ(routed.size(), 1);
    EXPECT_EQ(routed[0].url, QStringLiteral("//link-0"));
    EXPECT_EQ(routed[0].name, QStringLiteral("广告 0"));
    EXPECT_EQ(routed[0].position, 1500);
    EXPECT_EQ(plain.size(), 1);
}

// While the line chooser is open, the text strip takes no clicks: the one shown when it opens and
// one loaded while it is open, until it closes.
TEST_F(HomePage, TextStripTakesNoClicksWhileTheLineChooserIsOpen)
{
    AdRecorder ads;
    ads.install();
    build();
    page->loadAdAction();
    QPointer<QWidget> first = page->baseView();
    ASSERT_TRUE(first);

    page->openLineView();
    EXPECT_EQ(ads.unclickable, QList<QPointer<QWidget>>({first}));
    page->loadAdAction();
    QPointer<QWidget> second = page->baseView();
    ASSERT_NE(second, first);
    ASSERT_EQ(ads.unclickable.size(), 2);
    EXPECT_EQ(ads.unclickable[1], second);
    EXPECT_TRUE(ads.clickable.isEmpty());

    page->closeView();
    EXPECT_EQ(ads.clickable, QList<QPointer<QWidget>>({second}));

    // The routing-mode chooser leaves the strip alone; a strip loaded then takes clicks.
    ads.unclickable.clear();
    page->openSmartModeView();
    page->loadAdAction();
    EXPECT_TRUE(ads.unclickable.isEmpty());
}

// The VIP guide box is queued when the connected loop begins for the first time in a connection
// and the box is due.
TEST_F(HomePage, VipGuideBoxIsQueuedOnceAConnectionReachesItsLoop)
{
    build();
    struct Case {
        bool due;
        qint32 count;
        bool queued;
    };
    const Case cases[] = {{true, 0, true}, {false, 0, false}, {true, 1, false}};
    for (const Case& c : cases) {
        QList<int> boxes;
        int asked = 0;
        ConnectionHooks::shared().showVipGuideBox = [&] {
            ++asked;
            return c.due;
        };
        ConnectionHooks::shared().enqueue = [&](int box) { boxes.append(box); };
        page->connectView()->stopAnimation();
        page->connectView()->setNumCount(c.count);
        page->connectView()->showConnectedStateWithTransition(false);
        EXPECT_EQ(asked, c.count == 0 ? 1 : 0) << c.due << c.count;
        EXPECT_EQ(boxes, c.queued ? QList<int>{ConnectionHooks::kVipGuideBox} : QList<int>()) << c.due << c.count;
    }
}

// The connect button, the menu's notifications, the page's appearing and the choosers' choices
// reach the page's road, which is the tunnel library's delegate from the start.
TEST_F(HomePage, ClicksNotificationsAndChoicesGoToTheRoad)
{
    struct Recorded : roadtest::Hooks {
        Recorded() { install(); }
        ~Recorded() { uninstall(); }
        // Attempts that have ended: a signed-out user is sent to sign in (or to bind a phone).
        int ended() const { return int(links.count(QStringLiteral("//login"))) + bindPhoneViews; }
    } hooks;
    build();
    ConnectRoad* road = page->road();
    ASSERT_NE(road, nullptr);
    EXPECT_EQ(road->parent(), page.data());
    EXPECT_EQ(tunnel.delegates, QList<INEDelegate*>({road}));
    EXPECT_EQ(tunnel.statusQueries, 1) << "the status query of the build";
    roadtest::drainMain();
    EXPECT_EQ(page->connectView()->state(), ConnectView::kIdle);
    EXPECT_EQ(page->connectView()->tipLabel()->text(), QStringLiteral("点击启动"));

    auto& center = platform::NotificationCenter::defaultCenter();
    struct Step {
        const char* what;
        std::function<void()> act;
        int loads;  // connect requests: the road's first gate asks for the extension
        int disconnects;
    };
    const Step steps[] = {
        {"button, tunnel off", [&] { press(page->connectView()); }, 1, 0},
        {"menu connect", [&] { center.postNotification(VLHomeView::kConnectSocksActionNotification); }, 2, 0},
        {"button, tunnel on",
         [&] {
             status().setVpnOpened(true);
             page->connectView()->stopAnimation();
             press(page->connectView());
         },
         2, 1},
        {"menu disconnect", [&] { center.postNotification(VLHomeView::kCloseSocksActionNotification); }, 2, 2},
    };
    // Another window (the sign-in window) holds the delegate role before each step: whatever the
    // page starts reports to the page.
    INEDelegate other;
    for (const Step& s : steps) {
        tunnel.delegates.append(&other);
        s.act();
        EXPECT_EQ(tunnel.delegates.last(), road) << s.what;
        EXPECT_EQ(extension.loads, s.loads) << s.what;
        EXPECT_EQ(tunnel.disconnects, s.disconnects) << s.what;
        // The attempt goes as far as it goes before the next step presses the button again.
        EXPECT_TRUE(testsupport::waitUntil([&] { return hooks.ended() == extension.loads; })) << s.what;
        roadtest::drainMain();
    }
    EXPECT_EQ(road->page_title(), QStringLiteral("首页"));
    status().setVpnOpened(false);

    // Appearing: the delegate back, the status asked, the line card refreshed.
    lines().setCurrentLine(lines().cnNotVipAutoLine());
    page->lineItemBtn()->setBottomText(QString());
    // Appearing, or a window giving the role back: the delegate back and the status asked.
    for (const QString& name : {QStringLiteral("HomeWillAppearName"), QStringLiteral("IneDelegateReturned")}) {
        tunnel.delegates.append(&other);
        const int asked = tunnel.statusQueries;
        center.postNotification(name);
        EXPECT_EQ(tunnel.delegates.last(), road) << name.toStdString();
        EXPECT_EQ(tunnel.statusQueries, asked + 1) << name.toStdString();
    }
    EXPECT_EQ(page->lineItemBtn()->bottomLabel()->text(), QStringLiteral("免费线路"));

    // The choosers' handlers were given to the choosers the page made.
    roadtest::drainMain();
    QWidget* chooser = nullptr;
    std::function<void(const LinePtr&, bool)> didSelectLine;
    std::function<void()> reopenedConnect;
    ConnectionHooks::shared().setDidSelectLine = [&](QWidget* view, auto handler) {
        chooser = view;
        didSelectLine = std::move(handler);
    };
    ConnectionHooks::shared().setReopenedConnect = [&](QWidget* view, auto handler) {
        EXPECT_NE(view, nullptr);
        reopenedConnect = std::move(handler);
    };
    delete page;
    build();
    road = page->road();
    ASSERT_EQ(chooser, page->lineView());
    ASSERT_TRUE(didSelectLine && reopenedConnect);
    const int loads = extension.loads;
    didSelectLine(lines().cnNotVipAutoLine(), false);
    EXPECT_EQ(road->page_title(), QStringLiteral("线路页"));
    EXPECT_TRUE(road->isChangeLine());
    EXPECT_EQ(extension.loads, loads + 1) << "a choice with the tunnel off connects";
    const int queries = tunnel.statusQueries;
    status().setIsSmart(StatusViewModel::kModeApp);
    reopenedConnect();
    EXPECT_EQ(page->modeItemBtn()->topLabel()->text(), QStringLiteral("应用模式"));
    EXPECT_EQ(tunnel.statusQueries, queries + 1);
}

}  // namespace

namespace {

// The page of a signed-in device guest against the stand-in service, in a stand-in of the main
// window's 800 by 570 content.
class HomePageWithService : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setUp();
        ASSERT_TRUE(window.exposed);
        ConnectionHooks::shared() = ConnectionHooks();
        SpeedTestManager::sharedManager().setTaskRunner(
            [this](const QVariantList&, std::function<void(const TaskTestResult&)>) { ++probeRuns; });
        SpeedTestManager::sharedManager().setSpeedRunner(
            [](const QString&, qint64, std::function<void(const TestSpeedResult&)>) {});
        ui::ImageCache::shared().clearMemory();
        ui::ImageCache::shared().clearDisk();
        env.signInGuest();

        content = addMainWindowContent(&window.widget, ui::white(0.05));
    }

    void TearDown() override
    {
        delete page;
        ConnectionHooks::shared() = ConnectionHooks();
        EXPECT_TRUE(testsupport::waitUntil([this] { return probeRuns > 0; }));
        SpeedTestManager::sharedManager().setTaskRunner({});
        SpeedTestManager::sharedManager().setSpeedRunner({});
        env.tearDown();
    }

    void build()
    {
        env.refreshes.clear();
        page = new VLHomeView(content);
        ui::pinEdges(page);
        page->show();
    }

    // The first plain line of the free area.
    static LinePtr freeAreaLine()
    {
        for (const GroupPtr& g : LineViewModel::sharedBaseViewModel().freeGroup())
            for (const LinePtr& l : modelsOf<WISDServerLineInfo>(g->lines))
                if (!l->autoSelect && !l->host.isEmpty())
                    return l;
        return nullptr;
    }

    static QImage fetch(const QString& address)
    {
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(address))));
        if (!testsupport::waitUntil([&] { return reply->isFinished(); }))
            return {};
        return QImage::fromData(reply->readAll());
    }

    ConnectionEnvironment env;
    uitest::Window window{QSize(800, 570), ui::palette::background()};
    QWidget* content = nullptr;
    QPointer<VLHomeView> page;
    int probeRuns = 0;
};

// The chosen line's group icon comes from the service onto the line card; the page is kept as a
// picture for a reviewer.
TEST_F(HomePageWithService, LineCardShowsTheGroupIconServedByTheService)
{
    LineViewModel& lines = LineViewModel::sharedBaseViewModel();
    const LinePtr line = freeAreaLine();
    ASSERT_NE(line, nullptr);
    lines.setCurrentGroup(nullptr);
    lines.setCurrentLine(line);
    const GroupPtr group = lines.queryGroupPrivilegeWithLineGroupId(line->groupId);
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(group->iconUrl.startsWith(env.service.baseUrl())) << group->iconUrl.toStdString();
    const QImage served = fetch(group->iconUrl);
    ASSERT_FALSE(served.isNull());
    const QColor fill = served.pixelColor(served.width() / 2, served.height() / 2);

    build();
    // The page asked for the list itself; the card shows the icon once the list is in.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !env.refreshes.isEmpty(); }, std::chrono::seconds(60)));
    VLHomeItem* card = page->lineItemBtn();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !card->leftImageView()->decodedImage().isNull(); }));
    uitest::settle();
    EXPECT_EQ(card->bottomLabel()->text(), line->cnName);

    const QImage shot = uitest::shot(&window.widget);
    const QRect icon = QRect(card->leftImageView()->mapTo(&window.widget, QPoint(0, 0)), QSize(32, 32));
    EXPECT_EQ(card->leftImageView()->size(), QSize(32, 32));
    for (const QPoint spot : {icon.center(), icon.center() + QPoint(-5, 3), icon.center() + QPoint(4, -4)})
        EXPECT_TRUE(uitest::near(shot.pixelColor(spot), fill, 8)) << spot.x() << ',' << spot.y();
    EXPECT_FALSE(uitest::near(shot.pixelColor(icon.topLeft() + QPoint(1, 1)), fill, 30)) << "round badge";

    const QString path = QDir::temp().filePath(QStringLiteral("velmo-home-page.png"));
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

}  // namespace
