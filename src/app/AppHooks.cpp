/*
 * Gives every caller of shared() the same AppHooks instance.
 */
#include "app/AppHooks.h"

#include <QWidget>

AppHooks& AppHooks::shared()
{
    // Built on the first call and kept until the process exits.
    static AppHooks hooks;
    return hooks;
}

