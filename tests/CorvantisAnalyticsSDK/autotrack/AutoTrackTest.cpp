// Automatic tracking in real widget trees, offscreen: clicks through the application-wide event
// filter and the kit's action dispatch, view paths and fingerprints, pages and windows.
#include "AnalyticsFixture.h"
#include "CorvantisAnalyticsSDK/ZAAutoTrack.h"
#include "CorvantisAnalyticsSDK/ZAAutoTrackUtils.h"
#include "CorvantisAnalyticsSDK/ZAAutoTracker.h"
#include "CorvantisAnalyticsSDK/ZAGestureRecognizer.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

// Stands for the kit's button: a push button of its own class.
class VLTestButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};

// A page that is a screen tracker: its properties and URL appear in its screen records.
class ConnectPage : public QWidget, public ZAScreenAutoTracker {
    Q_OBJECT
public:
    explicit ConnectPage(QWidget* parent = nullptr) : QWidget(parent)
    {
        ZAAutoTrack::setControllerKind(this, ZAAutoTrack::ControllerKind::ViewController);
    }
    QVariantMap getTrackProperties() override { return {{"page_kind", "connect"}}; }
    QString getScreenUrl() override { return QStringLiteral("velmo://connect"); }
};

// A page without tracker data, whose controller kind is chosen by each test.
class PlainPage : public QWidget {
    Q_OBJECT
public:
    explicit PlainPage(ZAAutoTrack::ControllerKind kind, QWidget* parent = nullptr) : QWidget(parent)
    {
        ZAAutoTrack::setControllerKind(this, kind);
    }
};

// The tests expect this class name as the window's screen name.
class MainWindowForTest : public QWidget {
    Q_OBJECT
};

namespace {

// Records are read from the SDK's queue through queued(), not from a collector.
class AutoTrack : public AnalyticsFixture {
protected:
    AutoTrack()
    {
        sdk = CorvantisAnalyticsSDK::sharedInstanceWithServerURL(QStringLiteral("http://127.0.0.1:9/za?project=velmo"),
                                                                 QVariantMap());
        ZALogger::enableLog(false);
        sdk->enableAutoTrack(15);
        // With the heat map on, clicks carry an $element_selector view path.
        sdk->enableHeatMap();
    }
    ~AutoTrack() override
    {
        // The widgets go first, while the shared instance they report to still exists.
        window.reset();
        delete sdk;  // the next test makes a shared instance of its own
    }

    // Press and release in the middle of the widget, as a user's click arrives.
    static void click(QWidget* w)
    {
        // The event positions are in the widget's own coordinates and in global coordinates, as a
        // real click carries them.
        const QPointF local(w->width() / 2.0, w->height() / 2.0);
        const QPointF global = w->mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers the event at once through the application's event filters, so the
        // click is recorded before click() returns.
        QApplication::sendEvent(w, &press);
        // After the release no button is held, hence NoButton as the buttons state.
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &release);
    }

    // Keeps queue order, so indexes such as [0] and [1] are the first and second matching records.
    QList<QJsonObject> events(const QString& name)
    {
        QList<QJsonObject> out;
        for (const QJsonObject& r : queued(*sdk))
            if (r.value("event").toString() == name)
                out.append(r);
        return out;
    }

    // window > ConnectPage > [header QWidget, row QWidget > [VLTestButton "Cancel", VLTestButton "连接"]]
    void build()
    {
        // The window owns every widget through the parent chain; the raw pointers below do not own
        // anything.
        window = std::make_unique<MainWindowForTest>();
        page = new ConnectPage(window.get());
        auto* outer = new QVBoxLayout(window.get());
        outer->addWidget(page);
        auto* column = new QVBoxLayout(page);
        column->addWidget(new QWidget(page));
        auto* row = new QWidget(page);
        column->addWidget(row);
        auto* buttons = new QHBoxLayout(row);
        cancel = new VLTestButton(QStringLiteral("Cancel"), row);
        go = new VLTestButton(QStringLiteral("连接"), row);
        buttons->addWidget(cancel);
        buttons->addWidget(go);
        // Gives the buttons a real size, so the centre point of each lands inside it.
        window->resize(400, 300);
        window->show();
    }

