/*
 * Tests VLCustomAlert and VLMaskView. The tests cover the box layout for each mix of title,
 * message and buttons, and colours sampled from a screenshot. They also cover the mask, which
 * swallows presses and wheel events over the top 570 points of its window. Other tests check that
 * a page given as parent hands the alert to its top window, and that buttons hide the alert before
 * running their handler, with deletion left to the event loop. The close-VPN tip variant and its
 * check box get a test of their own. Target sits under the mask and counts the events that reach
 * it.
 */
#include "UiTestSupport.h"
#include "core/util/CCLanguageManager.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLMaskView.h"

#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QWheelEvent>

namespace {

// A widget that counts what reaches it.
class Target : public QWidget {
public:
    using QWidget::QWidget;
    // Mouse presses that reached this widget; stays 0 while a mask covers it.
    int presses = 0;
    // Wheel events that reached this widget.
    int wheels = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        ++presses;
        // Accepting keeps the event from going on to the parent, so each press is counted once and
        // goes no further.
        e->accept();
    }
    void wheelEvent(QWheelEvent* e) override
    {
        ++wheels;
        e->accept();
    }
};

}  // namespace

TEST(VLCustomAlert, GeneralLayoutFollowsItsParts)
{
    struct Case {
        const char* name;
        QString title, message, left, right;
        bool hasLeft;
        int buttonTop;  // -1: below the last text line by 28
    };
    const Case cases[] = {
        {"buttons only", "", "", "取消", "确认", true, 24},
        {"right only", "", "", "", "确认", false, 24},
        {"empty right text", "", "", "", "", false, 24},
        {"title only", "温馨提示", "", "取消", "确认", true, -1},
        {"message only", "", "当前网络不可用", "取消", "确认", true, -1},
        {"title and message", "温馨提示", "当前网络不可用，请检查网络设置后重试", "取消", "确认", true, -1},
    };
    for (const Case& c : cases) {
        uitest::Window window(QSize(800, 570));
        auto* alert = new VLCustomAlert(c.title, c.message, c.left, c.right, &window.widget);
        alert->show();
        EXPECT_EQ(alert->baseWindow(), &window.widget) << c.name;
        EXPECT_EQ(alert->geometry(), QRect(0, 0, 800, 570)) << c.name;
        // bgView is the visible box; every geometry below is relative to it.
        ui::LayerView* box = alert->bgView();
        ASSERT_NE(box, nullptr) << c.name;
        EXPECT_EQ(box->width(), 340) << c.name;
        EXPECT_EQ(box->cornerRadius(), 16) << c.name;
        EXPECT_EQ(box->borderWidth(), 1) << c.name;
        EXPECT_EQ(box->borderColor(), ui::white(0.1)) << c.name;

        // Bottom edge plus one of the last text label shown, or -1 while none is shown.
        int last = -1;
        if (VLCustomLabel* t = alert->titleLabel()) {
            EXPECT_EQ(t->geometry().topLeft(), QPoint(24, 24)) << c.name;
            EXPECT_EQ(t->width(), 292) << c.name;
            EXPECT_EQ(t->text(), c.title) << c.name;
            EXPECT_EQ(t->font().pixelSize(), 15) << c.name;
            last = t->geometry().bottom() + 1;
        } else {
            EXPECT_TRUE(c.title.isEmpty()) << c.name;
        }
        if (VLCustomLabel* m = alert->messageLabel()) {
            // The message sits 16 below the title, or at the top margin of 24 without one.
            EXPECT_EQ(m->y(), last >= 0 ? last + 16 : 24) << c.name;
            EXPECT_EQ(m->x(), 24) << c.name;
            EXPECT_EQ(m->text(), c.message) << c.name;
            last = m->geometry().bottom() + 1;
        } else {
            EXPECT_TRUE(c.message.isEmpty()) << c.name;
        }
        // With no text the buttons sit at 24, so the box is 24 + 40 + 24 = 88 high, as the next
        // test checks.
        const int top = c.buttonTop >= 0 ? c.buttonTop : last + 28;
        ASSERT_NE(alert->rightButton(), nullptr) << c.name;
        EXPECT_EQ(alert->rightButton()->title(), c.right) << c.name;
        if (c.hasLeft) {
            ASSERT_NE(alert->leftButton(), nullptr) << c.name;
            // Two 140-wide buttons with a 12-point gap: 24 + 140 + 12 = 176, and 176 + 140 + 24 =
            // 340, the box width.
            EXPECT_EQ(alert->leftButton()->geometry(), QRect(24, top, 140, 40)) << c.name;
            EXPECT_EQ(alert->rightButton()->geometry(), QRect(176, top, 140, 40)) << c.name;
        } else {
            EXPECT_EQ(alert->leftButton(), nullptr) << c.name;
            // A lone right button is centred: (340 - 140) / 2 = 100.
            EXPECT_EQ(alert->rightButton()->geometry(), QRect(100, top, 140, 40)) << c.name;
        }
        EXPECT_EQ(box->height(), top + 40 + 24) << c.name;
        EXPECT_EQ(box->geometry().center(), QRect(0, 0, 800, 570).center()) << c.name;
        // Only the close-VPN tip variant has a check box.
        EXPECT_EQ(alert->checkBtn(), nullptr) << c.name;
    }
}

