#include "connection/ConnectionHooks.h"

#include <QWidget>

ConnectionHooks& ConnectionHooks::shared()
{
    static ConnectionHooks hooks;
    return hooks;
}

QWidget* ConnectionHooks::plainPage()
{
    auto* page = new QWidget;
    page->setAttribute(Qt::WA_TranslucentBackground);
    page->setAutoFillBackground(false);
    return page;
}