    CorvantisAnalyticsSDK* sdk = nullptr;
    std::unique_ptr<QWidget> window;
    ConnectPage* page = nullptr;
    VLTestButton* cancel = nullptr;
    VLTestButton* go = nullptr;
};

// An 8 x 8 picture whose pixels run red, green, white, transparent over and over.
QImage stripes()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    const QRgb colours[] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(255, 255, 255, 255), qRgba(0, 0, 0, 0)};
    for (int i = 0; i < 64; ++i)
        image.setPixel(i % 8, i / 8, colours[i % 4]);
    return image;
}

}  // namespace

TEST_F(AutoTrack, ClickOnAButtonRecordsItsElementAndViewPath)
{
    build();
    go->setObjectName(QStringLiteral("goButton"));
    // imageFingerprint reads this property.
    go->setProperty("image", stripes());
    ZAViewAttributes::setCorvantisAnalyticsViewID(go, QStringLiteral("connect-go"));
    ZAViewAttributes::setCorvantisAnalyticsViewProperties(go, {{"line", "auto"}, {"$element_type", "mine"}});
    int clicked = 0;
    QObject::connect(go, &QPushButton::clicked, [&] { ++clicked; });

    click(go);
    // Recording the click does not swallow or repeat the button's clicked signal.
    EXPECT_EQ(clicked, 1);  // the button's own action ran exactly once
    const QList<QJsonObject> clicks = events(QStringLiteral("$AppClick"));
    ASSERT_EQ(clicks.size(), 1);
    const QJsonObject p = clicks[0].value("properties").toObject();
    EXPECT_EQ(p.value("$element_content").toString(), QStringLiteral("连接"));
    EXPECT_EQ(p.value("$element_id").toString(), QStringLiteral("connect-go"));
    EXPECT_EQ(p.value("$screen_name").toString(), QStringLiteral("ConnectPage"));
    EXPECT_EQ(p.value("line").toString(), QStringLiteral("auto"));
    EXPECT_EQ(p.value("$element_type").toString(), QStringLiteral("mine"));  // the view's own properties win
    EXPECT_EQ(clicks[0].value("lib").toObject().value("$lib_method").toString(), QStringLiteral("autoTrack"));

    // Expected hashes computed outside the library:
    //   python3 -c "import hashlib; print(hashlib.sha256((TEXT + SALT).encode()).digest()[:20].hex())"
    // with SALT = "7c1e5a93d04b28f6e9a1c3b5d7f80246"; the fingerprint text is
    //   base64.b64encode(bytes([0x95, 0xF0] * 16)): red 1001, green 0101, white 1111, clear 0000.
    EXPECT_EQ(ZAViewAttributes::imageFingerprint(go), QStringLiteral("lfCV8JXwlfCV8JXwlfCV8JXwlfCV8JXwlfCV8JXwlfA="));
    EXPECT_EQ(ZASaltedHashHex(QStringLiteral("连接")), QStringLiteral("bc9bce588ac8557156cd5ed2385fb9db295c0c6d"));
    // An empty text gives an empty hash, not a hash of the salt alone.
    EXPECT_EQ(ZASaltedHashHex(QString()), QString());
    // The row is the page's second plain QWidget child, hence [1]; the first attribute equals the
    // hash of the button text checked above.
    EXPECT_EQ(p.value("$element_selector").toString(),
              QStringLiteral("ConnectPage/QWidget[1]/VLTestButton[(jjf_varE='bc9bce588ac8557156cd5ed2385fb9db295c0c6d'"
                             " AND jjf_varC='341c0850b2f0423e9511c3c9b12347f55ebbe74f'"
                             " AND jjf_varB='68366391fe770275913c97f049893bc856109f88')]"));

    // With the heat map off no click carries a path.
    sdk->setHeatMap(false);
    click(cancel);
    const QList<QJsonObject> after = events(QStringLiteral("$AppClick"));
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[1].value("properties").toObject().value("$element_content").toString(), QStringLiteral("Cancel"));
    EXPECT_FALSE(after[1].value("properties").toObject().contains("$element_selector"));
}

