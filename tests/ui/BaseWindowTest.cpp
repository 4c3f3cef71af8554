/*
 * Tests VLBaseWindow's per-class shared boxes through two small subclasses: one counts its
 * windowDidLoad calls and adds a content widget, the other overrides the window size. The tests
 * show that each class gets its own instance and window, and that a title given while the box is
 * hidden appears after show. They also show that show and close reuse the window built once, that
 * the frame draws its title-bar buttons over a dark background, and that the box keeps its fixed
 * size whatever asks to zoom it. State carries from test to test through the shared boxes, so each
 * test closes its box before it ends.
 */
#include "UiTestSupport.h"
#include "ui/LayerView.h"
#include "ui/VLBaseWindow.h"
#include "ui/VLCustomLabel.h"

#include <functional>

namespace {

// Two box classes, each with its own single instance, counting their frame builds.
class TestBoxOne : public VLBaseWindow {
public:
    // Returns the one instance that sharedBox keeps for this class, so repeated calls give the
    // same address.
    static TestBoxOne& shareInstance() { return sharedBox<TestBoxOne>(); }
    int loads = 0;
    QWidget* content = nullptr;

protected:
    // Lets VLBaseWindow code build the subclass through its protected constructor.
    friend class VLBaseWindow;
    // The string passed to the base becomes windowNibName, as the first test checks.
    TestBoxOne() : VLBaseWindow(QStringLiteral("TestBoxOne")) {}
    // Runs the base load first so the frame exists, then counts the load and puts content inside
    // window(). Repeated show and close must leave the count at 1.
    void windowDidLoad() override
    {
        VLBaseWindow::windowDidLoad();
        ++loads;
        content = new QWidget(window());
        content->setGeometry(20, 60, 100, 40);
    }
};

class TestBoxTwo : public VLBaseWindow {
public:
    static TestBoxTwo& shareInstance() { return sharedBox<TestBoxTwo>(); }

protected:
    friend class VLBaseWindow;
    TestBoxTwo() : VLBaseWindow(QStringLiteral("TestBoxTwo")) {}
    // The zoom test expects the window to stay at exactly this size.
    QSize windowSize() const override { return QSize(500, 360); }
};

// Calls back on every event of one object, for as long as it lives.
class EventSpy : public QObject {
public:
    EventSpy(QObject* watched, std::function<void(QEvent*)> seen) : m_seen(std::move(seen))
    {
        watched->installEventFilter(this);
    }
    // Returning false passes every event on unchanged, so the spy only watches.
    bool eventFilter(QObject*, QEvent* event) override
    {
        m_seen(event);
        return false;
    }

private:
    std::function<void(QEvent*)> m_seen;
};

}  // namespace

TEST(VLBaseWindow, OneInstanceAndOneWindowPerClass)
{
    EXPECT_EQ(&TestBoxOne::shareInstance(), &TestBoxOne::shareInstance());
    EXPECT_NE(static_cast<VLBaseWindow*>(&TestBoxOne::shareInstance()),
              static_cast<VLBaseWindow*>(&TestBoxTwo::shareInstance()));
    // The base class has its own shared instance, apart from both subclasses, and its class name
    // as nib name.
    EXPECT_NE(static_cast<VLBaseWindow*>(&TestBoxOne::shareInstance()), &VLBaseWindow::shareInstance());
    EXPECT_EQ(TestBoxOne::shareInstance().windowNibName(), QStringLiteral("TestBoxOne"));
    EXPECT_EQ(VLBaseWindow::shareInstance().windowNibName(), QStringLiteral("VLBaseWindow"));
    EXPECT_NE(TestBoxOne::shareInstance().window(), TestBoxTwo::shareInstance().window());
    EXPECT_EQ(TestBoxTwo::shareInstance().window()->size(), QSize(500, 360));
}

TEST(VLBaseWindow, TitleGivenBeforeTheWindowLoadsShowsOnceItDoes)
{
    TestBoxTwo& box = TestBoxTwo::shareInstance();
    // Closed first so that the title is set while the box is hidden. After show the label must
    // carry it, and a later setTitle must update the label directly.
    box.close();
    box.setTitle(QStringLiteral("绑定手机"));
    EXPECT_EQ(box.title(), QStringLiteral("绑定手机"));
    box.show();
    ASSERT_NE(box.titleLabel(), nullptr);
    EXPECT_EQ(box.titleLabel()->text(), QStringLiteral("绑定手机"));
    box.setTitle(QStringLiteral("找回密码"));
    EXPECT_EQ(box.titleLabel()->text(), QStringLiteral("找回密码"));
    // The title stays centred in the nav bar after its text changes, within one pixel.
    EXPECT_NEAR(box.titleLabel()->geometry().center().x(), box.navBarView()->width() / 2, 1);
    box.close();
}

