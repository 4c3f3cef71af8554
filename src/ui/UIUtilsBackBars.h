#pragma once
// UIUtils as pages see it: core's operations plus the back bars, which create widgets and so
// belong to the kit.
#include "core/util/UIUtils.h"

#include <QString>

class QWidget;

namespace ui {

class UIUtils : public ::UIUtils {
public:
    // Back bars of pages: an icon "back_icon" and a label (tag 100001) that call the target's
    // back() slot when clicked; null for no target.
    static QWidget* setBackViewToView(QWidget* viewController, const QString& title);
    static QWidget* setBackToView(QWidget* view, const QString& title, double fontSize);
};

}  // namespace ui
