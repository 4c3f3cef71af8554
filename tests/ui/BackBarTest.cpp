/*
 * Checks both back-bar builders of ui::UIUtils on a page widget. Each case builds a bar, finds its
 * title label by tag and compares bar and label geometry, text colour and line height with the
 * expected values. It then clicks the bar and expects the page's back slot to run exactly once. A
 * null page gives no bar.
 */
#include "ui/UIUtilsBackBars.h"
#include "ui/VLCustomLabel.h"

#include <QMouseEvent>
#include <QApplication>
#include <gtest/gtest.h>

namespace {
class Page : public QWidget {
    Q_OBJECT
public:
    int backs = 0;
public slots:
    void back() { backs++; }
};

// Returns the first VLCustomLabel under bar whose tag property is 100001, or null when none has
// it; the test stops on null.
VLCustomLabel* titleLabel(QWidget* bar)
{
    for (auto* l : bar->findChildren<VLCustomLabel*>())
        if (l->property("tag").toInt() == 100001)
            return l;
    return nullptr;
}

// Sends the press and then the release at the same local point straight to the widget. The press
// carries the left button in its buttons and the release an empty set, as in a real click.
void click(QWidget* w, QPoint at)
{
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, {}, {});
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}
}  // namespace

TEST(BackBar, BothFormsLayOutTheirPartsAndGoBackOnClick)
{
    struct Case {
        bool pageForm;
        QRect bar;
        QRect label;
        QColor color;
        int lineHeight;
    };
    const Case cases[] = {
        {true, QRect(0, 55, 150, 22), QRect(38, -5, 100, 22), QColor(234, 235, 236), 0},
        {false, QRect(20, 16, 100, 24), QRect(16, 0, 80, 24), QColor::fromRgbF(1, 1, 1, 0.95f), 24},
    };
    for (const auto& c : cases) {
        Page page;
        page.resize(800, 570);
        QWidget* bar = c.pageForm ? ui::UIUtils::setBackViewToView(&page, "返回")
                                  : ui::UIUtils::setBackToView(&page, "返回", 14);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->parentWidget(), &page);
        EXPECT_EQ(bar->geometry(), c.bar);
        auto* label = titleLabel(bar);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), "返回");
        EXPECT_EQ(label->geometry(), c.label);
        EXPECT_EQ(label->textColor().rgba(), c.color.rgba());
        EXPECT_EQ(label->displayedLineHeight(), c.lineHeight);
        click(bar, QPoint(5, 10));
        EXPECT_EQ(page.backs, 1);
    }
    EXPECT_EQ(ui::UIUtils::setBackToView(nullptr, "x", 12), nullptr);
}

#include "BackBarTest.moc"
