/*
 * Tests hover, clicks, title layout, loading and drawing of VLBaseView, VLCustomButton and
 * VLCustomButtonCell. Views sit in a uitest::Window, and hover is driven through uitest::enter and
 * leave. Colours are read back from screenshots and compared with colours blended by uitest::over.
 * A Listener records every mouseIsEntered call, so the tests can check that the delegate sees
 * entry and exit in order.
 */
#include "UiTestSupport.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomButtonCell.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLLoaddingView.h"

#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <vector>

namespace {

// Records each entered flag in call order. It is a QObject, and the destroyed-listener test
// expects the view's delegate to read null once the listener is gone.
class Listener : public QObject, public EventAreaDelegate {
public:
    void mouseIsEntered(bool entered) override { calls.push_back(entered); }
    std::vector<bool> calls;
};

}  // namespace

TEST(VLBaseView, HoverTintsUnlessADefaultColourIsSetAndAlwaysTellsTheListener)
{
    struct Case {
        const char* name;
        QColor defaultColor;
        QColor inside;
        QColor outside;
    };
    // With no default colour, hover shows white at 10 percent and leaving makes the view
    // transparent. With a default colour set, that colour holds both inside and outside.
    const Case cases[] = {
        {"built-in colours", QColor(), ui::white(0.1), QColor(Qt::transparent)},
        {"default colour", ui::white(0.05), ui::white(0.05), ui::white(0.05)},
    };
    for (const Case& c : cases) {
        uitest::Window window(QSize(100, 100), Qt::black);
        auto* view = new VLBaseView(&window.widget);
        view->setGeometry(10, 10, 50, 50);
        view->show();
        Listener listener;
        view->setDelegate(&listener);
        view->setDefaultColor(c.defaultColor);
        view->setIsAddEventArea(true);

        uitest::enter(view);
        EXPECT_EQ(view->backgroundColor(), c.inside) << c.name;
        // Checks the drawn pixel as well as the property: the hover colour composited over the
        // black window.
        EXPECT_TRUE(uitest::near(uitest::shot(&window.widget).pixelColor(30, 30), uitest::over(c.inside, Qt::black)))
            << c.name;
        uitest::leave(view);
        EXPECT_EQ(view->backgroundColor().alpha(), c.outside.alpha()) << c.name;
        EXPECT_EQ(listener.calls, (std::vector<bool>{true, false})) << c.name;
    }
}

TEST(VLBaseView, NoTrackingNoHoverAndADestroyedListenerIsNotCalled)
{
    VLBaseView view;
    auto listener = std::make_unique<Listener>();
    view.setDelegate(listener.get());
    // Without setIsAddEventArea the view neither notifies nor tints: the listener stays empty and
    // the background stays invalid.
    uitest::enter(&view);
    EXPECT_TRUE(listener->calls.empty());
    EXPECT_FALSE(view.backgroundColor().isValid());

    view.setIsAddEventArea(true);
    // Destroying the listener must clear the view's delegate before the next enter.
    listener.reset();
    EXPECT_EQ(view.delegate(), nullptr);
    uitest::enter(&view);  // must not reach the destroyed listener
    // With tracking on and no delegate, the hover tint still applies.
    EXPECT_EQ(view.backgroundColor(), ui::white(0.1));
}

TEST(VLBaseView, RoundedCornersAfterTheFirstDrawOnlyWhenAsked)
{
    for (bool rounded : {true, false}) {
        VLBaseView view;
        view.resize(40, 40);
        view.setIsShowRoundedCorners(rounded);
        // The radius is set on the first paint, so it reads 0 until grab() draws the view; views
        // not asked to round keep 0 afterwards.
        EXPECT_EQ(view.cornerRadius(), 0);
        view.grab();
        EXPECT_EQ(view.cornerRadius(), rounded ? 12 : 0);
    }
}

