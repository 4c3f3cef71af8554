/*
 * Makes a bare widget with a translucent background and no autofill.
 */
#include "ui/PageFactory.h"

namespace ui {

QWidget* plainPage()
{
    auto* page = new QWidget;
    page->setAttribute(Qt::WA_TranslucentBackground);
    page->setAutoFillBackground(false);
    return page;
}

}  // namespace ui
