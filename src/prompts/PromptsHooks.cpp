/*
 * The single shared set of slots, built on first call and kept for the process.
 */
#include "prompts/PromptsHooks.h"

PromptsHooks& PromptsHooks::shared()
{
    static PromptsHooks hooks;
    return hooks;
}
