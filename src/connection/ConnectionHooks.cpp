/*
 * Holds the one process-wide ConnectionHooks, made on first call.
 */
#include "connection/ConnectionHooks.h"

#include <QWidget>

ConnectionHooks& ConnectionHooks::shared()
{
    static ConnectionHooks hooks;
    return hooks;
}