TEST_F(AutoTrack, ClickIsRecordedBeforeOrAfterTheActionAsTheViewAsks)
{
    build();
    QObject::connect(go, &QPushButton::clicked, [this] { sdk->track(QStringLiteral("InAction")); });
    // Leaves out the start and screen records that showing the window adds.
    auto order = [&] {
        QStringList names;
        for (const QJsonObject& r : queued(*sdk))
            if (r.value("event").toString() != QLatin1String("$AppStart") &&
                r.value("event").toString() != QLatin1String("$AppViewScreen"))
                names.append(r.value("event").toString());
        return names;
    };
    click(go);
    // By default the click is recorded before the button's own action runs.
    EXPECT_EQ(order(), (QStringList{"$AppClick", "InAction"}));
    ZAViewAttributes::setCorvantisAnalyticsAutoTrackAfterSendAction(go, true);
    click(go);
    // With after-send set, the action's record comes first.
    EXPECT_EQ(order(), (QStringList{"$AppClick", "InAction", "InAction", "$AppClick"}));

    // An ignored view records nothing.
    ZAViewAttributes::setCorvantisAnalyticsIgnoreView(cancel, true);
    click(cancel);
    EXPECT_EQ(order().size(), 4);
}

TEST_F(AutoTrack, KitControlsReportTheirActionsThroughTheDispatch)
{
    build();
    auto* strip = new QWidget(page);
    // A plain widget stands for the kit's segmented control through these properties.
    strip->setProperty("corvantisAnalyticsElementType", "NSSegmentedControl");
    strip->setProperty("titleArray", QStringList{"全部", "收藏"});
    int runs = 0;
    // Counts every run of the action, so the tests below can show it runs whether or not a click
    // is recorded.
    const auto action = [&] {
        ++runs;
        return true;
    };

    strip->setProperty("selectIndex", -1);
    // The dispatch returns the action's result even when nothing is recorded.
    EXPECT_TRUE(ZAApplication::sendAction(action, nullptr, strip));
    EXPECT_TRUE(events(QStringLiteral("$AppClick")).isEmpty());  // no segment selected: no click

    strip->setProperty("selectIndex", 1);
    ZAApplication::sendAction(action, nullptr, strip);
    QList<QJsonObject> clicks = events(QStringLiteral("$AppClick"));
    ASSERT_EQ(clicks.size(), 1);
    QJsonObject p = clicks[0].value("properties").toObject();
    EXPECT_EQ(p.value("$element_type").toString(), QStringLiteral("NSSegmentedControl"));
    // The position is the selected index as text, and the content is that segment's title.
    EXPECT_EQ(p.value("$element_position").toString(), QStringLiteral("1"));
    EXPECT_EQ(p.value("$element_content").toString(), QStringLiteral("收藏"));

    // A sender that is no view (a menu item) is not recorded, but its action still runs once.
    QAction menuItem(QStringLiteral("Quit"));
    ZAApplication::sendAction(action, nullptr, &menuItem);
    // One run for each of the three dispatches so far.
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(events(QStringLiteral("$AppClick")).size(), 1);

    // A kit button with an empty title records the empty text.
    auto* kitButton = new QWidget(page);
    kitButton->setProperty("corvantisAnalyticsElementType", "NSButton");
    // The empty title is recorded as an empty content value, not left out.
    kitButton->setProperty("title", QString(""));
    ZAApplication::sendAction(action, nullptr, kitButton);
    clicks = events(QStringLiteral("$AppClick"));
    ASSERT_EQ(clicks.size(), 2);
    p = clicks[1].value("properties").toObject();
    EXPECT_EQ(p.value("$element_type").toString(), QStringLiteral("NSButton"));
    EXPECT_TRUE(p.contains("$element_content"));
    EXPECT_EQ(p.value("$element_content").toString(), QString());
}

