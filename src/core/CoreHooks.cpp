/*
 * Returns the one process-wide hook table, built on first call.
 */
#include "core/CoreHooks.h"

CoreHooks& CoreHooks::shared()
{
    static CoreHooks hooks;
    return hooks;
}
