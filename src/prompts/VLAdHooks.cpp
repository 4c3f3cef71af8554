/*
 * One process-wide set of hook slots, built on first use.
 */
#include "prompts/VLAdHooks.h"

VLAdHooks& VLAdHooks::shared()
{
    static VLAdHooks hooks;
    return hooks;
}