TEST_F(AutoTrack, SiblingsOfOneClassAreIndexedAndPagesChainUp)
{
    window = std::make_unique<MainWindowForTest>();
    auto* outer = new PlainPage(ZAAutoTrack::ControllerKind::ViewController, window.get());
    auto* inner1 = new PlainPage(ZAAutoTrack::ControllerKind::ViewController, outer);
    auto* inner2 = new PlainPage(ZAAutoTrack::ControllerKind::ViewController, outer);
    auto* a = new QFrame(inner2);
    auto* b = new QFrame(inner2);
    auto* lone = new QFrame(inner1);
    // Siblings of one class are numbered in creation order, and an only child of its class gets no
    // index.
    EXPECT_EQ(ZAAutoTrackUtils::viewPath(b), QStringLiteral("PlainPage/PlainPage[1]/QFrame[1]"));
    // The window is not part of the path; it starts at the outermost page.
    EXPECT_EQ(ZAAutoTrackUtils::viewPath(a), QStringLiteral("PlainPage/PlainPage[1]/QFrame[0]"));
    EXPECT_EQ(ZAAutoTrackUtils::viewPath(lone), QStringLiteral("PlainPage/PlainPage[0]/QFrame"));
    // A page inside a plain page belongs to its parent's screen.
    EXPECT_EQ(ZAViewAttributes::corvantisAnalyticsViewController(a), outer);
}

TEST_F(AutoTrack, WindowsAndPagesRecordTheirScreens)
{
    window = std::make_unique<MainWindowForTest>();
    // A split page's child pages get screen records of their own.
    auto* split = new PlainPage(ZAAutoTrack::ControllerKind::SplitViewController, window.get());
    auto* sidebar = new ConnectPage(split);
    auto* plain = new PlainPage(ZAAutoTrack::ControllerKind::ViewController, sidebar);
    (void)plain;
    window->show();

    QStringList screens;
    QList<QJsonObject> records = events(QStringLiteral("$AppViewScreen"));
    for (const QJsonObject& r : records)
        screens.append(r.value("properties").toObject().value("$screen_name").toString());
    // The window once, the split page, and the page inside it; not the page inside a plain page.
    EXPECT_EQ(screens.count("MainWindowForTest"), 1);
    EXPECT_EQ(screens.count("PlainPage"), 1);
    EXPECT_EQ(screens.count("ConnectPage"), 1);
    for (const QJsonObject& r : records) {
        const QJsonObject p = r.value("properties").toObject();
        if (p.value("$screen_name").toString() == QLatin1String("ConnectPage")) {
            EXPECT_EQ(p.value("$url").toString(), QStringLiteral("velmo://connect"));
            EXPECT_EQ(p.value("page_kind").toString(), QStringLiteral("connect"));
        }
    }

    // Shown again: the page appears again, the window was loaded once.
    window->hide();
    window->show();
    screens.clear();
    records = events(QStringLiteral("$AppViewScreen"));
    for (const QJsonObject& r : records)
        screens.append(r.value("properties").toObject().value("$screen_name").toString());
    EXPECT_EQ(screens.count("MainWindowForTest"), 1);
    EXPECT_EQ(screens.count("ConnectPage"), 2);
    // The second appearance carries the first's URL as its referrer.
    QStringList referrers;
    for (const QJsonObject& r : records)
        if (r.value("properties").toObject().value("$screen_name").toString() == QLatin1String("ConnectPage"))
            referrers.append(r.value("properties").toObject().value("$referrer").toString());
    // The first appearance has no referrer; the second carries the first one's URL.
    EXPECT_EQ(referrers, (QStringList{QString(), QStringLiteral("velmo://connect")}));
}

