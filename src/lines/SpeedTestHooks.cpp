/*
 * Gives the one shared hook table, created on first use.
 */
#include "lines/SpeedTestHooks.h"

SpeedTestHooks& SpeedTestHooks::shared()
{
    static SpeedTestHooks hooks;
    return hooks;
}
