/*
 * Holds the single hook table that shared() creates on first call.
 */
#include "signin/SigninHooks.h"

SigninHooks& SigninHooks::shared()
{
    static SigninHooks hooks;
    return hooks;
}