TEST_F(AutoTrack, GestureClicksOnTextFieldsAndImageViewsAreRecordedOnlyWhereTrackingWasAdded)
{
    // main window > ConnectPage (the current page) > [text label, picture label, plain label]
    auto* main = new QMainWindow;
    // window now owns the main window and, through setCentralWidget, the page and its labels.
    window.reset(main);
    page = new ConnectPage;
    main->setCentralWidget(page);
    auto* text = new QLabel(QStringLiteral("自动选择线路"), page);
    text->setGeometry(10, 10, 120, 20);
    ZAViewAttributes::setCorvantisAnalyticsViewID(text, QStringLiteral("line-pick"));
    ZAViewAttributes::setCorvantisAnalyticsViewProperties(text, {{"line", "auto"}});
    auto* picture = new QLabel(page);
    picture->setGeometry(10, 40, 32, 32);
    QImage icon = stripes();
    // The name is attached to the image before the label gets it.
    ZAViewAttributes::setCorvantisAnalyticsImageName(icon, QStringLiteral("vip_icon"));
    picture->setPixmap(QPixmap::fromImage(icon));
    picture->setProperty("image", icon);
    auto* plain = new QLabel(QStringLiteral("plain"), page);
    plain->setGeometry(10, 80, 120, 20);
    main->resize(400, 300);
    main->show();
    // The page inside the main window is what the clicks report as their screen.
    ASSERT_EQ(sdk->currentViewController(), page);

    int actions = 0;
    const auto count = [&](ZAGestureRecognizer*) { ++actions; };
    ZAClickGestureRecognizer onText;
    onText.setView(text);
    // Initialising through the autotrack entry point installs click tracking on the text label.
    onText.autotrack_initWithTarget(page, count);
    ZAClickGestureRecognizer onPicture;
    onPicture.setView(picture);
    // Adding the action through the autotrack entry point installs tracking on the picture label.
    onPicture.autotrack_addAction(count);
    // Made the plain way: nothing installs the tracking, so its clicks stay unrecorded.
    ZAClickGestureRecognizer untracked(page, count);
    untracked.setView(plain);

    click(text);
    click(picture);
    click(plain);
    // Recording never replaces the recognizer's own action, recorded or not.
    EXPECT_EQ(actions, 3);  // every recognizer's own action ran once
    QList<QJsonObject> clicks = events(QStringLiteral("$AppClick"));
    ASSERT_EQ(clicks.size(), 2);
    const QJsonObject p = clicks[0].value("properties").toObject();
    EXPECT_EQ(p.value("$element_type").toString(), QStringLiteral("NSTextField"));
    EXPECT_EQ(p.value("$element_content").toString(), QStringLiteral("自动选择线路"));
    EXPECT_EQ(p.value("$element_id").toString(), QStringLiteral("line-pick"));
    EXPECT_EQ(p.value("$screen_name").toString(), QStringLiteral("ConnectPage"));
    EXPECT_EQ(p.value("line").toString(), QStringLiteral("auto"));
    EXPECT_TRUE(p.value("$element_selector").toString().startsWith(QStringLiteral("ConnectPage/QLabel")));
    EXPECT_EQ(clicks[0].value("lib").toObject().value("$lib_method").toString(), QStringLiteral("autoTrack"));
    const QJsonObject q = clicks[1].value("properties").toObject();
    EXPECT_EQ(q.value("$element_type").toString(), QStringLiteral("NSImageView"));
    // The image's name, prefixed with "$", is the picture's content.
    EXPECT_EQ(q.value("$element_content").toString(), QStringLiteral("$vip_icon"));

    // Only an ended gesture counts, and an ignored view type or a switched-off click type silences it.
    const std::pair<const char*, std::function<void()>> silenced[] = {
        {"a gesture that has not ended",
         [&] {
             // A gesture still in the Began state is passed straight to the tracking hook without
             // a click.
             onText.setState(ZAGestureRecognizer::Began);
             onText.trackGestureRecognizerAppClick(&onText);
         }},
        {"an ignored view type",
         [&] {
             sdk->ignoreViewType(QStringLiteral("NSTextField"));
             click(text);
         }},
        {"clicks switched off",
         [&] {
             sdk->ignoreAutoTrackEventType(CorvantisAnalyticsEventTypeAppClick);
             click(picture);
         }},
    };
    for (const auto& [name, act] : silenced) {
        act();
        clicks = events(QStringLiteral("$AppClick"));
        EXPECT_EQ(clicks.size(), 2) << name << ": " << QJsonDocument(clicks.last()).toJson().toStdString();
    }
    // Three actions from the first clicks, plus one each for the text and picture clicks made
    // while silenced: 3 + 2 = 5.
    EXPECT_EQ(actions, 5);
}

#include "AutoTrackTest.moc"