TEST(VLCustomAlert, EmptyAlertIs340By88WithItsRightButtonAt100And24)
{
    uitest::Window window;
    auto* alert = new VLCustomAlert("", "", "", "", &window.widget);
    alert->show();
    EXPECT_EQ(alert->bgView()->size(), QSize(340, 88));
    EXPECT_EQ(alert->rightButton()->pos(), QPoint(100, 24));
}

TEST(VLCustomAlert, ColoursOfMaskBoxAndButtons)
{
    uitest::Window window(QSize(800, 570), Qt::white);
    auto* alert = new VLCustomAlert(QStringLiteral("温馨提示"), QString(), QStringLiteral("取消"), QStringLiteral("确认"),
                                    &window.widget);
    alert->show();
    uitest::settle();
    const QImage image = uitest::shot(&window.widget);
    const QRect box = alert->bgView()->geometry();
    // A corner pixel shows the mask alone: black at 0.7 alpha blended over the white window.
    EXPECT_TRUE(uitest::near(image.pixelColor(10, 10), uitest::over(ui::black(0.7), Qt::white)));
    const QPoint left = alert->leftButton()->mapTo(&window.widget, QPoint(6, 20));
    const QPoint right = alert->rightButton()->mapTo(&window.widget, QPoint(134, 20));
    EXPECT_TRUE(uitest::near(image.pixelColor(left), QColor(163, 199, 195)));
    EXPECT_TRUE(uitest::near(image.pixelColor(right), QColor(0, 217, 173)));
    EXPECT_EQ(alert->leftButton()->textColor(), QColor(11, 12, 16));
    EXPECT_EQ(alert->rightButton()->cornerRadius(), 8);
    EXPECT_EQ(alert->rightButton()->titleLabel()->displayedLineHeight(), 20);
    EXPECT_EQ(alert->rightButton()->titleFont().pixelSize(), 14);

    // The gradient runs from the bottom-left (11, 29, 29) up to the top (20, 49, 45).
    const QColor low = image.pixelColor(box.left() + 40, box.bottom() - 4);
    const QColor high = image.pixelColor(box.center().x(), box.top() + 4);
    // A tolerance of 4 allows for the gradient not being sampled exactly at its ends.
    EXPECT_TRUE(uitest::near(low, QColor(11, 29, 29), 4));
    EXPECT_TRUE(uitest::near(high, QColor(20, 49, 45), 4));
}

TEST(VLCustomAlert, MaskSwallowsClicksAndWheelAndCoversOnly570Points)
{
    uitest::Window window(QSize(800, 700));
    auto* under = new Target(&window.widget);
    under->setGeometry(0, 0, 800, 700);
    under->show();
    auto* alert = new VLCustomAlert(QString(), QStringLiteral("提示"), QString(), QStringLiteral("确认"), &window.widget);
    alert->show();
    // The mask is 570 high, not the window's 700, so the window below it stays usable.
    EXPECT_EQ(alert->geometry(), QRect(0, 0, 800, 570));

    // Left press, right press and wheel all land on the mask, and Target below sees none of them.
    uitest::pressInWindow(&window.widget, QPoint(20, 20));
    uitest::pressInWindow(&window.widget, QPoint(20, 20), Qt::RightButton);
    uitest::wheelInWindow(&window.widget, QPoint(20, 20));
    EXPECT_EQ(under->presses, 0);
    EXPECT_EQ(under->wheels, 0);
    // Below the mask the window works as before.
    uitest::pressInWindow(&window.widget, QPoint(20, 650));
    uitest::wheelInWindow(&window.widget, QPoint(20, 650));
    EXPECT_EQ(under->presses, 1);
    EXPECT_EQ(under->wheels, 1);
}

