#pragma once
// The calling-code picker as a user meets it on any host window: every click is a press and a
// release delivered through the top-level window at the point, to whatever widget lies there.
#include "UiTestSupport.h"
#include "signin/VLInputView.h"
#include "signin/VLSelectAreaCodeView.h"

#include <QTest>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>

namespace pickertest {

// A click on w at the point (its centre by default), as the user makes it.
inline void clickAsUser(QWidget* w, QPoint at = QPoint(-1, -1))
{
    ASSERT_TRUE(w);
    QWidget* top = w->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top->windowHandle()));
    uitest::pressInWindow(top, w->mapTo(top, at.x() < 0 ? w->rect().center() : at));
}

// The form's calling-code box opens and closes the picker, a click inside the picker leaves it
// open, a click in the phone field closes it. picker answers the host's open picker, or null.
inline void expectPickerFollowsClicks(VLInputView* form, const std::function<VLSelectAreaCodeView*()>& picker)
{
    ASSERT_TRUE(form && form->areaCodeView() && form->firstField());
    ASSERT_FALSE(picker());
    clickAsUser(form->areaCodeView());
    ASSERT_TRUE(picker()) << "a click on the box opens it";
    EXPECT_TRUE(picker()->isVisible());

    clickAsUser(form->areaCodeView());
    uitest::settle();
    EXPECT_FALSE(picker()) << "a second click on the box closes it";

    clickAsUser(form->areaCodeView());
    ASSERT_TRUE(picker());
    VLSelectAreaCodeView* open = picker();
    clickAsUser(open, QPoint(open->width() / 2, 5));
    EXPECT_EQ(picker(), open) << "a click inside leaves it open";

    clickAsUser(form->firstField());
    uitest::settle();
    EXPECT_FALSE(picker()) << "a click in the phone field closes it";
}

}  // namespace pickertest