TEST(VLCustomButton, ActsOnMouseDownOnlyWhileClickable)
{
    uitest::Window window(QSize(200, 100));
    auto* button = new VLCustomButton(&window.widget);
    button->setGeometry(20, 20, 100, 40);
    button->setTitle(QStringLiteral("确认"));
    button->setIsAddEventArea(true);
    button->show();
    QSignalSpy clicks(button, &VLCustomButton::clicked);
    // A new button reports isDisable true, and in that state presses emit clicked; after
    // setIsDisable(false) presses emit nothing.
    EXPECT_TRUE(button->isDisable());

    button->setIsDisable(false);
    uitest::pressInWindow(&window.widget, QPoint(70, 40));
    EXPECT_EQ(clicks.count(), 0);

    button->setIsDisable(true);
    // Over the title label and the hover child, the press still belongs to the button, and it
    // acts before the release.
    QTest::mousePress(window.widget.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(70, 40));
    EXPECT_EQ(clicks.count(), 1);
    QTest::mouseRelease(window.widget.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(70, 40));
    EXPECT_EQ(clicks.count(), 1);
    // A press 2 pixels inside the button's corner also clicks, while a right-button press does
    // not.
    uitest::pressInWindow(&window.widget, QPoint(22, 22));
    EXPECT_EQ(clicks.count(), 2);
    uitest::pressInWindow(&window.widget, QPoint(70, 40), Qt::RightButton);
    EXPECT_EQ(clicks.count(), 2);
}

TEST(VLCustomButton, TitlePlacementFollowsTheAlignment)
{
    struct Case {
        long alignment;
        const char* name;
    };
    // Alignment 0 centres the title in the 120-wide button, 1 puts its left edge at 2, and 2 ends
    // it at 118, 2 pixels before the right edge.
    for (const Case c : {Case{0, "centre"}, Case{1, "left"}, Case{2, "right"}}) {
        VLCustomButton button;
        button.resize(120, 40);
        button.setAlignMent(c.alignment);
        button.setTitle(QStringLiteral("abc"));
        auto check = [&] {
            const QRect r = button.titleLabel()->geometry();
            // The label is always sized to its size hint and centred vertically at 20, half the
            // height of 40.
            EXPECT_EQ(r.size(), button.titleLabel()->sizeHint()) << c.name;
            EXPECT_NEAR(r.center().y(), 20, 1) << c.name;
            if (c.alignment == 0)
                EXPECT_NEAR(r.center().x(), 60, 1) << c.name;
            else if (c.alignment == 1)
                EXPECT_EQ(r.left(), 2) << c.name;
            else
                EXPECT_EQ(r.right() + 1, 118) << c.name;
        };
        check();
        const int before = button.titleLabel()->width();
        // A larger font must widen the label and keep the same placement, so the layout is redone
        // when the font changes.
        button.setTitleFont(ui::semiboldFont(20));
        EXPECT_GT(button.titleLabel()->width(), before) << c.name;
        check();
    }
}

TEST(VLCustomButton, HoverChildTintsOverTheButtonsOwnHoverColours)
{
    uitest::Window window(QSize(200, 100), Qt::black);
    auto* button = new VLCustomButton(&window.widget);
    button->setGeometry(20, 20, 100, 40);
    button->setEventAreaColor(QColor(0, 200, 0));
    button->setIsAddEventArea(true);
    button->show();
    VLBaseView* area = button->eventAreaView();
    ASSERT_NE(area, nullptr);
    // The hover child covers the whole button and follows its resizes.
    EXPECT_EQ(area->geometry(), button->rect());
    button->resize(120, 44);
    EXPECT_EQ(area->geometry(), QRect(0, 0, 120, 44));

    uitest::enter(area);
    // Inside, the pixel is white at 10 percent blended over the green area colour.
    EXPECT_TRUE(uitest::near(uitest::shot(&window.widget).pixelColor(60, 40),
                             uitest::over(ui::white(0.1), QColor(0, 200, 0))));
    uitest::leave(area);
    // After leaving, the pixel is the black window, so the green area colour shows only while
    // hovered.
    EXPECT_TRUE(uitest::near(uitest::shot(&window.widget).pixelColor(60, 40), Qt::black, 0));
}