// A page inside the window (the home page right of the left bar) hands in itself: the alert
// still lies over the whole window, keeps the left bar from the pointer and stays when the page
// is switched away.
TEST(VLCustomAlert, APageGivesItsWholeWindow)
{
    uitest::Window window(QSize(800, 570));
    auto* leftBar = new Target(&window.widget);
    leftBar->setGeometry(0, 0, 80, 570);
    leftBar->show();
    auto* page = new QWidget(&window.widget);
    page->setGeometry(80, 0, 720, 570);
    page->show();

    // The page is passed as parent, but the alert moves itself to the top window, covering the
    // left bar as well.
    auto* alert = new VLCustomAlert(QStringLiteral("连接失败"), QString(), QString(), QStringLiteral("确认"), page);
    alert->show();
    EXPECT_EQ(alert->baseWindow(), &window.widget);
    EXPECT_EQ(alert->parentWidget(), &window.widget);
    EXPECT_EQ(alert->geometry(), QRect(0, 0, 800, 570));
    // The box centre maps to x 399, the integer centre of the 800-wide window, not of the 720-wide
    // page.
    EXPECT_EQ(alert->bgView()->mapTo(&window.widget, alert->bgView()->rect().center()).x(), 399);

    uitest::pressInWindow(&window.widget, QPoint(40, 300));
    EXPECT_EQ(leftBar->presses, 0);
    // The alert is no longer the page's child, so hiding the page leaves it shown.
    page->hide();
    EXPECT_TRUE(alert->isVisible());
}

TEST(VLCustomAlert, ButtonsDismissFirstThenRunTheirHandler)
{
    for (bool leftSide : {true, false}) {
        uitest::Window window;
        auto* other = new QWidget(&window.widget);
        other->show();
        QPointer<VLCustomAlert> alert =
            new VLCustomAlert(QStringLiteral("t"), QString(), QStringLiteral("取消"), QStringLiteral("确认"), &window.widget);
        int leftRuns = 0, rightRuns = 0;
        bool goneWhenRun = false;
        // Both handlers record whether the alert was already hidden when they ran.
        alert->setLeftHandle([&] {
            ++leftRuns;
            goneWhenRun = !alert->isVisible();
        });
        alert->setRightHandle([&] {
            ++rightRuns;
            goneWhenRun = !alert->isVisible();
        });
        alert->show();
        // Raising another widget and showing again puts the alert back on top, as the last child
        // of the window.
        other->raise();
        alert->show();  // shown above the views already there
        EXPECT_EQ(window.widget.children().last(), alert.data());

        VLCustomButton* button = leftSide ? alert->leftButton() : alert->rightButton();
        // Presses the middle of the 140x40 button through the window, so the mask and hit testing
        // take part.
        uitest::pressInWindow(&window.widget, button->mapTo(&window.widget, QPoint(70, 20)));
        EXPECT_EQ(leftRuns, leftSide ? 1 : 0);
        EXPECT_EQ(rightRuns, leftSide ? 0 : 1);
        EXPECT_TRUE(goneWhenRun);
        uitest::settle();
        // The alert is deleted only after events are processed; QPointer turns null once that
        // happens.
        EXPECT_TRUE(alert.isNull());
    }

    // Without handlers the buttons only dismiss.
    uitest::Window window;
    QPointer<VLCustomAlert> alert = new VLCustomAlert("", "", QStringLiteral("取消"), QStringLiteral("确认"), &window.widget);
    alert->show();
    // Without a handler the click still hides and deletes the alert.
    alert->leftBtnClick();
    uitest::settle();
    EXPECT_TRUE(alert.isNull());
}

TEST(VLCustomAlert, WithoutAWindowNothingIsShown)
{
    // Without a parent there is no window, so showing does nothing and the alert deletes itself.
    QPointer<VLCustomAlert> alert = new VLCustomAlert("", "", "", QStringLiteral("确认"), nullptr);
    alert->show();
    EXPECT_FALSE(alert->isVisible());
    uitest::settle();
    EXPECT_TRUE(alert.isNull());
}

