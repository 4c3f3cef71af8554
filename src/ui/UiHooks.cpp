/*
 * Holds one process-wide UiHooks, created on the first shared() call.
 */
#include "ui/UiHooks.h"

namespace ui {

UiHooks& UiHooks::shared()
{
    static UiHooks hooks;
    return hooks;
}

}  // namespace ui