TEST(VLCustomButton, HoverChildDoesNotOwnItsButton)
{
    auto* button = new VLCustomButton;
    button->setIsAddEventArea(true);
    QPointer<VLBaseView> area = button->eventAreaView();
    ASSERT_TRUE(area);
    // The hover child reports to the button as its delegate and is its Qt child, so deleting the
    // button deletes the child as well.
    EXPECT_EQ(area->delegate(), static_cast<EventAreaDelegate*>(button));
    EXPECT_EQ(area->parent(), button);
    // The button goes with its owner, and its hover child with it.
    delete button;
    EXPECT_TRUE(area.isNull());
}

TEST(VLCustomButton, LoadingReplacesTheTitleAndDismissBringsItBack)
{
    uitest::Window window(QSize(200, 100));
    auto* button = new VLCustomButton(&window.widget);
    button->setGeometry(20, 20, 78, 28);
    button->setTitle(QStringLiteral("重试"));
    button->show();

    // Showing loading moves the title aside and empties it. It puts the shared VLLoaddingView mask
    // on the button with the white animation and leaves isDisable true.
    button->showLoadingWhite(true);
    EXPECT_EQ(button->title(), QString());
    EXPECT_EQ(button->titleLabel()->text(), QString());
    EXPECT_EQ(button->hiddenTitle(), QStringLiteral("重试"));
    VLLoaddingView& loading = VLLoaddingView::shareInstance();
    ASSERT_NE(loading.maskView(), nullptr);
    EXPECT_EQ(loading.maskView()->parentWidget(), button);
    EXPECT_EQ(loading.animationView()->animationName(), QStringLiteral("loading_white"));
    EXPECT_TRUE(button->isDisable());

    button->dismissLoading();
    EXPECT_EQ(button->title(), QStringLiteral("重试"));
    EXPECT_TRUE(button->titleLabel()->isVisible());
    EXPECT_EQ(button->hiddenTitle(), QString());
    // The event loop is settled before the lookup by object name, so a deferred removal of the
    // mask has time to finish.
    uitest::settle();
    EXPECT_TRUE(button->findChildren<QWidget*>(QLatin1String(VLLoaddingView::kMaskObjectName)).isEmpty());

    // Without a loading state there is no saved title: the title becomes empty.
    button->dismissLoading();
    EXPECT_EQ(button->titleLabel()->text(), QString());
}

TEST(VLCustomButtonCell, DrawsTheTitleRaisedAndThePictureMovedRight)
{
    VLCustomButtonCell cell;
    cell.resize(120, 40);
    cell.setText(QStringLiteral("继续"));
    cell.textColor(Qt::white, ui::regularFont(12));
    // With no painter, drawTitle returns the rectangle it would use: same left and size, moved up
    // by 1.5 from top 11 to 9.5.
    const QRectF title = cell.drawTitle(nullptr, QRectF(30, 11, 50, 17));
    EXPECT_DOUBLE_EQ(title.top(), 9.5);
    EXPECT_DOUBLE_EQ(title.left(), 30);
    EXPECT_EQ(title.size(), QSizeF(50, 17));
    // drawImage moves the picture 8 pixels right, from x 10 to 18, and keeps y and size.
    EXPECT_EQ(cell.drawImage(nullptr, QRectF(10, 12, 16, 16)), QRectF(18, 12, 16, 16));

    // The whole frame is filled with the background colour.
    cell.setBackgroundColor(QColor(42, 75, 68));
    const QImage image = uitest::shot(&cell);
    EXPECT_TRUE(uitest::near(image.pixelColor(1, 1), QColor(42, 75, 68), 0));
    EXPECT_TRUE(uitest::near(image.pixelColor(118, 38), QColor(42, 75, 68), 0));
}