TEST(VLCustomAlert, CloseVpnTipLayoutTextsAndCheckBox)
{
    CCLanguageManager& lang = CCLanguageManager::shareInstance();
    // Fixes the language so the localised texts below come from one table; the title must not be
    // empty.
    lang.setUserlanguage(QStringLiteral("zh-Hans-CN"));
    uitest::Window window;
    QPointer<VLCustomAlert> alert = VLCustomAlert::initWithCloseVpnTipAlert(&window.widget);
    alert->show();
    ui::LayerView* box = alert->bgView();
    EXPECT_EQ(box->size(), QSize(340, 221));
    EXPECT_EQ(box->geometry().center(), QRect(0, 0, 800, 570).center());
    EXPECT_EQ(box->cornerRadius(), 16);

    const QString title = lang.localizedStringForKey(QStringLiteral("DisConnectChangeLine"));
    EXPECT_FALSE(title.isEmpty());
    EXPECT_EQ(alert->titleLabel()->text(), title);
    EXPECT_EQ(alert->titleLabel()->y(), 28);
    EXPECT_EQ(alert->titleLabel()->height(), 21);
    EXPECT_EQ(alert->titleLabel()->displayedLineHeight(), 21);
    EXPECT_NEAR(alert->titleLabel()->geometry().center().x(), 170, 1);
    // The check box sits at 28 + 21 + 44 = 93, 44 below the title's bottom, at x 116.
    EXPECT_EQ(alert->checkBtn()->geometry(), QRect(116, 28 + 21 + 44, 16, 16));
    EXPECT_EQ(alert->checkLabel()->text(), lang.localizedStringForKey(QStringLiteral("NoMoreInquiries")));
    // The check label starts 8 to the right of the 16-wide check box and shares its vertical
    // centre.
    EXPECT_EQ(alert->checkLabel()->x(), 116 + 16 + 8);
    EXPECT_EQ(alert->checkLabel()->height(), 16);
    EXPECT_EQ(alert->checkLabel()->geometry().center().y(), alert->checkBtn()->geometry().center().y());
    EXPECT_EQ(alert->checkLabel()->textColor(), ui::white(0.65));
    // Buttons at 153 leave 221 - 153 - 40 = 28 below them, so this box has a bottom margin of 28,
    // not 24.
    EXPECT_EQ(alert->leftButton()->geometry(), QRect(24, 153, 140, 40));
    EXPECT_EQ(alert->rightButton()->geometry(), QRect(176, 153, 140, 40));
    EXPECT_EQ(alert->leftButton()->title(), lang.localizedStringForKey(QStringLiteral("No")));
    EXPECT_EQ(alert->rightButton()->title(), lang.localizedStringForKey(QStringLiteral("Yes")));

    EXPECT_FALSE(alert->isCheck());
    EXPECT_EQ(alert->checkBtn()->imageName(), QStringLiteral("check"));
    EXPECT_TRUE(alert->checkBtn()->hasImage());
    // A press on the box and checkClick both toggle isCheck and swap the image between check and
    // checked.
    uitest::pressInWindow(&window.widget, alert->checkBtn()->mapTo(&window.widget, QPoint(8, 8)));
    EXPECT_TRUE(alert->isCheck());
    EXPECT_EQ(alert->checkBtn()->imageName(), QStringLiteral("checked"));
    EXPECT_TRUE(alert->checkBtn()->hasImage());
    alert->checkClick();
    EXPECT_FALSE(alert->isCheck());
    EXPECT_EQ(alert->checkBtn()->imageName(), QStringLiteral("check"));

    // The right handler reads the check box before the alert goes.
    bool seen = false;
    // Checks the box again, so the handler can see it set; the handler runs while the alert still
    // exists.
    alert->checkClick();
    alert->setRightHandle([&] { seen = alert && alert->isCheck(); });
    alert->rightBtnClick();
    EXPECT_TRUE(seen);
}

TEST(VLMaskView, SwallowsPressesAndWheelOfEveryButton)
{
    uitest::Window window(QSize(200, 200));
    auto* under = new Target(&window.widget);
    under->setGeometry(0, 0, 200, 200);
    under->show();
    // The mask covers the left half only, so a press at x 150 still reaches Target.
    auto* mask = new VLMaskView(&window.widget);
    mask->setGeometry(0, 0, 100, 200);
    mask->show();
    // Left, right and middle presses are all swallowed, not only the left button.
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        uitest::pressInWindow(&window.widget, QPoint(50, 50), b);
    uitest::wheelInWindow(&window.widget, QPoint(50, 50));
    EXPECT_EQ(under->presses, 0);
    EXPECT_EQ(under->wheels, 0);
    uitest::pressInWindow(&window.widget, QPoint(150, 50));
    EXPECT_EQ(under->presses, 1);
}
