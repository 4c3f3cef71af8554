/*
 * Stops the process, naming the slot, when a hook slot runs off the main thread.
 */
#include "platform/HookSlot.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QtGlobal>

namespace platform::hook_detail {

void checkMainThread(const char* slotName)
{
    if (QCoreApplication::instance() && !isMainThread())
        qFatal("hook slot %s called off the main thread", slotName);
}

}  // namespace platform::hook_detail
