#include "app/AppHooks.h"

#include <QWidget>

AppHooks& AppHooks::shared()
{
    static AppHooks hooks;
    return hooks;
}

QWidget* AppHooks::plainPage()
{
    auto* page = new QWidget;
    page->setAttribute(Qt::WA_TranslucentBackground);
    page->setAutoFillBackground(false);
    return page;
}
