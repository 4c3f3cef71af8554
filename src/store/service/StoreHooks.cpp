/*
 * Hands out one process-wide StoreHooks, built on first use, never destroyed.
 */
#include "store/service/StoreHooks.h"

StoreHooks& StoreHooks::shared()
{
    static StoreHooks* const hooks = new StoreHooks();
    return *hooks;
}