TEST(VLBaseWindow, ShowAndCloseReuseTheWindowBuiltOnce)
{
    TestBoxOne& box = TestBoxOne::shareInstance();
    box.show();
    QWidget* window = box.window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(box.loads, 1);
    box.show();
    EXPECT_EQ(box.window(), window);
    box.close();
    EXPECT_FALSE(window->isVisible());
    box.show();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(box.window(), window);
    EXPECT_EQ(box.loads, 1);
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    box.close();
}

TEST(VLBaseWindow, FrameHasTheTitleBarButtonsAndTheDarkBackground)
{
    TestBoxOne& box = TestBoxOne::shareInstance();
    box.show();
    QWidget* window = box.window();
    QWidget* bar = box.navBarView();
    ASSERT_NE(bar, nullptr);
    // The nav bar spans the full window width and is 40 pixels high at the top.
    EXPECT_EQ(bar->geometry(), QRect(0, 0, window->width(), 40));
    const char* names[] = {"closeButton", "miniaturizeButton", "zoomButton"};
    // Expected left edges of the close, miniaturize and zoom buttons; each button's vertical
    // centre must also lie at 21, within half a pixel.
    const int lefts[] = {14, 33, 53};
    for (int i = 0; i < 3; ++i) {
        QWidget* button = bar->findChild<QWidget*>(QLatin1String(names[i]));
        ASSERT_NE(button, nullptr) << names[i];
        EXPECT_EQ(button->x(), lefts[i]) << names[i];
        EXPECT_NEAR(button->y() + button->height() / 2.0, 21, 0.5) << names[i];
    }
    EXPECT_EQ(box.titleLabel()->height(), 17);
    EXPECT_EQ(box.titleLabel()->textColor(), QColor(Qt::white));
    EXPECT_EQ(box.titleLabel()->font().pixelSize(), 14);
    // The subclass's content lies above the background.
    EXPECT_TRUE(box.content->isVisible());

    const QImage image = uitest::shot(window);
    // The bottom-right corner must be exactly the background colour. A point 6 pixels right of the
    // close button's left edge, on its centre line, must differ from that colour by more than the
    // tolerance of 30.
    EXPECT_TRUE(uitest::near(image.pixelColor(window->width() - 5, window->height() - 5), QColor(15, 19, 31), 0));
    EXPECT_FALSE(uitest::near(image.pixelColor(14 + 6, 21), QColor(15, 19, 31), 30));
    box.close();
}

TEST(VLBaseWindow, BoxesKeepTheirSizeWhateverAsksToZoomThem)
{
    TestBoxTwo& box = TestBoxTwo::shareInstance();
    box.show();
    QWidget* window = box.window();
    QWidget* zoom = box.navBarView()->findChild<QWidget*>(QStringLiteral("zoomButton"));
    ASSERT_NE(zoom, nullptr);
    // The zoom button's centre in window coordinates, so the press is sent through the window.
    const QPoint zoomCentre = zoom->mapTo(window, zoom->rect().center());
    // Every state change and resize the window goes through: a zoom that the box undoes at once
    // still shows in the window's own events.
    QStringList changes;
    EventSpy spy(window, [&](QEvent* e) {
        if (e->type() == QEvent::WindowStateChange)
            changes << QStringLiteral("state %1").arg(int(window->windowState()));
        else if (e->type() == QEvent::Resize)
            changes << QStringLiteral("size %1x%2").arg(window->width()).arg(window->height());
    });
    // ignored marks requests that must cause no state change or resize event at all. For the
    // forced maximise, events may occur, but the size and state checks after settling must still
    // hold.
    const struct {
        const char* name;
        std::function<void()> ask;
        bool ignored;  // the box's own controls do nothing; a forced zoom is undone
    } asks[] = {
        {"zoom button", [&] { uitest::pressInWindow(window, zoomCentre); }, true},
        {"title bar double click",
         [&] { QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 20)); }, true},
        {"forced maximise", [&] { window->showMaximized(); }, false},
    };
    for (const auto& a : asks) {
        SCOPED_TRACE(a.name);
        changes.clear();
        a.ask();
        uitest::settle();
        if (a.ignored) {
            EXPECT_EQ(changes, QStringList());
        }
        EXPECT_EQ(window->size(), QSize(500, 360));
        // Neither maximised nor full screen, whatever other state bits are set.
        EXPECT_EQ(window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen), Qt::WindowNoState);
        // Equal minimum and maximum sizes pin the window size.
        EXPECT_EQ(window->minimumSize(), window->maximumSize());
        const QImage image = uitest::shot(window);
        EXPECT_TRUE(uitest::near(image.pixelColor(image.width() - 2, image.height() - 2), QColor(15, 19, 31), 0));
        // Shown again so that the next request starts from a visible window.
        box.show();
    }
    EXPECT_FALSE(window->isMaximized());
    box.close();
}
